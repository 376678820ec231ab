// The folder's runs of recordings as spans, and their pictures' times.
#include "export/FolderClipSource.h"

#include "export/ClipExport.h"
#include "export/PictureClocks.h"

#include <cerrno>
#include <cstring>

namespace clip {

// Loads the folder's timeline and cuts it into spans, one for each run of files that continue one
// another. The clocks from ClockFor look up PTS in that same timeline by file index, so Spans must
// run first, and the source must outlive its clocks because their lambda holds this.
bool FolderClipSource::Spans(int64_t fromMs, int64_t toMs, std::vector<SourceSpan>& spans, std::string& error)
{
    const int err = m_timeline.Load(m_folder);
    if (err == ENOENT) {
        error = m_folder + ": no recording in the folder";
        return false;
    }
    if (err != 0) {
        error = "cannot read the folder " + m_folder + ": " + std::strerror(err);
        return false;
    }
    spans.clear();
    const size_t n = m_timeline.Files();
    for (size_t a = 0; a < n;) {
        size_t b = a;
        // Files a to b, both included, form one run: if 0 continues into 1 but 1 not into 2, the
        // run is 0 to 1 and the next pass starts at 2.
        while (b + 1 < n && m_timeline.ContinuesInto(b))
            ++b;
        const int64_t runStart = m_timeline.File(a).startMs;
        const int64_t nextStart = b + 1 < n ? m_timeline.File(b + 1).startMs : INT64_MAX;
        // The end of the range is exclusive: a run starting exactly at toMs is left out.
        if (toMs != kNoTime && runStart >= toMs)
            break;
        // A run that ends before the range (the next one begins before it) is not read.
        if (fromMs != kNoTime && nextStart <= fromMs) {
            a = b + 1;
            continue;
        }
        size_t first = a;
        int64_t offset = 0, startMs = runStart;
        if (fromMs != kNoTime && fromMs > runStart) {
            const timeline::SeekPoint p = m_timeline.Locate(fromMs);
            // A seek point outside this run is ignored, and the run is then read from its first
            // byte.
            if (p.found && p.file >= a && p.file <= b) {
                first = p.file;
                offset = p.offset;
                if (!m_timeline.TimeAt(first, offset, &startMs))
                    startMs = m_timeline.File(first).startMs;
            }
        }
        SourceSpan span{startMs, m_timeline.File(b).endMs, {}};
        for (size_t f = first; f <= b; ++f)
            span.pieces.push_back(SourcePiece{m_timeline.File(f).path, f == first ? uint64_t(offset) : 0,
                                              m_timeline.File(f).bytes, int32_t(f)});
        spans.push_back(std::move(span));
        a = b + 1;
    }
    return true;
}

std::unique_ptr<PictureClock> FolderClipSource::ClockFor(const SourceSpan& span)
{
    return std::make_unique<PtsClock>(span.startMs, [this](int32_t file, uint64_t pts, int64_t* ms) {
        // The sign is tested before the cast, which would turn a negative index into a huge one.
        return file >= 0 && m_timeline.TimeOfPts(size_t(file), pts, ms);
    });
}

} // namespace clip
