// The table of operations one window-system backend provides to the screen: the
// SDL2 window system (DisplaySdl.cpp), the in-memory headless one
// (DisplayHeadless.cpp), and the X11 one that puts windows inside other programs'
// windows (DisplayX11.cpp). Only the screen calls these.
#pragma once

#include <cstdint>

#include "platform/Display.h"

namespace platform {

// Opaque: never defined. Each backend casts its own state and window records to
// these, so that two backends' types can never clash.
struct DisplayBackendState;
struct NativeWindow;

// What a backend reports from its event loop; every callback runs on the host thread.
struct DisplayEvents {
    void* context = nullptr;
    void (*resized)(void* context, NativeWindow* window, int32_t width, int32_t height) = nullptr;
    void (*moved)(void* context, NativeWindow* window, int32_t x, int32_t y) = nullptr;
    void (*closeRequested)(void* context, NativeWindow* window) = nullptr;
    void (*exposed)(void* context, NativeWindow* window) = nullptr;
};

struct DisplayBackendOps {
    const char* name = "";
    DisplayKind kind = DisplayKind::Auto;

    // Required. Host thread, once. Opens the window system and stores the desktop's
    // bounds. Returns kDisplayOk, or kDisplayNoDisplay when no display can be had.
    int (*open)(const DisplayConfig& config, DisplayBackendState** state, Rect* desktop) = nullptr;
    // Required. Host thread, once; also after a failed open, with a null state.
    void (*close)(DisplayBackendState* state) = nullptr;
    // Required. Host thread. Makes the native window of a top-level window whose
    // client area is `rect` (screen coordinates); *placed receives where the window
    // system really put it. A backend without native windows gives null and kDisplayOk.
    int (*createWindow)(DisplayBackendState* state, const char* title, const Rect& rect, NativeWindow** native,
                        Rect* placed) = nullptr;
    // Required. Host thread; accepts a null window.
    void (*destroyWindow)(DisplayBackendState* state, NativeWindow* native) = nullptr;
    // Optional. Host thread. Moves and sizes a native window to the client area `rect`.
    void (*placeWindow)(DisplayBackendState* state, NativeWindow* native, const Rect& rect) = nullptr;
    // Optional. Host thread. Shows `pixels` (0x00RRGGBB, `width` words a row) in the
    // window's client area. Returns kDisplayOk or kDisplayFailed.
    int (*present)(DisplayBackendState* state, NativeWindow* native, const uint32_t* pixels, int32_t width,
                   int32_t height) = nullptr;
    // Optional. Host thread. Drains pending window-system events into `events`;
    // returns false once the user has asked the program to quit.
    bool (*pumpEvents)(DisplayBackendState* state, const DisplayEvents& events) = nullptr;
    // Optional. Any thread. The window system's own id of a native window (an X11
    // window id), 0 when there is none.
    uint64_t (*nativeId)(DisplayBackendState* state, NativeWindow* native) = nullptr;
    // Optional. Host thread. Like createWindow, for a window inside another program's
    // native window `parent` (an X11 window id), with `rect` in that window's
    // coordinates. kDisplayInvalid when the parent does not exist.
    int (*createChildWindow)(DisplayBackendState* state, uint64_t parent, const Rect& rect, NativeWindow** native,
                             Rect* placed) = nullptr;
    // Optional. Host thread. Waits, within a bound, until the window system has carried
    // out every request made so far; false when it did not answer.
    bool (*sync)(DisplayBackendState* state) = nullptr;
};

extern const DisplayBackendOps kHeadlessDisplayBackend;
extern const DisplayBackendOps kSdlDisplayBackend;
// Serves the windows made inside other programs' windows, whatever the screen's own
// backend is; opened by the screen on the first such window.
extern const DisplayBackendOps kX11DisplayBackend;

} // namespace platform
