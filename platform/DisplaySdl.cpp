// The SDL2 window system: each top-level window is an SDL window whose surface
// receives the window's pixels when the host's event loop presents them. Every SDL
// call here runs on the host thread, the one that opened the screen.
#include "platform/DisplayBackend.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <new>

namespace platform {

struct NativeWindow {
    SDL_Window* window = nullptr;
};

// Held while this backend keeps SDL's video subsystem initialised.
struct DisplayBackendState {
    bool videoInitialised = false;
};

namespace {

int SdlOpen(const DisplayConfig&, DisplayBackendState** state, Rect* desktop)
{
    *state = nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return kDisplayNoDisplay;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0)
        *desktop = Rect{0, 0, mode.w, mode.h};
    else
        *desktop = Rect{0, 0, 0, 0};
    auto* held = new (std::nothrow) DisplayBackendState;
    if (!held) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return kDisplayFailed;
    }
    held->videoInitialised = true;
    *state = held;
    return kDisplayOk;
}

void SdlClose(DisplayBackendState* state)
{
    if (state && state->videoInitialised)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    delete state;
}

int SdlCreateWindow(DisplayBackendState*, const char* title, const Rect& rect, NativeWindow** native, Rect* placed)
{
    *native = nullptr;
    auto* nw = new (std::nothrow) NativeWindow;
    if (!nw)
        return kDisplayFailed;
    const int w = rect.Width() > 0 ? rect.Width() : 1;
    const int h = rect.Height() > 0 ? rect.Height() : 1;
    nw->window = SDL_CreateWindow(title, rect.left, rect.top, w, h, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!nw->window) {
        delete nw;
        return kDisplayFailed;
    }
    int x = rect.left, y = rect.top;
    SDL_GetWindowPosition(nw->window, &x, &y);
    *placed = MakeRect(x, y, rect.Width(), rect.Height());
    *native = nw;
    return kDisplayOk;
}

void SdlDestroyWindow(DisplayBackendState*, NativeWindow* native)
{
    if (!native)
        return;
    SDL_DestroyWindow(native->window);
    delete native;
}

void SdlPlaceWindow(DisplayBackendState*, NativeWindow* native, const Rect& rect)
{
    if (!native)
        return;
    SDL_SetWindowPosition(native->window, rect.left, rect.top);
    SDL_SetWindowSize(native->window, rect.Width() > 0 ? rect.Width() : 1, rect.Height() > 0 ? rect.Height() : 1);
}

int SdlPresent(DisplayBackendState*, NativeWindow* native, const uint32_t* pixels, int32_t width, int32_t height)
{
    if (!native)
        return kDisplayFailed;
    // The surface is made again by SDL after a size change; asking each time is cheap.
    SDL_Surface* surface = SDL_GetWindowSurface(native->window);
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
    return SDL_UpdateWindowSurface(native->window) == 0 ? kDisplayOk : kDisplayFailed;
}

NativeWindow* FindNative(SDL_Window* window)
{
    return window ? static_cast<NativeWindow*>(SDL_GetWindowData(window, "mp4")) : nullptr;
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
        NativeWindow* native = FindNative(SDL_GetWindowFromID(e.window.windowID));
        if (!native)
            continue;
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
    if (!native)
        return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(native->window, &info))
        return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11)
        return static_cast<uint64_t>(info.info.x11.window);
#endif
    return 0;
}

int SdlCreateWindowTagged(DisplayBackendState* state, const char* title, const Rect& rect, NativeWindow** native,
                          Rect* placed)
{
    const int result = SdlCreateWindow(state, title, rect, native, placed);
    if (result == kDisplayOk)
        SDL_SetWindowData((*native)->window, "mp4", *native); // events find their window by it
    return result;
}

} // namespace

const DisplayBackendOps kSdlDisplayBackend = {
    "sdl2",
    DisplayKind::Sdl,
    SdlOpen,
    SdlClose,
    SdlCreateWindowTagged,
    SdlDestroyWindow,
    SdlPlaceWindow,
    SdlPresent,
    SdlPumpEvents,
    SdlNativeId,
};

} // namespace platform
