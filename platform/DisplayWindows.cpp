// The screen's window tree: top-level windows (those inside other programs' windows
// included) and child windows, their rectangles, visibility, owners and message handlers.
#include "platform/Display.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/Allocation.h"
#include "platform/DisplayBackend.h"

namespace platform {

namespace {

// Shared by every Screen in the process and atomic because handles are drawn both with m_cs held
// (CreateChild) and without it (NewTopLevelNode).
std::atomic<uint32_t> g_nextHandle{1};

WindowHandle NewHandle()
{
    // Relaxed order is enough: the number has to be unique, but no other data is published through
    // it.
    uint32_t h = g_nextHandle.fetch_add(1, std::memory_order_relaxed);
    // After 4294967295 the counter wraps to 0; that value is skipped by drawing once more, which
    // gives 1.
    if (h == 0)
        h = g_nextHandle.fetch_add(1, std::memory_order_relaxed);
    return WindowHandle{h};
}

// Keeps the left and top edges and forces each side into 0..kMaxWindowSide, so that store sizes
// computed from a node's rectangle are never negative. With left 10 and right 4 the width of -6
// becomes 0 and right becomes 10.
Rect Normalised(const Rect& r)
{
    Rect n = r;
    n.right = n.left + std::clamp(r.Width(), 0, Screen::kMaxWindowSide);
    n.bottom = n.top + std::clamp(r.Height(), 0, Screen::kMaxWindowSide);
    return n;
}

} // namespace

// Linear search; the caller holds m_cs. The pointer must not be kept after the lock is released,
// since adding or erasing windows can invalidate it.
const Screen::Node* Screen::FindLocked(WindowHandle window) const
{
    if (window == kNoWindow)
        return nullptr;
    for (const Node& n : m_nodes) {
        if (n.handle == window)
            return &n;
    }
    return nullptr;
}

Screen::Node* Screen::FindLocked(WindowHandle window)
{
    // Casting const away is sound here because this overload is called on a Screen that is itself
    // not const.
    return const_cast<Node*>(static_cast<const Screen*>(this)->FindLocked(window));
}

Screen::Node* Screen::FindNativeLocked(NativeWindow* native)
{
    // Child windows and headless windows have a null native window, so a null argument would
    // otherwise match the first of those.
    if (!native)
        return nullptr;
    for (Node& n : m_nodes) {
        if (n.native == native)
            return &n;
    }
    return nullptr;
}

// Adds up the offsets from the node to its top-level window: a child's rectangle is relative to
// its parent's client area, which starts inside the parent's border. A child at 10,20 with a
// border of 1, in a borderless top-level window at 100,50, has its client origin at 111,71.
Point Screen::ClientOriginLocked(const Node& node) const
{
    if (node.parent == kNoWindow)
        return Point{node.rect.left + node.border, node.rect.top + node.border};
    const Node* parent = FindLocked(node.parent);
    const Point p = parent ? ClientOriginLocked(*parent) : Point{};
    return Point{p.x + node.rect.left + node.border, p.y + node.rect.top + node.border};
}

// The part of the client area, in screen coordinates, that the ancestors leave visible. One hidden
// ancestor empties it, because intersecting with its empty area gives nothing. A child 200 wide
// placed at x 250 of a parent 300 wide keeps 50 columns.
Rect Screen::VisibleAreaLocked(const Node& node) const
{
    if (!node.visible)
        return Rect{};
    const Point origin = ClientOriginLocked(node);
    // A window narrower than its two borders would get a negative side, such as 1 - 2 = -1; it
    // counts as 0.
    Rect area = MakeRect(origin.x, origin.y, std::max(node.rect.Width() - 2 * node.border, 0),
                         std::max(node.rect.Height() - 2 * node.border, 0));
    if (node.parent == kNoWindow)
        return area;
    const Node* parent = FindLocked(node.parent);
    return parent ? IntersectRect(area, VisibleAreaLocked(*parent)) : Rect{};
}

// Gives null when a parent on the way up is no longer listed, so callers check the result.
const Screen::Node* Screen::TopLevelOfLocked(const Node& node) const
{
    const Node* n = &node;
    while (n && n->parent != kNoWindow)
        n = FindLocked(n->parent);
    return n;
}

// Fills a node that is not yet in m_nodes, so no lock is needed. The pixel store is allocated
// before any native window is made; a failure here therefore leaves nothing to undo.
bool Screen::NewTopLevelNode(const Rect& rect, uint32_t style, Window* owner, bool embedded, Node* node)
{
    node->handle = NewHandle();
    node->owner = owner;
    node->rect = Normalised(rect);
    node->visible = (style & kStyleVisible) != 0;
    node->embedded = embedded;
    try {
        node->store = std::make_shared<FrameStore>();
        node->store->width = node->rect.Width();
        node->store->height = node->rect.Height();
        // Black to begin with. The cast makes the multiplication run in size_t instead of 32 bits.
        node->store->pixels.assign(static_cast<size_t>(node->store->width) * node->store->height, 0u);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

WindowHandle Screen::AddTopLevelNode(Node&& node, const Rect& placed)
{
    // The window system may have given another size than asked for.
    node.rect = Normalised(placed);
    // The node is not listed yet, so no other thread can reach it and m_cs need not be held. If
    // the size is the one asked for, this returns early and leaves the primary epoch alone.
    ResizeStoreLocked(node, node.rect.Width(), node.rect.Height());
    std::lock_guard<std::mutex> lock(m_cs);
    try {
        m_nodes.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
        // A failed allocation throws before the node is moved from, so its native window is still
        // known here and is destroyed instead of leaking.
        OpsOfLocked(node)->destroyWindow(StateOfLocked(node), node.native);
        return kNoWindow;
    }
    return m_nodes.back().handle;
}

WindowHandle Screen::CreateTopLevel(const char* title, const Rect& screenRect, uint32_t style, Window* owner)
{
    Node node;
    if (!NewTopLevelNode(screenRect, style, owner, false, &node))
        return kNoWindow;
    Rect placed = node.rect;
    // Called before m_cs is taken; the window becomes visible to other threads once
    // AddTopLevelNode lists it.
    if (m_ops->createWindow(m_state, title ? title : "", node.rect, &node.native, &placed) != kDisplayOk)
        return kNoWindow;
    return AddTopLevelNode(std::move(node), placed);
}

WindowHandle Screen::CreateTopLevelIn(uint64_t nativeParent, const Rect& rectInParent, uint32_t style, Window* owner,
                                      int* result)
{
    int ignored = kDisplayOk;
    // Lets the rest of the method write the outcome without checking whether the caller passed a
    // result pointer.
    int& outcome = result ? *result : ignored;
    if (!m_embedOps) {
        // Opened on the host thread, which alone writes these two.
        DisplayBackendState* state = nullptr;
        Rect desktop;
        outcome = kX11DisplayBackend.open(m_config, &state, &desktop);
        if (outcome != kDisplayOk) {
            // The table asks for a close after a failed open too. m_embedOps stays null, so the
            // next call tries to open again.
            kX11DisplayBackend.close(state);
            return kNoWindow;
        }
        // Both fields change under the lock, so a thread that reads them with m_cs held sees the
        // pair or neither.
        std::lock_guard<std::mutex> lock(m_cs);
        m_embedOps = &kX11DisplayBackend;
        m_embedState = state;
    }
    Node node;
    if (!NewTopLevelNode(rectInParent, style, owner, true, &node)) {
        outcome = kDisplayFailed;
        return kNoWindow;
    }
    Rect placed = node.rect;
    outcome = m_embedOps->createChildWindow(m_embedState, nativeParent, node.rect, &node.native, &placed);
    if (outcome != kDisplayOk)
        return kNoWindow;
    const WindowHandle handle = AddTopLevelNode(std::move(node), placed);
    // The outcome still says kDisplayOk from createChildWindow and has to be corrected when the
    // node could not be listed.
    if (handle == kNoWindow)
        outcome = kDisplayFailed;
    return handle;
}

WindowHandle Screen::CreateChild(WindowHandle parent, const Rect& rectInParent, uint32_t style, uint32_t childId,
                                 Window* owner)
{
    // Held from the parent check to the insertion, so that the parent cannot be destroyed in
    // between. A child gets neither a native window nor a store of its own: its pixels are part of
    // the top-level window's store.
    std::lock_guard<std::mutex> lock(m_cs);
    if (!FindLocked(parent))
        return kNoWindow;
    Node node;
    node.handle = NewHandle();
    node.parent = parent;
    node.owner = owner;
    node.rect = Normalised(rectInParent);
    node.border = (style & kStyleBorder) ? 1 : 0;
    node.visible = (style & kStyleVisible) != 0;
    node.childId = childId;
    try {
        m_nodes.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
        return kNoWindow;
    }
    return m_nodes.back().handle;
}

bool Screen::DestroyWindow(WindowHandle window)
{
    std::lock_guard<std::mutex> lock(m_cs);
    Node* root = FindLocked(window);
    if (!root)
        return false;
    // The window and everything inside it, found by walking the parents and marked in
    // place: windows are destroyed by destructors, which must not need memory.
    root->doomed = true;
    // Repeats until a pass marks nothing new. Children are appended after their parents, so
    // normally the first pass marks the whole subtree and the second one ends the loop.
    for (bool grown = true; grown;) {
        grown = false;
        for (Node& n : m_nodes) {
            if (n.doomed || n.parent == kNoWindow)
                continue;
            const Node* parent = FindLocked(n.parent);
            if (parent && parent->doomed) {
                n.doomed = true;
                grown = true;
            }
        }
    }
    // Native windows go before the records are erased, because the record is what tells which
    // backend and state a window belongs to.
    for (Node& n : m_nodes) {
        if (n.doomed && n.native) {
            OpsOfLocked(n)->destroyWindow(StateOfLocked(n), n.native);
            n.native = nullptr;
        }
    }
    std::erase_if(m_nodes, [](const Node& n) { return n.doomed; });
    return true;
}

bool Screen::IsWindow(WindowHandle window) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return FindLocked(window) != nullptr;
}

bool Screen::GetWindowRect(WindowHandle window, Rect* screenRect) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    const Node* n = FindLocked(window);
    if (!n || !screenRect)
        return false;
    // The client origin lies inside the border, so stepping back by the border gives the outer
    // corner: 111 with a border of 1 gives 110.
    const Point origin = ClientOriginLocked(*n);
    *screenRect = MakeRect(origin.x - n->border, origin.y - n->border, n->rect.Width(), n->rect.Height());
    return true;
}

bool Screen::GetClientRect(WindowHandle window, Rect* clientRect) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    const Node* n = FindLocked(window);
    if (!n || !clientRect)
        return false;
    *clientRect =
        Rect{0, 0, std::max(n->rect.Width() - 2 * n->border, 0), std::max(n->rect.Height() - 2 * n->border, 0)};
    return true;
}

