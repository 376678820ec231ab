// A single recording file as a clip's source: one span, starting at the time its name
// gives (a recording is named by the local time it was begun), or, for a file named
// otherwise, at its modification time less nothing better known: the time it was
// last written.
#pragma once

#include "export/ClipSource.h"

namespace clip {

class RecordingFileSource final : public ClipSource {
public:
    explicit RecordingFileSource(std::string path) : m_path(std::move(path)) {}
    bool Spans(int64_t fromMs, int64_t toMs, std::vector<SourceSpan>& spans, std::string& error) override;

private:
    std::string m_path;
};

// The start time a recording's name gives: 14 digits of local time (YYYYMMDDHHMMSS)
// followed by "0_Z000000_1F.dat", in ms since the epoch; false for any other name.
bool RecordingNameTime(const std::string& path, int64_t& ms);

} // namespace clip
