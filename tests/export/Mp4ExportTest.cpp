// mp4export as users run it: the clip and its sha256sum line (checked by sha256sum
// itself), one line and exit code 1 for each kind of bad input with nothing left
// behind, Ctrl-C in the middle leaving nothing, and the H.264 clip played by a real
// browser (headless Chromium's video element).
#include "tests/export/ClipProbe.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/Requirements.h"
#include "tests/support/WaitFor.h"
#include "tests/tools/OutputTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>

namespace exporttest {
namespace {

using streamtest::RunCommand;
using streamtest::ToolRun;

std::string Tool() { return streamtest::BinDir() + "/mp4export"; }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A recording named as a camera names it: begun 2027-01-03 10:00:00 local time.
constexpr const char* kRecordingName = "202701031000000_Z000000_1F.dat";

class Mp4ExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.Made());
        ::mkdir(out.c_str(), 0755);
        const auto stream = MakeStream(6);
        ASSERT_EQ(stream->result, streamgen::kWriterOk);
        ASSERT_TRUE(streamtest::WriteBytes(recording, stream->sink.bytes));
    }
    // The files in the output folder.
    std::vector<std::string> Left() const { return test_support::FolderNames(out); }

    test_support::ScratchFolder folder{"mp4export-tool-"};
    std::string recording = folder / kRecordingName;
    std::string out = folder / "out";
};

TEST_F(Mp4ExportTest, TheClipComesWithAChecksumThatSha256sumAccepts)
{
    if (!streamtest::HaveCommand("sha256sum"))
        MP4_SKIP_FOR_MISSING("sha256sum (coreutils)");
    const ToolRun run = RunCommand(Tool() + " " + Quoted(recording) + " --out " + Quoted(out + "/clip.mp4") +
                                   " --from '2027-01-03 10:00:00.980' --duration 3");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Left(), (std::vector<std::string>{"clip.mp4", "clip.mp4.sha256"}));
    // Pictures 25 to 99 by their PTS: 25.0004 a second, so picture 25 is at 0.999 s.
    EXPECT_NE(run.out.find("75 pictures, 3.000 s from 2027-01-03 10:00:00.999"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, ""); // no progress line on a pipe
    const ToolRun check = RunCommand("cd " + Quoted(out) + " && sha256sum -c clip.mp4.sha256");
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "clip.mp4: OK\n");
    // The line is about these bytes: one changed, the check fails.
    auto bytes = streamtest::ReadBytes(out + "/clip.mp4");
    ASSERT_GT(bytes.size(), 1000u);
    bytes[bytes.size() / 2] ^= 1;
    ASSERT_TRUE(streamtest::WriteBytes(out + "/clip.mp4", bytes));
    EXPECT_NE(RunCommand("cd " + Quoted(out) + " && sha256sum -c clip.mp4.sha256").exitCode, 0);
}

