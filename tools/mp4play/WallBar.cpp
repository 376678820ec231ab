// The wall's timeline bars: each folder cell's recorded spans (its folder listed again
// every few seconds, so that a recording that grows shows), the pieces its bar draws,
// and a click on a bar, which seeks that cell (every folder cell with --sync) there.
#include "tools/mp4play/VideoWall.h"

#include "platform/Clock.h"
#include "recordings/FolderListing.h"

namespace mp4play {

namespace {

constexpr uint32_t kSpansEveryMs = 2000;

} // namespace

void VideoWall::RefreshSpans()
{
    for (auto& cell : m_cells) {
        Cell& c = *cell;
        if (!c.source.folder || !c.failure.empty() ||
            (c.spansTick != 0 && platform::TicksSince(c.spansTick) < kSpansEveryMs))
            continue;
        c.spansTick = platform::TickCount() | 1;
        std::vector<recordings::Recording> list;
        if (recordings::ListRecordings(c.source.path, &list) != 0)
            continue;
        c.spans.clear();
        for (size_t i = 0; i < list.size(); ++i) {
            if (i > 0 && recordings::Joins(list[i - 1], list[i]))
                c.spans.back().endMs = std::max(c.spans.back().endMs, list[i].endMs);
            else
                c.spans.push_back({list[i].startMs, list[i].endMs});
        }
    }
}

platform::Rect VideoWall::BarArea(size_t index) const
{
    if (!m_bBar || index >= m_cells.size())
        return {};
    const Cell& c = *m_cells[index];
    if (!c.source.folder || !c.shown || !c.failure.empty())
        return {};
    return TimelineBar::Area(c.rect);
}

std::vector<BarPiece> VideoWall::BarPieces(size_t index) const
{
    const platform::Rect area = BarArea(index);
    if (area.IsEmpty())
        return {};
    const Cell& c = *m_cells[index];
    const int64_t center = CellTime(c);
    if (center == 0)
        return {};
    return TimelineBar::Pieces(area, c.spans, center, BarWidthMs(), c.markInMs, c.markOutMs);
}

bool VideoWall::ClickBar(int32_t x, int32_t y)
{
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const platform::Rect area = BarArea(i);
        if (area.IsEmpty() || x < area.left || x >= area.right || y < area.top || y >= area.bottom)
            continue;
        const int64_t center = CellTime(*m_cells[i]);
        Select(i);
        if (center != 0)
            SeekTime(TimelineBar::TimeAt(area, center, BarWidthMs(), x));
        return true;
    }
    return false;
}

} // namespace mp4play
