// A camera's folder by time. Listing 1000 recordings (sparse files of 1 GiB) beside the
// floor of any listing: reading the folder's names and lstat of each. A seek to a random
// time in a 1 GiB recording: the timeline's own search (with the bytes it reads), and the
// player's, from SetPosTime until that picture is shown; the reference is a normal
// single step of the same player. A single recording's picture times at a random 10 KB
// unit (SetPos), with PTS and without. A step that crosses a file join beside a normal step.
// With --small (the smoke test) the long recording is 64 MiB.
#include "bench/BenchSupport.h"
#include "player/Mp4Player.h"
#include "player/PlayerInternals.h"
#include "recordings/FolderListing.h"
#include "tests/support/HeadlessDevices.h"
#include "tests/support/MemorySink.h"
#include "tests/support/ScratchFolder.h"
#include "timeline/FolderTimeline.h"
#include "timeline/RecordingTimes.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kStartSeconds = 1719820800; // 1 July 2024, 08:00 UTC
bool g_small = false;

// ---------------------------------------------------------------- listing

const test_support::ScratchFolder& ListedFolder()
{
    static const test_support::ScratchFolder folder("mp4player-bench-list-");
    static const bool made = [] {
        for (int i = 0; i < 1000; ++i) {
            const std::string path = recordings::RecordFileName(folder.Path(), kStartSeconds + 3600 * i);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::ftruncate(fd, int64_t{1} << 30) != 0)
                return false;
            ::close(fd);
        }
        return true;
    }();
    (void)made;
    return folder;
}

void BM_ReadFolderReference(benchmark::State& state)
{
    const std::string& path = ListedFolder().Path();
    for (auto _ : state) {
        size_t count = 0;
        DIR* dir = ::opendir(path.c_str());
        while (const dirent* e = ::readdir(dir)) {
            struct stat st {};
            count += ::fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(count);
    }
}

void BM_ListRecordings(benchmark::State& state)
{
    const std::string& path = ListedFolder().Path();
    std::vector<recordings::Recording> list;
    for (auto _ : state) {
        if (recordings::ListRecordings(path, &list) != 0 || list.size() != 1000)
            state.SkipWithError("the folder did not list 1000 recordings");
        benchmark::DoNotOptimize(list.data());
    }
}

// ---------------------------------------------------------------- a long recording

// A generated stream without block headers, so that its packets can be walked and their
// PTS moved on: the same minute of pictures again and again, its clock running on.
std::vector<uint8_t> Minute()
{
    streamgen::StreamSettings settings;
    settings.durationMs = 60000;
    settings.video.gop = 25;
    settings.video.quant = 2;
    settings.blockHeader = false;
    return test_support::WriteStream(settings);
}

uint64_t ReadPts(const uint8_t* p)
{
    return (uint64_t(p[0] >> 1) & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 | uint64_t(p[3]) << 7 |
           uint64_t(p[4] >> 1);
}

void WritePts(uint8_t* p, uint64_t pts)
{
    p[0] = static_cast<uint8_t>((p[0] & 0xF1) | ((pts >> 29) & 0x0E));
    p[1] = static_cast<uint8_t>(pts >> 22);
    p[2] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(pts >> 7);
    p[4] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
}

// Every PTS of the stream moved on by `delta` (90 kHz); with `drop`, the video packets'
// PTS flags cleared instead (their five bytes left as header stuffing).
void ShiftPts(std::vector<uint8_t>& s, uint64_t delta, bool drop = false)
{
    for (size_t i = 0; i + 14 <= s.size();) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) {
            ++i;
            continue;
        }
        const uint8_t code = s[i + 3];
        if (code == 0xBA) {
            i += 14 + (s[i + 13] & 7);
        } else if (code >= 0xBD) {
            const size_t length = 6 + (size_t(s[i + 4]) << 8 | s[i + 5]);
            if (code >= 0xC0 && (s[i + 6] & 0xC0) == 0x80 && (s[i + 7] & 0x80) != 0) {
                if (drop && code == 0xE0)
                    s[i + 7] &= 0x7F;
                else
                    WritePts(&s[i + 9], (ReadPts(&s[i + 9]) + delta) & ((uint64_t{1} << 33) - 1));
            }
            i += length;
        } else {
            i += 4;
        }
    }
}

