// A camera's folder as a clip's source: its recordings listed by time (without reading
// them), the files that continue one another joined into one span, a gap between
// spans. A span that begins long before the range is entered at the last file that
// starts at or before it, so that an hour's clip of a month's folder reads an hour.
#pragma once

#include "export/ClipSource.h"

namespace clip {

class FolderClipSource final : public ClipSource {
public:
    explicit FolderClipSource(std::string folder) : m_folder(std::move(folder)) {}
    bool Spans(int64_t fromMs, int64_t toMs, std::vector<SourceSpan>& spans, std::string& error) override;

private:
    std::string m_folder;
};

} // namespace clip