bool Screen::GetClientOrigin(WindowHandle window, Point* screenPoint) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    const Node* n = FindLocked(window);
    if (!n || !screenPoint)
        return false;
    *screenPoint = ClientOriginLocked(*n);
    return true;
}

WindowHandle Screen::GetParent(WindowHandle window) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    const Node* n = FindLocked(window);
    // kNoWindow stands both for a top-level window and for an unknown handle.
    return n ? n->parent : kNoWindow;
}

Window* Screen::GetOwner(WindowHandle window) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    const Node* n = FindLocked(window);
    return n ? n->owner : nullptr;
}

uint32_t Screen::GetChildId(WindowHandle window) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    const Node* n = FindLocked(window);
    return n ? n->childId : 0;
}

void Screen::ResizeStoreLocked(Node& node, int32_t width, int32_t height)
{
    {
        // Lock order is m_cs first, then the store's mutex, as in OnExposed and BlankLocked;
        // taking them the other way round could deadlock.
        std::lock_guard<std::mutex> storeLock(node.store->mutex);
        if (node.store->width == width && node.store->height == height)
            return;
        try {
            // The sizes are set after the allocation succeeded, so width and height never promise
            // more pixels than the store has.
            node.store->pixels.assign(static_cast<size_t>(width) * height, 0u);
            node.store->width = width;
            node.store->height = height;
        } catch (const std::bad_alloc&) {
            // No memory for the new size: the window shows nothing until the next one.
            node.store->pixels.clear();
            node.store->width = 0;
            node.store->height = 0;
        }
        ++node.store->drawCount;
    }
    // The old pixels are gone: primary surfaces must be restored before they draw again.
    m_primaryEpoch.fetch_add(1, std::memory_order_acq_rel);
}

