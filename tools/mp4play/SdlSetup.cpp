// What mp4play asks SDL2 once the display has started.
#include "tools/mp4play/SdlSetup.h"

#include <SDL.h>

namespace mp4play {

bool UsableScreenArea(platform::Rect* area)
{
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0)
        return false;
    *area = platform::MakeRect(r.x, r.y, r.w, r.h);
    return true;
}

} // namespace mp4play
