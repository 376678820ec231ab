// The generated recordings the video wall benchmark serves and decodes for reference:
// the recording and, beside it, its video elementary stream for FFmpeg.
#pragma once

#include <cstdint>
#include <string>

namespace videowall {

// `seconds` of the stream at `kbps` written to `path`, its video elementary stream to
// `esPath`; the bytes of each in `esBytes` and `fileBytes`.
bool MakeRecording(const std::string& path, const std::string& esPath, int seconds, int kbps, uint64_t& esBytes,
                   uint64_t& fileBytes);

} // namespace videowall
