// The screen: backend choice, the window tree, the pixels of top-level windows
// (those inside other programs' windows included), surface-loss epochs and fault
// knobs, and the process's default screen.
#include "platform/Display.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/Allocation.h"
#include "platform/DisplayBackend.h"

namespace platform {

namespace {

constexpr int32_t kMaxWindowSide = 16384;

std::atomic<uint32_t> g_nextHandle{1};

std::mutex g_registryMutex;
std::vector<std::weak_ptr<Screen>> g_screens; // --- protected by g_registryMutex
std::shared_ptr<Screen> g_defaultScreen;      // --- protected by g_registryMutex

WindowHandle NewHandle()
{
    uint32_t h = g_nextHandle.fetch_add(1, std::memory_order_relaxed);
    if (h == 0)
        h = g_nextHandle.fetch_add(1, std::memory_order_relaxed);
    return WindowHandle{h};
}

Rect Normalised(const Rect& r)
{
    Rect n = r;
    n.right = n.left + std::clamp(r.Width(), 0, kMaxWindowSide);
    n.bottom = n.top + std::clamp(r.Height(), 0, kMaxWindowSide);
    return n;
}

DisplayKind RequestedKind(DisplayKind kind)
{
    if (kind != DisplayKind::Auto)
        return kind;
    const char* env = std::getenv("MP4_DISPLAY");
    if (env && std::strcmp(env, "headless") == 0)
        return DisplayKind::Headless;
    if (env && std::strcmp(env, "sdl") == 0)
        return DisplayKind::Sdl;
    return DisplayKind::Auto;
}

} // namespace

int Screen::Open(const DisplayConfig& config, std::shared_ptr<Screen>* out)
{
    if (!out)
        return kDisplayInvalid;
    out->reset();
    if (!IsSurfaceFormat(config.format) || config.desktopWidth <= 0 || config.desktopHeight <= 0 ||
        config.surfacePitchPadding < 0 || config.surfacePitchPadding > 4096)
        return kDisplayInvalid;

    std::shared_ptr<Screen> screen = ShareOrNull(new (std::nothrow) Screen);
    if (!screen)
        return kDisplayFailed;
    screen->m_config = config;
    const DisplayKind kind = RequestedKind(config.kind);
    const DisplayBackendOps* candidates[2] = {nullptr, nullptr};
    if (kind == DisplayKind::Headless) {
        candidates[0] = &kHeadlessDisplayBackend;
    } else if (kind == DisplayKind::Sdl) {
        candidates[0] = &kSdlDisplayBackend;
    } else {
        candidates[0] = &kSdlDisplayBackend;
        candidates[1] = &kHeadlessDisplayBackend;
    }
    int result = kDisplayNoDisplay;
    for (const DisplayBackendOps* ops : candidates) {
        if (!ops)
            break;
        DisplayBackendState* state = nullptr;
        Rect desktop;
        result = ops->open(config, &state, &desktop);
        if (result == kDisplayOk) {
            screen->m_ops = ops;
            screen->m_state = state;
            screen->m_desktop = desktop;
            break;
        }
        ops->close(state);
    }
    if (result != kDisplayOk)
        return result;

    bool registered = false;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        std::erase_if(g_screens, [](const std::weak_ptr<Screen>& w) { return w.expired(); });
        try {
            g_screens.push_back(screen);
            registered = true;
        } catch (const std::bad_alloc&) {
        }
    }
    // A screen the handle-based functions cannot find is of no use: it closes its
    // backend as `screen` goes, outside the registry's lock.
    if (!registered)
        return kDisplayFailed;
    *out = std::move(screen);
    return kDisplayOk;
}

Screen::~Screen()
{
    if (!m_ops)
        return;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        for (Node& n : m_nodes) {
            if (n.native)
                OpsOfLocked(n)->destroyWindow(StateOfLocked(n), n.native);
        }
        m_nodes.clear();
    }
    if (m_embedOps)
        m_embedOps->close(m_embedState);
    m_ops->close(m_state);
}

DisplayKind Screen::Kind() const { return m_ops ? m_ops->kind : DisplayKind::Headless; }

const char* Screen::BackendName() const { return m_ops ? m_ops->name : ""; }

// ---------------------------------------------------------------------------
// window tree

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
    return const_cast<Node*>(static_cast<const Screen*>(this)->FindLocked(window));
}

Screen::Node* Screen::FindNativeLocked(NativeWindow* native)
{
    if (!native)
        return nullptr;
    for (Node& n : m_nodes) {
        if (n.native == native)
            return &n;
    }
    return nullptr;
}

