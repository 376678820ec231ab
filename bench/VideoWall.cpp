// Video wall and latency figures: N live players in one process, each over loopback TCP
// from the video server (a separate mp4serve process, so its work is not counted as
// ours), on the headless screen with null sound. Prints per N the pictures shown per
// second, pictures missing by stamp (the live resynchronisation's drops apart),
// processor time and resident memory per player,
// beside `ffmpeg -threads 1` decoding the same stream; then the glass-to-glass latency
// from the server's encode stamp to the shown hook at three bit rates, with the part of
// it that is the player's own (from the arrival of the block that ends a picture to the
// picture on the screen, timed by a relay between server and player). Each figure is
// taken in the default mode and in the low-latency mode, one after the other in the
// same run.
//   bench_videowall [--seconds S] [--warmup S] [--counts 1,4,16] [--kbps K]
//                   [--latency-kbps 256,1000,1500] [--latency-seconds S] [--no-wall] [--no-latency]
//                   [--cpus 0,1] [--modes default,low-latency] [--smoke]
// --smoke is one brief run of every step (two players, a second each, short
// recordings, one reference run) to show that the program works; its figures say little.
// --cpus holds the players' process to the listed processors once the server and the
// reference have started elsewhere: "64 players on 2 cores" is then measured as such.
#include "bench/LatencyRelay.h"
#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"
#include "player/PlayerInternals.h"
#include "stream/StreamDecoder.h"
#include "tools/streamgen/FileBlockSink.h"
#include "tools/streamgen/FrameStamp.h"
#include "tools/streamgen/StreamWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// The number of pictures queued in a player's stream decoder (the backlog), and how
// long the speech arriving now waits before it is heard.
struct Mp4PlayerTestAccess : Mp4Player::Internals {
    static int32_t SpeechDelayMs(Mp4Player& p) { return Sound(p).GetSpeechDelayMs(); }
};

namespace {

struct Options {
    std::vector<int> counts{1, 4, 16, 32, 64};
    int seconds = 10;
    int warmup = 3;
    int kbps = 1000;
    std::vector<int> latencyKbps{256, 1000, 1500};
    int latencySeconds = 10;
    bool wall = true;
    bool latency = true;
    std::vector<int> cpus;  // empty: wherever the scheduler puts the threads
    int recordingSeconds = 60; // the wall's looped recording: long enough that the loop seldom restarts
    int referenceRuns = 3;     // ffmpeg decodes of that recording; the least counts
    int rateProbeSeconds = 10; // the recording that measures the latency stream's byte rate
    std::vector<bool> modes{false, true}; // low-latency off, on
};

// A run that only shows every step works: short and small, figures not meant to be read.
void MakeSmoke(Options& o)
{
    o.counts = {2};
    o.seconds = 1;
    o.warmup = 0;
    o.latencyKbps = {256};
    o.latencySeconds = 1;
    o.recordingSeconds = 4;
    o.referenceRuns = 1;
    o.rateProbeSeconds = 2;
}

const char* ModeName(bool lowLatency) { return lowLatency ? "low-latency" : "default"; }

bool ParseModes(const std::string& text, std::vector<bool>& modes)
{
    modes.clear();
    size_t start = 0;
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

std::vector<int> ParseList(const char* text, long smallest = 1)
{
    std::vector<int> out;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < smallest || v > 4096)
            return {};
        out.push_back(static_cast<int>(v));
        p = *end == ',' ? end + 1 : end;
        if (*end != ',' && *end != '\0')
            return {};
    }
    return out;
}

bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        } else if (hasValue && a == "--cpus") {
            o.cpus = ParseList(argv[++i], 0);
            if (o.cpus.empty())
                return false;
        } else {
            return false;
        }
    }
    return o.seconds > 0 && o.warmup >= 0 && o.kbps > 0 && o.latencySeconds > 0 && !o.counts.empty() &&
           !o.latencyKbps.empty();
}

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Voluntary context switches of the whole process: each is a thread going to sleep.
double Wakeups()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_nvcsw);
}

double ResidentMiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long size = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Every thread the process has now, and every one it starts later (they inherit the
// mask of the thread that starts them), onto the given processors.
bool PinProcess(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) {
        if (c >= CPU_SETSIZE)
            return false;
        CPU_SET(c, &set);
    }
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool ok = true;
    while (const dirent* e = readdir(tasks)) {
        const int tid = std::atoi(e->d_name);
        if (tid > 0 && sched_setaffinity(tid, sizeof set, &set) != 0)
            ok = false;
    }
    closedir(tasks);
    return ok;
}

std::string SelfDirectory()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string s(path);
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

// Runs a program with its output to /dev/null; returns its exit status and, in `cpu`,
// the processor seconds it used (user + system), or -1 when it could not be started.
int RunAndMeasure(const std::vector<std::string>& args, double& cpu)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// mp4serve in its own process; the port is read from its "listening on" line.
class ServerProcess {
public:
    ~ServerProcess() { Stop(); }
    bool Start(const std::vector<std::string>& serverArgs)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        std::vector<std::string> args{SelfDirectory() + "/mp4serve", "--port", "0"};
        args.insert(args.end(), serverArgs.begin(), serverArgs.end());
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            m_pid = -1;
            return false;
        }
        std::string line;
        char c = 0;
        while (line.size() < 200 && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        const size_t colon = line.rfind(':');
        if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
            Stop();
            return false;
        }
        m_port = std::atoi(line.c_str() + colon + 1);
        return m_port > 0;
    }
    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// Keeps the video elementary stream of a generated recording for the FFmpeg reference.
struct EsKeeper : streamgen::StreamObserver {
    FILE* file = nullptr;
    uint64_t videoBytes = 0;
    void OnVideoFrame(const uint8_t* data, size_t size, uint64_t) override
    {
        videoBytes += size;
        if (file)
            std::fwrite(data, 1, size, file);
    }
    void OnSpeechFrame(const uint8_t*, uint64_t) override {}
};

bool MakeRecording(const std::string& path, const std::string& esPath, int seconds, int kbps, uint64_t& esBytes,
                   uint64_t& fileBytes)
{
    streamgen::StreamSettings settings;
    settings.durationMs = static_cast<uint64_t>(seconds) * 1000;
    settings.video.kbps = kbps;
    FILE* out = std::fopen(path.c_str(), "wb");
    EsKeeper es;
    es.file = std::fopen(esPath.c_str(), "wb");
    bool ok = out && es.file;
    if (ok) {
        streamgen::FileBlockSink sink(out);
        streamgen::StreamWriter writer;
        ok = writer.Open(settings, sink, &es) == streamgen::kWriterOk && writer.WriteAll() == streamgen::kWriterOk;
        fileBytes = sink.BytesWritten();
    }
    if (out)
        ok = std::fclose(out) == 0 && ok;
    if (es.file)
        ok = std::fclose(es.file) == 0 && ok;
    esBytes = es.videoBytes;
    return ok;
}

// The wall's recording has an I-VOP every this many pictures, counted from frame 0.
constexpr int64_t kWallGop = streamgen::VideoSettings{}.gop;

// What one player's shown hook gathers; written by that player's pacing thread only.
struct PlayerCounters {
    std::atomic<uint64_t> shown{0};
    // Pictures missing by stamp, apart from those the live resynchronisation drops.
    std::atomic<uint64_t> missing{0};
    // Dropped by the live resynchronisation: once a minute, at an I-VOP, the intake
    // throws the queued pictures away so that a standing backlog cannot last. Such a
    // gap ends on an intra picture at least a minute after the previous one (or after
    // the player was made, when the stream decoder's clock started).
    std::atomic<uint64_t> resyncDropped{0};
    std::atomic<uint64_t> stampless{0};
    int64_t lastFrame = -1; // pacing thread only
    uint32_t lastResyncTick = platform::TickCount(); // pacing thread only, after the start
    // Latency run, once `recording` is set (the vectors' room is taken before): per
    // picture shown, glass-to-glass ms, the pictures queued behind, its frame number and
    // when it was shown (MonotonicUs).
    std::atomic<bool> recording{false};
    std::vector<int32_t>* latencies = nullptr;
    std::vector<int32_t>* queued = nullptr;
    std::vector<uint32_t>* frames = nullptr;
    std::vector<uint64_t>* shownUs = nullptr;
    Mp4Player* player = nullptr;
    std::atomic<uint64_t> firstShownMs{0};
};

