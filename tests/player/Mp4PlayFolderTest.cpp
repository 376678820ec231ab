// mp4play with a camera's folder, driven through --control as a script would: --at
// starts there, seek-time and the folder's keys (10 s, a minute, an hour) go by time,
// the state tells each cell's picture time, --sync keeps the folder cells of a wall at
// one time, [ ] and x export the marked span of a folder cell to a clip, and a folder
// without recordings is one line and exit code 1.
#include "PlayerTestSupport.h"
#include "tests/support/Requirements.h"
#include "tests/timeline/TimelineFixture.h"
#include "tools/mp4play/TimelineBar.h"

#include <ctime>
#include <fstream>
#include <regex>
#include <utility>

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
    bool Start(const std::vector<std::string>& arguments, const std::string& errors = "")
    {
        const char* bin = std::getenv("MP4_TEST_BIN");
        std::vector<std::string> argv = {std::string(bin ? bin : "build/bin") + "/mp4play"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return child.Start(argv, {"MP4_DISPLAY=headless", "MP4_SOUND=null"}, errors);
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
    // The first cell's picture time and its count of pictures shown, from one "state".
    std::pair<int64_t, unsigned long long> FirstCell()
    {
        static const std::regex pictures(R"( pictures (\d+) )");
        std::pair<int64_t, unsigned long long> cell{0, 0};
        if (!child.Send("state"))
            return cell;
        std::string line;
        bool firstCell = true;
        std::smatch m;
        while (child.Read(&line, kPatienceMs) && line != "end")
            if (line.rfind("cell ", 0) == 0 && firstCell) {
                firstCell = false;
                cell.first = TimeOf(line);
                if (std::regex_search(line, m, pictures))
                    cell.second = std::stoull(m[1]);
            }
        return cell;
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

// The bar's place in the cell from a state line's "bar=L,T,W,H"; false without one.
bool BarOf(const std::string& line, int* left, int* top, int* width, int* height, int64_t* widthMs)
{
    static const std::regex bar(R"(bar=(\d+),(\d+),(\d+),(\d+) bar-width=(\d+) bar-pieces=(\d+))");
    std::smatch m;
    if (!std::regex_search(line, m, bar))
        return false;
    *left = std::stoi(m[1]), *top = std::stoi(m[2]), *width = std::stoi(m[3]), *height = std::stoi(m[4]);
    *widthMs = std::stoll(m[5]);
    return std::stoi(m[6]) >= 3; // the gaps, a recorded span and the playhead
}

TEST_F(Mp4PlayFolderTest, TheBarZoomsFrom24HoursTo2MinutesAndAClickSeeksThere)
{
    ASSERT_TRUE(Start({first.Path(), "--headless", "--control", "--at", Local(start + 4)}));
    ASSERT_TRUE(child.Send("key space"));
    ASSERT_TRUE(child.Send("seek-time " + Local(start + 4)));
    ASSERT_TRUE(WaitForTimes(start * 1000 + 4000, 1));
    auto bar = [&](int* left, int* top, int* width, int* height, int64_t* widthMs) {
        if (!child.Send("state"))
            return false;
        std::string line;
        bool found = false;
        while (child.Read(&line, kPatienceMs) && line != "end")
            if (line.rfind("cell ", 0) == 0)
                found = BarOf(line, left, top, width, height, widthMs);
        return found;
    };
    int left = 0, top = 0, width = 0, height = 0;
    int64_t widthMs = 0;
    ASSERT_TRUE(test_support::WaitFor([&] { return bar(&left, &top, &width, &height, &widthMs); }, kPatienceMs));
    EXPECT_EQ(widthMs, 24 * 3600 * 1000LL);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top + height, 288) << "along the cell's bottom";
    EXPECT_EQ(width, 352);
    for (const int64_t wanted :
         {6 * 3600 * 1000LL, 3600 * 1000LL, 15 * 60 * 1000LL, 2 * 60 * 1000LL, 2 * 60 * 1000LL}) {
        ASSERT_TRUE(child.Send("key z"));
        ASSERT_TRUE(bar(&left, &top, &width, &height, &widthMs));
        EXPECT_EQ(widthMs, wanted);
    }
    // About 2 s before the playhead: the time of that column's middle (a column is 341
    // ms), shown to within a picture.
    const int x = left + width / 2 - static_cast<int>(2000 * width / widthMs);
    const int64_t wanted = start * 1000 + 4000 - widthMs / 2 + ((x - left) * widthMs + widthMs / 2) / width;
    ASSERT_TRUE(child.Send("click " + std::to_string(x) + " " + std::to_string(top + height / 2)));
    EXPECT_TRUE(WaitForTimes(wanted, 1)) << wanted - start * 1000;
    // Zoomed out all the way, and the bar hidden and shown again.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(child.Send("key Z"));
    ASSERT_TRUE(bar(&left, &top, &width, &height, &widthMs));
    EXPECT_EQ(widthMs, 24 * 3600 * 1000LL);
    ASSERT_TRUE(child.Send("key t"));
    EXPECT_FALSE(bar(&left, &top, &width, &height, &widthMs));
    ASSERT_TRUE(child.Send("key t"));
    EXPECT_TRUE(bar(&left, &top, &width, &height, &widthMs));
    ASSERT_TRUE(child.Send("key q"));
    EXPECT_EQ(child.End(), 0);
}

// The bar's geometry: 100 columns over 100 s centred on t = 1000 s, so a column is a
// second: each span where its times fall, cut at the edges, a short one a column wide,
// one outside left out; the playhead in the middle; a column's time its middle's.
TEST(TimelineBar, SpansFallOnTheirColumnsAndAColumnNamesItsTime)
{
    using mp4play::TimelineBar;
    const platform::Rect area{10, 200, 110, 212};
    const int64_t center = 1000 * 1000, width = 100 * 1000;
    struct Case {
        int64_t startS, endS;
        int left, right; // the columns expected, -1: none
    } cases[] = {
        {960, 970, 10, 20}, {900, 955, 0, 5}, {1040, 1100, 90, 100}, {1000, 1000, 50, 51}, {800, 900, -1, -1},
    };
    for (const Case& c : cases) {
        const std::vector<mp4play::BarPiece> pieces =
            TimelineBar::Pieces(area, {{c.startS * 1000, c.endS * 1000}}, center, width);
        ASSERT_GE(pieces.size(), 2u);
        EXPECT_EQ(pieces.front().rect, area) << "the gaps under everything";
        EXPECT_EQ(pieces.front().color, TimelineBar::kGapColor);
        EXPECT_EQ(pieces.back().color, TimelineBar::kPlayheadColor);
        EXPECT_EQ(pieces.back().rect, (platform::Rect{59, 200, 61, 212}));
        if (c.left < 0) {
            EXPECT_EQ(pieces.size(), 2u) << c.startS;
            continue;
        }
        ASSERT_EQ(pieces.size(), 3u) << c.startS;
        EXPECT_EQ(pieces[1].color, TimelineBar::kRecordedColor);
        EXPECT_EQ(pieces[1].rect, (platform::Rect{10 + c.left, 200, 10 + c.right, 212})) << c.startS;
    }
    EXPECT_EQ(TimelineBar::TimeAt(area, center, width, 10), center - 49500);
    EXPECT_EQ(TimelineBar::TimeAt(area, center, width, 60), center + 500);
    EXPECT_EQ(TimelineBar::Area(platform::Rect{0, 0, 352, 288}), (platform::Rect{0, 276, 352, 288}));
}

// A file passed over between two runs is one line on standard error, once, with its
// name and why; the run after it plays.
TEST_F(Mp4PlayFolderTest, AFilePassedOverIsOneLineWithItsNameAndWhy)
{
    const std::string broken = recordings::RecordFileName(first.Path(), start + 30);
    std::ofstream(broken) << std::string(30000, 'x');
    timeline_test::SetModified(broken, (start + 31) * 1000);
    const std::vector<uint8_t> stream = timeline_test::MakeStream(2000, 25, 3);
    const std::vector<std::string> later =
        timeline_test::CutIntoFolder(first.Path(), stream, {}, start + 60, static_cast<double>(stream.size()) / 2.0);
    ASSERT_EQ(later.size(), 1u);
    timeline_test::SetModified(later[0], (start + 62) * 1000);
    test_support::ScratchFolder logs;
    const std::string errors = logs / "stderr";
    ASSERT_TRUE(Start({first.Path(), "--headless", "--control", "--at", Local(start + 7)}, errors));
    EXPECT_TRUE(test_support::WaitFor(
        [&] {
            const std::vector<int64_t> t = Times();
            return t.size() == 1 && t[0] >= (start + 60) * 1000;
        },
        kPatienceMs));
    ASSERT_TRUE(child.Send("key q"));
    EXPECT_EQ(child.End(), 0);
    std::ifstream in(errors);
    std::string text, line;
    while (std::getline(in, line))
        text += line + "\n";
    EXPECT_EQ(text, "mp4play: " + first.Path() + "/" + broken.substr(broken.rfind('/') + 1) +
                        ": skipped: no program stream found\n");
}

// A state line's "NAME=NUMBER"; -1 without one.
int64_t FieldOf(const std::string& line, const std::string& name)
{
    const size_t at = line.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + name.size() + 2));
}

