// A single recording as a timeline of one file, named picture by picture.
#include "timeline/RecordingTimes.h"

#include <new>

namespace timeline {

// Ties a scanner, a mark queue and a one-file timeline together to time a recording's pictures.
// StartAt points scanner and queue at the same byte, bytes fed afterwards go through the scanner
// into the queue, and Take hands out the time of the first picture removed.
std::unique_ptr<RecordingTimes> RecordingTimes::ForFile(const char* path, const ByteReader& reader,
                                                        const recordings::Clock& clock)
{
    if (!path)
        return nullptr;
    try {
        recordings::Recording recording;
        if (!recordings::RecordingFromName(path, &recording, clock))
            return nullptr;
        std::unique_ptr<RecordingTimes> times(new RecordingTimes(recording, reader));
        // The ring is allocated without throwing, so its failure shows here and not in the catch.
        return times->m_marks.Ready() ? std::move(times) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

RecordingTimes::RecordingTimes(const recordings::Recording& recording, const ByteReader& reader)
    : m_timeline(reader), m_marks(m_timeline), m_startMs(recording.startMs)
{
    m_timeline.LoadRecording(recording);
}

void RecordingTimes::StartAt(int64_t offset, const std::function<bool()>& abandon)
{
    m_scanner.Reset(offset);
    if (offset <= 0) {
        m_marks.Reset(0, -1, m_startMs);
        return;
    }
    // This must follow the scanner's Reset, which sets the resolution to 0.
    m_scanner.SetTimeResolution(m_timeline.TimeResolution(0));
    PictureTimes times;
    if (!m_timeline.TimesFrom(0, offset, &times, abandon))
        times.count = 0;
    // With no times found, pictures stay untimed until a PTS starts the clock.
    m_marks.ResetAt(times);
}

bool RecordingTimes::Take(int32_t count, int64_t* timeMs)
{
    MarkQueue::Named named;
    // The pictures leave the queue even when this returns false.
    if (!m_marks.Take(count, &named) || !named.timed)
        return false;
    *timeMs = named.timeMs;
    return true;
}

} // namespace timeline
