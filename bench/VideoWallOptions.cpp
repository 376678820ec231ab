// Reading the video wall benchmark's options.
#include "bench/VideoWallOptions.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace videowall {

namespace {

// A run that only shows every step works: short and small, figures not meant to be read.
void MakeSmoke(Options& o)
{
    // Arguments are applied left to right, so these values replace what earlier ones set, while a
    // later --seconds or --counts still replaces them. Modes, kbps, processors and CSV paths are
    // left alone.
    o.counts = {2};
    o.seconds = 1;
    o.warmup = 0;
    o.latencyKbps = {256};
    o.latencySeconds = 1;
    o.recordingSeconds = 4;
    o.referenceRuns = 1;
    o.rateProbeSeconds = 2;
}

// Replaces the default modes with the listed ones, keeping their order and any repeats; the
// benchmark runs them in that order.
bool ParseModes(const std::string& text, std::vector<bool>& modes)
{
    modes.clear();
    size_t start = 0;
    // The <= lets a trailing comma reach an empty last item, which matches neither name:
    // "default," has 8 characters, start becomes 8 and the text is refused.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string m = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (m == "default")
            modes.push_back(false);
        else if (m == "low-latency")
            modes.push_back(true);
        else
            return false;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return !modes.empty();
}

// Returns an empty list for bad text or a number outside smallest to 4096, so callers must treat
// empty as failure.
std::vector<int> ParseList(const char* text, long smallest = 1)
{
    std::vector<int> out;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        // end == p means no number was found, as in "1,,4"; strtol saturates on overflow, so a
        // huge value fails the upper bound.
        if (end == p || v < smallest || v > 4096)
            return {};
        out.push_back(static_cast<int>(v));
        // p moves past the comma but end stays on the character after the number, so the next
        // check still refuses "4x".
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0')
            return {};
    }
    return out;
}

} // namespace

const char* ModeName(bool lowLatency) { return lowLatency ? "low-latency" : "default"; }

std::string CpuList(const std::vector<int>& cpus)
{
    std::string out;
    // An empty list gives an empty string; {0, 1} gives "0,1".
    for (int c : cpus)
        out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that lacks its value as the last argument matches no branch below and is
        // refused like an unknown one.
        const bool hasValue = i + 1 < argc;
        if (a == "--smoke") {
            MakeSmoke(o);
        } else if (a == "--no-wall") {
            o.wall = false;
        } else if (a == "--no-latency") {
            o.latency = false;
        } else if (hasValue && a == "--seconds") {
            o.seconds = std::atoi(argv[++i]);
        } else if (hasValue && a == "--warmup") {
            o.warmup = std::atoi(argv[++i]);
        } else if (hasValue && a == "--kbps") {
            o.kbps = std::atoi(argv[++i]);
        } else if (hasValue && a == "--latency-seconds") {
            o.latencySeconds = std::atoi(argv[++i]);
        } else if (hasValue && a == "--counts") {
            o.counts = ParseList(argv[++i]);
        } else if (hasValue && a == "--latency-kbps") {
            o.latencyKbps = ParseList(argv[++i]);
        } else if (hasValue && a == "--modes") {
            if (!ParseModes(argv[++i], o.modes))
                return false;
        } else if (hasValue && a == "--wall-csv") {
            o.wallCsv = argv[++i];
        } else if (hasValue && a == "--latency-csv") {
            o.latencyCsv = argv[++i];
        } else if (hasValue && a == "--cpus") {
            // Processors count from 0, unlike the other lists. An empty list means unpinned, so a
            // failed parse must be refused here or it would pass as no pinning.
            o.cpus = ParseList(argv[++i], 0);
            if (o.cpus.empty())
                return false;
        } else {
            return false;
        }
    }
    // Also catches a failed ParseList for the counts and the latency rates, which shows up as an
    // empty list.
    return o.seconds > 0 && o.warmup >= 0 && o.kbps > 0 && o.latencySeconds > 0 && !o.counts.empty() &&
           !o.latencyKbps.empty();
}

void PrintUsage()
{
    std::fprintf(stderr, "usage: bench_videowall [--seconds S] [--warmup S] [--counts 1,4,16,32,64] [--kbps K]\n"
                         "                       [--latency-kbps 256,1000,1500] [--latency-seconds S] [--no-wall]"
                         " [--no-latency] [--cpus 0,1]\n"
                         "                       [--modes default,low-latency] [--wall-csv FILE] [--latency-csv FILE]"
                         " [--smoke]\n");
}

} // namespace videowall
