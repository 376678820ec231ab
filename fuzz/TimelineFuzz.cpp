// Fuzz target for the timeline's picture scan: the input is a recording, read whole and
// in pieces of sizes the input's first bytes pick, across a file join the input places
// (inside a block header too). Checks that the pieced scan reports exactly the whole
// scan's pictures (kind, PTS, VOP time, and where they lie once the join is counted
// back), that pictures are counted from 0 without a gap, that every offset lies in its
// file with a picture's packet before its VOP, and that the picture clock only ever
// moves on.
#include "FuzzInput.h"

#include "timeline/PictureClock.h"
#include "timeline/StreamScanner.h"

#include <cstdint>
#include <algorithm>
#include <vector>

using fuzzinput::Check;

namespace {

struct Log final : timeline::MarkSink {
    std::vector<timeline::PictureMark> marks;
    void OnPicture(const timeline::PictureMark& mark) override { marks.push_back(mark); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const size_t maxRead = 1 + (size_t(data[0]) << 4 | data[1]);
    const size_t join = (size_t(data[2]) << 8 | data[3]) % size;
    data += 4;
    size -= 4;
    const size_t cut = size == 0 ? 0 : join % (size + 1);

    static timeline::StreamScanner whole, pieced;
    Log all, log;
    whole.Reset(0, 0);
    whole.Feed(data, size, all);
    whole.End(all);

    pieced.Reset(0, 0);
    size_t at = 0;
    uint32_t state = 0x9E3779B9u ^ uint32_t(size);
    while (at < size) {
        if (at == cut)
            pieced.SetFile(1, 0);
        state = state * 1664525u + 1013904223u;
        const size_t end = at < cut ? cut : size;
        const size_t n = std::min(end - at, 1 + size_t(state >> 8) % maxRead);
        pieced.Feed(data + at, n, log);
        at += n;
    }
    if (cut == size)
        pieced.SetFile(1, 0);
    pieced.End(log);

    Check(log.marks.size() == all.marks.size());
    Check(whole.Pictures() == int64_t(all.marks.size()));
    timeline::PictureClock clock;
    int64_t lastMs = 0;
    for (size_t i = 0; i < all.marks.size(); ++i) {
        const timeline::PictureMark& a = all.marks[i];
        const timeline::PictureMark& b = log.marks[i];
        Check(a.ordinal == int64_t(i) && b.ordinal == a.ordinal);
        Check(a.intra == b.intra && a.hasPts == b.hasPts && a.pts == b.pts);
        Check(a.hasVopTime == b.hasVopTime && a.vopTimeUs == b.vopTimeUs);
        Check(a.vopFile == 0 && a.packetFile == 0);
        Check(a.vopOffset >= 4 && a.vopOffset < int64_t(size) && a.packetOffset >= 0 && a.packetOffset <= a.vopOffset);
        const int64_t vopAt = b.vopOffset + (b.vopFile == 1 ? int64_t(cut) : 0);
        const int64_t packetAt = b.packetOffset + (b.packetFile == 1 ? int64_t(cut) : 0);
        Check(vopAt == a.vopOffset && packetAt == a.packetOffset);
        const int64_t t = i == 0 ? 0 : clock.Next(a, false, 0);
        if (i == 0)
            clock.Set(a, 0);
        Check(t >= lastMs);
        lastMs = t;
    }
    return 0;
}
