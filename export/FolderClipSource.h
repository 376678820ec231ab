// A camera's folder as a clip's source, through its timeline: the recordings by time,
// the files that continue one another (rotation) one span, a gap between spans, each
// picture's time from its PTS. The span that holds the range's start is entered at the
// block of the I-VOP before it, so that an hour's clip of a month's folder reads about
// an hour of it.
#pragma once

#include "export/ClipSource.h"
#include "timeline/FolderTimeline.h"

namespace clip {

class FolderClipSource final : public ClipSource {
public:
    explicit FolderClipSource(std::string folder) : m_folder(std::move(folder)) {}
    bool Spans(int64_t fromMs, int64_t toMs, std::vector<SourceSpan>& spans, std::string& error) override;
    std::unique_ptr<PictureClock> ClockFor(const SourceSpan& span) override;

private:
    std::string m_folder;
    timeline::FolderTimeline m_timeline; // one thread: the exporting one
};

} // namespace clip
