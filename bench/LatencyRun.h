// The glass-to-glass latency part of the video wall benchmark: one player through the
// timing relay on mp4serve's live stream, in each mode, printed as it is measured.
#pragma once

#include "bench/CsvFile.h"
#include "bench/VideoWallOptions.h"

namespace videowall {

// Measures and prints the latency at `kbps`, and writes each sample to `samples` as
// "kbps,mode,measure,ms" (measure: glass_to_glass, ours or sound_behind); false when a
// step could not be set up.
bool RunLatency(int kbps, const Options& o, bench::CsvFile& samples);

} // namespace videowall