struct LongRecording {
    test_support::ScratchFolder folder{"mp4player-bench-long-"};
    int64_t durationMs = 0;
    uint64_t bytes = 0;
    std::string path;
};

// Writes the long recording into `recording`; `withPts` false: the video carries no
// PTS, as a camera that times its stream by its rate alone writes it.
bool MakeLong(LongRecording& recording, bool withPts)
{
    std::vector<uint8_t> minute = Minute();
    if (minute.empty())
        return false;
    if (!withPts)
        ShiftPts(minute, 0, true);
    const uint64_t wanted = g_small ? (uint64_t{64} << 20) : (uint64_t{1} << 30);
    recording.path = recordings::RecordFileName(recording.folder.Path(), kStartSeconds);
    FILE* f = std::fopen(recording.path.c_str(), "wb");
    std::vector<uint8_t> copy = minute;
    int64_t minutes = 0;
    while (f && recording.bytes < wanted) {
        std::fwrite(copy.data(), 1, copy.size(), f);
        recording.bytes += copy.size();
        ShiftPts(copy, 60 * 90000);
        ++minutes;
    }
    if (f)
        std::fclose(f);
    recording.durationMs = minutes * 60000;
    return f != nullptr;
}

const LongRecording& Long()
{
    static LongRecording recording;
    static const bool made = MakeLong(recording, true);
    (void)made;
    return recording;
}

const LongRecording& Untimed()
{
    static LongRecording recording;
    static const bool made = MakeLong(recording, false);
    (void)made;
    return recording;
}

void BM_LocateInLongRecording(benchmark::State& state)
{
    const LongRecording& r = Long();
    std::mt19937 random(5);
    uint64_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        timeline::FolderTimeline t; // a fresh index each time: nothing learnt before
        if (t.Load(r.folder.Path()) != 0)
            state.SkipWithError("no recording");
        const int64_t when = kStartSeconds * 1000 + static_cast<int64_t>(random() % r.durationMs);
        state.ResumeTiming();
        if (!t.Locate(when).found)
            state.SkipWithError("the time was not found");
        read += t.BytesRead();
    }
    state.counters["bytes_read"] =
        benchmark::Counter(static_cast<double>(read) / static_cast<double>(state.iterations()));
    state.counters["file_bytes"] = static_cast<double>(r.bytes);
}

// A single recording played as a file, sought to a random 10 KB unit (SetPos): the
// times of the pictures there, nothing learnt before. With PTS a few blocks before the
// unit are read; without, the first seek reads up to it (`near`: a seek 30 units from
// one made before, which starts from the index that one left).
void RunTimesAtAUnit(benchmark::State& state, const LongRecording& r, bool near)
{
    constexpr int64_t kUnit = 10 * 1024;
    std::mt19937 random(7);
    uint64_t read = 0;
    const int64_t units = static_cast<int64_t>(r.bytes) / kUnit;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<timeline::RecordingTimes> times = timeline::RecordingTimes::ForFile(r.path.c_str());
        if (!times)
            state.SkipWithError("no recording");
        int64_t unit = static_cast<int64_t>(random() % static_cast<uint64_t>(units - 60)) + 30;
        if (near) {
            times->StartAt(unit * kUnit);
            unit += random() % 2 == 0 ? 30 : -30;
        }
        const uint64_t before = times->BytesRead();
        state.ResumeTiming();
        times->StartAt(unit * kUnit);
        read += times->BytesRead() - before;
    }
    state.counters["bytes_read"] =
        benchmark::Counter(static_cast<double>(read) / static_cast<double>(state.iterations()));
    state.counters["file_bytes"] = static_cast<double>(r.bytes);
}

void BM_FileTimesAtAUnit(benchmark::State& state) { RunTimesAtAUnit(state, Long(), false); }
void BM_FileTimesAtAUnitWithoutPts(benchmark::State& state) { RunTimesAtAUnit(state, Untimed(), false); }
void BM_FileTimesNearAUnitWithoutPts(benchmark::State& state) { RunTimesAtAUnit(state, Untimed(), true); }

// ---------------------------------------------------------------- the player

