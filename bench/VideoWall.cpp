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
//                   [--cpus 0,1] [--modes default,low-latency] [--wall-csv FILE] [--latency-csv FILE]
//                   [--smoke]
// --smoke is one brief run of every step (two players, a second each, short
// recordings, one reference run) to show that the program works; its figures say little.
// --cpus holds the players' process to the listed processors once the server and the
// reference have started elsewhere: "64 players on 2 cores" is then measured as such.
// --wall-csv writes the wall's rows and --latency-csv every latency sample as CSV too,
// for bench/plot.
#include "bench/ChildPrograms.h"
#include "bench/CsvFile.h"
#include "bench/FfmpegReference.h"
#include "bench/LatencyRun.h"
#include "bench/ProcessMeasures.h"
#include "bench/VideoWallOptions.h"
#include "bench/WallPlayers.h"
#include "bench/WallRecording.h"
#include "bench/WallRun.h"
#include "tests/support/HeadlessDevices.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

using namespace videowall;

namespace {

bool OpenCsv(bench::CsvFile& file, const std::string& path, const char* header)
{
    if (file.Open(path, header))
        return true;
    std::fprintf(stderr, "bench_videowall: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

bool CloseCsv(bench::CsvFile& file)
{
    if (file.Close())
        return true;
    std::fprintf(stderr, "bench_videowall: writing %s failed: %s\n", file.Path().c_str(), std::strerror(errno));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        PrintUsage();
        return 2;
    }
    // Made before the run, so that a path that cannot be written fails at once.
    bench::CsvFile wallCsv, latencyCsv;
    if (!OpenCsv(wallCsv, o.wallCsv,
                 "players,mode,pictures_per_s,worst_pictures_per_s,missing,resync_drops,no_stamp,"
                 "cpu_s_per_player_s,ffmpeg_cpu_s_per_stream_s,mib_per_player,backlog_start,backlog_end,"
                 "backlog_peak,sleeps_per_player_s,real_time,cpus") ||
        !OpenCsv(latencyCsv, o.latencyCsv, "kbps,mode,measure,ms"))
        return 1;
    std::signal(SIGPIPE, SIG_IGN);
    if (!test_support::StartHeadlessDevices()) {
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
        const int referenceRuns = o.referenceRuns;
        double reference = 0;
        const int rc = FfmpegReference(es, recordingSeconds, referenceRuns, o.cpus, reference);
        const std::string where =
            o.cpus.empty() ? "unpinned, as the players" : "on " + CpuList(o.cpus) + ", as the players";
        if (rc == 0)
            std::printf("reference: ffmpeg -threads 1 to bgra, %s: %.4f processor s per stream-second (least of %d "
                        "runs)\n",
                        where.c_str(), reference, referenceRuns);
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
            std::printf("players held to processors %s by --cpus; the server runs outside them\n",
                        CpuList(o.cpus).c_str());
        }
        std::printf("players and the ffmpeg reference: %s\n",
                    o.cpus.empty() ? "both unpinned" : ("both on processors " + CpuList(o.cpus)).c_str());
        std::printf(
            "     N  mode         pictures/s (worst)  missing  resync drops  no stamp  cpu s/player-s  vs ffmpeg"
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
                std::printf(
                    "  %4d  %-11s  %6.2f (%6.2f)     %7llu  %12llu  %8llu  %14.4f  %9.2f  %10.2f  %5d/%3d/%4d  %15.0f"
                    "  %s\n",
                    f.count, ModeName(lowLatency), f.picturesPerSecond, f.worstPicturesPerSecond,
                    static_cast<unsigned long long>(f.missing), static_cast<unsigned long long>(f.resyncDropped),
                    static_cast<unsigned long long>(f.stampless), f.cpuPerPlayerSecond,
                    reference > 0 ? f.cpuPerPlayerSecond / reference : 0.0, f.residentPerPlayerMiB, f.backlogStart,
                    f.backlogEnd, f.backlogPeak, f.wakeupsPerPlayerSecond, f.realTime ? "yes" : "NO");
                std::fflush(stdout);
                // The reference is left empty when ffmpeg did not run; the processors
                // when the players ran anywhere.
                const std::string referenceText = reference > 0 ? std::to_string(reference) : "";
                wallCsv.Row("%d,%s,%.3f,%.3f,%llu,%llu,%llu,%.6f,%s,%.3f,%d,%d,%d,%.1f,%s,\"%s\"", f.count,
                            ModeName(lowLatency), f.picturesPerSecond, f.worstPicturesPerSecond,
                            static_cast<unsigned long long>(f.missing),
                            static_cast<unsigned long long>(f.resyncDropped),
                            static_cast<unsigned long long>(f.stampless), f.cpuPerPlayerSecond, referenceText.c_str(),
                            f.residentPerPlayerMiB, f.backlogStart, f.backlogEnd, f.backlogPeak,
                            f.wakeupsPerPlayerSecond, f.realTime ? "yes" : "no", CpuList(o.cpus).c_str());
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
            if (!RunLatency(kbps, o, latencyCsv))
                status = 1;
    }
    if (!CloseCsv(wallCsv) || !CloseCsv(latencyCsv))
        status = 1;
    std::remove(rec.c_str());
    std::remove(es.c_str());
    rmdir(dir);
    return status;
}
