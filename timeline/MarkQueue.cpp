// The pictures scanned ahead of the decoder, named with their times as they are found.
#include "timeline/MarkQueue.h"

#include <algorithm>
#include <new>

namespace timeline {

// Gives the pictures found by a scan their times and holds them in a ring until a decode takes
// them off. Reset or ResetAt sets the starting point; OnPicture then picks a time for each mark,
// keeps m_clock in step with it, tells the timeline of timed I-VOPs and file changes, and queues
// the mark. Take empties the ring from the front.
MarkQueue::MarkQueue(FolderTimeline& timeline, const StreamScanner* scanner)
    : m_timeline(timeline), m_scanner(scanner), m_ring(new (std::nothrow) Named[kMarks])
{
}

void MarkQueue::Reset(size_t file, int64_t vopOffset, int64_t timeMs)
{
    m_head = m_count = 0;
    m_clock.Reset();
    m_anchorFile = file;
    m_anchorVop = vopOffset;
    m_anchorMs = timeMs;
    m_byTimes = false;
    m_times.count = 0;
    // With no previous file, the first picture after a seek is not reported as a file head.
    // m_lastFile is kept, as it spans the whole playback.
    m_previousFile = -1;
}

void MarkQueue::ResetAt(const PictureTimes& times)
{
    // Reset comes first because it clears m_byTimes and m_times.count.
    Reset(0, -1, 0);
    m_byTimes = true;
    m_times = times;
}

void MarkQueue::OnPicture(const PictureMark& mark)
{
    if (!m_ring)
        return;
    int64_t ptsMs = 0;
    const bool ptsKnown = mark.hasPts && m_timeline.TimeOfPts(static_cast<size_t>(mark.vopFile), mark.pts, &ptsMs);
    int64_t t = 0;
    bool timed = true;
    // A time from m_times outranks even the picture's own PTS.
    if (const PictureTimes::Known* known = m_byTimes ? m_times.Find(mark) : nullptr) {
        t = known->timeMs;
        if (known->inRun)
            m_clock.SetInRun(mark, t, known->runMs, known->sinceRunUs);
        else
            m_clock.Set(mark, t);
    } else if (m_clock.Known() || (m_byTimes && ptsKnown)) {
        t = m_clock.Next(mark, ptsKnown, ptsMs);
    } else if (m_byTimes) {
        // It is still queued, so that the counts given to Take stay in step.
        timed = false;
    } else {
        t = ptsKnown ? ptsMs : m_anchorMs;
        const size_t file = static_cast<size_t>(mark.vopFile);
        // With the anchor at byte 5000 of file 2, a picture at byte 4000 there gets a time but
        // leaves the clock unset; one at 5000, or in file 3, starts it.
        if (m_anchorVop < 0 || file > m_anchorFile || (file == m_anchorFile && mark.vopOffset >= m_anchorVop))
            m_clock.Set(mark, t);
    }
    if (timed && mark.intra)
        m_timeline.NoteIntra(mark, t, &m_clock);
    if (timed && m_previousFile >= 0 && mark.vopFile != m_previousFile)
        m_timeline.NoteFileHead(static_cast<size_t>(mark.vopFile), t, m_scanner ? m_scanner->TimeResolution() : 0);
    m_previousFile = mark.vopFile;
    if (m_count == kMarks) { // the oldest is lost rather than the newest
        m_head = (m_head + 1) % kMarks;
        --m_count;
    }
    m_lastFile = std::max(m_lastFile, mark.vopFile);
    // With m_head 8190 and m_count 5, the slot is 8195 % 8192 = 3.
    m_ring[(m_head + m_count) % kMarks] = Named{mark, timed, t};
    ++m_count;
}

bool MarkQueue::Take(int32_t count, Named* first)
{
    bool got = false;
    for (int32_t i = 0; i < count && m_count > 0; ++i) {
        if (!got) {
            *first = m_ring[m_head];
            got = true;
        }
        m_head = (m_head + 1) % kMarks;
        --m_count;
    }
    return got;
}

} // namespace timeline
