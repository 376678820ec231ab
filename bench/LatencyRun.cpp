// Latency runs: the relay, one player, the speech delay sampled beside it, and the
// figures printed for each mode.
#include "bench/LatencyRun.h"

#include "bench/ChildPrograms.h"
#include "bench/LatencyRelay.h"
#include "bench/ProcessMeasures.h"
#include "bench/WallPlayers.h"
#include "bench/WallRecording.h"
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace videowall {

namespace {

double Percentile(std::vector<int32_t> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

double Mean(const std::vector<int32_t>& v)
{
    double s = 0;
    for (int32_t x : v)
        s += x;
    return v.empty() ? 0 : s / v.size();
}

struct LatencyFigures {
    std::vector<int32_t> glass; // ms, per picture after the warm-up
    std::vector<int32_t> queued;
    std::vector<double> oursMs; // last byte's block in to the picture on the screen
    // Sound behind picture, ms: when each speech packet's first sample is heard, less
    // when the picture of the same capture time was shown (positive: the sound later).
    std::vector<double> soundBehindMs;
    uint64_t missing = 0;
    double cpuPerSecond = 0;
    long long connectMs = -1;
    // Where the connect time went: Connect to the first block at the relay, to the first
    // shown picture's last byte there, and how many pictures began before it (the
    // pictures the player cannot show without an I-VOP before them).
    double firstBlockMs = -1;
    double firstWholeMs = -1;
    int64_t firstFrame = -1;
    int64_t picturesBefore = -1;
};

double PercentileOf(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// One player in one mode, through the relay, on the server's live stream.
bool RunLatencyMode(int serverPort, bool lowLatency, const Options& o, LatencyFigures& f)
{
    bench::LatencyRelay relay;
    if (!relay.Start(serverPort))
        return false;
    Wall wall;
    if (!wall.Open(1, lowLatency))
        return false;
    PlayerCounters& c = *wall.counters[0];
    std::vector<int32_t> latencies, queued;
    std::vector<uint32_t> frames;
    std::vector<uint64_t> shownUs;
    const size_t room = static_cast<size_t>(o.latencySeconds + o.warmup + 2) * 25;
    latencies.reserve(room);
    queued.reserve(room);
    frames.reserve(room);
    shownUs.reserve(room);
    c.latencies = &latencies;
    c.queued = &queued;
    c.frames = &frames;
    c.shownUs = &shownUs;
    const uint64_t connectMs = streamgen::WallClockMs();
    const uint64_t connectUs = bench::MonotonicUs();
    if (wall.players[0]->Connect("127.0.0.1", relay.Port()) != 1)
        return false;
    for (int i = 0; i < 100 && c.firstShownMs.load() == 0; ++i)
        platform::SleepMs(20);
    const uint64_t first = c.firstShownMs.load();
    f.connectMs = first ? static_cast<long long>(first - connectMs) : -1;
    // The first pictures after Connect come out of a burst and say nothing about the
    // steady state.
    platform::SleepMs(static_cast<uint32_t>(o.warmup) * 1000);
    const uint64_t missing0 = c.missing.load();
    const double cpu0 = CpuSeconds();
    const uint32_t t0 = platform::TickCount();
    // When speech that arrives now will be heard: looked at every 2 ms, so that each
    // speech packet's arrival finds the delay that its first sample meets.
    struct DelaySample {
        uint64_t atUs;
        int32_t delayMs;
    };
    std::vector<DelaySample> delays;
    delays.reserve(static_cast<size_t>(o.latencySeconds + 1) * 600);
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling.load() && delays.size() < delays.capacity()) {
            delays.push_back({bench::MonotonicUs(), Mp4PlayerTestAccess::SpeechDelayMs(*wall.players[0])});
            platform::SleepMs(2);
        }
    });
    c.recording.store(true, std::memory_order_release);
    platform::SleepMs(static_cast<uint32_t>(o.latencySeconds) * 1000);
    sampling.store(false);
    sampler.join();
    wall.players[0]->Stop();
    f.cpuPerSecond = (CpuSeconds() - cpu0) / (platform::TicksSince(t0) / 1000.0);
    f.missing = c.missing.load() - missing0;
    relay.Stop();
    const auto msSinceConnect = [connectUs](uint64_t us) {
        return us >= connectUs ? static_cast<double>(us - connectUs) / 1000.0 : -1.0;
    };
    f.firstFrame = c.firstFrame.load();
    f.firstBlockMs = msSinceConnect(relay.FirstBlockUs());
    if (f.firstFrame >= 0) {
        if (const uint64_t whole = relay.LastByteUs(static_cast<uint32_t>(f.firstFrame)))
            f.firstWholeMs = msSinceConnect(whole);
        if (relay.FirstFrame() >= 0)
            f.picturesBefore = f.firstFrame - relay.FirstFrame();
    }
    f.glass = latencies;
    f.queued = queued;
    std::map<uint32_t, uint64_t> shownByFrame;
    for (size_t i = 0; i < frames.size(); ++i)
        shownByFrame[frames[i]] = shownUs[i];
    for (const bench::LatencyRelay::SpeechArrival& a : relay.SpeechArrivals()) {
        // The delay looked at last before the packet came.
        const auto after = std::lower_bound(delays.begin(), delays.end(), a.arrivedUs,
                                            [](const DelaySample& d, uint64_t t) { return d.atUs < t; });
        if (after == delays.begin() || (after - 1)->delayMs < 0)
            continue;
        const uint64_t heardUs = a.arrivedUs + static_cast<uint64_t>((after - 1)->delayMs) * 1000;
        // The picture captured at or just before the speech, and how much later the
        // speech was captured.
        const uint32_t frame = static_cast<uint32_t>(a.captureMs / 40);
        const auto shown = shownByFrame.find(frame);
        if (shown == shownByFrame.end())
            continue;
        const double lateMs = (static_cast<double>(heardUs) - static_cast<double>(shown->second)) / 1000.0 -
                              static_cast<double>(a.captureMs - frame * 40ull);
        f.soundBehindMs.push_back(lateMs);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint64_t arrived = relay.LastByteUs(frames[i]);
        if (arrived != 0 && shownUs[i] >= arrived)
            f.oursMs.push_back(static_cast<double>(shownUs[i] - arrived) / 1000.0);
    }
    return true;
}

template <typename T>
void WriteSamples(bench::CsvFile& samples, int kbps, bool lowLatency, const char* measure, const std::vector<T>& ms)
{
    for (T v : ms)
        samples.Row("%d,%s,%s,%.3f", kbps, ModeName(lowLatency), measure, static_cast<double>(v));
}

} // namespace

