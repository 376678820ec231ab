// Where a clip's pictures come from: stretches of recording without a gap (spans), each
// the bytes of one or more files that continue one another, with the wall-clock time of
// its first picture. A single recording is one span; a camera's folder is as many spans
// as it has runs between gaps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace clip {

// Bytes [begin, end) of one file (end clipped to the file's size).
struct SourcePiece {
    std::string path;
    uint64_t begin = 0;
    uint64_t end = UINT64_MAX;
};

struct SourceSpan {
    int64_t startMs = 0; // wall-clock time of the first picture, ms since the epoch
    // The end as far as it is known without reading the pieces through (the last
    // file's modification time); the progress's total and the range check use it.
    int64_t endMs = 0;
    std::vector<SourcePiece> pieces; // one stream: decoding is carried across them
};

// Picture times inside a span. Pictures follow one another 40 ms apart from the span's
// start; a source that knows better (an index of the stream's own time stamps) says so.
class ClipSource {
public:
    virtual ~ClipSource() = default;
    // The spans that may hold pictures between fromMs and toMs, in time order. False,
    // with the line to show in `error`, when the source cannot be read.
    virtual bool Spans(int64_t fromMs, int64_t toMs, std::vector<SourceSpan>& spans, std::string& error) = 0;
    // The wall-clock time of picture `index` (counted from 0) of `span`.
    virtual int64_t PictureTime(const SourceSpan& span, uint64_t index) const;
};

inline constexpr int64_t kPictureMs = 40;

} // namespace clip
