// mkstream as users run it: exit codes, the summary line, no half file, FFmpeg reading
// what it writes, and wrapping streams made by other encoders.
#include "ToolRun.h"
#include "ToolsTestSupport.h"
#include "tests/support/Requirements.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

namespace {

using streamtest::ReadBytes;
using streamtest::RunCommand;
using streamtest::ScratchDir;

std::string Mkstream() { return streamtest::BinDir() + "/mkstream"; }

// True for anything stat can reach, folders included. Any failure counts as absent, such as a
// missing parent folder or a link that leads nowhere.
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Names come in the order readdir gives them, which is not sorted, so comparing more than one name
// needs a sort first. A folder that cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(Mkstream, BadArgumentsGiveUsageAndExitCodeTwo)
{
    const std::string out = ScratchDir() + "/usage.dat";
    // Missing options or values come first, then values out of range or not numbers (0 and 32 lie
    // just outside the quantiser's 1 to 31), an unknown option, and pairs that contradict each
    // other. A quantiser, for instance, has no use when the video is already encoded.
    const std::vector<std::string> lines = {
        "",
        "--seconds 2",
        "--out",
        "--out " + out + " --quant 0",
        "--out " + out + " --quant 32",
        "--out " + out + " --quant 4 --kbps 300",
        "--out " + out + " --seconds -1",
        "--out " + out + " --seconds abc",
        "--out " + out + " --gop 0",
        "--out " + out + " --seed -5",
        "--out " + out + " --frobnicate",
        "--out " + out + " --no-audio --audio-g723 x.bin",
        "--out " + out + " --video-es x.m4v --quant 3",
    };
    for (const auto& line : lines) {
        const auto run = RunCommand(Mkstream() + " " + line);
        EXPECT_EQ(run.exitCode, 2) << line;
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << line;
        // The arguments must be refused before an output appears, even where --out itself was
        // valid.
        EXPECT_FALSE(Exists(out)) << line;
    }
    // Help that was asked for is a success and goes to standard output, while the usage text after
    // a mistake goes to standard error.
    const auto help = RunCommand(Mkstream() + " --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--out FILE"), std::string::npos);
}