bool RunLatency(int kbps, const Options& o, bench::CsvFile& samples)
{
    ServerProcess server;
    if (!server.Start({"--generate", "--kbps", std::to_string(kbps)})) {
        std::printf("  %5d kbps: mp4serve --generate did not start\n", kbps);
        return false;
    }
    // The stream's real byte rate (video, speech, multiplex and block headers) from a
    // short recording made with the same settings.
    uint64_t esBytes = 0, fileBytes = 0;
    const std::string probe = "/tmp/videowall-rate.rec", probeEs = "/tmp/videowall-rate.m4v";
    const double bytesPerMs = MakeRecording(probe, probeEs, o.rateProbeSeconds, kbps, esBytes, fileBytes)
                                  ? fileBytes / (o.rateProbeSeconds * 1000.0)
                                  : 0;
    std::remove(probe.c_str());
    std::remove(probeEs.c_str());
    std::printf("  %d kbps asked, %.0f kbit/s on the wire\n", kbps, bytesPerMs * 8);
    std::printf(
        "    %-11s  pictures  glass-to-glass median  p99   min   max   ours median   p99    missing  sound behind"
        " picture median  p99  cpu s/s  Connect to first picture\n",
        "mode");
    double medianDefault = 0;
    for (bool lowLatency : o.modes) {
        LatencyFigures f;
        if (!RunLatencyMode(server.Port(), lowLatency, o, f)) {
            std::printf("    %-11s  could not be set up\n", ModeName(lowLatency));
            return false;
        }
        const double median = Percentile(f.glass, 0.5);
        std::printf("    %-11s  %8zu  %17.0f ms  %4.0f  %4.0f  %4.0f  %8.1f ms  %5.1f  %8llu  %18.0f ms  %4.0f  %7.4f"
                    "  %lld ms\n",
                    ModeName(lowLatency), f.glass.size(), median, Percentile(f.glass, 0.99), Percentile(f.glass, 0.0),
                    Percentile(f.glass, 1.0), PercentileOf(f.oursMs, 0.5), PercentileOf(f.oursMs, 0.99),
                    static_cast<unsigned long long>(f.missing), PercentileOf(f.soundBehindMs, 0.5),
                    PercentileOf(f.soundBehindMs, 0.99), f.cpuPerSecond, f.connectMs);
        if (f.firstFrame < 0)
            std::printf("      Connect to first picture: first block after %.0f ms; the first picture shown has no"
                        " readable stamp (decoded before the connection's first I-VOP)\n",
                        f.firstBlockMs);
        else
            std::printf(
                "      Connect to first picture: first block after %.0f ms; the first picture shown (frame %lld,"
                " %lld into its %lld-picture GOP) came %lld pictures after the first one that began, its last"
                " byte %.0f ms after Connect\n",
                f.firstBlockMs, static_cast<long long>(f.firstFrame), static_cast<long long>(f.firstFrame % kWallGop),
                static_cast<long long>(kWallGop), static_cast<long long>(f.picturesBefore), f.firstWholeMs);
        WriteSamples(samples, kbps, lowLatency, "glass_to_glass", f.glass);
        WriteSamples(samples, kbps, lowLatency, "ours", f.oursMs);
        WriteSamples(samples, kbps, lowLatency, "sound_behind", f.soundBehindMs);
        if (!lowLatency) {
            medianDefault = median;
            // Where the default mode's time goes. A byte waits in the block queue until
            // more than a window has gathered behind the oldest; on average about half a
            // window. The server's block cutter holds a picture's last bytes until its
            // 1024-byte block is full, which the next picture does: about a period.
            const double windowMs = bytesPerMs > 0 ? StreamDecoder::kWindowBytes / 2.0 / bytesPerMs : 0;
            const double queueMs = Mean(f.queued) * 40.0;
            const double mean = Mean(f.glass);
            std::printf("      shares of the default mode's mean %.0f ms: intake window ~%.0f ms (half of 8192 bytes),"
                        " %.1f pictures queued behind the shown one = %.0f ms of pacing, ours in all %.0f ms\n",
                        mean, windowMs, Mean(f.queued), queueMs, PercentileOf(f.oursMs, 0.5));
        } else if (medianDefault > 0) {
            std::printf("      low-latency median is %.2f of the default mode's (%.1f times lower)\n",
                        median / medianDefault, median > 0 ? medianDefault / median : 0.0);
        }
        std::fflush(stdout);
    }
    return true;
}

} // namespace videowall
