// The time of each picture of a stream, in the order the scan finds them: its PTS where
// that gives one, else its own VOP time on from the picture before (so that a stall in
// the stream keeps its length and does not shift the times after it), else 40 ms on.
// A VOP time that goes backwards, stands still or leaps further than a minute is taken
// as damage: that picture is 40 ms on, and the times after it go on from there.
#pragma once

#include "core/PictureFormat.h"
#include "timeline/StreamScanner.h"

#include <cstdint>

namespace timeline {

class PictureClock {
public:
    static constexpr int64_t kPicturePeriodMs = core::kPictureIntervalMs;
    static constexpr int64_t kMaxVopStepUs = int64_t{StreamScanner::kMaxVopSeconds} * 1000000;

    // No picture has a time yet.
    void Reset() { m_known = false; }
    bool Known() const { return m_known; }
    // The clock goes on from `mark`, whose time is `timeMs`.
    void Set(const PictureMark& mark, int64_t timeMs);
    // The time of `mark`, the next picture after the last one timed (Set first, unless
    // its PTS gives it one): `ptsMs` when `ptsKnown`.
    int64_t Next(const PictureMark& mark, bool ptsKnown, int64_t ptsMs);
    // The run of VOP times that `mark`, just timed, counts in: the time of the picture it
    // began at and how far on `mark` lies (µs); false when it counts in none.
    bool RunOf(const PictureMark& mark, int64_t* runMs, int64_t* sinceRunUs) const;
    // As Set, for a `mark` that lies `sinceRunUs` into a run that began at `runMs`: a scan
    // of the same stream begun elsewhere hands its clock over, rounding included.
    void SetInRun(const PictureMark& mark, int64_t timeMs, int64_t runMs, int64_t sinceRunUs);

private:
    bool m_known = false;
    int64_t m_lastMs = 0;
    int64_t m_lastOrdinal = 0;
    bool m_lastTimed = false; // the last picture had a VOP time, m_lastVopUs
    int64_t m_lastVopUs = 0;
    // The picture the current run of VOP times counts from, so that rounding never adds up.
    int64_t m_anchorMs = 0;
    int64_t m_anchorVopUs = 0;
};

} // namespace timeline