// Width goes in the low 16 bits and height in the next 16: 640 by 480 gives 0x01E00280. Must be
// called without m_cs, which SendMessage takes.
void Screen::NotifySize(WindowHandle window, int32_t width, int32_t height) const
{
    const intptr_t packed = (static_cast<intptr_t>(height & 0xFFFF) << 16) | (width & 0xFFFF);
    SendMessage(window, kMessageSize, 0, packed);
}

bool Screen::MoveWindow(WindowHandle window, const Rect& rect)
{
    const Rect r = Normalised(rect);
    bool resized = false;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        Node* n = FindLocked(window);
        if (!n)
            return false;
        // Compared before the rectangle is overwritten. Child windows never count as resized: they
        // have no store and get no size message here.
        resized = n->parent == kNoWindow && (r.Width() != n->rect.Width() || r.Height() != n->rect.Height());
        n->rect = r;
        if (n->parent == kNoWindow) {
            if (const DisplayBackendOps* ops = OpsOfLocked(*n); ops->placeWindow)
                ops->placeWindow(StateOfLocked(*n), n->native, r);
            // Rectangle and store already have the new size when the backend later reports it, so
            // OnResized finds no difference and the handler is not told twice.
            if (resized)
                ResizeStoreLocked(*n, r.Width(), r.Height());
        }
    }
    // Sent after the lock is released, because the handler may call back into the screen.
    if (resized)
        NotifySize(window, r.Width(), r.Height());
    return true;
}

