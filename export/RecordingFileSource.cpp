// The single recording file as a source: its name's time and the file's extent.
#include "export/RecordingFileSource.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace clip {

int64_t ClipSource::PictureTime(const SourceSpan& span, uint64_t index) const
{
    return span.startMs + int64_t(index) * kPictureMs;
}

bool RecordingNameTime(const std::string& path, int64_t& ms)
{
    static constexpr char kTail[] = "0_Z000000_1F.dat";
    constexpr size_t kDigits = 14, kTailBytes = sizeof kTail - 1;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() != kDigits + kTailBytes || name.compare(kDigits, kTailBytes, kTail) != 0)
        return false;
    int field[6] = {};
    static constexpr int kWidths[6] = {4, 2, 2, 2, 2, 2};
    size_t at = 0;
    for (int i = 0; i < 6; ++i)
        for (int d = 0; d < kWidths[i]; ++d, ++at) {
            if (name[at] < '0' || name[at] > '9')
                return false;
            field[i] = field[i] * 10 + (name[at] - '0');
        }
    std::tm t{};
    t.tm_year = field[0] - 1900;
    t.tm_mon = field[1] - 1;
    t.tm_mday = field[2];
    t.tm_hour = field[3];
    t.tm_min = field[4];
    t.tm_sec = field[5];
    t.tm_isdst = -1; // the zone's own rule for that date
    if (field[1] < 1 || field[1] > 12 || field[2] < 1 || field[2] > 31 || field[3] > 23 || field[4] > 59 ||
        field[5] > 60)
        return false;
    const time_t when = std::mktime(&t);
    if (when == time_t(-1))
        return false;
    ms = int64_t(when) * 1000;
    return true;
}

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
    span.endMs = written > span.startMs ? written : span.startMs;
    span.pieces.push_back(SourcePiece{m_path, 0, uint64_t(st.st_size)});
    spans.assign(1, span);
    return true;
}

} // namespace clip
