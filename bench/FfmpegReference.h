// The reference the wall's processor time is set beside: `ffmpeg -threads 1` decoding
// the same elementary stream to BGRA, on the same processors as the players.
#pragma once

#include <string>
#include <vector>

namespace videowall {

// Decodes `esPath` (`seconds` of stream) `runs` times, held to `cpus` (anywhere when
// empty); in `perSecond` the least processor seconds per stream-second, 0 when ffmpeg
// failed. Returns ffmpeg's exit status (0 when every run succeeded), or -1 when it
// could not be started or held to the processors.
int FfmpegReference(const std::string& esPath, int seconds, int runs, const std::vector<int>& cpus, double& perSecond);

} // namespace videowall
