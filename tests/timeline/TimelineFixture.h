// Generated recordings cut into a camera's folder as rotation cuts them: at arbitrary
// whole reads (1024 bytes), mid-picture, each file named from its first read's time;
// and streams recorded from short answers, with their block headers at arbitrary offsets.
#pragma once

#include "recordings/RecordingName.h"
#include "tests/support/MemorySink.h"
#include "tests/support/ScratchFolder.h"
#include "timeline/StreamScanner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace timeline_test {

// `ptsEvery`: a PTS on every n-th picture (0: none).
inline std::vector<uint8_t> MakeStream(uint64_t ms, int gop = 25, uint32_t seed = 1, bool header = true,
                                       uint32_t ptsEvery = 1)
{
    streamgen::StreamSettings settings;
    settings.mux.videoPtsInterval = ptsEvery;
    settings.durationMs = ms;
    settings.video.gop = gop;
    settings.video.quant = 8;
    settings.seed = seed;
    settings.blockHeader = header;
    return test_support::WriteStream(settings);
}

// A stream timed by its VOP headers: picture period fincr / fbase s, or the durations
// given (a variable rate, a stall as a long duration); without PTS unless `pts`.
inline std::vector<uint8_t> MakeVopTimedStream(uint64_t ms, int fbase, int fincr, std::vector<int> durations = {},
                                               bool pts = false, bool header = true, uint32_t seed = 1)
{
    streamgen::StreamSettings settings;
    settings.durationMs = ms;
    settings.video.gop = 25;
    settings.video.quant = 8;
    settings.video.fbase = fbase;
    settings.video.fincr = fincr;
    settings.video.durations = std::move(durations);
    settings.mux.videoTimeStamps = pts;
    settings.seed = seed;
    settings.blockHeader = header;
    return test_support::WriteStream(settings);
}

// Sets a file's modification time, ms since the epoch.
inline void SetModified(const std::string& path, int64_t ms)
{
    const timespec t{ms / 1000, (ms % 1000) * 1000000};
    const timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline bool WriteBytes(const std::string& path, const uint8_t* bytes, size_t count)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes, 1, count, f) == count;
    return std::fclose(f) == 0 && ok;
}

// Cuts `stream` at the given offsets (the rest in a last file) and writes the pieces
// into `folder`, named from `startSeconds` and then the time at which each piece's
// first byte came (the stream's 40 ms pictures, taken as its rate).
inline std::vector<std::string> CutBytesIntoFolder(const std::string& folder, const std::vector<uint8_t>& stream,
                                                   const std::vector<size_t>& cuts, int64_t startSeconds,
                                                   double bytesPerSecond)
{
    std::vector<std::string> paths;
    size_t at = 0;
    for (size_t i = 0; i <= cuts.size() && at < stream.size(); ++i) {
        const size_t end = i < cuts.size() ? std::min(std::max(cuts[i], at), stream.size()) : stream.size();
        int64_t when = startSeconds + static_cast<int64_t>(static_cast<double>(at) / bytesPerSecond);
        // Within one second the recorder takes the next second's name, as it does.
        while (!paths.empty() && recordings::RecordFileName(folder, when) <= paths.back())
            ++when;
        paths.push_back(recordings::RecordFileName(folder, when));
        WriteBytes(paths.back(), stream.data() + at, end - at);
        at = end;
    }
    return paths;
}

// As CutBytesIntoFolder, cut after the given numbers of 1024-byte reads.
inline std::vector<std::string> CutIntoFolder(const std::string& folder, const std::vector<uint8_t>& stream,
                                              const std::vector<size_t>& readsPerFile, int64_t startSeconds,
                                              double bytesPerSecond)
{
    std::vector<size_t> cuts;
    size_t at = 0;
    for (const size_t reads : readsPerFile) {
        at += reads * 1024;
        cuts.push_back(at);
    }
    return CutBytesIntoFolder(folder, stream, cuts, startSeconds, bytesPerSecond);
}

// A stream as a server sends it in short answers and the recorder writes each as it
// came: the header-less stream cut into answers of 1 to 1008 bytes, each behind its
// 16-byte "qomet" header, so that headers lie anywhere (inside start codes, packet
// headers and VOP headers too). `at[i]` is where byte i of the header-less stream lies.
struct Answered {
    std::vector<uint8_t> bytes;
    std::vector<size_t> at;
    std::vector<size_t> headers; // where each header begins
};

inline Answered AnswerInShortReads(const std::vector<uint8_t>& plain, uint32_t seed)
{
    std::mt19937 random(seed);
    Answered a;
    a.at.resize(plain.size());
    for (size_t from = 0; from < plain.size();) {
        const size_t n = std::min<size_t>(plain.size() - from, 1 + random() % (random() % 4 == 0 ? 16 : 1008));
        a.headers.push_back(a.bytes.size());
        const uint8_t header[16] = {'q',        'o', 'm', 'e', 't',  0, 0, 1, 0xB6, uint8_t(n >> 8),
                                    uint8_t(n), 0,   0,   1,   0xE0, 0};
        a.bytes.insert(a.bytes.end(), header, header + 16);
        for (size_t i = 0; i < n; ++i) {
            a.at[from + i] = a.bytes.size();
            a.bytes.push_back(plain[from + i]);
        }
        from += n;
    }
    return a;
}

// Where a short-answer recording is cut into files inside its headers: after the first
// three bytes of one (inside its tag), after the first nine of another, and at a byte
// near the end.
inline std::vector<size_t> CutsInsideHeaders(const Answered& a)
{
    const size_t third = a.headers.size() / 3;
    return {a.headers[third] + 3, a.headers[2 * third] + 9, a.bytes.size() * 5 / 6 + 1};
}

// Writes `stream` into `folder` cut at `cuts`, each file named from the time of its
// first picture as `timeOf(byte offset)` gives it (ms since the epoch) and modified at
// the time of its last byte.
template <typename TimeOf>
std::vector<std::string> WriteTimedFiles(const std::string& folder, const std::vector<uint8_t>& stream,
                                         const std::vector<size_t>& cuts, TimeOf timeOf)
{
    std::vector<std::string> paths;
    size_t at = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : stream.size();
        int64_t when = timeOf(at) / 1000;
        while (!paths.empty() && recordings::RecordFileName(folder, when) <= paths.back())
            ++when;
        paths.push_back(recordings::RecordFileName(folder, when));
        WriteBytes(paths.back(), stream.data() + at, end - at);
        SetModified(paths.back(), timeOf(end));
        at = end;
    }
    return paths;
}

struct MarkLog final : timeline::MarkSink {
    std::vector<timeline::PictureMark> marks;
    void OnPicture(const timeline::PictureMark& mark) override { marks.push_back(mark); }
};

// Every picture of a whole stream, to its end.
inline std::vector<timeline::PictureMark> ScanWhole(const std::vector<uint8_t>& stream)
{
    timeline::StreamScanner scanner;
    MarkLog log;
    scanner.Reset(0);
    scanner.Feed(stream.data(), stream.size(), log);
    scanner.End(log);
    return log.marks;
}

} // namespace timeline_test
