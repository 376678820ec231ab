// mp4play with a camera's folder, driven through --control as a script would: --at
// starts there, seek-time and the folder's keys (10 s, a minute, an hour) go by time,
// the state tells each cell's picture time, --sync keeps the folder cells of a wall at
// one time, and a folder without recordings is one line and exit code 1.
#include "PlayerTestSupport.h"
#include "tests/timeline/TimelineFixture.h"

#include <ctime>
#include <regex>

using namespace playertest;

namespace {

// The local wall clock of `seconds` since the epoch as mp4play writes it.
std::string Local(int64_t seconds, char between = ' ')
{
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm t{};
    localtime_r(&when, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  between, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// ms since the epoch of a state line's "time=YYYY-MM-DDTHH:MM:SS.mmm"; 0 without one.
int64_t TimeOf(const std::string& line)
{
    static const std::regex time(R"(time=(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3}))");
    std::smatch m;
    if (!std::regex_search(line, m, time))
        return 0;
    std::tm t{};
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t)) * 1000 + std::stoi(m[7]);
}

class Mp4PlayFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(first.Made() && second.Made());
        // Yesterday, to the second: an 8 s recording cut by rotation into three files.
        start = static_cast<int64_t>(std::time(nullptr)) - 86400;
        Write(first.Path(), 1);
        Write(second.Path(), 2);
    }
    void Write(const std::string& folder, uint32_t seed)
    {
        const std::vector<uint8_t> stream = timeline_test::MakeStream(8000, 25, seed);
        const double rate = static_cast<double>(stream.size()) / 8.0;
        const std::vector<std::string> paths = timeline_test::CutIntoFolder(folder, stream, {61, 150}, start, rate);
        for (size_t i = 0; i < paths.size(); ++i)
            timeline_test::SetModified(paths[i], (start + 3 * static_cast<int64_t>(i) + 3) * 1000);
    }
    bool Start(const std::vector<std::string>& arguments)
    {
        const char* bin = std::getenv("MP4_TEST_BIN");
        std::vector<std::string> argv = {std::string(bin ? bin : "build/bin") + "/mp4play"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return child.Start(argv, {"MP4_DISPLAY=headless", "MP4_SOUND=null"});
    }
    // The picture times of the cells in one "state" answer.
    std::vector<int64_t> Times()
    {
        std::vector<int64_t> times;
        if (!child.Send("state"))
            return times;
        std::string line;
        while (child.Read(&line, kPatienceMs) && line != "end")
            if (line.rfind("cell ", 0) == 0)
                times.push_back(TimeOf(line));
        return times;
    }
    // Asks for the state until every cell's time is within (wanted - 40, wanted].
    bool WaitForTimes(int64_t wanted, size_t cells)
    {
        return test_support::WaitFor(
            [&] {
                const std::vector<int64_t> times = Times();
                if (times.size() != cells)
                    return false;
                for (int64_t t : times)
                    if (t <= wanted - 40 || t > wanted)
                        return false;
                return true;
            },
            kPatienceMs);
    }

    test_support::ScratchFolder first{"mp4play-camera1-"}, second{"mp4play-camera2-"};
    test_support::ControlledChild child;
    int64_t start = 0;
};

TEST_F(Mp4PlayFolderTest, AtSeekTimeAndTheKeysGoByTimeAndTheStateTellsIt)
{
    ASSERT_TRUE(Start({first.Path(), "--headless", "--control", "--at", Local(start + 3)}));
    // From --at on: the first time shown is 3 s in (or a picture after it, playing).
    ASSERT_TRUE(test_support::WaitFor(
        [&] {
            const std::vector<int64_t> t = Times();
            return t.size() == 1 && t[0] > (start + 3) * 1000 - 40;
        },
        kPatienceMs));
    ASSERT_TRUE(child.Send("key space"));
    struct Step {
        const char* command;
        int64_t wanted; // ms after the start
    } steps[] = {
        {nullptr, 5000},       // seek-time 5 s in
        {"key Left", -5000},   // 10 s back: before the start, so the start
        {"key Right", 5000},   // 10 s on from the start
        {"key S-Right", 7960}, // a minute on: after the end, so the last picture
        {"key PageUp", 0},     // an hour back: the start
        {"key Home", 0},       //
    };
    for (const Step& s : steps) {
        const std::string command = s.command ? s.command : "seek-time " + Local(start + s.wanted / 1000);
        ASSERT_TRUE(child.Send(command));
        const int64_t wanted = start * 1000 + std::max<int64_t>(s.wanted, 0);
        EXPECT_TRUE(WaitForTimes(wanted, 1)) << command;
    }
    // The state's text gives the date and time of the picture, paused.
    ASSERT_TRUE(child.Send("state"));
    std::string line, cell;
    while (child.Read(&line, kPatienceMs) && line != "end")
        if (line.rfind("cell ", 0) == 0)
            cell = line;
    EXPECT_NE(cell.find(Local(start) + "  paused"), std::string::npos) << cell;
    ASSERT_TRUE(child.Send("key q"));
    EXPECT_EQ(child.End(), 0);
}

TEST_F(Mp4PlayFolderTest, SyncKeepsTheWallsFolderCellsAtOneTime)
{
    ASSERT_TRUE(Start({first.Path(), second.Path(), "--grid", "2x1", "--sync", "--headless", "--control"}));
    ASSERT_TRUE(test_support::WaitFor([&] { return Times().size() == 2 && Times()[1] != 0; }, kPatienceMs));
    ASSERT_TRUE(child.Send("key space")); // pauses both
    ASSERT_TRUE(child.Send("seek-time " + Local(start + 6)));
    EXPECT_TRUE(WaitForTimes(start * 1000 + 6000, 2));
    // A step in the selected cell steps the other too.
    ASSERT_TRUE(child.Send("key ."));
    EXPECT_TRUE(WaitForTimes(start * 1000 + 6040, 2));
    // The second cell selected, its seek moves the first.
    ASSERT_TRUE(child.Send("key Tab"));
    ASSERT_TRUE(child.Send("key Right"));
    EXPECT_TRUE(WaitForTimes(start * 1000 + 7960, 2));
    ASSERT_TRUE(child.Send("key q"));
    EXPECT_EQ(child.End(), 0);
}

TEST_F(Mp4PlayFolderTest, AFolderWithoutRecordingsIsOneLineAndExitCodeOne)
{
    test_support::ScratchFolder empty;
    std::ofstream(empty / "notes.txt") << "nothing recorded";
    const char* bin = std::getenv("MP4_TEST_BIN");
    const ShellRun run = RunShell("timeout -k 5 60 " + std::string(bin ? bin : "build/bin") + "/mp4play '" +
                                  empty.Path() + "' --headless 2>&1 >/dev/null");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "mp4play: " + empty.Path() + ": no recording in the folder\n");
}

} // namespace
