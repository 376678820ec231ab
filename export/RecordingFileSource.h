// A single recording file as a clip's source: one span, starting at the time its name
// gives (a recording is named by the local time it was begun); a file named otherwise
// has no time of its own, and its pictures count from its modification time. The
// pictures follow by their PTS (a stall of the camera shows as one), 40 ms apart where
// they carry none.
#pragma once

#include "export/ClipSource.h"

namespace clip {

class RecordingFileSource final : public ClipSource {
public:
    explicit RecordingFileSource(std::string path) : m_path(std::move(path)) {}
    bool Spans(int64_t fromMs, int64_t toMs, std::vector<SourceSpan>& spans, std::string& error) override;
    // The pictures by their PTS, the first one at the span's start.
    std::unique_ptr<PictureClock> ClockFor(const SourceSpan& span) override;

private:
    std::string m_path;
};

// The start time a recording's name gives (its local time; in a repeated hour the
// earlier moment), in ms since the epoch; false for a name that is no recording's.
bool RecordingNameTime(const std::string& path, int64_t& ms);

// The ms from one PTS to another (90 kHz, 33 bits, across the wrap; negative when `to`
// lies before `from`).
int64_t PtsMs(uint64_t from, uint64_t to);

} // namespace clip
