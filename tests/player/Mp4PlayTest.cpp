// The mp4play program, run as a user would: the demo's statistics, a recording played
// headless to its end (both measure real rates: realtime tests, run alone), a video
// wall, the exit codes of bad arguments and sources that cannot be opened or are no
// regular files, the one line said about each file that holds no recording, and a
// live source that ends; the retention options and the recording folder they make.
#include "PlayerTestSupport.h"
#include "tests/stream/ProgramStreamBuilder.h"

#include "tools/mp4play/Options.h"

#include "tools/mp4play/Options.h"

#include <cstdio>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <netinet/in.h>

using namespace playertest;

namespace {

struct ProgramRun {
    int exitCode = -1;
    std::string out;
};

// Runs mp4play with `arguments` (a shell's words); its standard output is kept, and
// its standard error too when `redirect` says so ("2>&1 >/dev/null" keeps only that).
// `environment` comes before the command, as NAME=VALUE words.
ProgramRun Mp4Play(const std::string& arguments, const std::string& redirect = "2>/dev/null",
                   const std::string& environment = "")
{
    const char* bin = std::getenv("MP4_TEST_BIN");
    // A program that hangs is ended (exit code 124) rather than holding the test.
    const std::string command = (environment.empty() ? "" : "env " + environment + " ") + "timeout -k 5 120 " +
                                std::string(bin ? bin : "build/bin") + "/mp4play " + arguments + " " + redirect;
    const ShellRun shell = RunShell(command);
    return {shell.exitCode, shell.out};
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
    const std::regex line(
        R"(player \d+ \S+: (\d+) pictures shown, ([0-9.]+) pictures/s, (latency median (\d+) ms, p99 (\d+) ms, |latency unknown[^,]*, )?((\d+) frames missing|frames missing unknown.*))");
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
    EXPECT_EQ(run.out.find("latency"), std::string::npos) << "no latency is told for a recording: " << run.out;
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
        {"--demo --snapshot-dir /dev/null", 2},       // not a folder
        {"--demo --record-dir /dev/null", 2},         // not a folder
        {"--demo --snapshot-dir /dev/null/shots", 1}, // cannot be made
        {"--demo --record-dir /dev/null/recordings", 1},
        {"--demo --keep-bytes 0", 2},
        {"--demo --keep-bytes 12Q", 2},
        {"--demo --keep-bytes", 2},
        {"--demo --keep-days -1", 2},
        {"--demo --keep-days 0", 2},
        {"--demo --keep-days soon", 2},
        {"a.dat b.dat --headless", 2},                  // two sources need a wall
        {"--demo a.dat --headless", 2},                 // the demo is a source too
        {"a.dat b.dat c.dat --grid 2x1 --headless", 2}, // more sources than cells
        {"/no/such/recording.dat --headless", 1},
        {"no-such-camera.invalid:81 --headless", 1}, // a name without an address
        {"127.0.0.1:1 --headless", 1},               // nothing listens
        {"--help", 0},
        {"-h", 0},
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
        EXPECT_EQ(Mp4Play("'" + source + "' --headless").exitCode, 1);
    }
}

