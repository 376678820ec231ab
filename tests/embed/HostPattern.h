/* The host windows' own paint in the embedding tests: diagonal bands of three
 * colours that no picture of the player shows, repeating every 36 pixels across and
 * down, so that a 36 x 36 tile of it paints a whole window. C, for the Xlib host. */
#ifndef EMBED_HOST_PATTERN_H
#define EMBED_HOST_PATTERN_H

#include <stdint.h>

enum { kHostPatternTile = 36 };

static inline uint32_t HostPatternPixel(int x, int y)
{
    static const uint32_t colours[3] = {0x2E8B57u, 0xF0E68Cu, 0x8A2BE2u};
    return colours[((x % kHostPatternTile) + (y % kHostPatternTile)) / 12 % 3];
}

#endif
