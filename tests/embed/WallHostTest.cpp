// The example wall hosts (examples/tk_wall.py, examples/qt-wall) under a private Xvfb,
// playing the sample recording in their four widgets: screenshots of the host's
// window show a moving picture inside each widget at its place, the host's buttons
// intact, the players' position events reaching the host, snapshots written from the
// button, and a widget's resize followed; and --frames ending with status 1 when a
// source fails once the wall runs. Their messages: --help on standard output with
// status 0, with or without a display; without one a single line; a snapshot folder
// that does not exist named.
#include "tests/support/Loopback.h"
#include "tests/support/Requirements.h"
#include "tools/streamgen/FrameStamp.h"

#include <gtest/gtest.h>

#include "tests/embed/XTestSupport.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using platform::MakeRect;
using platform::Rect;

namespace {

using embedtest::kPatienceMs;
using embedtest::Shot;

constexpr int32_t kW = 352;
constexpr int32_t kH = 288;

struct HostKind {
    const char* name;
    std::vector<std::string> command; // the program and its first arguments
    bool resizes;                     // takes "resize W H" (the widgets follow the window)
};

void PrintTo(const HostKind& kind, std::ostream* out) { *out << kind.name; }

std::vector<HostKind> Hosts()
{
    std::vector<HostKind> hosts;
#ifdef MP4_TK_WALL_SCRIPT
    hosts.push_back({"tk", {MP4_PYTHON, MP4_TK_WALL_SCRIPT}, false});
#endif
#ifdef MP4_QT_WALL_PROGRAM
    hosts.push_back({"qt", {MP4_QT_WALL_PROGRAM}, true});
#endif
    return hosts;
}

// What a wall host runs with: the private X server, the build tree's library and
// Python package, and a sanitized library's run time.
std::vector<std::string> WallEnvironment(const std::string& display)
{
    std::vector<std::string> environment = {"DISPLAY=" + display, "MP4PLAYER_LIBRARY=" MP4_LIBRARY_FILE,
                                            "PYTHONPATH=" MP4_PYTHON_PATH, "QT_QPA_PLATFORM=xcb",
                                            "TSAN_OPTIONS=suppressions=" MP4_TSAN_SUPPRESSIONS};
    if (std::string(MP4_PRELOAD).size()) {
        environment.push_back("LD_PRELOAD=" MP4_PRELOAD);
        environment.push_back("ASAN_OPTIONS=detect_leaks=0"); // the interpreter's and toolkit's own
    }
    return environment;
}

// A wall host, its pipes, and what it said of its window.
class WallProcess {
public:
    bool Start(const HostKind& kind, const std::string& display, const std::string& snapshots)
    {
        std::vector<std::string> args = kind.command;
        for (const char* a : {"--control", "--sound", "null", "--snapshot-dir"})
            args.emplace_back(a);
        args.push_back(snapshots);
        args.emplace_back(MP4_SAMPLE_RECORDING);
        std::string line;
        if (!m_child.Start(args, WallEnvironment(display)) || !m_child.Read(&line, kPatienceMs) ||
            line.rfind("ready ", 0) != 0)
            return false;
        return ReadGeometry();
    }

    // Sends one command; its first answer line, or "" when none came.
    std::string Ask(const std::string& command) { return m_child.Ask(command, kPatienceMs); }

    // Asks for the window and its widgets' places again.
    bool ReadGeometry()
    {
        std::string line = Ask("geometry");
        if (line.rfind("window ", 0) != 0)
            return false;
        m_window = static_cast<::Window>(std::strtoul(line.c_str() + 7, nullptr, 10));
        frames.clear();
        for (int i = 0; i < 5; ++i) {
            if (!m_child.Read(&line, kPatienceMs))
                return false;
            std::istringstream in(line);
            std::string word;
            int index = 0, x = 0, y = 0, w = 0, h = 0;
            in >> word;
            if (word == "frame")
                in >> index;
            if (!(in >> x >> y >> w >> h))
                return false;
            (word == "frame" ? frames.emplace_back() : buttons) = MakeRect(x, y, w, h);
        }
        return m_window != 0 && frames.size() == 4;
    }

    int Quit()
    {
        m_child.Send("quit"); // a host already gone says how through its status
        return m_child.End(kPatienceMs);
    }

    ::Window Window() const { return m_window; }
    std::vector<Rect> frames;
    Rect buttons;

private:
    test_support::ControlledChild m_child;
    ::Window m_window = 0;
};

int64_t StampAt(const Shot& shot, int32_t left, int32_t top)
{
    if (left < 0 || top < 0 || left + kW > shot.width || top + kH > shot.height)
        return -1;
    streamgen::FrameStamp stamp;
    if (!streamgen::ReadFrameStamp(shot.BytesAt(left, top), static_cast<size_t>(shot.width) * 4, stamp))
        return -1;
    return stamp.frameNumber;
}

int Changed(const Shot& a, const Shot& b, const Rect& r)
{
    int changed = 0;
    for (int32_t py = r.top; py < r.bottom; ++py)
        for (int32_t px = r.left; px < r.right; ++px)
            changed += a.At(px, py) != b.At(px, py);
    return changed;
}

// How many different colours `r` shows: a button bar with its labels has several.
size_t Colours(const Shot& shot, const Rect& r)
{
    std::vector<uint32_t> seen;
    for (int32_t py = r.top; py < r.bottom; ++py)
        for (int32_t px = r.left; px < r.right; ++px) {
            const uint32_t c = shot.At(px, py);
            bool known = false;
            for (uint32_t s : seen)
                known = known || s == c;
            if (!known && seen.size() < 64)
                seen.push_back(c);
        }
    return seen.size();
}

size_t BmpFiles(const std::string& dir)
{
    size_t count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            count += name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
        }
        closedir(d);
    }
    return count;
}

