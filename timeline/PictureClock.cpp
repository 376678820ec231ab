// Picture times: PTS first, then VOP time steps within their bound, then 40 ms.
#include "timeline/PictureClock.h"

namespace timeline {
namespace {

// Turns PTS values, VOP times or a fixed step into picture times in milliseconds. Set begins a run
// at a picture; Next stays in that run while VOP times are plausible, or begins another through
// Set. RunOf and SetInRun carry a run over to another clock. Division rounds down, so -1500 by
// 1000 gives -2.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

void PictureClock::Set(const PictureMark& mark, int64_t timeMs)
{
    m_known = true;
    m_lastMs = m_anchorMs = timeMs;
    m_lastOrdinal = mark.ordinal;
    m_lastTimed = mark.hasVopTime;
    m_lastVopUs = m_anchorVopUs = mark.vopTimeUs;
}

int64_t PictureClock::Next(const PictureMark& mark, bool ptsKnown, int64_t ptsMs)
{
    if (ptsKnown) {
        Set(mark, ptsMs);
        return ptsMs;
    }
    const int64_t stepUs = mark.vopTimeUs - m_lastVopUs;
    if (m_known && m_lastTimed && mark.hasVopTime && stepUs > 0 && stepUs <= kMaxVopStepUs) {
        // Measured from the run's anchor: three steps of 33,367 µs give 100 ms, where adding 33 ms
        // each time would give 99.
        const int64_t t = m_anchorMs + FloorDiv(mark.vopTimeUs - m_anchorVopUs, 1000);
        m_lastMs = t;
        m_lastOrdinal = mark.ordinal;
        m_lastVopUs = mark.vopTimeUs;
        return t;
    }
    // From 1000 ms at ordinal 7, ordinal 9 gets 1080 ms.
    const int64_t t = m_known ? m_lastMs + (mark.ordinal - m_lastOrdinal) * kPicturePeriodMs : m_lastMs;
    Set(mark, t);
    return t;
}

bool PictureClock::RunOf(const PictureMark& mark, int64_t* runMs, int64_t* sinceRunUs) const
{
    // Only the picture last timed can be answered for, since the clock keeps no older ones.
    if (!m_known || !m_lastTimed || !mark.hasVopTime || mark.ordinal != m_lastOrdinal)
        return false;
    *runMs = m_anchorMs;
    *sinceRunUs = mark.vopTimeUs - m_anchorVopUs;
    return true;
}

void PictureClock::SetInRun(const PictureMark& mark, int64_t timeMs, int64_t runMs, int64_t sinceRunUs)
{
    Set(mark, timeMs);
    if (mark.hasVopTime) {
        m_anchorMs = runMs;
        // The anchor moves back to the run's start, while m_lastVopUs stays at this picture for
        // the next step check.
        m_anchorVopUs = mark.vopTimeUs - sinceRunUs;
    }
}

} // namespace timeline