Point Screen::ClientOriginLocked(const Node& node) const
{
    if (node.parent == kNoWindow)
        return Point{node.rect.left + node.border, node.rect.top + node.border};
    const Node* parent = FindLocked(node.parent);
    const Point p = parent ? ClientOriginLocked(*parent) : Point{};
    return Point{p.x + node.rect.left + node.border, p.y + node.rect.top + node.border};
}

Rect Screen::VisibleAreaLocked(const Node& node) const
{
    if (!node.visible)
        return Rect{};
    const Point origin = ClientOriginLocked(node);
    Rect area = MakeRect(origin.x, origin.y, std::max(node.rect.Width() - 2 * node.border, 0),
                         std::max(node.rect.Height() - 2 * node.border, 0));
    if (node.parent == kNoWindow)
        return area;
    const Node* parent = FindLocked(node.parent);
    return parent ? IntersectRect(area, VisibleAreaLocked(*parent)) : Rect{};
}

const Screen::Node* Screen::TopLevelOfLocked(const Node& node) const
{
    const Node* n = &node;
    while (n && n->parent != kNoWindow)
        n = FindLocked(n->parent);
    return n;
}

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
    ResizeStoreLocked(node, node.rect.Width(), node.rect.Height());
    std::lock_guard<std::mutex> lock(m_cs);
    try {
        m_nodes.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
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
    if (m_ops->createWindow(m_state, title ? title : "", node.rect, &node.native, &placed) != kDisplayOk)
        return kNoWindow;
    return AddTopLevelNode(std::move(node), placed);
}

WindowHandle Screen::CreateTopLevelIn(uint64_t nativeParent, const Rect& rectInParent, uint32_t style, Window* owner,
                                      int* result)
{
    int ignored = kDisplayOk;
    int& outcome = result ? *result : ignored;
    if (!m_embedOps) {
        // Opened on the host thread, which alone writes these two.
        DisplayBackendState* state = nullptr;
        Rect desktop;
        outcome = kX11DisplayBackend.open(m_config, &state, &desktop);
        if (outcome != kDisplayOk) {
            kX11DisplayBackend.close(state);
            return kNoWindow;
        }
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
    if (handle == kNoWindow)
        outcome = kDisplayFailed;
    return handle;
}

WindowHandle Screen::CreateChild(WindowHandle parent, const Rect& rectInParent, uint32_t style, uint32_t childId,
                                 Window* owner)
{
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
    *clientRect = Rect{0, 0, std::max(n->rect.Width() - 2 * n->border, 0), std::max(n->rect.Height() - 2 * n->border, 0)};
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
        std::lock_guard<std::mutex> storeLock(node.store->mutex);
        if (node.store->width == width && node.store->height == height)
            return;
        try {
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
        resized = n->parent == kNoWindow && (r.Width() != n->rect.Width() || r.Height() != n->rect.Height());
        n->rect = r;
        if (n->parent == kNoWindow) {
            if (const DisplayBackendOps* ops = OpsOfLocked(*n); ops->placeWindow)
                ops->placeWindow(StateOfLocked(*n), n->native, r);
            if (resized)
                ResizeStoreLocked(*n, r.Width(), r.Height());
        }
    }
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
    n->visible = visible;
    return true;
}

bool Screen::IsWindowVisible(WindowHandle window) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    const Node* n = FindLocked(window);
    return n && !VisibleAreaLocked(*n).IsEmpty();
}

bool Screen::SetMessageHandler(WindowHandle window, MessageHandler handler)
{
    // Built outside the lock; a handler that is running keeps its own copy alive.
    std::shared_ptr<const MessageHandler> shared;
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
    return handler ? (*handler)(window, message, wParam, lParam) : 0;
}

// ---------------------------------------------------------------------------
// drawing

bool Screen::GetWindowDrawTarget(WindowHandle window, DrawTarget* target) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    const Node* n = FindLocked(window);
    if (!n || !target)
        return false;
    const Node* top = TopLevelOfLocked(*n);
    if (!top || !top->store)
        return false;
    target->store = top->store;
    target->origin = Point{top->rect.left, top->rect.top};
    Rect area = VisibleAreaLocked(*n);
    OffsetRect(&area, -top->rect.left, -top->rect.top);
    target->clip = IntersectRect(area, Rect{0, 0, top->rect.Width(), top->rect.Height()});
    return true;
}

