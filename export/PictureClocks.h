// The picture clocks of the sources: the plain one (40 ms apart from the span's start)
// and the one that reads each picture's PTS and VOP time from the bytes as they go by
// (the timeline's stream scanner, which counts the very VOPs the intake counts) and
// turns them into a wall-clock time by the timeline's picture clock: the PTS, else the
// VOP time on from the picture before, else 40 ms on.
#pragma once

#include "export/ClipSource.h"
#include "timeline/PictureClock.h"
#include "timeline/StreamScanner.h"

#include <functional>
#include <vector>

namespace clip {

class GridClock final : public PictureClock {
public:
    explicit GridClock(int64_t startMs) : m_startMs(startMs) {}
    void OnBlock(const SourcePiece&, int64_t, const uint8_t*, size_t) override {}
    int64_t TimeOf(uint64_t index) override { return m_startMs + int64_t(index) * kPictureMs; }

private:
    int64_t m_startMs;
};

class PtsClock final : public PictureClock, private timeline::MarkSink {
public:
    // The wall-clock time of a PTS met in file `file`; false when none can be told.
    using PtsTime = std::function<bool(int32_t file, uint64_t pts, int64_t* ms)>;
    // `startMs`: the time of the first picture when it carries no PTS.
    PtsClock(int64_t startMs, PtsTime ptsTime);
    void OnBlock(const SourcePiece& piece, int64_t offset, const uint8_t* bytes, size_t count) override;
    int64_t TimeOf(uint64_t index) override;

private:
    void OnPicture(const timeline::PictureMark& mark) override;

    // The times of the pictures marked but not yet asked for, by ordinal.
    static constexpr size_t kHeld = 8192;
    std::vector<int64_t> m_times = std::vector<int64_t>(kHeld);
    timeline::StreamScanner m_scanner;
    timeline::PictureClock m_clock;
    PtsTime m_ptsTime;
    int64_t m_startMs = 0;
    bool m_started = false;
    int32_t m_file = -1;
    int64_t m_marked = 0; // pictures marked
    int64_t m_lastMs = 0; // the newest picture's time
};

} // namespace clip