// Each kind of file that holds no recording: one line on stderr that names it, and a
// failure when it was the only source.
TEST(Mp4Play, AFileWithoutARecordingGetsOneLineNamingIt)
{
    ScratchDir scratch;
    const std::string empty = scratch.File("empty.dat"), random = scratch.File("random.dat"),
                      text = scratch.File("notes.txt"), folder = scratch.File("folder"),
                      fifo = scratch.File("fifo.dat"), missing = scratch.File("missing.dat");
    ASSERT_TRUE(WriteFile(empty, {}));
    std::vector<uint8_t> noise(200000);
    uint32_t x = 12345;
    for (uint8_t& b : noise) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24 | 1); // never a zero, so never a start code
    }
    ASSERT_TRUE(WriteFile(random, noise));
    const std::string words = "Recorded on Tuesday: camera 3, the yard.\n";
    ASSERT_TRUE(WriteFile(text, std::vector<uint8_t>(words.begin(), words.end())));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string says;
    };
    const Case cases[] = {
        {empty, "no program stream found"},
        {random, "no program stream found"},
        {text, "no program stream found"},
        {folder, "no recording in the folder"}, // a camera's folder, with nothing recorded in it
        {fifo, "is not a regular file"},        // and no wait for a writer
        {missing, "cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ProgramRun run = Mp4Play("'" + c.path + "' --headless --seconds 20", "2>&1 >/dev/null");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
        EXPECT_NE(run.out.find(c.path), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    }
}

// A recording whose video gives no picture (here: no I-VOP in it) is played to its end,
// and the program says so instead of showing nothing without a word.
TEST(Mp4Play, AFilePlayedWithoutAPictureSaysSo)
{
    ScratchDir scratch;
    const std::string path = scratch.File("no-intra.dat");
    psbuild::Bytes stream;
    for (int i = 0; i < 40; ++i)
        psbuild::Append(stream, psbuild::VideoPesMpeg2(psbuild::Vop(false, 300, uint8_t(i))));
    ASSERT_TRUE(WriteFile(path, psbuild::Recording(stream)));
    const ProgramRun run = Mp4Play("'" + path + "' --headless --seconds 20", "2>&1 >/dev/null");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find(path + ": played to its end without a picture"), std::string::npos) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
}

// In a wall the other cells play on; the cell of the file says why it shows nothing,
// and only the live source has a latency.
TEST(Mp4Play, AWallCellSaysWhyItsFilePlaysNothing)
{
    ScratchDir scratch;
    const std::string empty = scratch.File("empty.dat");
    ASSERT_TRUE(WriteFile(empty, {}));
    const std::string commands = scratch.File("commands");
    ASSERT_TRUE(WriteFile(commands, {'s', 't', 'a', 't', 'e', '\n'}));
    const ProgramRun run =
        Mp4Play("--demo '" + empty + "' --grid 2x1 --headless --seconds 2 --stats --control < '" + commands + "'");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("text \"2  empty.dat | failed: no program stream found\""), std::string::npos) << run.out;
    const auto stats = ParseStats(run.out);
    ASSERT_EQ(stats.size(), 2u) << run.out;
    EXPECT_TRUE(stats[0].latency) << run.out;
    EXPECT_EQ(stats[1].shown, 0u);
    EXPECT_EQ(run.out.find("latency", run.out.find("player 2")), std::string::npos) << run.out;
}

// A server that takes the connection and sends nothing: the live playback ends after
// the read time-out, and so does the program, with a failure.
TEST(Mp4Play, ALiveSourceThatEndsIsAFailure)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0); // the kernel completes the connection; no one reads
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const ProgramRun run =
        Mp4Play("127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + " --headless --seconds 30", "2>&1");
    ::close(listener);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("has ended"), std::string::npos) << run.out;
}

// Live sources by every address form Connect takes; a path stays a file.
TEST(Mp4Play, LiveSourcesByAddressHostNameOrIPv6)
{
    ScratchDir scratch;
    const std::string file = scratch.File("camera3.lan:81");
    ASSERT_TRUE(WriteFile(file, {1}));
    struct Case {
        std::string text;
        bool live;
        const char* address;
    } cases[] = {
        {"127.0.0.1:81", true, "127.0.0.1"},
        {"127.1:81", true, "127.1"},
        {"camera3.lan:8081", true, "camera3.lan"},
        {"localhost:81", true, "localhost"},
        {"[::1]:81", true, "[::1]"},
        {"::1:81", false, nullptr}, // IPv6 needs its brackets
        {"cam/a.dat:81", false, nullptr},
        {"camera3.lan:0", false, nullptr},
        {"camera3.lan:65536", false, nullptr},
        {":81", false, nullptr},
        {file, false, nullptr}, // a file of that name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mp4play::Source source;
        ASSERT_EQ(mp4play::ParseLiveSource(c.text, source), c.live);
        if (c.live) {
            EXPECT_EQ(source.address, c.address);
        }
    }
}

