// SDL2 settings and questions of mp4play's start.
#include "tools/mp4play/SdlSetup.h"

#include <SDL.h>

#include <cstdlib>
#include <dlfcn.h>

namespace mp4play {

namespace {

// ALSA's handler type: void (*)(const char* file, int line, const char* function,
// int err, const char* fmt, ...).
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

} // namespace

void PreferNamedWindowSystem()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (x11 && *x11 && !(wayland && *wayland))
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
}

void QuietSoundLibrary()
{
    // SDL loads libasound itself; loading it first (and keeping it) lets the handler
    // be set before SDL's first call. Without the library there is nothing to quiet.
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!alsa)
        return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(&IgnoreAlsaError);
}

bool UsableScreenArea(platform::Rect* area)
{
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0)
        return false;
    *area = platform::MakeRect(r.x, r.y, r.w, r.h);
    return true;
}

} // namespace mp4play
