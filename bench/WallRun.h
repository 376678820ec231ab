// One measured run of the video wall: N players on the served recording, counted for
// a while after a warm-up.
#pragma once

#include "bench/VideoWallOptions.h"

#include <cstdint>

namespace videowall {

struct WallFigures {
    int count = 0;
    double picturesPerSecond = 0, worstPicturesPerSecond = 0;
    uint64_t missing = 0, resyncDropped = 0, stampless = 0;
    double cpuPerPlayerSecond = 0;
    double wakeupsPerPlayerSecond = 0;
    double residentPerPlayerMiB = 0;
    int backlogStart = 0, backlogEnd = 0, backlogPeak = 0;
    bool realTime = false;
};

bool RunWall(int count, bool lowLatency, int port, const Options& o, double baseResidentMiB, WallFigures& f);

} // namespace videowall
