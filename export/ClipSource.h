// Where a clip's pictures come from: stretches of recording without a gap (spans), each
// the bytes of one or more files that continue one another, with the wall-clock time of
// its first picture. A single recording is one span; a camera's folder is as many spans
// as it has runs between gaps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace clip {

// Bytes [begin, end) of one file (end clipped to the file's size); `file` is the
// source's own number for it (its place in a folder), for the picture clock.
struct SourcePiece {
    std::string path;
    uint64_t begin = 0;
    uint64_t end = UINT64_MAX;
    int32_t file = 0;
};

struct SourceSpan {
    int64_t startMs = 0; // wall-clock time of the first picture, ms since the epoch
    // The end as far as it is known without reading the pieces through (the last
    // file's modification time); the progress's total and the range check use it.
    int64_t endMs = 0;
    std::vector<SourcePiece> pieces; // one stream: decoding is carried across them
};

// The times of one span's pictures. The reader hands it every block of the span's
// bytes as it hands them to the intake, before the pictures in them come out; it
// answers with the wall-clock time of each picture, counted from 0 at the span's start.
class PictureClock {
public:
    virtual ~PictureClock() = default;
    // The next block of the span (1024 bytes; the last one may be shorter), which begins
    // at `offset` of piece `piece`.
    virtual void OnBlock(const SourcePiece& piece, int64_t offset, const uint8_t* bytes, size_t count) = 0;
    // The time of picture `index`: one of the newest few thousand pictures the blocks
    // brought, or 40 ms on from the newest for one they did not mark.
    virtual int64_t TimeOf(uint64_t index) = 0;
};

class ClipSource {
public:
    virtual ~ClipSource() = default;
    // The spans that may hold pictures between fromMs and toMs, in time order. False,
    // with the line to show in `error`, when the source cannot be read.
    virtual bool Spans(int64_t fromMs, int64_t toMs, std::vector<SourceSpan>& spans, std::string& error) = 0;
    // The clock of a span's pictures: by default 40 ms apart from the span's start.
    virtual std::unique_ptr<PictureClock> ClockFor(const SourceSpan& span);
};

inline constexpr int64_t kPictureMs = 40;

} // namespace clip
