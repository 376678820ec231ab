// What mp4play settles with SDL2 around starting the display and the sound: the
// window system named by the environment, ALSA's own messages, and the part of the
// screen a window may take.
#pragma once

#include "platform/Geometry.h"

namespace mp4play {

// Before the display starts. With DISPLAY set and no WAYLAND_DISPLAY only X11 is
// tried, so that a display that cannot be opened costs one line of ours instead of
// the probing of every other window system. The environment's SDL_VIDEODRIVER wins.
void PreferNamedWindowSystem();

// Before the sound starts. ALSA prints its failures to find a device itself (eight
// lines without a sound card); they go nowhere, the program says it in one line.
void QuietSoundLibrary();

// After the display has started: the first display's area less panels and docks.
// False when SDL cannot tell.
bool UsableScreenArea(platform::Rect* area);

} // namespace mp4play