TEST_F(Mp4PlayFolderTest, TheMarkedSpanIsExportedInTheBackgroundToAFreshName)
{
    if (RunShell("command -v ffprobe").exitCode != 0)
        MP4_SKIP_FOR_MISSING("FFmpeg's ffprobe (package ffmpeg)");
    test_support::ScratchFolder clips{"mp4play-clips-"};
    ASSERT_TRUE(Start({first.Path(), "--headless", "--control", "--export-dir", clips.Path()}));
    ASSERT_TRUE(child.Send("key space"));
    // The marks span the first file's rotation into the second (a cut inside the clip).
    ASSERT_TRUE(child.Send("seek-time " + Local(start + 1)));
    ASSERT_TRUE(WaitForTimes(start * 1000 + 1000, 1));
    ASSERT_TRUE(child.Send("key ["));
    ASSERT_TRUE(child.Send("seek-time " + Local(start + 5)));
    ASSERT_TRUE(WaitForTimes(start * 1000 + 5000, 1));
    ASSERT_TRUE(child.Send("key ]"));
    auto cellLine = [&] {
        std::string line, cell;
        if (!child.Send("state"))
            return cell;
        while (child.Read(&line, kPatienceMs) && line != "end")
            if (line.rfind("cell ", 0) == 0)
                cell = line;
        return cell;
    };
    std::string cell = cellLine();
    const int64_t in = FieldOf(cell, "mark-in"), out = FieldOf(cell, "mark-out");
    ASSERT_GT(in, 0) << cell;
    ASSERT_GT(out, in) << cell;
    EXPECT_LE(out - in, 4000);
    EXPECT_GT(out - in, 4000 - 80);
    // Twice: the second clip of the same span takes the next free name.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(child.Send("key x"));
        ASSERT_TRUE(test_support::WaitFor(
            [&] {
                cell = cellLine();
                return cell.find("export-done=") != std::string::npos && FieldOf(cell, "export") < 0 &&
                       FilesIn(clips.Path()).size() == static_cast<size_t>(round + 1);
            },
            kPatienceMs))
            << cell;
        EXPECT_NE(cell.find("export-done=\"exported " + clips.Path()), std::string::npos) << cell;
    }
    const std::vector<std::string> names = FilesIn(clips.Path());
    ASSERT_EQ(names.size(), 2u);
    const std::regex named(R"(mp4play-camera1-\w+-\d{8}-\d{6}-\d{6}(-2)?\.mp4)");
    for (const std::string& name : names)
        EXPECT_TRUE(std::regex_match(name, named)) << name;
    // Sorted, "NAME-2.mp4" comes before "NAME.mp4".
    EXPECT_EQ(names[1].substr(0, names[1].size() - 4) + "-2.mp4", names[0]);
    for (const std::string& name : names) {
        const ShellRun probe =
            RunShell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + clips.Path() + "/" + name + "'");
        ASSERT_EQ(probe.exitCode, 0) << probe.out;
        const double seconds = std::stod(probe.out);
        EXPECT_NEAR(seconds * 1000, static_cast<double>(out - in), 40.0) << name;
    }
    ASSERT_TRUE(child.Send("key q"));
    EXPECT_EQ(child.End(), 0);
    // Nothing else in the folder: no temporary file left behind.
    EXPECT_EQ(FilesIn(clips.Path()).size(), 2u);
}

