// The video wall benchmark's command line: what to measure, for how long, on which
// processors and in which modes.
#pragma once

#include <string>
#include <vector>

namespace videowall {

struct Options {
    std::vector<int> counts{1, 4, 16, 32, 64};
    int seconds = 10;
    int warmup = 3;
    int kbps = 1000;
    std::vector<int> latencyKbps{256, 1000, 1500};
    int latencySeconds = 10;
    bool wall = true;
    bool latency = true;
    std::vector<int> cpus;                // empty: wherever the scheduler puts the threads
    int recordingSeconds = 60;            // the wall's looped recording: long enough that the loop seldom restarts
    int referenceRuns = 3;                // ffmpeg decodes of that recording; the least counts
    int rateProbeSeconds = 10;            // the recording that measures the latency stream's byte rate
    std::vector<bool> modes{false, true}; // low-latency off, on
    std::string wallCsv;                  // where the wall's rows go as CSV too; empty: nowhere
    std::string latencyCsv;               // where every latency sample goes as CSV; empty: nowhere
};

// "default" or "low-latency".
const char* ModeName(bool lowLatency);
// Processors as the command line gives them: "0,1".
std::string CpuList(const std::vector<int>& cpus);
// Reads the command line into `o`; false when an option is unknown or a value is out of range.
bool ParseOptions(int argc, char** argv, Options& o);
void PrintUsage();

} // namespace videowall