class WallHostTest : public ::testing::TestWithParam<HostKind> {
protected:
    void SetUp() override
    {
        if (!m_server.Start())
            MP4_SKIP_FOR_MISSING("an Xvfb that starts (package xvfb)");
        x = XOpenDisplay(m_server.Display().c_str());
        ASSERT_NE(x, nullptr);
        char dir[] = "/tmp/wall-snapshots.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        snapshots = dir;
        ASSERT_TRUE(host.Start(GetParam(), m_server.Display(), snapshots)) << GetParam().name << " host did not start";
    }

    void TearDown() override
    {
        // Before the X server goes: a toolkit that loses its display ends the process
        // from under the players' threads.
        host.Quit();
        if (x)
            XCloseDisplay(x);
        m_server.Stop();
        if (!snapshots.empty()) {
            if (DIR* d = opendir(snapshots.c_str())) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.')
                        unlink((snapshots + "/" + e->d_name).c_str());
                closedir(d);
            }
            rmdir(snapshots.c_str());
        }
    }

    // A photograph of the host's window once every player has shown `pictures` more.
    Shot After(int pictures)
    {
        EXPECT_EQ(host.Ask("frames " + std::to_string(pictures)), "ok");
        return embedtest::TakeShot(x, host.Window());
    }

    // Each widget shows a moving picture 1:1 at its top-left; the buttons stay as drawn.
    void ExpectPicturesInTheWidgets(const char* when)
    {
        SCOPED_TRACE(when);
        const Shot a = After(3);
        const Shot b = After(3);
        ASSERT_GT(a.width, 0);
        for (size_t i = 0; i < host.frames.size(); ++i) {
            const Rect& f = host.frames[i];
            if (f.Width() != kW || f.Height() != kH) {
                // Stretched to the widget: no stamp to read, but the widget's pixels move.
                EXPECT_GT(Changed(a, b, f), f.Width() * f.Height() / 2) << "widget " << i << " moving";
                continue;
            }
            const int64_t first = StampAt(a, f.left, f.top), second = StampAt(b, f.left, f.top);
            EXPECT_GE(first, 0) << "widget " << i << " at " << f.left << "," << f.top;
            EXPECT_GE(second, 0) << "widget " << i;
            EXPECT_NE(first, second) << "widget " << i << " moving";
        }
        EXPECT_FALSE(host.buttons.IsEmpty());
        EXPECT_EQ(Changed(a, b, host.buttons), 0) << "the buttons are the host's, not a picture";
        EXPECT_GE(Colours(b, host.buttons), 3u) << "the buttons and their labels drawn";
        EXPECT_EQ(StampAt(b, host.buttons.left, host.buttons.top), -1);
    }

    embedtest::XTestServer m_server;
    ::Display* x = nullptr;
    std::string snapshots;
    WallProcess host;
};