// The player's pacing on a clock whose sleeps pass at once (with a moment of real time,
// to leave the processor to the others): what a step or a seek costs is its reading and
// decoding, not the 40 ms grid.
class QuickClock {
public:
    platform::Clock Get() { return platform::Clock{&Read, this, &Sleep}; }

private:
    static uint32_t Read(void* context) { return static_cast<QuickClock*>(context)->m_now.load(); }
    static void Sleep(void* context, uint32_t ms)
    {
        static_cast<QuickClock*>(context)->m_now.fetch_add(ms);
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    std::atomic<uint32_t> m_now{1000};
};

// A headless player whose shown pictures a benchmark waits for.
class WatchedPlayer {
public:
    WatchedPlayer()
    {
        test_support::StartHeadlessDevices();
        Mp4Player::Internals::SetClock(m_player, m_clock.Get());
        m_host.CreateTopLevel("bench", platform::MakeRect(0, 0, 352, 288));
        m_player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                        platform::MakeRect(0, 0, 352, 288), &m_host, 1);
        m_player.SetPictureShownHook(&WatchedPlayer::Shown, this);
    }
    Mp4Player& Player() { return m_player; }
    uint64_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    // Waits (a bound against a hang) until more than `count` pictures were shown.
    bool WaitPast(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_shown > count; });
    }

private:
    static void Shown(void* context, const uint8_t*)
    {
        auto* self = static_cast<WatchedPlayer*>(context);
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            ++self->m_shown;
        }
        self->m_changed.notify_all();
    }
    QuickClock m_clock;
    platform::Window m_host;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_shown = 0;
    Mp4Player m_player;
};