bool Screen::GetDesktopDrawTargets(std::vector<DrawTarget>* targets) const
{
    targets->clear();
    std::lock_guard<std::mutex> lock(m_cs);
    for (const Node& n : m_nodes) {
        // A window inside another program's window is not on this desktop.
        if (n.parent != kNoWindow || !n.store || !n.visible || n.embedded)
            continue;
        try {
            targets->push_back(DrawTarget{n.store, Rect{0, 0, n.rect.Width(), n.rect.Height()},
                                          Point{n.rect.left, n.rect.top}});
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

bool Screen::TakeStillDrawing()
{
    int32_t pending = m_stillDrawing.load(std::memory_order_acquire);
    while (pending > 0) {
        if (m_stillDrawing.compare_exchange_weak(pending, pending - 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

void Screen::LoseSurfaces()
{
    m_surfaceEpoch.fetch_add(1, std::memory_order_acq_rel);
    m_primaryEpoch.fetch_add(1, std::memory_order_acq_rel);
}

bool Screen::ReadClientPixels(WindowHandle window, const Rect& area, uint32_t* pixels, int32_t stride) const
{
    if (!pixels || area.IsEmpty() || stride < area.Width())
        return false;
    std::shared_ptr<FrameStore> store;
    Point offset;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        const Node* n = FindLocked(window);
        if (!n)
            return false;
        const Node* top = TopLevelOfLocked(*n);
        if (!top || !top->store)
            return false;
        const Point origin = ClientOriginLocked(*n);
        offset = Point{origin.x - top->rect.left, origin.y - top->rect.top};
        store = top->store;
    }
    std::lock_guard<std::mutex> storeLock(store->mutex);
    for (int32_t y = area.top; y < area.bottom; ++y) {
        uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y - area.top) * stride;
        for (int32_t x = area.left; x < area.right; ++x) {
            const int32_t sx = x + offset.x, sy = y + offset.y;
            const bool inside = sx >= 0 && sy >= 0 && sx < store->width && sy < store->height;
            row[x - area.left] =
                inside ? store->pixels[static_cast<size_t>(sy) * store->width + sx] & 0x00FFFFFFu : 0u;
        }
    }
    return true;
}

uint64_t Screen::NativeWindowId(WindowHandle topLevel) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    const Node* n = FindLocked(topLevel);
    if (!n || !n->native || !OpsOfLocked(*n)->nativeId)
        return 0;
    return OpsOfLocked(*n)->nativeId(StateOfLocked(*n), n->native);
}

// ---------------------------------------------------------------------------
// the host's event loop

void Screen::OnResized(void* context, NativeWindow* native, int32_t width, int32_t height)
{
    auto* self = static_cast<Screen*>(context);
    std::lock_guard<std::mutex> lock(self->m_cs);
    Node* n = self->FindNativeLocked(native);
    if (!n)
        return;
    width = std::clamp(width, 0, kMaxWindowSide);
    height = std::clamp(height, 0, kMaxWindowSide);
    if (width == n->rect.Width() && height == n->rect.Height())
        return;
    n->rect.right = n->rect.left + width;
    n->rect.bottom = n->rect.top + height;
    self->ResizeStoreLocked(*n, width, height);
    self->QueueNotice(Pending{n->handle, width, height, false});
}

void Screen::OnMoved(void* context, NativeWindow* native, int32_t x, int32_t y)
{
    auto* self = static_cast<Screen*>(context);
    std::lock_guard<std::mutex> lock(self->m_cs);
    Node* n = self->FindNativeLocked(native);
    if (n)
        n->rect = MakeRect(x, y, n->rect.Width(), n->rect.Height());
}

void Screen::OnCloseRequested(void* context, NativeWindow* native)
{
    auto* self = static_cast<Screen*>(context);
    std::lock_guard<std::mutex> lock(self->m_cs);
    if (Node* n = self->FindNativeLocked(native))
        self->QueueNotice(Pending{n->handle, 0, 0, true});
}

void Screen::QueueNotice(const Pending& notice)
{
    try {
        m_pendingNotices.push_back(notice);
    } catch (const std::bad_alloc&) {
        // Without memory the window's handler misses this one size change or close
        // request; the window itself has taken the change already.
    }
}

void Screen::OnExposed(void* context, NativeWindow* native)
{
    auto* self = static_cast<Screen*>(context);
    std::lock_guard<std::mutex> lock(self->m_cs);
    if (Node* n = self->FindNativeLocked(native)) {
        std::lock_guard<std::mutex> storeLock(n->store->mutex);
        ++n->store->drawCount; // shown again at the next Present
    }
}

bool Screen::PumpEvents()
{
    if (!m_ops->pumpEvents && !m_embedOps)
        return true;
    DisplayEvents events;
    events.context = this;
    events.resized = &Screen::OnResized;
    events.moved = &Screen::OnMoved;
    events.closeRequested = &Screen::OnCloseRequested;
    events.exposed = &Screen::OnExposed;
    const bool keepGoing = !m_ops->pumpEvents || m_ops->pumpEvents(m_state, events);
    if (m_embedOps)
        m_embedOps->pumpEvents(m_embedState, events);
    // Handlers run after the events were taken in, with no lock held.
    for (const Pending& p : m_pendingNotices) {
        if (p.close)
            SendMessage(p.window, kMessageClose, 0, 0);
        else
            NotifySize(p.window, p.width, p.height);
    }
    m_pendingNotices.clear();
    return keepGoing;
}

void Screen::Present()
{
    if (!m_ops->present && !m_embedOps)
        return;
    m_presentList.clear();
    {
        std::lock_guard<std::mutex> lock(m_cs);
        try {
            for (const Node& n : m_nodes) {
                if (n.native && n.store && OpsOfLocked(n)->present)
                    m_presentList.push_back(Presented{n.native, n.store, n.embedded});
            }
        } catch (const std::bad_alloc&) {
            // The windows that fit are shown; the others still count as changed, so
            // the next Present shows them.
        }
    }
    // A window destroyed meanwhile is destroyed on this same thread, so its native
    // window is still valid here.
    for (auto& [native, store, embedded] : m_presentList) {
        const DisplayBackendOps* ops = embedded ? m_embedOps : m_ops;
        DisplayBackendState* state = embedded ? m_embedState : m_state;
        std::lock_guard<std::mutex> storeLock(store->mutex);
        if (store->presentedCount == store->drawCount)
            continue;
        if (ops->present(state, native, store->pixels.data(), store->width, store->height) == kDisplayOk)
            store->presentedCount = store->drawCount;
    }
    m_presentList.clear();
}

bool Screen::SyncNativeWindows()
{
    return !m_embedOps || m_embedOps->sync(m_embedState);
}

// ---------------------------------------------------------------------------
// the process's screen and handle-based functions

const char* DisplayResultText(int result)
{
    switch (result) {
    case kDisplayOk:
        return "done";
    case kDisplayNoDisplay:
        return "no display to show windows on";
    case kDisplayInvalid:
        return "invalid argument, or no such parent window";
    case kDisplayFailed:
        return "the window system or the memory failed";
    case kDisplayUnsupported:
        return "the X server has no 24-bit TrueColor visual with 32-bit pixels in this machine's byte order";
    default:
        return "unknown display result";
    }
}

int StartDisplay(const DisplayConfig& config)
{
    std::shared_ptr<Screen> screen;
    const int result = Screen::Open(config, &screen);
    if (result != kDisplayOk)
        return result;
    std::shared_ptr<Screen> old;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        old = std::move(g_defaultScreen);
        g_defaultScreen = std::move(screen);
    }
    return kDisplayOk; // `old` goes here, outside the registry lock
}

void StopDisplay()
{
    std::shared_ptr<Screen> old;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    old.swap(g_defaultScreen);
    // `old` is released after the lock (declared before the guard).
}

std::shared_ptr<Screen> ActiveScreen()
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    return g_defaultScreen;
}

std::shared_ptr<Screen> ScreenOfWindow(WindowHandle window)
{
    if (window == kNoWindow)
        return nullptr;
    // Called for every picture (ClientToScreen): no allocation, only the locks.
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (const auto& w : g_screens) {
        if (auto s = w.lock(); s && s->IsWindow(window))
            return s;
    }
    return nullptr;
}

bool IsWindow(WindowHandle window) { return ScreenOfWindow(window) != nullptr; }

bool ClientToScreen(WindowHandle window, Point* point)
{
    Point origin;
    const auto screen = ScreenOfWindow(window);
    if (!point || !screen || !screen->GetClientOrigin(window, &origin))
        return false;
    point->x += origin.x;
    point->y += origin.y;
    return true;
}

bool ScreenToClient(WindowHandle window, Point* point)
{
    Point origin;
    const auto screen = ScreenOfWindow(window);
    if (!point || !screen || !screen->GetClientOrigin(window, &origin))
        return false;
    point->x -= origin.x;
    point->y -= origin.y;
    return true;
}

intptr_t SendMessageTo(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const auto screen = ScreenOfWindow(window);
    return screen ? screen->SendMessage(window, message, wParam, lParam) : 0;
}

} // namespace platform
