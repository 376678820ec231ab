// The window class over the screen's window tree.
#include "platform/Window.h"

#include "platform/Display.h"

namespace platform {

Window::Window() = default;

// Does nothing when no window was made or DestroyWindow was already called, since that clears the
// handle and the screen.
Window::~Window() { DestroyWindow(); }

int Window::CreateTopLevel(const char* title, const Rect& screenRect, const std::shared_ptr<Screen>& screen,
                           uint32_t style)
{
    // One object holds at most one window; DestroyWindow must come before a second create.
    if (m_hWnd != kNoWindow)
        return 0;
    std::shared_ptr<Screen> target = screen ? screen : ActiveScreen();
    if (!target)
        return 0;
    // Passing this records the object as the window's owner, which is how GetParent and FromHandle
    // get from a handle back to an object.
    const WindowHandle h = target->CreateTopLevel(title, screenRect, style, this);
    if (h == kNoWindow)
        return 0;
    // Stored only after success, so a failed call leaves the object empty and it can be tried
    // again. The shared pointer keeps the screen alive while this object refers to it.
    m_screen = std::move(target);
    m_hWnd = h;
    return 1;
}

int Window::CreateInNativeParent(uint64_t nativeParent, const Rect& rectInParent, const std::shared_ptr<Screen>& screen,
                                 uint32_t style, int* result)
{
    int ignored = kDisplayOk;
    // Lets the code below write the reason without testing for a null result each time.
    int& outcome = result ? *result : ignored;
    // The reason reported if this object already has a window; later steps replace it with their
    // own.
    outcome = kDisplayInvalid;
    if (m_hWnd != kNoWindow)
        return 0;
    std::shared_ptr<Screen> target = screen ? screen : ActiveScreen();
    if (!target) {
        outcome = kDisplayNoDisplay;
        return 0;
    }
    const WindowHandle h = target->CreateTopLevelIn(nativeParent, rectInParent, style, this, &outcome);
    if (h == kNoWindow)
        return 0;
    m_screen = std::move(target);
    m_hWnd = h;
    return 1;
}

int Window::Create(const char*, const char*, uint32_t style, const Rect& rect, Window* parent, uint32_t childId,
                   CreateContext*)
{
    // A parent without a window has no screen either, so the last test covers that case. The child
    // then shares ownership of the parent's screen.
    if (m_hWnd != kNoWindow || !parent || !parent->m_screen)
        return 0;
    const WindowHandle h = parent->m_screen->CreateChild(parent->m_hWnd, rect, style, childId, this);
    if (h == kNoWindow)
        return 0;
    m_screen = parent->m_screen;
    m_hWnd = h;
    return 1;
}

int Window::DestroyWindow()
{
    if (m_hWnd == kNoWindow || !m_screen)
        return 0;
    // Returns false if the window is already gone, for instance destroyed together with its
    // parent. The handle and screen are dropped either way, so the object can be used for a new
    // window.
    const bool destroyed = m_screen->DestroyWindow(m_hWnd);
    m_hWnd = kNoWindow;
    m_screen.reset();
    return destroyed ? 1 : 0;
}

// Asks the screen instead of testing m_hWnd, which keeps its old value when the window disappears
// along with its parent.
bool Window::IsWindow() const { return m_screen && m_screen->IsWindow(m_hWnd); }

uint32_t Window::GetDlgCtrlID() const { return m_screen ? m_screen->GetChildId(m_hWnd) : 0; }

int Window::GetWindowRect(Rect* screenRect) const
{
    return m_screen && m_screen->GetWindowRect(m_hWnd, screenRect) ? 1 : 0;
}

int Window::GetClientRect(Rect* clientRect) const
{
    return m_screen && m_screen->GetClientRect(m_hWnd, clientRect) ? 1 : 0;
}

// Adds the screen position of the client area: with an origin of (100, 50), point (5, 5) becomes
// (105, 55). On failure the point is left as it was.
int Window::ClientToScreen(Point* point) const
{
    Point origin;
    if (!point || !m_screen || !m_screen->GetClientOrigin(m_hWnd, &origin))
        return 0;
    point->x += origin.x;
    point->y += origin.y;
    return 1;
}

// Moves the whole rectangle by the client origin, so its size stays the same.
int Window::ClientToScreen(Rect* rect) const
{
    Point origin;
    if (!rect || !m_screen || !m_screen->GetClientOrigin(m_hWnd, &origin))
        return 0;
    OffsetRect(rect, origin.x, origin.y);
    return 1;
}

// The reverse of ClientToScreen: with the same origin, (105, 55) goes back to (5, 5).
int Window::ScreenToClient(Point* point) const
{
    Point origin;
    if (!point || !m_screen || !m_screen->GetClientOrigin(m_hWnd, &origin))
        return 0;
    point->x -= origin.x;
    point->y -= origin.y;
    return 1;
}

int Window::ScreenToClient(Rect* rect) const
{
    Point origin;
    if (!rect || !m_screen || !m_screen->GetClientOrigin(m_hWnd, &origin))
        return 0;
    OffsetRect(rect, -origin.x, -origin.y);
    return 1;
}

WindowHandle Window::GetParentHandle() const { return m_screen ? m_screen->GetParent(m_hWnd) : kNoWindow; }

Window* Window::GetParent() const
{
    if (!m_screen)
        return nullptr;
    return m_screen->GetOwner(m_screen->GetParent(m_hWnd));
}

// Needs no Window object to start from: the screen is looked up from the handle first, then asked
// for the owner.
Window* Window::FromHandle(WindowHandle window)
{
    const auto screen = ScreenOfWindow(window);
    return screen ? screen->GetOwner(window) : nullptr;
}

int Window::MoveWindow(const Rect& rect) { return m_screen && m_screen->MoveWindow(m_hWnd, rect) ? 1 : 0; }

int Window::ShowWindow(bool visible) { return m_screen && m_screen->ShowWindow(m_hWnd, visible) ? 1 : 0; }

// The handler belongs to the window, not to this object, so it can be installed only after a
// create call has succeeded.
int Window::SetMessageHandler(MessageHandler handler)
{
    return m_screen && m_screen->SetMessageHandler(m_hWnd, std::move(handler)) ? 1 : 0;
}

// A result of 0 does not prove that no handler ran, as a handler may return 0 itself.
intptr_t Window::SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) const
{
    return m_screen ? m_screen->SendMessage(m_hWnd, message, wParam, lParam) : 0;
}

} // namespace platform
