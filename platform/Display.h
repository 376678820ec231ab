// The screen a host opens at start-up: its window-system backend (SDL2 or headless),
// the tree of top-level and child windows with their rectangles and message
// handlers, and the pixels of each top-level window; a top-level window may also
// live inside another program's X11 window. Drawing devices draw into it;
// the host's event loop presents it; tests read it back and inject faults.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Export.h"
#include "platform/FrameStore.h"
#include "platform/Geometry.h"
#include "platform/PixelFormat.h"
#include "platform/WindowTypes.h"

namespace platform {

class Window;
struct DisplayBackendOps;
struct DisplayBackendState;
struct NativeWindow;

enum class DisplayKind : int32_t {
    Auto = 0,     // MP4_DISPLAY=headless|sdl decides; otherwise SDL2, or headless when SDL2 has no display
    Sdl = 1,      // a real window system through SDL2; fails when there is no display
    Headless = 2, // an in-memory screen
};

// Results of the screen's operations.
inline constexpr int kDisplayOk = 0;
inline constexpr int kDisplayNoDisplay = 1;
inline constexpr int kDisplayInvalid = 2;
inline constexpr int kDisplayFailed = 3;
// The window system cannot show the pictures as they are: an X server without a
// 24-bit TrueColor visual of 32-bit pixels in this machine's byte order.
inline constexpr int kDisplayUnsupported = 4;

// A line of text for a result above, for hosts' error messages.
const char* DisplayResultText(int result);

struct DisplayConfig {
    DisplayKind kind = DisplayKind::Auto;
    // The display's depth: surfaces made without a format get it. 16-, 24- and
    // 8-bit displays exist for tests; what the window system shows is always 32-bit.
    PixelFormat format = PixelFormat::Xrgb8888();
    // Size of the headless desktop.
    int32_t desktopWidth = 1920;
    int32_t desktopHeight = 1080;
    // Extra bytes at the end of every row of off-screen surfaces, so that code which
    // assumes rows without a gap shows its fault.
    int32_t surfacePitchPadding = 0;
};

// Where a blit or fill to the screen lands: one top-level window's pixels, the part
// of them that may be changed, and the screen position of their first pixel.
struct DrawTarget {
    std::shared_ptr<FrameStore> store;
    Rect clip;    // in the store's coordinates
    Point origin; // screen coordinates of store pixel (0, 0)
};

class MP4PLAYER_API Screen {
public:
    // The longest side a window may have; a longer one is cut to it.
    static constexpr int32_t kMaxWindowSide = 16384;

    // Opens a screen as `config` asks. kDisplayOk, or kDisplayNoDisplay when SDL2
    // was asked for and has no display, or kDisplayFailed when memory ran out.
    static int Open(const DisplayConfig& config, std::shared_ptr<Screen>* screen);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    DisplayKind Kind() const;
    const char* BackendName() const;
    const PixelFormat& Format() const { return m_config.format; }
    int32_t SurfacePitchPadding() const { return m_config.surfacePitchPadding; }
    Rect Desktop() const { return m_desktop; }

    // --- the host's event loop: the thread that opened the screen
    // Handles window-system events (size changes, close requests); false once the
    // user has asked to quit. When memory runs out a handler may miss a notice.
    bool PumpEvents();
    // Shows every top-level window whose pixels changed since it was last shown.
    void Present();
    // Waits, within a bound, until the X server has carried out everything asked for
    // the windows inside other programs' windows, so that what it shows can be read
    // back; true at once when there are none. False when it did not answer.
    bool SyncNativeWindows();

