// The times of a single recording's pictures as a file player reads it, from any byte
// position: the recording's name gives its start, and each picture found in the bytes
// the intake takes gets the time it has when the file is played from its start (by its
// PTS, else 40 ms a picture). After a seek to a byte position, a short scan from the
// nearest point before it whose time is known names the first pictures; the points
// learnt stay in memory for the next seek, and the file is never written.
//
//   std::unique_ptr<timeline::RecordingTimes> t = timeline::RecordingTimes::ForFile(path);
//   t->StartAt(offset);           // the intake begins there (the start, or a seek)
//   t->Feed(bytes, n);            // each piece the intake took
//   t->Take(before - after, &ms); // a decode took that many pictures: the first one's time
//
// One thread uses it (the player's file thread).
#pragma once

#include "recordings/FolderListing.h"
#include "timeline/FolderTimeline.h"
#include "timeline/MarkQueue.h"
#include "timeline/StreamScanner.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace timeline {

class RecordingTimes {
public:
    // For a file whose name is a recording's; null for any other name (or none), or
    // when memory is short. Nothing is read yet.
    static std::unique_ptr<RecordingTimes> ForFile(const char* path, const ByteReader& reader = SystemByteReader(),
                                                   const recordings::Clock& clock = recordings::SystemClock());

    // The intake begins at `offset` with nothing held back: the start,
    // or a seek. Away from the start, a scan (asked between its reads whether to give up,
    // when a newer seek is waiting) finds the times of the first pictures there.
    void StartAt(int64_t offset, const std::function<bool()>& abandon = {});
    // The bytes the intake has just taken, in order, in pieces of any length.
    void Feed(const uint8_t* bytes, size_t count) { m_scanner.Feed(bytes, count, m_marks); }
    // The end of the file as it is now, once it has stopped growing (the intake gives up
    // what is unfinished there): its last picture is named too.
    void End() { m_scanner.End(m_marks); }
    // A decode took `count` pictures out of the video queue: the time of the first of
    // them, the one decoded. False when there is none, or it has no time.
    bool Take(int32_t count, int64_t* timeMs);

    // Bytes read by the seeks' scans and the PTS probes (for tests and benchmarks).
    uint64_t BytesRead() const { return m_timeline.BytesRead(); }

private:
    RecordingTimes(const recordings::Recording& recording, const ByteReader& reader);

    FolderTimeline m_timeline;
    StreamScanner m_scanner;
    MarkQueue m_marks;
    int64_t m_startMs = 0;
};

} // namespace timeline
