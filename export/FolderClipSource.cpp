// The folder's listing grouped into spans by the recordings' join rule.
#include "export/FolderClipSource.h"

#include "export/ClipExport.h"
#include "recordings/FolderListing.h"

#include <cstring>

namespace clip {

bool FolderClipSource::Spans(int64_t fromMs, int64_t toMs, std::vector<SourceSpan>& spans, std::string& error)
{
    std::vector<recordings::Recording> list;
    const int err = recordings::ListRecordings(m_folder, &list);
    if (err != 0) {
        error = "cannot read the folder " + m_folder + ": " + std::strerror(err);
        return false;
    }
    if (list.empty()) {
        error = m_folder + ": no recording in the folder";
        return false;
    }
    spans.clear();
    for (size_t i = 0; i < list.size(); ++i) {
        const recordings::Recording& r = list[i];
        const bool joins = i > 0 && recordings::Joins(list[i - 1], r);
        // A file that ends before the range and is continued by the next is not read:
        // the span is entered at the next one, from its own start time.
        const bool before = fromMs != kNoTime && i + 1 < list.size() && recordings::Joins(r, list[i + 1]) &&
                            list[i + 1].startMs <= fromMs;
        if (toMs != kNoTime && r.startMs >= toMs)
            break;
        if (before)
            continue;
        if (!joins || spans.empty() || (i > 0 && spans.back().pieces.back().path != list[i - 1].path))
            spans.push_back(SourceSpan{r.startMs, r.endMs, {}});
        spans.back().pieces.push_back(SourcePiece{r.path, 0, r.bytes});
        spans.back().endMs = r.endMs;
    }
    return true;
}

} // namespace clip
