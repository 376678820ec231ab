// The pictures a scan of the intake's bytes has found and the decoder has not taken yet,
// oldest first, each with its time: the playback's way to know which picture it has
// just decoded, and when that picture was taken. Fed by a StreamScanner given the very
// bytes the intake took; a decode takes off the front as many as it took out of the
// video queue.
#pragma once

#include "timeline/FolderTimeline.h"
#include "timeline/PictureClock.h"
#include "timeline/StreamScanner.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace timeline {

class MarkQueue final : public MarkSink {
public:
    // Picture names queued ahead of the decoder: more pictures than its video queue holds.
    static constexpr size_t kMarks = 8192;

    struct Named {
        PictureMark mark;
        bool timed = false; // its time is known
        int64_t timeMs = 0;
    };

    // Takes its ring; without the memory (Ready() false) it names nothing. `scanner`
    // (none: null) is the scan that reports to it, whose time resolution goes with the
    // head of each file the playback goes on into (FolderTimeline::NoteFileHead).
    explicit MarkQueue(FolderTimeline& timeline, const StreamScanner* scanner = nullptr);
    bool Ready() const { return m_ring != nullptr; }

    // Starts afresh: the picture clock starts at the VOP whose first byte lies at
    // `vopOffset` of file `file` (-1: the first picture) with `timeMs`; pictures before
    // it (decoded, never shown) take that time too, unless their PTS tells another.
    void Reset(size_t file, int64_t vopOffset, int64_t timeMs);
    // Starts afresh at a byte position where the count from the start is not known (a
    // seek to one): pictures take their times from `times` (FolderTimeline::TimesFrom),
    // else by their PTS, and the clock goes on from them; one before any of these has no
    // time.
    void ResetAt(const PictureTimes& times);
    void OnPicture(const PictureMark& mark) override;
    // Takes `count` pictures off the front; the first of them in `first` (false: none).
    bool Take(int32_t count, Named* first);
    // The newest file a picture was found in since the playback began (-1: none).
    int32_t LastFile() const { return m_lastFile; }

private:
    FolderTimeline& m_timeline;
    const StreamScanner* m_scanner;
    std::unique_ptr<Named[]> m_ring;
    size_t m_head = 0, m_count = 0;
    PictureClock m_clock;
    size_t m_anchorFile = 0;
    int64_t m_anchorVop = -1;
    int64_t m_anchorMs = 0;
    bool m_byTimes = false; // ResetAt's: m_times name the first pictures
    int32_t m_lastFile = -1;
    int32_t m_previousFile = -1; // of the picture before, since the Reset
    PictureTimes m_times;
};

} // namespace timeline