    // --- the window tree. Top-level windows are made, moved and destroyed on the
    // host thread; everything else may come from any thread. Calls that make
    // something answer kNoWindow or false when memory runs out; destroying needs none.
    WindowHandle CreateTopLevel(const char* title, const Rect& screenRect, uint32_t style, Window* owner);
    // A top-level window that lives inside another program's window `nativeParent` (an
    // X11 window id on $DISPLAY) as an X child window at `rectInParent`, in that
    // window's coordinates, which stand for this window's screen coordinates. It
    // covers that rectangle of the parent and nothing else; Present shows its pixels
    // there and MoveWindow moves it there. Works on any backend: the first such
    // window opens the screen's own connection to the X server. `result` (optional)
    // receives kDisplayOk, kDisplayNoDisplay (no X server), kDisplayInvalid (no such
    // parent), kDisplayUnsupported or kDisplayFailed.
    WindowHandle CreateTopLevelIn(uint64_t nativeParent, const Rect& rectInParent, uint32_t style, Window* owner,
                                  int* result = nullptr);
    WindowHandle CreateChild(WindowHandle parent, const Rect& rectInParent, uint32_t style, uint32_t childId,
                             Window* owner);
    // Destroys the window and every window inside it.
    bool DestroyWindow(WindowHandle window);
    bool IsWindow(WindowHandle window) const;
    bool GetWindowRect(WindowHandle window, Rect* screenRect) const;
    bool GetClientRect(WindowHandle window, Rect* clientRect) const;
    // Screen position of the client area's top-left corner.
    bool GetClientOrigin(WindowHandle window, Point* screenPoint) const;
    WindowHandle GetParent(WindowHandle window) const;
    Window* GetOwner(WindowHandle window) const;
    uint32_t GetChildId(WindowHandle window) const;
    // A child's rectangle is in its parent's client coordinates; a top-level's is
    // its client area in screen coordinates, and a new size loses every primary
    // surface on this screen.
    bool MoveWindow(WindowHandle window, const Rect& rect);
    // A child window shown again is black until drawn in.
    bool ShowWindow(WindowHandle window, bool visible);
    bool IsWindowVisible(WindowHandle window) const;
    bool SetMessageHandler(WindowHandle window, MessageHandler handler);
    // Runs the window's handler on the calling thread with no lock held; 0 when the
    // window has no handler or no longer exists.
    intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) const;

    // --- drawing devices (any thread)
    // The visible part of a window's client area. False when the window is gone.
    bool GetWindowDrawTarget(WindowHandle window, DrawTarget* target) const;
    // Every top-level window, whole; `targets` is reused and only grows. False when
    // memory for the list ran out (it then holds the windows that fitted).
    bool GetDesktopDrawTargets(std::vector<DrawTarget>* targets) const;
    // Surfaces made before the epoch last moved are lost. A new top-level size moves
    // the primary epoch; LoseSurfaces moves both, as a change of display mode would.
    uint32_t PrimaryEpoch() const { return m_primaryEpoch.load(std::memory_order_acquire); }
    uint32_t SurfaceEpoch() const { return m_surfaceEpoch.load(std::memory_order_acquire); }
    // Consumes one injected "still drawing" answer; true when one was pending.
    bool TakeStillDrawing();

    // --- tests and off-screen hosts
    // Copies what `area` (the window's client coordinates) of the window shows, as
    // 0x00RRGGBB words; pixels outside its top-level window read as 0.
    bool ReadClientPixels(WindowHandle window, const Rect& area, uint32_t* pixels, int32_t stridePixels) const;
    // The window system's id of a top-level window's native window (X11), 0 if none.
    uint64_t NativeWindowId(WindowHandle topLevel) const;
    // The next `count` blits and fills to a primary surface on this screen answer
    // "still drawing" without drawing.
    void InjectStillDrawing(int32_t count) { m_stillDrawing.store(count, std::memory_order_release); }
    int32_t PendingStillDrawing() const { return m_stillDrawing.load(std::memory_order_acquire); }
    // Every surface of every device on this screen is lost until restored.
    void LoseSurfaces();

private:
    struct Node {
        WindowHandle handle{};
        WindowHandle parent{}; // kNoWindow for a top-level window
        Window* owner = nullptr;
        Rect rect;
        int32_t border = 0;
        bool visible = true;
        uint32_t childId = 0;
        std::shared_ptr<const MessageHandler> handler;
        std::shared_ptr<FrameStore> store; // top-level windows only
        NativeWindow* native = nullptr;    // top-level windows only
        bool doomed = false;               // marked by DestroyWindow just before it goes
        bool embedded = false;             // its native window is the X11 backend's, inside another program's
    };

