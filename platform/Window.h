// A window object: top-level windows made by the host, child windows inside them,
// rectangles, screen/client mapping, the parent, and messages to a handler the host
// installs. A class that is a window derives from it (Create is virtual for it).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Export.h"
#include "platform/Geometry.h"
#include "platform/WindowTypes.h"

namespace platform {

class Screen;

// Opaque to the layer: passed through Create for derived classes that want it.
struct CreateContext;

// Where a message handler runs: SendMessage calls the handler of the target window
// directly, on the sending thread, with no lock of this layer held, and returns
// its result. So a worker that sends while the host's thread is busy (for instance
// inside a Stop that waits for that very worker) is never blocked by the host's
// thread, and a handler may call the layer or the player again without deadlock.
// A handler that needs the host's own thread must post the work there itself.
class MP4PLAYER_API Window {
public:
    Window();
    // Destroys the window (and every window inside it) if it still exists.
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Host thread. A top-level window whose client area is `screenRect` on `screen`
    // (null: the process's screen). Returns 1, or 0 when there is no screen, the
    // window system refuses, or this object already has a window.
    int CreateTopLevel(const char* title, const Rect& screenRect, const std::shared_ptr<Screen>& screen = nullptr,
                       uint32_t style = kStyleVisible);

    // Host thread. A top-level window inside another program's window `nativeParent`
    // (an X11 window id) at `rectInParent`, in that window's coordinates; see
    // Screen::CreateTopLevelIn. Returns 1, or 0 as CreateTopLevel does, and `result`
    // (optional) receives the screen's reason (kDisplayOk when made).
    int CreateInNativeParent(uint64_t nativeParent, const Rect& rectInParent,
                             const std::shared_ptr<Screen>& screen = nullptr, uint32_t style = kStyleVisible,
                             int* result = nullptr);

    // A child window of `parent` at `rect` in the parent's client coordinates, on the
    // parent's screen. `className`, `windowName` and `context` are accepted for derived
    // classes and otherwise unused. Returns 1, or 0 when the parent has no window or
    // this object already has one.
    virtual int Create(const char* className, const char* windowName, uint32_t style, const Rect& rect, Window* parent,
                       uint32_t childId, CreateContext* context = nullptr);

    // Returns 1 when a window was destroyed.
    int DestroyWindow();

    WindowHandle GetSafeHwnd() const { return m_hWnd; }
    // The screen this window lives on (null before Create).
    Screen* GetScreen() const { return m_screen.get(); }
    bool IsWindow() const;
    uint32_t GetDlgCtrlID() const;

    // The outer rectangle in screen coordinates (frame included).
    int GetWindowRect(Rect* screenRect) const;
    // The client area in its own coordinates: (0, 0, width, height).
    int GetClientRect(Rect* clientRect) const;
    int ClientToScreen(Point* point) const;
    int ClientToScreen(Rect* rect) const;
    int ScreenToClient(Point* point) const;
    int ScreenToClient(Rect* rect) const;

    // The parent window object, or null for a top-level window (or one whose parent
    // object is gone).
    Window* GetParent() const;
    WindowHandle GetParentHandle() const;
    // The object of a window handle on any open screen, or null.
    static Window* FromHandle(WindowHandle window);

    // A child moves in its parent's client coordinates; a top-level window's
    // rectangle is its client area in screen coordinates (host thread).
    int MoveWindow(const Rect& rect);
    int ShowWindow(bool visible);

    // The host installs the handler of its own windows (any thread).
    int SetMessageHandler(MessageHandler handler);
    // Sends to this window's handler as described above; 0 when there is none.
    intptr_t SendMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) const;

private:
    std::shared_ptr<Screen> m_screen;
    WindowHandle m_hWnd = kNoWindow;
};

} // namespace platform
