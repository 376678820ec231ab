// Generated recordings cut into a camera's folder as rotation cuts them: at arbitrary
// whole reads (1024 bytes), mid-picture, each file named from its first read's time.
#pragma once

#include "recordings/RecordingName.h"
#include "tests/support/MemorySink.h"
#include "tests/support/ScratchFolder.h"
#include "timeline/StreamScanner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace timeline_test {

inline std::vector<uint8_t> MakeStream(uint64_t ms, int gop = 25, uint32_t seed = 1, bool header = true)
{
    streamgen::StreamSettings settings;
    settings.durationMs = ms;
    settings.video.gop = gop;
    settings.video.quant = 8;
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

// Cuts `stream` after the given numbers of 1024-byte reads (the rest in a last file) and
// writes the pieces into `folder`, named from `startSeconds` and then the time at which
// each piece's first read came (the stream's 40 ms pictures, taken as its rate).
inline std::vector<std::string> CutIntoFolder(const std::string& folder, const std::vector<uint8_t>& stream,
                                              const std::vector<size_t>& readsPerFile, int64_t startSeconds,
                                              double bytesPerSecond)
{
    std::vector<std::string> paths;
    size_t at = 0;
    for (size_t i = 0; i <= readsPerFile.size() && at < stream.size(); ++i) {
        const size_t bytes =
            i < readsPerFile.size() ? std::min(readsPerFile[i] * 1024, stream.size() - at) : stream.size() - at;
        int64_t when = startSeconds + static_cast<int64_t>(static_cast<double>(at) / bytesPerSecond);
        // Within one second the recorder takes the next second's name, as it does.
        while (!paths.empty() && recordings::RecordFileName(folder, when) <= paths.back())
            ++when;
        paths.push_back(recordings::RecordFileName(folder, when));
        WriteBytes(paths.back(), stream.data() + at, bytes);
        at += bytes;
    }
    return paths;
}

struct MarkLog final : timeline::MarkSink {
    std::vector<timeline::PictureMark> marks;
    void OnPicture(const timeline::PictureMark& mark) override { marks.push_back(mark); }
};

} // namespace timeline_test