void OnShown(void* context, const uint8_t* picture)
{
    auto* c = static_cast<PlayerCounters*>(context);
    const uint64_t now = streamgen::WallClockMs();
    const uint64_t nowUs = bench::MonotonicUs();
    streamgen::FrameStamp stamp;
    if (!streamgen::ReadFrameStamp(picture, stamp)) {
        c->stampless.fetch_add(1, std::memory_order_relaxed);
    } else {
        const int64_t frame = stamp.frameNumber;
        // A recording served in a loop starts its numbers over; that step is no loss.
        if (c->lastFrame >= 0 && frame > c->lastFrame + 1) {
            const auto gap = static_cast<uint64_t>(frame - c->lastFrame - 1);
            if (frame % kWallGop == 0 && platform::TicksSince(c->lastResyncTick) > StreamDecoder::kResyncIntervalMs) {
                c->resyncDropped.fetch_add(gap, std::memory_order_relaxed);
                c->lastResyncTick = platform::TickCount();
            } else {
                c->missing.fetch_add(gap, std::memory_order_relaxed);
            }
        }
        c->lastFrame = frame;
        if (c->recording.load(std::memory_order_acquire) && c->latencies &&
            c->latencies->size() < c->latencies->capacity()) {
            c->latencies->push_back(static_cast<int32_t>(static_cast<int64_t>(now) -
                                                         static_cast<int64_t>(stamp.timestampMs)));
            c->queued->push_back(Mp4PlayerTestAccess::Decoder(*c->player).GetFrameCount());
            c->frames->push_back(stamp.frameNumber);
            c->shownUs->push_back(nowUs);
        }
    }
    if (c->firstShownMs.load(std::memory_order_relaxed) == 0)
        c->firstShownMs.store(now, std::memory_order_relaxed);
    c->shown.fetch_add(1, std::memory_order_relaxed);
}

bool StartHeadless()
{
    platform::DisplayConfig display;
    display.kind = platform::DisplayKind::Headless;
    if (platform::StartDisplay(display) != platform::kDisplayOk)
        return false;
    platform::SoundConfig sound;
    sound.kind = platform::SoundKind::Null;
    return platform::StartSoundOutput(sound) == platform::kSoundOk;
}

struct Wall {
    platform::Window host;
    std::vector<std::unique_ptr<Mp4Player>> players;
    std::vector<std::unique_ptr<PlayerCounters>> counters;

    bool Open(int count, bool lowLatency = false)
    {
        if (host.CreateTopLevel("wall", platform::MakeRect(0, 0, 8 * 352, 8 * 288)) != 1)
            return false;
        for (int i = 0; i < count; ++i) {
            auto player = std::make_unique<Mp4Player>();
            auto counter = std::make_unique<PlayerCounters>();
            counter->player = player.get();
            const int x = (i % 8) * 352, y = ((i / 8) % 8) * 288;
            if (player->Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                               platform::MakeRect(x, y, 352, 288), &host, static_cast<uint32_t>(i + 1)) != 1 ||
                player->SetPictureShownHook(&OnShown, counter.get()) != 1)
                return false;
            player->SetLowLatency(lowLatency ? 1 : 0);
            players.push_back(std::move(player));
            counters.push_back(std::move(counter));
        }
        return true;
    }
    bool ConnectAll(int port)
    {
        for (auto& p : players)
            if (p->Connect("127.0.0.1", port) != 1)
                return false;
        return true;
    }
    // The largest and the summed backlog over the players.
    void Backlog(int& largest, long& total)
    {
        largest = 0;
        total = 0;
        for (auto& p : players) {
            const int n = Mp4PlayerTestAccess::Decoder(*p).GetFrameCount();
            largest = std::max(largest, n);
            total += n;
        }
    }
    bool AllShowing(uint64_t atLeast) const
    {
        for (const auto& c : counters)
            if (c->shown.load() < atLeast)
                return false;
        return true;
    }
    ~Wall()
    {
        for (auto& p : players)
            p->Stop();
        players.clear();
        host.DestroyWindow();
    }
};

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