// A host name no resolver knows: one line that says so, and a failure.
TEST(Mp4Play, AnUnknownHostNameIsOneLine)
{
    const ProgramRun run = Mp4Play("no-such-camera.invalid:81 --headless --seconds 30", "2>&1");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("mp4play: cannot connect to no-such-camera.invalid:81: no address is known for "
                           "no-such-camera.invalid\n"),
              std::string::npos)
        << run.out;
}

// A display named in the environment that cannot be opened: one line, then headless.
TEST(Mp4Play, ADisplayThatCannotBeOpenedIsOneLine)
{
    // A display number no X server here uses. (A leak-checking build keeps its list of
    // suppressions to itself, so that stderr holds only what the program says.)
    int number = 9876;
    while (::access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0)
        ++number;
    const ProgramRun unopenable =
        Mp4Play("--demo --seconds 1", "2>&1 >/dev/null",
                "DISPLAY=:" + std::to_string(number) + " MP4_SOUND=null LSAN_OPTIONS=print_suppressions=0");
    EXPECT_EQ(unopenable.exitCode, 0) << unopenable.out;
    EXPECT_EQ(unopenable.out, "mp4play: cannot open the display :" + std::to_string(number) + ": running headless\n");
}

TEST(Mp4Play, KeepBytesSizes)
{
    struct Case {
        const char* text;
        bool ok;
        int64_t bytes;
    } cases[] = {
        {"4096", true, 4096},      {"1K", true, 1024},      {"500M", true, 500LL << 20},
        {"64G", true, 64LL << 30}, {"2t", true, 2LL << 40}, {"1.5G", true, 3LL << 29},
        {"0", false, 0},           {"0.1", false, 0},       {"-1G", false, 0},
        {"1KB", false, 0},         {"G", false, 0},         {"", false, 0},
        {"9999999T", false, 0},
    };
    for (const Case& c : cases) {
        int64_t bytes = 0;
        EXPECT_EQ(mp4play::ParseSize(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

// A recorder that keeps a day: a missing --record-dir is made; in a folder that holds a
// recording last written three days ago it goes at the start, the other file stays, and
// one line says so.
TEST(Mp4Play, KeepDaysRemovesOldRecordingsAndAMissingRecordFolderIsMade)
{
    ScratchDir scratch;
    struct Case {
        const char* what;
        bool made;
    } cases[] = {{"missing folder", false}, {"old recording", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cam = scratch.File(c.made ? "cam" : "new");
        const std::string old = cam + "/201501010000000_Z000000_1F.dat";
        if (c.made) {
            ASSERT_EQ(::mkdir(cam.c_str(), 0700), 0);
            ASSERT_TRUE(WriteFile(old, std::vector<uint8_t>(1000, 7)));
            ASSERT_TRUE(WriteFile(cam + "/notes.txt", {'n'}));
            timeval times[2] = {};
            times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 3 * 86400;
            ASSERT_EQ(::utimes(old.c_str(), times), 0);
        }
        const ProgramRun run =
            Mp4Play("--demo --headless --seconds 2 --keep-days 1 --keep-bytes 1G --record-dir '" + cam + "'", "2>&1");
        EXPECT_EQ(run.exitCode, 0) << run.out;
        const std::vector<std::string> files = FilesIn(cam);
        ASSERT_FALSE(files.empty()) << run.out;
        EXPECT_EQ(files.front().size(), 30u) << "a recording";
        const std::string line =
            "mp4play: deleted 1 oldest recordings of " + cam + " (1000 bytes) to keep within 1G and 1 day\n";
        if (c.made) {
            EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
            EXPECT_EQ(::access(old.c_str(), F_OK), -1);
            EXPECT_EQ(ReadAll(cam + "/notes.txt"), (std::vector<uint8_t>{'n'}));
        } else {
            EXPECT_EQ(run.out.find("deleted"), std::string::npos) << run.out;
        }
    }
}

} // namespace
