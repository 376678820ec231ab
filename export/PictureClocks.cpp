// The clocks: the grid, and PTS or VOP time to wall-clock time through the stream scanner.
#include "export/PictureClocks.h"

namespace clip {

std::unique_ptr<PictureClock> ClipSource::ClockFor(const SourceSpan& span)
{
    return std::make_unique<GridClock>(span.startMs);
}

PtsClock::PtsClock(int64_t startMs, PtsTime ptsTime)
    : m_ptsTime(std::move(ptsTime)), m_startMs(startMs), m_lastMs(startMs - kPictureMs)
{
}

void PtsClock::OnBlock(const SourcePiece& piece, int64_t offset, const uint8_t* bytes, size_t count)
{
    // A block is taken as the file's it begins in: the PTS of a stream that a rotation
    // cut goes on across the join, so either file's clock tells it.
    if (!m_started) {
        m_scanner.Reset(offset, piece.file);
        m_started = true;
    } else if (piece.file != m_file) {
        m_scanner.SetFile(piece.file, offset);
    }
    m_file = piece.file;
    m_scanner.Feed(bytes, count, *this);
}

void PtsClock::OnPicture(const timeline::PictureMark& mark)
{
    int64_t ptsMs = 0;
    const bool ptsKnown = mark.hasPts && m_ptsTime(mark.vopFile, mark.pts, &ptsMs);
    int64_t ms = 0;
    if (m_clock.Known() || ptsKnown) {
        ms = m_clock.Next(mark, ptsKnown, ptsMs);
    } else {
        ms = m_startMs + mark.ordinal * kPictureMs;
        m_clock.Set(mark, ms);
    }
    m_lastMs = ms;
    m_marked = mark.ordinal + 1;
    m_times[size_t(mark.ordinal) % kHeld] = ms;
}

int64_t PtsClock::TimeOf(uint64_t index)
{
    const int64_t i = int64_t(index);
    if (i < m_marked && i + int64_t(kHeld) >= m_marked)
        return m_times[size_t(i) % kHeld];
    // Not marked yet (the last VOP's time fields cut off): on from the newest.
    return m_lastMs + (i - m_marked + 1) * kPictureMs;
}

} // namespace clip