bool RunWall(int count, bool lowLatency, int port, const Options& o, double baseResidentMiB, WallFigures& f)
{
    Wall wall;
    f.count = count;
    if (!wall.Open(count, lowLatency) || !wall.ConnectAll(port))
        return false;
    // Every player shows pictures before the warm-up counts down.
    for (int i = 0; i < 100 && !wall.AllShowing(1); ++i)
        platform::SleepMs(100);
    platform::SleepMs(static_cast<uint32_t>(o.warmup) * 1000);
    std::vector<uint64_t> shown0, missing0, resync0, stampless0;
    for (auto& c : wall.counters) {
        shown0.push_back(c->shown.load());
        missing0.push_back(c->missing.load());
        resync0.push_back(c->resyncDropped.load());
        stampless0.push_back(c->stampless.load());
    }
    long total = 0;
    wall.Backlog(f.backlogStart, total);
    const double cpu0 = CpuSeconds();
    const double wakeups0 = Wakeups();
    const uint32_t t0 = platform::TickCount();
    double resident = 0;
    for (int s = 0; s < o.seconds; ++s) {
        platform::SleepMs(1000);
        int largest = 0;
        wall.Backlog(largest, total);
        f.backlogPeak = std::max(f.backlogPeak, largest);
        resident = std::max(resident, ResidentMiB());
    }
    const double elapsed = platform::TicksSince(t0) / 1000.0;
    const double cpu = CpuSeconds() - cpu0;
    f.wakeupsPerPlayerSecond = (Wakeups() - wakeups0) / (elapsed * count);
    wall.Backlog(f.backlogEnd, total);
    double sum = 0;
    f.worstPicturesPerSecond = 1e9;
    for (size_t i = 0; i < wall.counters.size(); ++i) {
        const double pps = (wall.counters[i]->shown.load() - shown0[i]) / elapsed;
        sum += pps;
        f.worstPicturesPerSecond = std::min(f.worstPicturesPerSecond, pps);
        f.missing += wall.counters[i]->missing.load() - missing0[i];
        f.resyncDropped += wall.counters[i]->resyncDropped.load() - resync0[i];
        f.stampless += wall.counters[i]->stampless.load() - stampless0[i];
    }
    f.picturesPerSecond = sum / count;
    f.cpuPerPlayerSecond = cpu / (elapsed * count);
    f.residentPerPlayerMiB = (resident - baseResidentMiB) / count;
    // Real time: every player near 25 pictures a second, none lost (the design's
    // once-a-minute resynchronisation drops are counted apart), and the queues no
    // longer than the pacing lets stand (9 behind the current picture) at the end.
    f.realTime = f.worstPicturesPerSecond >= 24.0 && f.missing == 0 && f.backlogEnd <= 10;
    return true;
}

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
    std::vector<int32_t> glass;      // ms, per picture after the warm-up
    std::vector<int32_t> queued;
    std::vector<double> oursMs;      // last byte's block in to the picture on the screen
    // Sound behind picture, ms: when each speech packet's first sample is heard, less
    // when the picture of the same capture time was shown (positive: the sound later).
    std::vector<double> soundBehindMs;
    uint64_t missing = 0;
    double cpuPerSecond = 0;
    long long connectMs = -1;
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