bool Screen::ShowWindow(WindowHandle window, bool visible)
{
    std::lock_guard<std::mutex> lock(m_cs);
    Node* n = FindLocked(window);
    if (!n)
        return false;
    const bool shownAgain = visible && !n->visible;
    // Must be set before BlankLocked, which finds an empty area for a window still marked hidden
    // and would clear nothing.
    n->visible = visible;
    // A child window shown again shows its background, black, until something draws in
    // it: what other windows drew over its place meanwhile is none of its own.
    if (shownAgain && n->parent != kNoWindow)
        BlankLocked(*n);
    return true;
}

void Screen::BlankLocked(const Node& node)
{
    const Node* top = TopLevelOfLocked(node);
    if (!top || !top->store)
        return;
    Rect area = VisibleAreaLocked(node);
    // From screen coordinates to the store's own: an area at 111,71 in a top-level window at
    // 100,50 starts at 11,21.
    OffsetRect(&area, -top->rect.left, -top->rect.top);
    FrameStore& store = *top->store;
    std::lock_guard<std::mutex> storeLock(store.mutex);
    // The store can be smaller than the window's rectangle, even 0 by 0 after a failed allocation;
    // clipping keeps the fill inside the pixels.
    area = IntersectRect(area, Rect{0, 0, store.width, store.height});
    if (area.IsEmpty())
        return;
    for (int32_t y = area.top; y < area.bottom; ++y)
        std::fill_n(store.pixels.begin() + static_cast<std::ptrdiff_t>(y) * store.width + area.left, area.Width(), 0u);
    // Makes the count differ from presentedCount, so the next Present shows the cleared area.
    ++store.drawCount;
}

bool Screen::IsWindowVisible(WindowHandle window) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    const Node* n = FindLocked(window);
    // True when at least one pixel lies inside all ancestors and none of them is hidden; windows
    // drawn over it are not considered.
    return n && !VisibleAreaLocked(*n).IsEmpty();
}

bool Screen::SetMessageHandler(WindowHandle window, MessageHandler handler)
{
    // Built outside the lock; a handler that is running keeps its own copy alive.
    std::shared_ptr<const MessageHandler> shared;
    // An empty handler leaves the pointer null, which removes the current one. If memory runs out,
    // the old handler stays in place.
    if (handler) {
        try {
            shared = std::make_shared<const MessageHandler>(std::move(handler));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_cs);
    Node* n = FindLocked(window);
    if (!n)
        return false;
    // The swap leaves the old handler in `shared`, which is released after the lock. Its
    // destructor may then use the screen without locking m_cs twice.
    n->handler.swap(shared);
    return true;
}

intptr_t Screen::SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) const
{
    std::shared_ptr<const MessageHandler> handler;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        const Node* n = FindLocked(window);
        if (!n)
            return 0;
        handler = n->handler;
    }
    // Runs on the caller's thread with no lock held, so the handler may move, destroy or give a
    // new handler to its own window. The result is 0 when the window is unknown or has no handler.
    return handler ? (*handler)(window, message, wParam, lParam) : 0;
}

} // namespace platform