// A single recording's pictures have the name's time and then 40 ms a picture (its
// PTS), a step included, and after a seek (10 units on, while paused) the picture there
// has its own time, the step after it the next; Home shows the first picture at the
// name's time. A file named otherwise has none.
TEST_F(Mp4PlayFolderTest, ASingleRecordingsPicturesHaveTheTimeOfItsNameAlsoAfterASeek)
{
    test_support::ScratchFolder single{"mp4play-single-"};
    const std::vector<uint8_t> stream = timeline_test::MakeStream(20000, 25, 4);
    const double bytesPerSecond = static_cast<double>(stream.size()) / 20.0;
    const std::vector<std::string> file =
        timeline_test::CutIntoFolder(single.Path(), stream, {}, start, bytesPerSecond);
    ASSERT_EQ(file.size(), 1u);
    ASSERT_GT(stream.size(), 30u * 10 * 1024) << "room for a seek of 10 units";
    const std::string other = single / "camera.dat";
    timeline_test::WriteBytes(other, stream.data(), stream.size());
    ASSERT_TRUE(Start({file[0], other, "--grid", "2x1", "--headless", "--control"}));
    // On the 40 ms grid from the name's time, within the PTS's rounding.
    auto onTheGrid = [&](int64_t t) { return t >= start * 1000 && (t - start * 1000 + 5) % 40 <= 10; };
    // The pause comes once a picture is shown: a file paused before its first picture
    // shows none (a slow start on a busy machine would leave nothing to read).
    std::vector<int64_t> t;
    ASSERT_TRUE(test_support::WaitFor(
        [&] {
            t = Times();
            return t.size() == 2 && t[0] != 0;
        },
        kPatienceMs));
    ASSERT_TRUE(child.Send("key space"));
    EXPECT_EQ(t[1], 0);
    EXPECT_LT(t[0] - start * 1000, 8000);
    EXPECT_TRUE(onTheGrid(t[0])) << t[0] - start * 1000;
    // The pause lands within a picture or two; a step then shows the next one. A picture
    // already on its way when the pause came may still land after the readings agree, so
    // the step is checked by the pictures counted: 40 ms a picture shown since.
    std::pair<int64_t, unsigned long long> paused;
    ASSERT_TRUE(test_support::WaitFor(
        [&] {
            const auto before = FirstCell();
            paused = FirstCell();
            return paused == before && paused.first != 0;
        },
        kPatienceMs));
    ASSERT_TRUE(child.Send("key ."));
    std::pair<int64_t, unsigned long long> stepped;
    EXPECT_TRUE(test_support::WaitFor(
        [&] {
            stepped = FirstCell();
            return stepped.first != paused.first && stepped.second > paused.second;
        },
        kPatienceMs));
    const auto shownSince = static_cast<double>(stepped.second - paused.second);
    EXPECT_LE(shownSince, 2.0);
    EXPECT_NEAR(static_cast<double>(stepped.first - paused.first), 40.0 * shownSince, 2.0);
    int64_t now = stepped.first;

    // 10 units on: about the seconds that 100 KB of the stream take, and stepped on.
    ASSERT_TRUE(child.Send("key Right"));
    int64_t sought = 0;
    EXPECT_TRUE(test_support::WaitFor([&] { return (sought = Times().at(0)) > now + 40; }, kPatienceMs));
    EXPECT_TRUE(onTheGrid(sought)) << sought - start * 1000;
    const double jumpMs = 10.0 * 10 * 1024 / bytesPerSecond * 1000.0;
    EXPECT_NEAR(static_cast<double>(sought - now), jumpMs, 1500.0);
    ASSERT_TRUE(child.Send("key ."));
    EXPECT_TRUE(test_support::WaitFor([&] { return (now = Times().at(0)) != sought; }, kPatienceMs));
    EXPECT_NEAR(static_cast<double>(now - sought), 40.0, 2.0);

    ASSERT_TRUE(child.Send("key Home"));
    EXPECT_TRUE(test_support::WaitFor([&] { return Times().at(0) == start * 1000; }, kPatienceMs));
    EXPECT_EQ(Times().at(1), 0);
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
