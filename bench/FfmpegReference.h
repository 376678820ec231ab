// The reference the wall's processor time is set beside: `ffmpeg -threads 1` decoding
// the same elementary stream to BGRA.
#pragma once

#include <string>

namespace videowall {

// Decodes `esPath` (`seconds` of stream) `runs` times; in `perSecond` the least processor
// seconds per stream-second, 0 when ffmpeg failed. Returns ffmpeg's exit status (0 when
// every run succeeded), or -1 when it could not be started.
int FfmpegReference(const std::string& esPath, int seconds, int runs, double& perSecond);

} // namespace videowall
