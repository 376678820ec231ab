// mp4play's command line: the sources (ADDR:PORT or a recorded file) and the options.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mp4play {

struct Source {
    bool live = false;
    std::string address; // dotted IPv4 (live)
    int port = 0;        // (live)
    std::string path;    // (file)
    std::string text;    // as given
};

struct Options {
    std::vector<Source> sources;
    int columns = 1, rows = 1;
    bool headless = false;
    double seconds = 0; // 0: until quit
    int size = 1;
    bool colorsGiven = false;
    int colors[4] = {128, 128, 128, 64}; // brightness, contrast, hue + 128, saturation
    std::string snapshotDir;
    std::string recordDir; // recording on from the start; the r key toggles it
    bool stats = false;
    bool demo = false;
    bool lowLatency = false; // live players in the low-latency mode
    bool help = false;
};

// Parses argv. Returns true, or false with `problem` set (usage, exit code 2).
bool ParseOptions(int argc, char** argv, Options& options, std::string& problem);

// "ADDR:PORT" with a dotted IPv4 address and a port 1..65535.
bool ParseLiveSource(const std::string& text, Source& source);

void PrintUsage(FILE* to);

} // namespace mp4play