// Exit code 1 stands for a run that failed although its arguments were well formed; 2 is kept for
// bad arguments.
TEST(Mkstream, AnOutputThatCannotBeWrittenGivesExitCodeOneAndNoFile)
{
    // A directory that does not exist, and a name taken by a directory.
    const std::string parent = ScratchDir() + "/unwritable";
    const std::string dir = parent + "/taken";
    mkdir(parent.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    const std::string missing = ScratchDir() + "/no/such/dir/x.dat";
    auto run = RunCommand(Mkstream() + " --out " + missing + " --seconds 1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(missing));

    run = RunCommand(Mkstream() + " --out " + dir + " --seconds 1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(dir), std::string::npos) << run.err;
    // Lists the parent, because a temporary file for "taken" would lie beside it and not inside.
    // With a single name expected, the order does not matter.
    EXPECT_EQ(Entries(parent), std::vector<std::string>{"taken"}) << "the temporary file is removed";

    // An input that cannot be read is an error too, and leaves nothing behind.
    const std::string out = ScratchDir() + "/noinput.dat";
    run = RunCommand(Mkstream() + " --out " + out + " --video-es " + ScratchDir() + "/absent.m4v");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("absent.m4v"), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(out));
}

TEST(Mkstream, SummaryLineTellsWhatWasWritten)
{
    // `header` tells the parser whether the recording has block headers; it has to agree with
    // --no-header in the options.
    struct Case {
        std::string options;
        int frames, speech;
        bool header;
    };
    // Video has 25 frames a second and a speech frame lasts 30 ms, both rounded to the nearest
    // count. Two seconds give 50 frames and 66.7, so 67, speech frames; 1.5 s give 37.5, so 38,
    // and exactly 50; one second gives 25 and 33.3, so 33.
    const Case cases[] = {
        {"--seconds 2", 50, 67, true},
        {"--seconds 2 --no-audio", 50, 0, true},
        {"--seconds 1.5 --no-header --gop 5 --seed 9", 38, 50, false},
        {"--seconds 1 --kbps 400", 25, 33, true},
    };
    for (const auto& c : cases) {
        const std::string out = ScratchDir() + "/summary.dat";
        const auto run = RunCommand(Mkstream() + " --out " + out + " " + c.options);
        ASSERT_EQ(run.exitCode, 0) << c.options << ": " << run.err;
        const auto bytes = ReadBytes(out);
        // Fatal, because the block count below is this size divided by 1024. It holds without
        // block headers too.
        ASSERT_EQ(bytes.size() % 1024, 0u);
        const std::string expected = "mkstream: wrote " + out + ": " + std::to_string(c.frames) + " frames, " +
                                     std::to_string(c.speech) + " speech frames, " +
                                     std::to_string(bytes.size() / 1024) + " blocks, " + std::to_string(bytes.size()) +
                                     " bytes\n";
        // The whole output is compared, line end included, so a further message on standard output
        // would fail the test.
        EXPECT_EQ(run.out, expected) << c.options;
        const auto parsed = streamtest::ParseRecording(bytes, c.header);
        EXPECT_EQ(parsed.error, "") << c.options;
        // A speech frame takes 24 bytes, so 67 frames make 1,608 bytes and --no-audio must give
        // none.
        EXPECT_EQ(parsed.audio.size(), static_cast<size_t>(c.speech) * 24) << c.options;
    }
}

TEST(Mkstream, FfmpegDecodesTheStreamsToTheRightLength)
{
    if (!streamtest::HaveCommand("ffprobe") || !streamtest::HaveCommand("ffmpeg"))
        MP4_SKIP_FOR_MISSING("FFmpeg's command-line tools (package ffmpeg)");
    const std::string dir = ScratchDir();
    auto run = RunCommand(Mkstream() + " --out " + dir + "/ref.dat --seconds 4 --save-es " + dir +
                          "/ref.m4v --save-g723 " + dir + "/ref.g723");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The saved side outputs are exactly what the recording carries.
    const auto parsed = streamtest::ParseRecording(ReadBytes(dir + "/ref.dat"), true);
    ASSERT_EQ(parsed.error, "");
    // Comparing these first means that what FFmpeg says below about the side files also holds for
    // the streams inside the recording.
    EXPECT_EQ(parsed.video, ReadBytes(dir + "/ref.m4v"));
    EXPECT_EQ(parsed.audio, ReadBytes(dir + "/ref.g723"));

    // With -count_frames ffprobe decodes the stream and counts what comes out, instead of trusting
    // a header. Four seconds at 25 frames a second must give 100.
    run = RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                     "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
                     dir + "/ref.m4v");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "mpeg4,352,288,100\n");
    // At this log level FFmpeg prints errors only, so an empty text means that it met none while
    // decoding.
    EXPECT_EQ(run.err, "") << "FFmpeg found faults in the elementary stream";

    run = RunCommand("ffmpeg -v error -f g723_1 -i " + dir + "/ref.g723 -f s16le -y " + dir + "/ref.pcm");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Four seconds hold 133.3 speech frames, written as 133. Each decodes to 240 samples of 2
    // bytes, 63,840 bytes in all.
    EXPECT_EQ(ReadBytes(dir + "/ref.pcm").size(), 133u * 240 * 2) << "3.99 s of 8 kHz speech";

    // Without block headers the file is a plain program stream that FFmpeg reads too.
    run = RunCommand(Mkstream() + " --out " + dir + "/plain.dat --seconds 4 --no-header");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // No input format is given, so ffprobe has to recognise the program stream by itself.
    run = RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                     "stream=codec_name,nb_read_frames -of csv=p=0 " +
                     dir + "/plain.dat");
    EXPECT_EQ(run.out, "mpeg4,100\n") << run.err;
}

