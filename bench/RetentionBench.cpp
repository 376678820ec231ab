// The cost of a retention round over a camera's folder of 10,000 recordings (a day and
// a bit of 10-second files, or a year of hourly ones): a round with nothing due, and one
// that removes the oldest file, each with what earlier rounds learnt, and a round that
// looks at every file, beside the bare listing of the folder (readdir and an
// lstat of each name) that any round has to make. Goal: under 10 ms a round.
#include "bench/BenchSupport.h"
#include "recordings/Retention.h"
#include "tests/support/ScratchFolder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFiles = 10000;
constexpr off_t kFileBytes = 1 << 20; // sparse: sizes are counted, nothing is written

// The recording of the n-th 10-second step from 1 January 2026, made empty and sized.
void MakeRecording(const std::string& folder, int n)
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mday = 1;
    t.tm_sec = n * 10;
    const std::time_t start = ::timegm(&t);
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d0_Z000000_1F.dat", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // Written for its 10 seconds, long ago: a closed recording.
        const timespec times[2] = {{start + 10, 0}, {start + 10, 0}};
        if (::ftruncate(fd, kFileBytes) != 0 || ::futimens(fd, times) != 0)
            std::perror(path.c_str());
        ::close(fd);
    }
}

struct Folder {
    test_support::ScratchFolder scratch{"mp4player-bench-retention-"};
    int next = 0;
    Folder()
    {
        for (; next < kFiles; ++next)
            MakeRecording(scratch.Path(), next);
    }
};

Folder& TheFolder()
{
    static Folder folder;
    return folder;
}

void BM_ListingReference(benchmark::State& state)
{
    const std::string& path = TheFolder().scratch.Path();
    for (auto _ : state) {
        DIR* dir = ::opendir(path.c_str());
        uint64_t bytes = 0;
        while (const dirent* entry = ::readdir(dir)) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                bytes += static_cast<uint64_t>(st.st_size);
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(bytes);
    }
}

// `cached`: the rounds of a recording player, which keep what they learnt between
// rounds; without, every file is looked at (the first round, and one every few minutes).
void RoundNothingDue(benchmark::State& state, bool cached)
{
    const std::string& path = TheFolder().scratch.Path();
    const recordings::RetentionLimits limits{2LL * kFiles * kFileBytes, 0};
    recordings::RetentionCache cache;
    for (auto _ : state) {
        const recordings::RetentionRound round =
            recordings::RunRetention(path, limits, recordings::FileCapBytes(limits.maxBytes),
                                     recordings::ProcessOpenRecordings(), cached ? &cache : nullptr);
        if (round.deleted != 0 || round.error != 0)
            state.SkipWithError("the round removed something or failed");
        benchmark::DoNotOptimize(round.keptBytes);
    }
}
void BM_RoundNothingDue(benchmark::State& state) { RoundNothingDue(state, true); }
void BM_RoundLookingAtEveryFile(benchmark::State& state) { RoundNothingDue(state, false); }

// Each round finds one file more than the budget holds (a new one was begun) and removes
// the oldest.
void BM_RoundRemovingTheOldest(benchmark::State& state)
{
    Folder& folder = TheFolder();
    const recordings::RetentionLimits limits{int64_t{kFiles} * kFileBytes, 0};
    recordings::RetentionCache cache;
    for (auto _ : state) {
        state.PauseTiming();
        MakeRecording(folder.scratch.Path(), folder.next++);
        state.ResumeTiming();
        const recordings::RetentionRound round =
            recordings::RunRetention(folder.scratch.Path(), limits, 0, recordings::ProcessOpenRecordings(), &cache);
        if (round.deleted != 1)
            state.SkipWithError("the round did not remove exactly the oldest file");
    }
}

BENCHMARK(BM_ListingReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundNothingDue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundLookingAtEveryFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundRemovingTheOldest)->Unit(benchmark::kMillisecond);

void PrintRounds(const bench::KeptRunsReporter& runs)
{
    bench::PrintAgainstReference(
        runs.LastOfEach("time"), "BM_ListingReference",
        [](double ref) { std::printf("\n%d recordings; bare listing: %.2f ms\n", kFiles, ref); },
        [](const std::string& name, double ms, double ref) {
            std::printf("%-28s %6.2f ms a round = %.2f x the listing (goal: under 10 ms)%s\n", name.c_str(), ms,
                        ms / ref, ms < 10 ? "" : "  OVER THE GOAL");
        });
}

} // namespace

int main(int argc, char** argv) { return bench::RunThenCompare(argc, argv, PrintRounds); }