// One step of a paused player: from PlayOneFrame until its picture is shown.
void Step(benchmark::State& state, WatchedPlayer& w)
{
    const uint64_t before = w.Count();
    const auto start = std::chrono::steady_clock::now();
    w.Player().PlayOneFrame();
    if (!w.WaitPast(before))
        state.SkipWithError("no picture after the step");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void BM_StepReference(benchmark::State& state)
{
    WatchedPlayer w;
    if (w.Player().LoadFolder(Long().folder.Path().c_str()) != 1 || !w.WaitPast(0))
        state.SkipWithError("the folder does not play");
    // Paused a second in (on the quick clock it may have played on meanwhile to the end).
    w.Player().SetPause(1);
    const uint64_t before = w.Count();
    w.Player().SetPosTime(kStartSeconds * 1000 + 1000);
    if (!w.WaitPast(before))
        state.SkipWithError("no picture");
    for (auto _ : state)
        Step(state, w);
    w.Player().Stop();
}

void BM_SeekShownInLongRecording(benchmark::State& state)
{
    const LongRecording& r = Long();
    WatchedPlayer w;
    if (w.Player().LoadFolder(r.folder.Path().c_str()) != 1 || !w.WaitPast(0))
        state.SkipWithError("the folder does not play");
    w.Player().SetPause(1);
    std::mt19937 random(9);
    for (auto _ : state) {
        const int64_t when = kStartSeconds * 1000 + static_cast<int64_t>(random() % r.durationMs);
        const uint64_t before = w.Count();
        const auto start = std::chrono::steady_clock::now();
        w.Player().SetPosTime(when);
        if (!w.WaitPast(before))
            state.SkipWithError("no picture");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    w.Player().Stop();
}

// Two files joined: the stream cut by rotation after `cut` bytes, mid-picture.
struct JoinedFolder {
    test_support::ScratchFolder folder{"mp4player-bench-join-"};
    int64_t joinMs = 0; // inside the period of the picture two before the first after the cut
};

const JoinedFolder& Joined()
{
    static JoinedFolder joined;
    static const bool made = [] {
        streamgen::StreamSettings settings;
        settings.durationMs = 20000;
        settings.video.quant = 4;
        const std::vector<uint8_t> s = test_support::WriteStream(settings);
        const size_t cut = s.size() / 2 / 1024 * 1024 + 1024 * 7;
        const std::string a = recordings::RecordFileName(joined.folder.Path(), kStartSeconds);
        const std::string b = recordings::RecordFileName(joined.folder.Path(), kStartSeconds + 10);
        FILE* f = std::fopen(a.c_str(), "wb");
        FILE* g = std::fopen(b.c_str(), "wb");
        if (!f || !g)
            return false;
        std::fwrite(s.data(), 1, cut, f);
        std::fwrite(s.data() + cut, 1, s.size() - cut, g);
        std::fclose(f);
        std::fclose(g);
        // Picture k is the first to begin after the cut: the one before it lies across
        // the join, and the step from k - 2 to it reads on into the second file.
        struct First final : timeline::MarkSink {
            int64_t cut = 0, k = -1;
            void OnPicture(const timeline::PictureMark& m) override
            {
                if (k < 0 && m.vopOffset > cut)
                    k = m.ordinal;
            }
        } first;
        first.cut = static_cast<int64_t>(cut);
        timeline::StreamScanner scanner;
        scanner.Reset(0);
        scanner.Feed(s.data(), s.size(), first);
        joined.joinMs = kStartSeconds * 1000 + (first.k - 2) * 40 + 20;
        return first.k >= 2;
    }();
    (void)made;
    return joined;
}

// Steps across the join (the seek before it untimed), or `offsetMs` away from it.
void RunStepAt(benchmark::State& state, int64_t offsetMs)
{
    const JoinedFolder& j = Joined();
    WatchedPlayer w;
    if (w.Player().LoadFolder(j.folder.Path().c_str()) != 1 || !w.WaitPast(0))
        state.SkipWithError("the folder does not play");
    w.Player().SetPause(1);
    for (auto _ : state) {
        // The picture whose step crosses the join (or one inside the first file).
        const uint64_t before = w.Count();
        w.Player().SetPosTime(j.joinMs + offsetMs);
        if (!w.WaitPast(before))
            state.SkipWithError("no picture after the seek");
        // Its step runs through the file's end into the next: that step is timed, twice.
        Step(state, w);
    }
    w.Player().Stop();
}

void BM_StepInsideAFile(benchmark::State& state) { RunStepAt(state, -4000); }
void BM_StepAcrossAJoin(benchmark::State& state) { RunStepAt(state, 0); }

BENCHMARK(BM_ReadFolderReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRecordings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateInLongRecording)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FileTimesAtAUnit)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FileTimesAtAUnitWithoutPts)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FileTimesNearAUnitWithoutPts)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StepReference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(BM_SeekShownInLongRecording)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_StepInsideAFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_StepAcrossAJoin)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void Compare(const bench::KeptRunsReporter& runs)
{
    const auto time = [&](const char* name) { return runs.Last(name, "time").value_or(0); };
    std::printf("\nlisting 1000 recordings: %.2f ms, reading the folder's names and facts alone %.2f ms (%.2f x)\n",
                time("BM_ListRecordings"), time("BM_ReadFolderReference"),
                time("BM_ReadFolderReference") > 0 ? time("BM_ListRecordings") / time("BM_ReadFolderReference") : 0);
    const double read = runs.Last("BM_LocateInLongRecording", "bytes_read").value_or(0);
    const double size = runs.Last("BM_LocateInLongRecording", "file_bytes").value_or(0);
    std::printf("a time found in a %.0f MiB recording: %.2f ms, %.2f MiB read (%.2f %% of the file)\n",
                size / (1 << 20), time("BM_LocateInLongRecording"), read / (1 << 20), size > 0 ? 100 * read / size : 0);
    for (const char* name : {"BM_FileTimesAtAUnit", "BM_FileTimesAtAUnitWithoutPts", "BM_FileTimesNearAUnitWithoutPts"})
        std::printf("%s: %.2f ms, %.2f MiB read\n", name, time(name),
                    runs.Last(name, "bytes_read").value_or(0) / (1 << 20));
    std::printf("seek until its picture is shown: %.1f ms (goal: under 300 ms); a single step: %.1f ms\n",
                time("BM_SeekShownInLongRecording"), time("BM_StepReference"));
    std::printf("a step across a file join: %.2f ms, inside a file: %.2f ms (%.2f x)\n", time("BM_StepAcrossAJoin"),
                time("BM_StepInsideAFile"),
                time("BM_StepInsideAFile") > 0 ? time("BM_StepAcrossAJoin") / time("BM_StepInsideAFile") : 0);
}

} // namespace

int main(int argc, char** argv)
{
    g_small = bench::TakeFlag(argc, argv, "--small");
    return bench::RunThenCompare(argc, argv, Compare);
}
