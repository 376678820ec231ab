// mp4play's command line: the sources (ADDR:PORT or a recorded file) and the options.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mp4play {

struct Source {
    bool live = false;
    std::string address; // IPv4, [IPv6] or a host name (live)
    int port = 0;        // (live)
    std::string path;    // (file, or a camera's folder of recordings)
    bool folder = false; // the path is a folder: its recordings played as one timeline
    std::string text;    // as given
    // Why a file cannot be played ("no program stream found", ...); empty when it can.
    // Set by the program before the wall is built; such a cell says so and stays black.
    std::string unusable;
};

struct Options {
    std::vector<Source> sources;
    int columns = 1, rows = 1;
    bool headless = false;
    double seconds = 0; // 0: until quit
    // 1: 352 x 288, 2: 704 x 576, 3: each picture stretched to its cell (the default)
    int size = 3;
    bool gridGiven = false;
    bool colorsGiven = false;
    int colors[4] = {128, 128, 128, 64}; // brightness, contrast, hue + 128, saturation
    std::string snapshotDir;
    std::string exportDir; // where x writes the marked clip
    std::string recordDir; // recording on from the start; the r key toggles it
    // Retention of every recorded cell's folder (0: no limit of that kind), and the
    // limits as the command line gave them, for mp4play's report of each round.
    int64_t keepBytes = 0;
    int64_t keepSeconds = 0;
    std::string keepText;
    bool stats = false;
    bool reconnect = false; // live sources connect again after a failure or a loss
    bool demo = false;
    bool lowLatency = false; // live players in the low-latency mode
    bool help = false;
    // Commands from standard input (keys, clicks, "state"), for scripts and tests.
    bool control = false;
    // --at: where the folders start, ms since the epoch (local time as given).
    bool atGiven = false;
    int64_t atMs = 0;
    // --sync: every folder cell shows the same time.
    bool sync = false;
};

// "YYYY-MM-DD HH:MM:SS" (or with a T between), local time, as ms since the epoch.
bool ParseLocalTime(const std::string& text, int64_t* ms);
// ms since the epoch as local "YYYY-MM-DD HH:MM:SS", with ".mmm" when `millis`.
std::string LocalTimeText(int64_t ms, bool millis, char between = ' ');

// "64G", "500M", "1.5T", "4096": bytes, with K, M, G or T for powers of 1024 (either
// case). False for anything else, for 0 and for more than 2^62 bytes.
bool ParseSize(const std::string& text, int64_t& bytes);

// Parses argv. Returns true, or false with `problem` set (usage, exit code 2): also
// when there are more sources (the demo's included) than cells, or several sources
// without --grid.
bool ParseOptions(int argc, char** argv, Options& options, std::string& problem);

// "HOST:PORT": an IPv4 address in any form Connect takes, a host name, or an IPv6
// address in brackets ("[::1]:81"), and a port 1..65535; not when a file has that name.
bool ParseLiveSource(const std::string& text, Source& source);

void PrintUsage(FILE* to);

} // namespace mp4play