TEST_F(Mp4ExportTest, AProgressLineIsDrawnOnATerminalOnly)
{
    if (!streamtest::HaveCommand("script"))
        MP4_SKIP_FOR_MISSING("script (bsdutils), for a terminal");
    // On a terminal (script's pseudo-terminal): the share done, the rate and the time left.
    const ToolRun tty =
        RunCommand("script -qfec " + Quoted(Tool() + " " + recording + " --out " + out + "/tty.mp4") + " /dev/null");
    ASSERT_EQ(tty.exitCode, 0) << tty.out << tty.err;
    EXPECT_NE(tty.out.find("%"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("pictures/s"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("left"), std::string::npos) << tty.out;
    // --quiet: nothing at all, on a terminal too.
    const ToolRun quiet = RunCommand(
        "script -qfec " + Quoted(Tool() + " " + recording + " --out " + out + "/quiet.mp4 --quiet") + " /dev/null");
    ASSERT_EQ(quiet.exitCode, 0) << quiet.out << quiet.err;
    EXPECT_EQ(quiet.out, "");
}

TEST_F(Mp4ExportTest, BadInputGetsOneLineAndExitCodeOneAndLeavesNothing)
{
    ASSERT_TRUE(streamtest::WriteBytes(folder / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'}));
    ::mkdir((folder / "empty-camera").c_str(), 0755);
    struct Case {
        const char* name;
        std::string arguments;
        const char* words; // in the line
    };
    const std::string clipOut = " --out " + Quoted(out + "/clip.mp4");
    const Case cases[] = {
        {"a source that does not exist", Quoted(folder / "missing.dat") + clipOut, "cannot open"},
        {"a file that holds no recording", Quoted(folder / "notes.txt") + clipOut, "no program stream found"},
        {"a folder that holds no recording", Quoted(folder / "empty-camera") + clipOut, "no recording in the folder"},
        {"a time that cannot be read", Quoted(recording) + clipOut + " --from 'yesterday noon'",
         "cannot read the time"},
        {"a day that does not exist", Quoted(recording) + clipOut + " --to '2027-02-30 10:00:00'",
         "cannot read the time"},
        {"a duration that cannot be read", Quoted(recording) + clipOut + " --from '2027-01-03 10:00:00' --duration 1x",
         "cannot read the duration"},
        {"a range with no recording in it", Quoted(recording) + clipOut + " --from '2027-01-03 11:00:00'",
         "no recording from 2027-01-03 11:00:00"},
        {"a range that ends before it begins",
         Quoted(recording) + clipOut + " --from '2027-01-03 10:00:05' --to '2027-01-03 10:00:01'", "after --from"},
        {"an output that cannot be made", Quoted(recording) + " --out " + Quoted(folder / "no/such/clip.mp4"),
         "cannot create"},
        {"an output that is a folder", Quoted(recording) + " --out " + Quoted(out), "cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = RunCommand(Tool() + " " + c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("mp4export: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        EXPECT_EQ(Left(), std::vector<std::string>{});
    }
    // Written as it goes, the clip is Matroska: to standard output and to a device.
    const ToolRun piped = RunCommand(Tool() + " " + Quoted(recording) + " --out - --quiet");
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    ASSERT_TRUE(streamtest::WriteBytes(folder / "piped", std::vector<uint8_t>(piped.out.begin(), piped.out.end())));
    const ClipContents streamed = ProbeClip(folder / "piped");
    EXPECT_EQ(streamed.format, "matroska,webm");
    EXPECT_EQ(streamed.pictures.size(), 150u);
    EXPECT_EQ(RunCommand(Tool() + " " + Quoted(recording) + " --out /dev/null --quiet").exitCode, 0);
    // A command line that is wrong in itself is a usage error (exit code 2).
    for (const std::string& wrong : {Quoted(recording), Quoted(recording) + clipOut + " --copy --stamp",
                                     Quoted(recording) + clipOut + " --to '2027-01-03 10:00:05' --duration 3"}) {
        const ToolRun run = RunCommand(Tool() + " " + wrong);
        EXPECT_EQ(run.exitCode, 2) << wrong;
        EXPECT_NE(run.err.find("usage: mp4export"), std::string::npos);
    }
}

TEST_F(Mp4ExportTest, CtrlCInTheMiddleLeavesNothingBehind)
{
    // The export is held at its first progress line: its standard error is a FIFO whose
    // buffer this test has filled and never reads, so the tool is mid-way, with its
    // temporary outputs made, when the signal comes, and cannot finish before it.
    const std::string fifo = folder / "stderr.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(filler, 0);
    const std::string chunk(4096, 'x');
    while (::write(filler, chunk.data(), chunk.size()) > 0) {
    }
    while (::write(filler, chunk.data(), 1) > 0) {
    }
    ::close(filler);
    {
        outputtest::BackgroundTool tool({Tool(), recording, "--out", out + "/clip.mp4", "--progress"},
                                        folder / "stdout", fifo);
        ASSERT_TRUE(tool.Started());
        ASSERT_TRUE(test_support::WaitFor([&] {
            const auto names = Left();
            return std::count_if(names.begin(), names.end(),
                                 [](const std::string& n) { return n.find(".part") != std::string::npos; }) == 2;
        })) << "the temporary outputs never appeared";
        ASSERT_EQ(::kill(tool.Pid(), SIGINT), 0);
        const int status = tool.Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    }
    ::close(reader);
    EXPECT_EQ(Left(), std::vector<std::string>{});
}

TEST_F(Mp4ExportTest, PicturesKeepTheirRealSpacingWhenTheStreamStalled)
{
    // A second of the stream lost inside the file (the server stalled): the pictures
    // after it carry their PTS, so the clip pauses where the camera's stream paused.
    const auto stream = MakeStream(6);
    auto bytes = stream->sink.bytes;
    const size_t at = bytes.size() / 2 / 1024 * 1024, lost = bytes.size() / 6 / 1024 * 1024;
    bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at + lost));
    ASSERT_TRUE(streamtest::WriteBytes(recording, bytes));
    const ToolRun run =
        RunCommand(Tool() + " " + Quoted(recording) + " --out " + Quoted(out + "/clip.mp4") + " --quiet");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ClipContents clip = ProbeClip(out + "/clip.mp4");
    ASSERT_GT(clip.pictures.size(), 100u);
    int pauses = 0;
    for (size_t i = 1; i < clip.pictures.size(); ++i) {
        const int64_t step = clip.pictures[i].ms - clip.pictures[i - 1].ms;
        if (step > 500) {
            ++pauses;
            // The stamps say how many pictures the lost bytes held, 40 ms each (the
            // pictures just after the loss lack their references: the next I-VOP's).
            size_t j = i;
            while (j < clip.pictures.size() && clip.pictures[j].stamp < 0)
                ++j;
            ASSERT_LT(j, clip.pictures.size());
            ASSERT_GE(clip.pictures[i - 1].stamp, 0);
            const int64_t pictures = clip.pictures[j].stamp - clip.pictures[i - 1].stamp;
            EXPECT_NEAR(double(clip.pictures[j].ms - clip.pictures[i - 1].ms), double(pictures * 40), 2.0);
        } else {
            EXPECT_GE(step, 39);
            EXPECT_LE(step, 41);
        }
    }
    EXPECT_EQ(pauses, 1);
}

// Seconds since the epoch of 2027-01-03 at the given local time.
time_t LocalTime(int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = 2027 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 3;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

bool Touch(const std::string& path, time_t when)
{
    const timespec times[2] = {{when, 0}, {when, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

TEST_F(Mp4ExportTest, AFolderIsOneTimelineAcrossItsRotationJoinWithTheGapCutOut)
{
    // A camera's folder: a 20 s recording cut by rotation mid-picture into two files
    // (10:00:00 and 10:00:10), then a gap, then 4 s from 10:05:00; and a foreign file.
    const std::string camera = folder / "camera3";
    ASSERT_EQ(::mkdir(camera.c_str(), 0755), 0);
    const auto day = MakeStream(20), later = MakeStream(4, 25, 2);
    const auto& bytes = day->sink.bytes;
    const size_t cut = bytes.size() / 2 + 517;
    const std::string first = camera + "/202701031000000_Z000000_1F.dat",
                      second = camera + "/202701031000100_Z000000_1F.dat",
                      third = camera + "/202701031005000_Z000000_1F.dat";
    ASSERT_TRUE(streamtest::WriteBytes(first, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut))));
    ASSERT_TRUE(streamtest::WriteBytes(second, std::vector<uint8_t>(bytes.begin() + long(cut), bytes.end())));
    ASSERT_TRUE(streamtest::WriteBytes(third, later->sink.bytes));
    ASSERT_TRUE(streamtest::WriteBytes(camera + "/notes.txt", {'x'}));
    ASSERT_TRUE(Touch(first, LocalTime(10, 0, 10)));
    ASSERT_TRUE(Touch(second, LocalTime(10, 0, 20)));
    ASSERT_TRUE(Touch(third, LocalTime(10, 5, 4)));
    const ToolRun run = RunCommand(Tool() + " " + Quoted(camera) + " --out " + Quoted(out + "/clip.mkv") +
                                   " --from '2027-01-03 10:00:04.980' --to '2027-01-03T10:05:01.980'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("in 2 spans"), std::string::npos) << run.out;
    const ClipContents clip = ProbeClip(out + "/clip.mkv");
    std::vector<int64_t> expected;
    for (int64_t i = 125; i < 500; ++i)
        expected.push_back(i);
    for (int64_t i = 0; i < 50; ++i)
        expected.push_back(i);
    std::vector<int64_t> stamps;
    for (const auto& p : clip.pictures)
        stamps.push_back(p.stamp);
    EXPECT_EQ(stamps, expected);
    // Each picture's time from its PTS (25.0004 a second): picture 125 at 4.999 s.
    EXPECT_EQ(clip.chapters, (std::vector<std::string>{"2027-01-03 10:00:04.999", "2027-01-03 10:05:00.000"}));
    // The folder was only read.
    EXPECT_EQ(test_support::FolderNames(camera),
              (std::vector<std::string>{"202701031000000_Z000000_1F.dat", "202701031000100_Z000000_1F.dat",
                                        "202701031005000_Z000000_1F.dat", "notes.txt"}));
}

// The answer of browser_plays_clip.py: "key=value" lines.
std::map<std::string, std::string> Answer(const std::string& text)
{
    std::map<std::string, std::string> answer;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            answer[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return answer;
}

TEST_F(Mp4ExportTest, TheH264ClipPlaysInARealBrowser)
{
    if (!streamtest::HaveCommand("chromium") || !streamtest::HaveCommand("python3"))
        MP4_SKIP_FOR_MISSING("headless Chromium and python3 (scripts/setup installs them)");
    const std::string clip = out + "/clip.mp4";
    const ToolRun run = RunCommand(Tool() + " " + Quoted(recording) + " --out " + Quoted(clip) + " --stamp --quiet");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ToolRun browser =
        RunCommand("python3 " + Quoted(std::string(MP4_SOURCE_DIR) + "/tests/export/browser_plays_clip.py") +
                   " chromium " + Quoted(clip));
    ASSERT_EQ(browser.exitCode, 0) << browser.out << browser.err;
    auto answer = Answer(browser.out);
    // The element knows the clip's length and size, and decoded its pictures and speech.
    EXPECT_NEAR(std::stod(answer["duration"]), 6.0, 0.1) << browser.out;
    EXPECT_EQ(answer["width"], "352");
    EXPECT_EQ(answer["height"], "288");
    EXPECT_EQ(answer["frames"], "20");
    EXPECT_GT(std::stod(answer["mean"]), 20.0) << "the decoded picture is black";
    EXPECT_GT(std::stol(answer["audio_bytes"]), 0) << "no speech decoded";
}

} // namespace
} // namespace exporttest
