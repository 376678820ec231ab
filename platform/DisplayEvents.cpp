// The screen's side of the host's event loop: the backends' notices (resized, moved,
// close requested, exposed) queued for the windows' handlers, the pump and the present.
#include "platform/Display.h"

#include <algorithm>

#include "platform/DisplayBackend.h"

namespace platform {

void Screen::OnResized(void* context, NativeWindow* native, int32_t width, int32_t height)
{
    auto* self = static_cast<Screen*>(context);
    std::lock_guard<std::mutex> lock(self->m_cs);
    Node* n = self->FindNativeLocked(native);
    if (!n)
        return;
    width = std::clamp(width, 0, Screen::kMaxWindowSide);
    height = std::clamp(height, 0, Screen::kMaxWindowSide);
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

bool Screen::SyncNativeWindows() { return !m_embedOps || m_embedOps->sync(m_embedState); }

} // namespace platform