bool RunLatency(int kbps, const Options& o)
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
    std::printf("    %-11s  pictures  glass-to-glass median  p99   min   max   ours median   p99    missing  sound behind"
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

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: bench_videowall [--seconds S] [--warmup S] [--counts 1,4,16,32,64] [--kbps K]\n"
                     "                       [--latency-kbps 256,1000,1500] [--latency-seconds S] [--no-wall]"
                     " [--no-latency] [--cpus 0,1]\n"
                     "                       [--modes default,low-latency] [--smoke]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (!StartHeadless()) {
        std::fprintf(stderr, "bench_videowall: the headless screen or null sound did not start\n");
        return 1;
    }
    std::printf("machine: %u processors\n", std::thread::hardware_concurrency());
    char dir[] = "/tmp/videowall-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string rec = std::string(dir) + "/wall.rec", es = std::string(dir) + "/wall.m4v";
    int status = 0;
    if (o.wall) {
        // Each run joins the live position of the looped recording.
        const int recordingSeconds = o.recordingSeconds;
        uint64_t esBytes = 0, fileBytes = 0;
        if (!MakeRecording(rec, es, recordingSeconds, o.kbps, esBytes, fileBytes)) {
            std::fprintf(stderr, "bench_videowall: could not generate the recording\n");
            return 1;
        }
        std::printf("stream: 352 x 288, 25 pictures/s, %d kbps asked, video %.0f kbit/s, whole stream %.0f kbit/s\n",
                    o.kbps, esBytes * 8.0 / recordingSeconds / 1000, fileBytes * 8.0 / recordingSeconds / 1000);
        // One decode of the minute takes about a second and moves by a fifth from run
        // to run on a shared machine; the least of three is the steadier, stricter figure.
        const int referenceRuns = o.referenceRuns;
        double ffmpegCpu = 0;
        int rc = 0;
        for (int run = 0; run < referenceRuns && rc == 0; ++run) {
            double cpu = 0;
            rc = RunAndMeasure({"ffmpeg", "-nostdin", "-hide_banner", "-threads", "1", "-i", es, "-f", "rawvideo",
                                "-pix_fmt", "bgra", "-y", "/dev/null"},
                               cpu);
            ffmpegCpu = run == 0 ? cpu : std::min(ffmpegCpu, cpu);
        }
        const double reference = rc == 0 ? ffmpegCpu / recordingSeconds : 0;
        if (rc == 0)
            std::printf("reference: ffmpeg -threads 1 to bgra: %.4f processor s per stream-second (least of %d runs)\n",
                        reference, referenceRuns);
        else
            std::printf("reference: ffmpeg did not run\n");
        ServerProcess server;
        if (!server.Start({rec, "--loop"})) {
            std::fprintf(stderr, "bench_videowall: mp4serve did not start\n");
            return 1;
        }
        std::printf("video wall: %d s measured after %d s warm-up per N; server in its own process\n", o.seconds,
                    o.warmup);
        if (!o.cpus.empty()) {
            if (!PinProcess(o.cpus)) {
                std::fprintf(stderr, "bench_videowall: could not hold the process to the processors asked\n");
                return 1;
            }
            std::printf("players held to %zu processor(s) by --cpus; the server runs outside them\n", o.cpus.size());
        }
        std::printf("     N  mode         pictures/s (worst)  missing  resync drops  no stamp  cpu s/player-s  vs ffmpeg"
                    "  MiB/player  backlog start/end/peak  sleeps/player-s  real time\n");
        const double base = ResidentMiB();
        int largest[2] = {0, 0}; // by mode
        for (int count : o.counts) {
            for (bool lowLatency : o.modes) {
                WallFigures f;
                if (!RunWall(count, lowLatency, server.Port(), o, base, f)) {
                    std::printf("  %4d  %-11s  could not be set up\n", count, ModeName(lowLatency));
                    status = 1;
                    continue;
                }
                if (f.realTime)
                    largest[lowLatency] = std::max(largest[lowLatency], count);
                std::printf("  %4d  %-11s  %6.2f (%6.2f)     %7llu  %12llu  %8llu  %14.4f  %9.2f  %10.2f  %5d/%3d/%4d  %15.0f"
                            "  %s\n",
                            f.count, ModeName(lowLatency), f.picturesPerSecond, f.worstPicturesPerSecond,
                            static_cast<unsigned long long>(f.missing), static_cast<unsigned long long>(f.resyncDropped),
                            static_cast<unsigned long long>(f.stampless), f.cpuPerPlayerSecond,
                            reference > 0 ? f.cpuPerPlayerSecond / reference : 0.0, f.residentPerPlayerMiB, f.backlogStart,
                            f.backlogEnd, f.backlogPeak, f.wakeupsPerPlayerSecond, f.realTime ? "yes" : "NO");
                std::fflush(stdout);
            }
        }
        for (bool lowLatency : o.modes)
            std::printf("largest N in real time, %s mode: %d\n", ModeName(lowLatency), largest[lowLatency]);
    }
    if (o.latency) {
        std::printf("latency: mp4serve --generate (wall-clock stamps), one player through a relay that times the\n"
                    "blocks, %d s after %d s warm-up, each mode in turn on the same live stream\n",
                    o.latencySeconds, o.warmup);
        for (int kbps : o.latencyKbps)
            if (!RunLatency(kbps, o))
                status = 1;
    }
    std::remove(rec.c_str());
    std::remove(es.c_str());
    rmdir(dir);
    return status;
}