    Screen() = default;
    const Node* FindLocked(WindowHandle window) const;
    Node* FindLocked(WindowHandle window);
    Node* FindNativeLocked(NativeWindow* native);
    Point ClientOriginLocked(const Node& node) const;
    Rect VisibleAreaLocked(const Node& node) const; // screen coordinates
    const Node* TopLevelOfLocked(const Node& node) const;
    // The backend that owns a top-level window's native window.
    const DisplayBackendOps* OpsOfLocked(const Node& node) const { return node.embedded ? m_embedOps : m_ops; }
    DisplayBackendState* StateOfLocked(const Node& node) const { return node.embedded ? m_embedState : m_state; }
    // Gives a top-level window a new size: new pixels, primary surfaces lost.
    void ResizeStoreLocked(Node& node, int32_t width, int32_t height);
    // Blackens the visible part of a window's client area in its top-level's pixels.
    void BlankLocked(const Node& node);
    // The two halves of making a top-level window around its backend's native one: the
    // node with its pixels (false without memory), and its entry in the tree once the
    // window system has placed it (kNoWindow without memory, the native window gone).
    bool NewTopLevelNode(const Rect& rect, uint32_t style, Window* owner, bool embedded, Node* node);
    WindowHandle AddTopLevelNode(Node&& node, const Rect& placed);
    void NotifySize(WindowHandle window, int32_t width, int32_t height) const;
    struct Pending;
    // Keeps a notice for the handlers PumpEvents runs; one that finds no memory is lost.
    void QueueNotice(const Pending& notice);

    static void OnResized(void* context, NativeWindow* native, int32_t width, int32_t height);
    static void OnMoved(void* context, NativeWindow* native, int32_t x, int32_t y);
    static void OnCloseRequested(void* context, NativeWindow* native);
    static void OnExposed(void* context, NativeWindow* native);

    const DisplayBackendOps* m_ops = nullptr;
    DisplayBackendState* m_state = nullptr;
    DisplayConfig m_config;
    Rect m_desktop;

    mutable std::mutex m_cs;
    std::vector<Node> m_nodes; // --- protected by m_cs
    // The X11 backend of windows inside other programs' windows, once the first was
    // made: --- written under m_cs on the host thread, read under m_cs or there
    const DisplayBackendOps* m_embedOps = nullptr;
    DisplayBackendState* m_embedState = nullptr;

    std::atomic<uint32_t> m_primaryEpoch{1};
    std::atomic<uint32_t> m_surfaceEpoch{1};
    std::atomic<int32_t> m_stillDrawing{0};

    // --- host thread only
    struct Pending {
        WindowHandle window;
        int32_t width, height;
        bool close;
    };
    std::vector<Pending> m_pendingNotices;
    struct Presented {
        NativeWindow* native;
        std::shared_ptr<FrameStore> store;
        bool embedded;
    };
    std::vector<Presented> m_presentList;
};

// The process's screen, chosen by the host at start-up; drawing devices made without
// a screen use it. Returns what Screen::Open returns. Starting again replaces it.
MP4PLAYER_API int StartDisplay(const DisplayConfig& config);
MP4PLAYER_API void StopDisplay();
MP4PLAYER_API std::shared_ptr<Screen> ActiveScreen();

// Handle-based window functions over every open screen.
std::shared_ptr<Screen> ScreenOfWindow(WindowHandle window);
bool IsWindow(WindowHandle window);
bool ClientToScreen(WindowHandle window, Point* point);
bool ScreenToClient(WindowHandle window, Point* point);
intptr_t SendMessageTo(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// A host's drawing over what the window system shows, such as text over the pictures
// (SDL2 screens only). Called on the host thread inside Screen::Present for each
// top-level window it shows: after the window's pixels have been copied to its
// SDL_Window's surface (`sdlSurface`, an SDL_Surface*) and before that surface goes to
// the screen. The window's own pixels stay untouched, so the players' pictures never
// paint over it and it never shows in what ReadClientPixels reads. Host thread; null
// removes it.
using PresentOverlay = void (*)(void* context, void* sdlWindow, void* sdlSurface);
void SetPresentOverlay(PresentOverlay overlay, void* context);

} // namespace platform
