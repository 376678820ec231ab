// The SDL2 window system: each top-level window is an SDL window whose surface
// receives the window's pixels when the host's event loop presents them. Every SDL
// call here runs on the host thread, the one that opened the screen.
#include "platform/DisplayBackend.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdlib>
#include <new>

namespace platform {

namespace {

// This backend's own types, passed through the table as the opaque NativeWindow
// and DisplayBackendState.
struct SdlWindow {
    SDL_Window* window = nullptr;
};

// Held while this backend keeps SDL's video subsystem initialised.
struct SdlDisplayState {
    bool videoInitialised = false;
};

SdlWindow* Self(NativeWindow* native) { return reinterpret_cast<SdlWindow*>(native); }
NativeWindow* Opaque(SdlWindow* window) { return reinterpret_cast<NativeWindow*>(window); }

// Tags each SDL window with its record, so that events find their window.
constexpr const char* kWindowTag = "mp4player";

// --- host thread only (set by SetPresentOverlay, called by SdlPresent)
PresentOverlay g_overlay = nullptr;
void* g_overlayContext = nullptr;

int SdlOpen(const DisplayConfig&, DisplayBackendState** state, Rect* desktop)
{
    *state = nullptr;
    // Window pixels reach the screen through SDL's plain window framebuffer (X11
    // shared memory) rather than a GL texture: it works on every X server, virtual
    // ones included, and loads no GL driver. A default only: the host's own hint or
    // SDL_FRAMEBUFFER_ACCELERATION in the environment wins.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    // With DISPLAY set and no WAYLAND_DISPLAY only X11 is tried, so that a display that
    // cannot be opened costs no probing of every other window system (and its
    // messages). The environment's SDL_VIDEODRIVER wins.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (x11 && *x11 && !(wayland && *wayland))
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return kDisplayNoDisplay;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0)
        *desktop = Rect{0, 0, mode.w, mode.h};
    else
        *desktop = Rect{0, 0, 0, 0};
    auto* held = new (std::nothrow) SdlDisplayState;
    if (!held) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return kDisplayFailed;
    }
    held->videoInitialised = true;
    *state = reinterpret_cast<DisplayBackendState*>(held);
    return kDisplayOk;
}

void SdlClose(DisplayBackendState* state)
{
    auto* held = reinterpret_cast<SdlDisplayState*>(state);
    if (held && held->videoInitialised) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // SDL keeps helpers (its D-Bus connection) until SDL_Quit; the last user quits.
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
            SDL_Quit();
    }
    delete held;
}

int SdlCreateWindow(DisplayBackendState*, const char* title, const Rect& rect, NativeWindow** native, Rect* placed)
{
    *native = nullptr;
    auto* nw = new (std::nothrow) SdlWindow;
    if (!nw)
        return kDisplayFailed;
    const int w = rect.Width() > 0 ? rect.Width() : 1;
    const int h = rect.Height() > 0 ? rect.Height() : 1;
    nw->window = SDL_CreateWindow(title, rect.left, rect.top, w, h, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!nw->window) {
        delete nw;
        return kDisplayFailed;
    }
    SDL_SetWindowData(nw->window, kWindowTag, nw);
    int x = rect.left, y = rect.top;
    SDL_GetWindowPosition(nw->window, &x, &y);
    *placed = MakeRect(x, y, rect.Width(), rect.Height());
    *native = Opaque(nw);
    return kDisplayOk;
}

void SdlDestroyWindow(DisplayBackendState*, NativeWindow* native)
{
    SdlWindow* nw = Self(native);
    if (!nw)
        return;
    SDL_DestroyWindow(nw->window);
    delete nw;
}

void SdlPlaceWindow(DisplayBackendState*, NativeWindow* native, const Rect& rect)
{
    SdlWindow* nw = Self(native);
    if (!nw)
        return;
    SDL_SetWindowPosition(nw->window, rect.left, rect.top);
    SDL_SetWindowSize(nw->window, rect.Width() > 0 ? rect.Width() : 1, rect.Height() > 0 ? rect.Height() : 1);
}

int SdlPresent(DisplayBackendState*, NativeWindow* native, const uint32_t* pixels, int32_t width, int32_t height)
{
    SdlWindow* nw = Self(native);
    if (!nw)
        return kDisplayFailed;
    // The surface is made again by SDL after a size change; asking each time is cheap.
    SDL_Surface* surface = SDL_GetWindowSurface(nw->window);
    if (!surface)
        return kDisplayFailed;
    const int w = width < surface->w ? width : surface->w;
    const int h = height < surface->h ? height : surface->h;
    if (w > 0 && h > 0) {
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)
            return kDisplayFailed;
        const int converted = SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, pixels, width * 4,
                                                surface->format->format, surface->pixels, surface->pitch);
        if (SDL_MUSTLOCK(surface))
            SDL_UnlockSurface(surface);
        if (converted != 0)
            return kDisplayFailed;
    }
    if (g_overlay)
        g_overlay(g_overlayContext, nw->window, surface);
    return SDL_UpdateWindowSurface(nw->window) == 0 ? kDisplayOk : kDisplayFailed;
}

bool SdlPumpEvents(DisplayBackendState*, const DisplayEvents& events)
{
    bool keepGoing = true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            keepGoing = false;
            continue;
        }
        if (e.type != SDL_WINDOWEVENT)
            continue;
        SDL_Window* window = SDL_GetWindowFromID(e.window.windowID);
        auto* nw = window ? static_cast<SdlWindow*>(SDL_GetWindowData(window, kWindowTag)) : nullptr;
        if (!nw)
            continue;
        NativeWindow* native = Opaque(nw);
        switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            events.resized(events.context, native, e.window.data1, e.window.data2);
            break;
        case SDL_WINDOWEVENT_MOVED:
            events.moved(events.context, native, e.window.data1, e.window.data2);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            events.closeRequested(events.context, native);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            events.exposed(events.context, native);
            break;
        default:
            break;
        }
    }
    return keepGoing;
}

uint64_t SdlNativeId(DisplayBackendState*, NativeWindow* native)
{
    SdlWindow* nw = Self(native);
    if (!nw)
        return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(nw->window, &info))
        return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11)
        return static_cast<uint64_t>(info.info.x11.window);
#endif
    return 0;
}

} // namespace

void SetPresentOverlay(PresentOverlay overlay, void* context)
{
    g_overlay = overlay;
    g_overlayContext = context;
}

const DisplayBackendOps kSdlDisplayBackend = {
    .name = "sdl2",
    .kind = DisplayKind::Sdl,
    .open = SdlOpen,
    .close = SdlClose,
    .createWindow = SdlCreateWindow,
    .destroyWindow = SdlDestroyWindow,
    .placeWindow = SdlPlaceWindow,
    .present = SdlPresent,
    .pumpEvents = SdlPumpEvents,
    .nativeId = SdlNativeId,
};

} // namespace platform
