// What mp4play asks SDL2 once the display has started: the part of the screen a
// window may take.
#pragma once

#include "platform/Geometry.h"

namespace mp4play {

// After the display has started: the first display's area less panels and docks.
// False when SDL cannot tell.
bool UsableScreenArea(platform::Rect* area);

} // namespace mp4play
