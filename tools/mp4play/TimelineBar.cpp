// The timeline bar's geometry: its strip, the columns of its spans and its playhead.
#include "tools/mp4play/TimelineBar.h"

#include <algorithm>

namespace mp4play {

platform::Rect TimelineBar::Area(const platform::Rect& cell)
{
    // One 24th of the cell's height, kept from 8 to 24 pixels: a cell 480 high gets a bar of 20. A
    // cell lower than its bar gets an empty rectangle.
    const int32_t height = std::clamp<int32_t>(cell.Height() / 24, 8, 24);
    if (cell.Width() <= 0 || cell.Height() < height)
        return {};
    return platform::Rect{cell.left, cell.bottom - height, cell.right, cell.bottom};
}

std::vector<BarPiece> TimelineBar::Pieces(const platform::Rect& area, const std::vector<BarSpan>& spans,
                                          int64_t centerMs, int64_t widthMs, int64_t markInMs, int64_t markOutMs)
{
    std::vector<BarPiece> pieces;
    const int64_t columns = area.Width();
    if (columns <= 0 || widthMs <= 0)
        return pieces;
    pieces.push_back({area, kGapColor});
    const int64_t from = centerMs - widthMs / 2;
    // The column a time falls in, kept to the bar.
    auto column = [&](int64_t ms) {
        // Multiplying before dividing keeps the fraction of a column: with an hour over 600
        // columns, 9000 ms after `from` is column 1. Times outside the stretch land on its edges.
        const int64_t c = (ms - from) * columns / widthMs;
        return static_cast<int32_t>(std::clamp<int64_t>(c, 0, columns));
    };
    for (const BarSpan& s : spans) {
        if (s.endMs < from || s.startMs > from + widthMs)
            continue;
        const int32_t left = column(s.startMs);
        // A span shorter than a column still shows as one.
        const int32_t right = std::max(column(s.endMs), left + 1);
        // A span starting right at the end of the stretch has `left` equal to the width, so the
        // cut leaves it empty instead of past the bar.
        pieces.push_back({platform::Rect{area.left + left, area.top, area.left + std::min<int32_t>(right, area.Width()),
                                         area.bottom},
                          kRecordedColor});
    }
    for (const int64_t mark : {markInMs, markOutMs}) {
        if (mark == 0 || mark < from || mark > from + widthMs)
            continue;
        // A mark at the very end maps to one past the last column, hence the step back.
        const int32_t x = area.left + std::min<int32_t>(column(mark), area.Width() - 1);
        pieces.push_back({platform::Rect{x, area.top, x + 1, area.bottom}, kMarkColor});
    }
    const int32_t middle = area.left + static_cast<int32_t>(columns / 2);
    pieces.push_back({platform::Rect{middle - 1, area.top, middle + 1, area.bottom}, kPlayheadColor});
    return pieces;
}

int64_t TimelineBar::TimeAt(const platform::Rect& area, int64_t centerMs, int64_t widthMs, int32_t x)
{
    const int64_t columns = std::max<int64_t>(area.Width(), 1);
    // Half a column is added so that the middle of the column is named: with an hour over 600
    // columns, column 300 gives `centerMs` + 3000.
    return centerMs - widthMs / 2 + (static_cast<int64_t>(x - area.left) * widthMs + widthMs / 2) / columns;
}

} // namespace mp4play
