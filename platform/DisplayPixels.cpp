// The pixels of the screen's top-level windows: the drawing targets devices draw into,
// the read-back for tests, the surface-loss epochs and the still-drawing fault knob.
#include "platform/Display.h"

#include <algorithm>
#include <cstring>

#include "platform/DisplayBackend.h"

namespace platform {

// Drawing into a child goes to the pixels of its top-level window, so the clip is given in that
// window's coordinates. With the top-level window at x 100, a visible area starting at screen x
// 111 gives a clip starting at 11.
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
    // A window hidden by itself or by an ancestor has an empty area here; the call still succeeds,
    // with nothing inside the clip.
    Rect area = VisibleAreaLocked(*n);
    OffsetRect(&area, -top->rect.left, -top->rect.top);
    target->clip = IntersectRect(area, Rect{0, 0, top->rect.Width(), top->rect.Height()});
    return true;
}

// On false the list keeps the targets added before memory ran out, so it is incomplete.
bool Screen::GetDesktopDrawTargets(std::vector<DrawTarget>* targets) const
{
    targets->clear();
    std::lock_guard<std::mutex> lock(m_cs);
    for (const Node& n : m_nodes) {
        // A window inside another program's window is not on this desktop.
        if (n.parent != kNoWindow || !n.store || !n.visible || n.embedded)
            continue;
        try {
            targets->push_back(
                DrawTarget{n.store, Rect{0, 0, n.rect.Width(), n.rect.Height()}, Point{n.rect.left, n.rect.top}});
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

// Uses up one pending "still drawing" answer: with the counter at 3, three calls return true and
// the fourth false.
bool Screen::TakeStillDrawing()
{
    int32_t pending = m_stillDrawing.load(std::memory_order_acquire);
    while (pending > 0) {
        // A failed exchange reloads `pending`, so the loop tests the fresh count again and
        // concurrent callers cannot take it below zero.
        if (m_stillDrawing.compare_exchange_weak(pending, pending - 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

// Both epochs move here, while a change of window size moves the primary one alone.
void Screen::LoseSurfaces()
{
    m_surfaceEpoch.fetch_add(1, std::memory_order_acq_rel);
    m_primaryEpoch.fetch_add(1, std::memory_order_acq_rel);
}

// `area` is in client coordinates and `stride` counts pixels, not bytes. Visibility is not
// checked, so a hidden window reads whatever its top-level store holds at that place.
bool Screen::ReadClientPixels(WindowHandle window, const Rect& area, uint32_t* pixels, int32_t stride) const
{
    if (!pixels || area.IsEmpty() || stride < area.Width())
        return false;
    // The shared pointer keeps the pixels alive once m_cs is released, even if the window is
    // destroyed before the copy.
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
            // Bounds come from the store, read under its own mutex, so they match the pixels even
            // if the window was resized after m_cs was released. Points outside read as 0.
            const bool inside = sx >= 0 && sy >= 0 && sx < store->width && sy < store->height;
            row[x - area.left] = inside ? store->pixels[static_cast<size_t>(sy) * store->width + sx] & 0x00FFFFFFu : 0u;
        }
    }
    return true;
}

// Gives 0 for child windows too, since they have no native window of their own.
uint64_t Screen::NativeWindowId(WindowHandle topLevel) const
{
    std::lock_guard<std::mutex> lock(m_cs);
    const Node* n = FindLocked(topLevel);
    if (!n || !n->native || !OpsOfLocked(*n)->nativeId)
        return 0;
    return OpsOfLocked(*n)->nativeId(StateOfLocked(*n), n->native);
}

} // namespace platform