TEST(Mkstream, WrapsStreamsMadeByOtherEncoders)
{
    if (!streamtest::HaveCommand("ffmpeg"))
        MP4_SKIP_FOR_MISSING("FFmpeg's command-line tool (package ffmpeg)");
    const std::string dir = ScratchDir();
    // FFmpeg's own MPEG-4 encoder, 2 s, and speech frames saved from another run, with
    // a few stray bytes at the end that are not a whole frame.
    auto run = RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=352x288:rate=25 -t 2 -c:v mpeg4 -bf 0 -g 10 "
                          "-f m4v -y " +
                          dir + "/ffmpeg.m4v");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Three seconds make exactly 100 speech frames, or 2,400 bytes.
    run = RunCommand(Mkstream() + " --out " + dir + "/speech-src.dat --seconds 3 --save-g723 " + dir + "/speech.g723");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<uint8_t> speech = ReadBytes(dir + "/speech.g723");
    // Copied before the stray bytes are added, because the recording is expected to carry whole
    // frames only: 2,405 bytes still hold 100 frames, with 5 left over.
    const std::vector<uint8_t> wholeFrames = speech;
    speech.insert(speech.end(), {1, 2, 3, 4, 5});
    ASSERT_TRUE(streamtest::WriteBytes(dir + "/speech-odd.g723", speech));

    // `video` and `audio` tell whether that stream comes from a file and can be compared with it,
    // not whether the recording has one.
    struct Case {
        std::string options;
        bool video, audio;
        int frames, speechFrames;
    };
    // The stream from a file sets the length of the generated one. 50 frames last 2 s and need 67
    // speech frames; 100 speech frames last 3 s and need 75 video frames.
    const Case cases[] = {
        // Both from files: each as long as it is.
        {"--video-es " + dir + "/ffmpeg.m4v --audio-g723 " + dir + "/speech-odd.g723", true, true, 50, 100},
        // Video from the file, speech generated for as long as the video lasts.
        {"--video-es " + dir + "/ffmpeg.m4v", true, false, 50, 67},
        // Speech from the file, video encoded for as long as the speech lasts.
        {"--audio-g723 " + dir + "/speech.g723", false, true, 75, 100},
        // A length given cuts the inputs.
        {"--seconds 1 --video-es " + dir + "/ffmpeg.m4v --audio-g723 " + dir + "/speech.g723", true, true, 25, 33},
    };
    const std::vector<uint8_t> es = ReadBytes(dir + "/ffmpeg.m4v");
    for (const auto& c : cases) {
        run = RunCommand(Mkstream() + " --out " + dir + "/wrapped.dat " + c.options);
        ASSERT_EQ(run.exitCode, 0) << c.options << ": " << run.err;
        // The leading colon and space pin the start of the number, so that a count of 150 does not
        // pass for 50.
        EXPECT_NE(run.out.find(": " + std::to_string(c.frames) + " frames, " + std::to_string(c.speechFrames) +
                               " speech frames"),
                  std::string::npos)
            << c.options << ": " << run.out;
        const auto parsed = streamtest::ParseRecording(ReadBytes(dir + "/wrapped.dat"), true);
        ASSERT_EQ(parsed.error, "") << c.options;
        // 50 frames are the whole two-second file, so the video must come back unchanged.
        if (c.video && c.frames == 50) {
            EXPECT_EQ(parsed.video, es) << c.options;
        }
        // Cut to one second, the video must be a true beginning of the file. The size is checked
        // first and is fatal, because this form of std::equal does not check the end of the second
        // range.
        if (c.video && c.frames < 50) {
            ASSERT_LT(parsed.video.size(), es.size());
            EXPECT_TRUE(std::equal(parsed.video.begin(), parsed.video.end(), es.begin())) << c.options;
        }
        if (c.audio) {
            // Compares only as many bytes as the recording holds, which serves both the full and
            // the cut speech.
            EXPECT_TRUE(std::equal(parsed.audio.begin(), parsed.audio.end(), wholeFrames.begin())) << c.options;
        }
        // Completes the comparison above, which would also accept speech that stops too early. It
        // covers generated speech as well.
        EXPECT_EQ(parsed.audio.size(), static_cast<size_t>(c.speechFrames) * 24) << c.options;
    }
}

} // namespace
