// The timeline bar along the bottom of a folder cell: the recorded spans and the gaps
// over the stretch of time it shows, centred on the picture shown, with the playhead;
// zoomed from 24 hours to 2 minutes; a point on it names a time to seek to. Pure
// geometry: the wall gives the spans and the time, the overlay draws the pieces.
#pragma once

#include "platform/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mp4play {

struct BarSpan {
    int64_t startMs = 0, endMs = 0;
};

struct BarPiece {
    platform::Rect rect;
    uint32_t color = 0; // 0xRRGGBB
};

class TimelineBar {
public:
    // The stretches of time the bar shows, widest first; z goes down the list, Z up.
    static constexpr int64_t kWidthsMs[] = {24 * 3600 * 1000LL, 6 * 3600 * 1000LL, 3600 * 1000LL, 15 * 60 * 1000LL,
                                            2 * 60 * 1000LL};
    static constexpr size_t kZooms = sizeof kWidthsMs / sizeof kWidthsMs[0];
    static constexpr uint32_t kGapColor = 0x303030;
    static constexpr uint32_t kRecordedColor = 0x2E9E48;
    static constexpr uint32_t kPlayheadColor = 0xFFFFFF;
    static constexpr uint32_t kMarkColor = 0xF0C020;

    // The bar's place in a cell (client coordinates): a strip along its bottom.
    static platform::Rect Area(const platform::Rect& cell);
    // The pieces to draw: the gap colour over the whole area, each recorded span over
    // it, the export's in and out marks in view (0: unmarked), and the playhead in the
    // middle (`centerMs` is the time shown there).
    static std::vector<BarPiece> Pieces(const platform::Rect& area, const std::vector<BarSpan>& spans, int64_t centerMs,
                                        int64_t widthMs, int64_t markInMs = 0, int64_t markOutMs = 0);
    // The time at column `x` of the area.
    static int64_t TimeAt(const platform::Rect& area, int64_t centerMs, int64_t widthMs, int32_t x);
};

} // namespace mp4play
