// The single recording file as a source: its name's time and the file's extent.
#include "export/RecordingFileSource.h"

#include "export/PictureClocks.h"

#include "recordings/FolderSource.h"
#include "recordings/RecordingName.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace clip {

// Presents one file as a single span and gives its pictures their times. Spans takes the start
// from the file's name, or from its modification time when the name gives none. ClockFor pins the
// first PTS it meets to that start and places the later ones by PtsMs, the signed distance between
// two PTS.
int64_t PtsMs(uint64_t from, uint64_t to)
{
    constexpr uint64_t kWrap = uint64_t{1} << 33;
    // The mask carries the distance across the wrap: from 2^33 - 90 to 90 is 180 ticks, so 2 ms.
    const uint64_t d = (to - from) & (kWrap - 1);
    // A distance of half the range or more counts as a step backwards.
    const int64_t ticks = d >= kWrap / 2 ? int64_t(d) - int64_t(kWrap) : int64_t(d);
    // Rounds down on both sides of zero: 89 ticks give 0, -1 gives -1 and -91 gives -2.
    return ticks >= 0 ? ticks / 90 : -((-ticks + 89) / 90);
}

bool RecordingNameTime(const std::string& path, int64_t& ms)
{
    const size_t slash = path.rfind('/');
    recordings::LocalStamp stamp;
    if (!recordings::ParseRecordingName(slash == std::string::npos ? path : path.substr(slash + 1), &stamp))
        return false;
    // In the hour a clock change repeats, the earlier of the two moments.
    int64_t moments[2] = {};
    if (recordings::SystemClock().LocalMoments(stamp, moments) < 1)
        return false;
    ms = moments[0] * 1000;
    return true;
}

std::unique_ptr<PictureClock> RecordingFileSource::ClockFor(const SourceSpan& span)
{
    // The first PTS is the name's time; the others follow by their distance from it.
    struct First {
        bool known = false;
        uint64_t pts = 0;
    };
    // Shared because std::function may copy the lambda, and each copy must see the same first PTS.
    auto first = std::make_shared<First>();
    const int64_t startMs = span.startMs;
    return std::make_unique<PtsClock>(startMs, [first, startMs](int32_t, uint64_t pts, int64_t* ms) {
        if (!first->known) {
            first->known = true;
            first->pts = pts;
        }
        *ms = startMs + PtsMs(first->pts, pts);
        return true;
    });
}

// The range is not used: the span covers the whole file whatever was asked for.
bool RecordingFileSource::Spans(int64_t, int64_t, std::vector<SourceSpan>& spans, std::string& error)
{
    struct stat st {};
    if (stat(m_path.c_str(), &st) != 0) {
        error = "cannot open " + m_path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = m_path + ": is a directory";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = m_path + ": is not a regular file";
        return false;
    }
    const int64_t written = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    SourceSpan span;
    if (!RecordingNameTime(m_path, span.startMs))
        span.startMs = written;
    // A modification time earlier than the name's time would put the end before the start, so the
    // span then has no length.
    span.endMs = written > span.startMs ? written : span.startMs;
    span.pieces.push_back(SourcePiece{m_path, 0, uint64_t(st.st_size)});
    spans.assign(1, span);
    return true;
}

} // namespace clip
