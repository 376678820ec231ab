// The mp4play program, run as a user would: the demo's statistics, a recording played
// headless to its end (both measure real rates: realtime tests, run alone), a video
// wall, and the exit codes of bad arguments and sources that cannot be opened or are
// no regular files.
#include "PlayerTestSupport.h"

#include <cstdio>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace playertest;

namespace {

struct ProgramRun {
    int exitCode = -1;
    std::string out;
};

// `prefix` goes before the program in the same shell command (a time limit, say).
ProgramRun Mp4Play(const std::string& arguments, const std::string& prefix = "")
{
    const char* bin = std::getenv("MP4_TEST_BIN");
    const std::string command =
        prefix + std::string(bin ? bin : "build/bin") + "/mp4play " + arguments + " 2>/dev/null";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.out.append(chunk, got);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct StatsLine {
    unsigned long shown = 0;
    double rate = 0;
    bool latency = false;
    unsigned long median = 0, p99 = 0;
    long missing = -1;
};

std::vector<StatsLine> ParseStats(const std::string& out)
{
    std::vector<StatsLine> lines;
    const std::regex line(R"(player \d+ \S+: (\d+) pictures shown, ([0-9.]+) pictures/s, (latency median (\d+) ms, p99 (\d+) ms|latency unknown[^,]*), ((\d+) frames missing|frames missing unknown.*))");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        const std::smatch& m = *it;
        StatsLine s;
        s.shown = std::stoul(m[1]);
        s.rate = std::stod(m[2]);
        s.latency = m[4].matched;
        if (s.latency) {
            s.median = std::stoul(m[4]);
            s.p99 = std::stoul(m[5]);
        }
        if (m[7].matched)
            s.missing = std::stol(m[7]);
        lines.push_back(s);
    }
    return lines;
}

TEST(RealtimeMp4Play, DemoShowsTheLiveStreamAtItsRateWithItsLatency)
{
    const ProgramRun run = Mp4Play("--demo --headless --seconds 5 --stats");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto stats = ParseStats(run.out);
    ASSERT_EQ(stats.size(), 1u) << run.out;
    EXPECT_GT(stats[0].rate, 20.0) << run.out;
    EXPECT_LT(stats[0].rate, 30.0) << run.out;
    EXPECT_GT(stats[0].shown, 75u) << run.out;
    ASSERT_TRUE(stats[0].latency) << run.out;
    EXPECT_GT(stats[0].median, 0u);
    EXPECT_GE(stats[0].p99, stats[0].median);
    EXPECT_LT(stats[0].median, 2000u) << "the picture is live, not seconds behind";
    ASSERT_GE(stats[0].missing, 0) << "the live pictures carry stamps: " << run.out;
    EXPECT_LE(stats[0].missing, 2) << run.out;
}

TEST(RealtimeMp4Play, ARecordingPlaysHeadlessToItsEnd)
{
    ScratchDir scratch;
    const std::string path = scratch.File("two-seconds.dat");
    const std::vector<uint8_t> stream = MakeStream(2000);
    ASSERT_TRUE(WriteFile(path, stream));
    // Every picture of the recording, the ones still in the intake's window at the end
    // of the file and the last one included: the VOP start codes of the whole stream.
    size_t expected = 0;
    {
        StreamDecoder decoder;
        for (size_t b = 0; (b + 1) * 1024 <= stream.size(); ++b)
            ASSERT_EQ(decoder.IntakeFile(stream.data() + b * 1024, 1024), 0);
        decoder.DemultiplexRemaining(true);
        expected = static_cast<size_t>(decoder.GetFrameCount());
    }
    ASSERT_GT(expected, 30u);
    const ProgramRun run = Mp4Play("'" + path + "' --headless --stats");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto stats = ParseStats(run.out);
    ASSERT_EQ(stats.size(), 1u) << run.out;
    EXPECT_EQ(stats[0].shown, expected) << run.out;
    EXPECT_FALSE(stats[0].latency) << "a recording's stamps are media times";
    EXPECT_EQ(stats[0].missing, 0) << run.out;
    EXPECT_GT(stats[0].rate, 20.0);
    EXPECT_LT(stats[0].rate, 30.0);
}

TEST(Mp4Play, AVideoWallHasOnePlayerPerCell)
{
    const ProgramRun run = Mp4Play("--demo --headless --grid 3x1 --seconds 2 --stats");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto stats = ParseStats(run.out);
    ASSERT_EQ(stats.size(), 3u) << run.out;
    for (const StatsLine& s : stats)
        EXPECT_GT(s.shown, 10u) << run.out;
}

TEST(Mp4Play, ExitCodes)
{
    struct Case {
        const char* arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"", 2},
        {"--demo --grid 2", 2},
        {"--demo --grid 0x1", 2},
        {"--demo --size 4", 2},
        {"--demo --colors 1,2,3", 2},
        {"--demo --seconds 0", 2},
        {"--demo --seconds", 2},
        {"--demo --no-such-option", 2},
        {"--demo --snapshot-dir /no/such/dir", 2},
        {"/no/such/recording.dat --headless", 1},
        {"localhost:81 --headless", 1}, // neither a dotted address nor a file
        {"127.0.0.1:1 --headless", 1},  // nothing listens
        {"--help", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(Mp4Play(c.arguments).exitCode, c.exitCode);
    }
}

// A FIFO or a device named as a recording is refused at once, as a file that cannot be
// opened: the look at the sources neither waits for a FIFO's writer nor opens a device.
TEST(Mp4Play, AFifoOrADeviceIsNoRecording)
{
    ScratchDir scratch;
    const std::string fifo = scratch.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& source : {fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(source);
        // The limit only ends a program that would wait for ever (it then dies by KILL).
        EXPECT_EQ(Mp4Play("'" + source + "' --headless", "timeout -s KILL 30 ").exitCode, 1);
    }
}

} // namespace