TEST_P(WallHostTest, PicturesMoveInsideTheFourWidgetsAndTheButtonsWork)
{
    // The recording starts with an I-VOP: its first picture is whole.
    ASSERT_EQ(host.Ask("frames 2"), "ok");
    ExpectPicturesInTheWidgets("started");

    // The players' parent messages reach the host's event callback: a file playback
    // reports its position after every tenth read.
    const std::string positions = host.Ask("positions");
    ASSERT_EQ(positions.rfind("positions ", 0), 0u) << positions;
    EXPECT_GT(std::atoi(positions.c_str() + 10), 0) << "position events";

    ASSERT_EQ(host.Ask("press snapshot"), "ok");
    EXPECT_EQ(BmpFiles(snapshots), 4u) << "one snapshot a player";
    ASSERT_EQ(host.Ask("press pause"), "ok");
    ASSERT_EQ(host.Ask("press pause"), "ok"); // and on again
    ExpectPicturesInTheWidgets("paused and played again");

    if (GetParam().resizes) {
        // A larger window: the widgets grow and move, and each player follows its widget.
        ASSERT_EQ(host.Ask("resize 1000 800"), "ok");
        ASSERT_TRUE(host.ReadGeometry());
        ASSERT_GT(host.frames[3].left, kW + 20) << "the widgets were laid out again";
        ASSERT_EQ(host.Ask("frames 2"), "ok");
        ExpectPicturesInTheWidgets("resized");
    }
    const int status = host.Quit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// --frames N with a source that fails once the wall runs (a live server that refuses the
// connection, a regular file that holds no picture): the host ends by itself with status
// 1, after its count of each player, instead of waiting for ever.
TEST_P(WallHostTest, FramesEndsWithStatusOneWhenASourceFailsLater)
{
    host.Quit(); // the wall of the other tests is not needed here
    const std::string notes = snapshots + "/notes.txt";
    FILE* f = std::fopen(notes.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("Camera 3: nothing recorded.\n", f);
    std::fclose(f);
    const std::string refused = "127.0.0.1:" + std::to_string(test_support::UnusedLoopbackPort());
    for (const std::string& failing : {refused, notes}) {
        SCOPED_TRACE(failing);
        std::vector<std::string> args = GetParam().command;
        for (const std::string a : {"--sound", "null", "--frames", "10", "--snapshot-dir", snapshots.c_str()})
            args.push_back(a);
        args.push_back(MP4_SAMPLE_RECORDING);
        args.push_back(failing);
        test_support::ControlledChild wall;
        ASSERT_TRUE(wall.Start(args, WallEnvironment(m_server.Display())));
        std::vector<std::string> counts;
        std::string line;
        while (counts.size() < 4 && wall.Read(&line, kPatienceMs))
            if (line.rfind("player ", 0) == 0)
                counts.push_back(line);
        ASSERT_EQ(counts.size(), 4u) << "the wall ended by itself";
        EXPECT_EQ(counts[1], "player 2: 0 pictures");
        EXPECT_EQ(counts[3], "player 4: 0 pictures");
        const int status = wall.End(kPatienceMs);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(BmpFiles(snapshots), 0u) << "no snapshots of a wall that failed";
    }
}

// ---------------------------------------------------------------- the hosts' messages

struct HostRun {
    int exitCode = -1;
    std::string out, err;
};

std::string ReadText(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.append(chunk, got);
        std::fclose(f);
    }
    return text;
}

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// Runs a host to its end with `args`, on `display` ("" for none at all), with its
// output caught in `dir`.
HostRun RunHost(const HostKind& kind, const std::vector<std::string>& args, const std::string& display,
                const std::string& dir)
{
    std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY";
    for (const std::string& setting : WallEnvironment(display))
        if (!display.empty() || setting.rfind("DISPLAY=", 0) != 0)
            line += " " + Quoted(setting);
    line += " timeout -k 5 60";
    for (const std::string& word : kind.command)
        line += " " + Quoted(word);
    for (const std::string& word : args)
        line += " " + Quoted(word);
    line += " >" + Quoted(dir + "/out") + " 2>" + Quoted(dir + "/err") + " </dev/null";
    const int status = std::system(line.c_str());
    HostRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(dir + "/out");
    run.err = ReadText(dir + "/err");
    return run;
}

size_t Lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

class WallHostMessagesTest : public ::testing::TestWithParam<HostKind> {
protected:
    void SetUp() override
    {
        if (!m_server.Start())
            MP4_SKIP_FOR_MISSING("an Xvfb that starts (package xvfb)");
        char dir[] = "/tmp/wall-messages.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        scratch = dir;
    }
    void TearDown() override
    {
        m_server.Stop();
        for (const char* name : {"/out", "/err"})
            unlink((scratch + name).c_str());
        if (!scratch.empty())
            rmdir(scratch.c_str());
    }
    embedtest::XTestServer m_server;
    std::string scratch;
};

TEST_P(WallHostMessagesTest, SayWhatIsWrongInOneLineAndTheUsageOnStandardOutput)
{
    const std::string missing = scratch + "/no such folder";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool display;
        int exitCode;
        const char* says; // on standard error, in one line; nullptr: the usage on standard output
    };
    const Case cases[] = {
        {"--help with a display", {"--help"}, true, 0, nullptr},
        {"--help without a display", {"--help"}, false, 0, nullptr},
        {"no display", {"--sound", "null", MP4_SAMPLE_RECORDING}, false, 1, "no display"},
        {"a snapshot folder that does not exist",
         {"--sound", "null", "--snapshot-dir", missing, MP4_SAMPLE_RECORDING},
         true,
         2,
         "no such folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(GetParam().name) + ": " + c.name);
        const HostRun run = RunHost(GetParam(), c.args, c.display ? m_server.Display() : "", scratch);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (!c.says) {
            EXPECT_EQ(run.out.rfind("usage: ", 0), 0u) << run.out;
            EXPECT_GT(Lines(run.out), 3u) << "the options listed";
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        if (c.args.size() > 3) {
            EXPECT_NE(run.err.find(missing), std::string::npos) << "the folder named: " << run.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, WallHostMessagesTest, ::testing::ValuesIn(Hosts()),
                         [](const ::testing::TestParamInfo<HostKind>& param) { return std::string(param.param.name); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WallHostMessagesTest);

INSTANTIATE_TEST_SUITE_P(Hosts, WallHostTest, ::testing::ValuesIn(Hosts()),
                         [](const ::testing::TestParamInfo<HostKind>& param) { return std::string(param.param.name); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WallHostTest);

} // namespace
