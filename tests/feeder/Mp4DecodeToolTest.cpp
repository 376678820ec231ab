// mp4decode end to end on generated recordings: every picture comes out, the last one
// (whose end is the end of the file) included, stamped in order with none missing, the speech comes out whole, damage
// costs only the pictures up to the next I-VOP, and failures leave nothing behind.
#include "stream/StreamDecoder.h"
#include "tests/feeder/FeederTestSupport.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace {

using feedertest::Bytes;

constexpr size_t kFrameBytes = feedertest::kPictureBytes;
constexpr size_t kBmpBytes = 304182;

std::string Tool()
{
    const char* bin = std::getenv("MP4_TEST_BIN");
    return std::string(bin ? bin : "build/bin") + "/mp4decode";
}

Bytes ReadFile(const std::string& path)
{
    Bytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[1 << 16];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

bool WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

std::vector<std::string> Entries(const std::string& dir) { return test_support::FolderNames(dir); }

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A scratch folder for one test, removed with everything in it.
class ToolRun : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern =
            (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/mp4decodeXXXXXX");
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Runs mp4decode with the arguments (already quoted where needed); the exit code,
    // with standard output and error kept in `out` and `err`. `prefix` runs before it
    // in the same shell (a limit, for instance).
    int Run(const std::string& args, const std::string& prefix = "")
    {
        const std::string cmd = prefix + "'" + Tool() + "' " + args + " >'" + dir + "/.stdout' 2>'" + dir + "/.stderr'";
        const int status = std::system(cmd.c_str());
        const Bytes o = ReadFile(dir + "/.stdout"), e = ReadFile(dir + "/.stderr");
        out.assign(o.begin(), o.end());
        err.assign(e.begin(), e.end());
        std::remove((dir + "/.stdout").c_str());
        std::remove((dir + "/.stderr").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
    std::string out, err;
};

struct Summary {
    bool found = false;
    uint64_t shown = 0;
    uint64_t results[7] = {};
    double speechSeconds = 0;
    double picturesPerSecond = 0;
};

// The summary names each feeder result, in the order of their codes 0 to 6.
Summary ParseSummary(const std::string& text)
{
    static const std::regex line(
        R"(: (\d+) pictures shown; results: picture ready (\d+), unexpected decoder result (\d+), )"
        R"(bad input (\d+), no room (\d+), not enough data (\d+), rejected (\d+), )"
        R"(before first I-VOP (\d+); speech ([0-9.]+) s; ([0-9.]+) pictures/s)");
    std::smatch m;
    Summary s;
    if (!std::regex_search(text, m, line))
        return s;
    s.found = true;
    s.shown = std::stoull(m[1]);
    for (int i = 0; i < 7; ++i)
        s.results[i] = std::stoull(m[2 + i]);
    s.speechSeconds = std::stod(m[9]);
    s.picturesPerSecond = std::stod(m[10]);
    return s;
}

// The frame numbers stamped on raw frames, -1 where no stamp can be read.
std::vector<int64_t> Stamps(const Bytes& frames)
{
    std::vector<int64_t> stamps;
    for (size_t at = 0; at + kFrameBytes <= frames.size(); at += kFrameBytes)
        stamps.push_back(feedertest::StampOf(frames.data() + at));
    return stamps;
}

struct RecordingCase {
    const char* name;
    bool header;
    bool audio;
    int gop;
    uint64_t durationMs;
    int quant = 4;
    // The picture period fincr / fbase s; fbase is the VOL's vop_time_increment_resolution.
    int fbase = streamgen::VideoSettings{}.fbase;
    int fincr = streamgen::VideoSettings{}.fincr;
};

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class DecodeRecording : public ToolRun, public testing::WithParamInterface<RecordingCase> {};

TEST_P(DecodeRecording, EveryPictureInOrderAndAllTheSpeech)
{
    const RecordingCase& c = GetParam();
    streamgen::StreamSettings settings;
    settings.blockHeader = c.header;
    settings.audio = c.audio;
    settings.video.gop = c.gop;
    settings.durationMs = c.durationMs;
    settings.video.quant = c.quant;
    settings.video.fbase = c.fbase;
    settings.video.fincr = c.fincr;
    const feedertest::Recording rec = feedertest::MakeRecording(settings);
    ASSERT_EQ(rec.error, "");
    ASSERT_TRUE(WriteFile(Path("rec"), rec.file));

    ASSERT_EQ(Run("'" + Path("rec") + "' --bgra '" + Path("out.bgra") + "' --wav '" + Path("out.wav") + "' --stats"), 0)
        << err;
    EXPECT_EQ(err, "");
    const size_t pictures = rec.pictures.size();
    ASSERT_GT(pictures, 10u);

    // The last picture is followed by no start code: its end is the end of the file.
    const Bytes frames = ReadFile(Path("out.bgra"));
    ASSERT_EQ(frames.size(), pictures * kFrameBytes);
    const std::vector<int64_t> stamps = Stamps(frames);
    for (size_t i = 0; i < stamps.size(); ++i)
        ASSERT_EQ(stamps[i], int64_t(i)) << "picture " << i;

    const Bytes wav = ReadFile(Path("out.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le32(&wav[16]), 16u);
    EXPECT_EQ(Le16(&wav[20]), 1u);    // PCM
    EXPECT_EQ(Le16(&wav[22]), 1u);    // mono
    EXPECT_EQ(Le32(&wav[24]), 8000u); // samples per second
    EXPECT_EQ(Le32(&wav[28]), 16000u);
    EXPECT_EQ(Le16(&wav[32]), 2u);
    EXPECT_EQ(Le16(&wav[34]), 16u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(Le32(&wav[40]), wav.size() - 44);
    EXPECT_EQ(Le32(&wav[4]), wav.size() - 8);
    const Bytes speech = feedertest::DecodeSpeech(rec.speechFrames);
    EXPECT_EQ(c.audio, !speech.empty());
    EXPECT_TRUE(Bytes(wav.begin() + 44, wav.end()) == speech) << "speech differs";

    const Summary s = ParseSummary(out);
    ASSERT_TRUE(s.found) << out;
    EXPECT_EQ(s.shown, pictures);
    EXPECT_EQ(s.results[0], pictures);
    for (int code : {1, 2, 3, 5, 6})
        EXPECT_EQ(s.results[code], 0u) << "result " << code;
    EXPECT_NEAR(s.speechSeconds, double(rec.speechFrames.size() / 24) * 0.030, 0.006);
    EXPECT_GT(s.picturesPerSecond, 0.0);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"out.bgra", "out.wav", "rec"}));
}

INSTANTIATE_TEST_SUITE_P(Recordings, DecodeRecording,
                         testing::Values(RecordingCase{"WithHeadersAndSpeech", true, true, 25, 4000},
                                         RecordingCase{"PlainBlocksNoSpeechShortGop", false, false, 4, 2000},
                                         // Under 1 KB a picture: several pictures to a read.
                                         RecordingCase{"LowRateNoSpeech", true, false, 25, 8000, 31},
                                         // The last picture is an I-VOP, which needs a start
                                         // code behind it to pass its end check.
                                         RecordingCase{"EveryPictureIntra", true, true, 1, 1000},
                                         // Other time resolutions: increments of 5, 10, 15
                                         // and 16 bits in every VOP header.
                                         RecordingCase{"TimeResolution25", true, true, 25, 2000, 4, 25, 1},
                                         RecordingCase{"TimeResolution1000", true, true, 25, 2000, 4, 1000, 40},
                                         RecordingCase{"TimeResolution30000", true, true, 25, 2000, 4, 30000, 1200},
                                         RecordingCase{"TimeResolution65535", true, true, 25, 2000, 4, 65535, 2621}),
                         [](const auto& param) { return std::string(param.param.name); });

const feedertest::Recording& ShortRecording()
{
    static const feedertest::Recording rec = [] {
        streamgen::StreamSettings settings;
        settings.durationMs = 1200;
        return feedertest::MakeRecording(settings);
    }();
    return rec;
}

// Speech that goes to no WAV file is counted, not decoded: the summary gives the same
// seconds and the pictures are the same as when it is written.
TEST_F(ToolRun, SpeechNotWrittenIsCountedAlike)
{
    const feedertest::Recording& rec = ShortRecording();
    ASSERT_EQ(rec.error, "");
    ASSERT_FALSE(rec.speechFrames.empty());
    ASSERT_TRUE(WriteFile(Path("rec"), rec.file));

    ASSERT_EQ(Run("'" + Path("rec") + "' --bgra '" + Path("counted.bgra") + "' --stats"), 0) << err;
    const Summary counted = ParseSummary(out);
    ASSERT_EQ(
        Run("'" + Path("rec") + "' --bgra '" + Path("decoded.bgra") + "' --wav '" + Path("out.wav") + "' --stats"), 0)
        << err;
    const Summary decoded = ParseSummary(out);
    EXPECT_NE(out.find("lip sync when played live: the default mode's sound is heard 0.5 to 0.6 s behind the picture, "
                       "the low-latency mode's 14 to 29 ms"),
              std::string::npos)
        << out;

    ASSERT_TRUE(counted.found && decoded.found) << out;
    EXPECT_GT(counted.speechSeconds, 0.5);
    EXPECT_EQ(counted.speechSeconds, decoded.speechSeconds);
    EXPECT_EQ(counted.shown, rec.pictures.size());
    EXPECT_TRUE(ReadFile(Path("counted.bgra")) == ReadFile(Path("decoded.bgra")));
    EXPECT_EQ(ReadFile(Path("out.wav")).size(), 44 + rec.speechFrames.size() / 24 * 480);
}

TEST_F(ToolRun, BmpFilesHoldTheShownPicturesBottomUp)
{
    const feedertest::Recording& rec = ShortRecording();
    ASSERT_EQ(rec.error, "");
    ASSERT_TRUE(WriteFile(Path("rec"), rec.file));
    ASSERT_EQ(Run("'" + Path("rec") + "' --bgra '" + Path("out.bgra") + "' --bmp-dir '" + Path("pictures") + "'"), 0)
        << err;
    EXPECT_EQ(out, "") << "quiet without --stats";
    const Bytes frames = ReadFile(Path("out.bgra"));
    const size_t count = frames.size() / kFrameBytes;
    ASSERT_EQ(count, rec.pictures.size());
    const std::vector<std::string> names = Entries(Path("pictures"));
    ASSERT_EQ(names.size(), count);
    for (size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.bmp", i + 1);
        ASSERT_EQ(names[i], name);
        const Bytes bmp = ReadFile(Path("pictures/") + name);
        ASSERT_EQ(bmp.size(), kBmpBytes);
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(Le32(&bmp[2]), kBmpBytes);
        EXPECT_EQ(Le32(&bmp[10]), 54u);
        EXPECT_EQ(Le32(&bmp[14]), 40u);
        EXPECT_EQ(Le32(&bmp[18]), 352u);
        EXPECT_EQ(Le32(&bmp[22]), 288u);
        EXPECT_EQ(Le16(&bmp[26]), 1u);
        EXPECT_EQ(Le16(&bmp[28]), 24u);
        EXPECT_EQ(Le32(&bmp[30]), 0u);
        EXPECT_EQ(Le32(&bmp[34]), 304128u);
        const uint8_t* frame = frames.data() + i * kFrameBytes;
        bool same = true;
        for (int y = 0; y < 288 && same; ++y)
            for (int x = 0; x < 352 && same; ++x)
                same = std::memcmp(&bmp[54 + 1056 * size_t(287 - y) + 3 * size_t(x)],
                                   frame + (size_t(y) * 352 + size_t(x)) * 4, 3) == 0;
        EXPECT_TRUE(same) << name << " differs from frame " << i;
    }
}

// The controls are the player's SetColors arguments: the third is the hue plus 128.
TEST_F(ToolRun, ColorsActAsSetColors)
{
    const feedertest::Recording& rec = ShortRecording();
    ASSERT_EQ(rec.error, "");
    ASSERT_TRUE(WriteFile(Path("rec"), rec.file));

    // The first picture the file playback would show, with these controls.
    StreamDecoder dec;
    feedertest::SetColors(dec, 150, 100, 158, 90);
    dec.Init();
    std::vector<uint8_t> first(kFrameBytes);
    int r = -1;
    for (size_t at = 0; r != 0 && at + 1024 <= rec.file.size(); at += 1024)
        r = dec.IntakeFileAndDecode(rec.file.data() + at, 1024, first.data());
    ASSERT_EQ(r, 0);

    ASSERT_EQ(Run("'" + Path("rec") + "' --colors 150,100,158,90 --bgra '" + Path("a.bgra") + "'"), 0) << err;
    const Bytes a = ReadFile(Path("a.bgra"));
    ASSERT_GE(a.size(), kFrameBytes);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), a.begin()));

    ASSERT_EQ(Run("'" + Path("rec") + "' --colors 128,128,128,64 --bgra '" + Path("b.bgra") + "'"), 0) << err;
    ASSERT_EQ(Run("'" + Path("rec") + "' --bgra '" + Path("c.bgra") + "'"), 0) << err;
    EXPECT_TRUE(ReadFile(Path("b.bgra")) == ReadFile(Path("c.bgra"))) << "neutral controls are the defaults";
    EXPECT_FALSE(ReadFile(Path("a.bgra")) == ReadFile(Path("c.bgra")));
}

// Damage to the recording costs the pictures from the damaged one up to the next
// I-VOP, never one outside that stretch, and never a picture out of order.
TEST_F(ToolRun, DamageLosesOnlyPicturesUpToTheNextIntra)
{
    streamgen::StreamSettings settings;
    settings.durationMs = 5000;
    settings.video.gop = 25;
    feedertest::Recording rec = feedertest::MakeRecording(settings);
    ASSERT_EQ(rec.error, "");
    const size_t pictures = rec.pictures.size();
    ASSERT_EQ(pictures, 125u);
    const size_t blocks = rec.file.size() / 1024;

    // Stretches [first, end) of pictures that may be lost.
    std::vector<std::pair<size_t, size_t>> mayLose;
    const auto nextIntra = [&](size_t p) {
        while (p < pictures && !rec.intra[p])
            ++p;
        return p;
    };

    // 1. Zeros in the middle of the coded data of P-VOP 30, found by its own bytes.
    const Bytes& victim = rec.pictures[30];
    ASSERT_FALSE(rec.intra[30]);
    ASSERT_GT(victim.size(), 200u);
    const auto hit = std::search(rec.file.begin(), rec.file.end(), victim.begin() + 40, victim.begin() + 72);
    ASSERT_NE(hit, rec.file.end());
    std::fill(hit, hit + 32, 0);
    mayLose.push_back({30, nextIntra(31)});

    // 2. One whole block of noise near picture 85. A destroyed packet header can take up
    //    to 8 KiB behind the block with it; the pictures written around there may go.
    const size_t b = rec.firstBlock[85] + 1;
    ASSERT_LT(b + 12, blocks);
    uint32_t noise = 12345;
    for (size_t i = 0; i < 1024; ++i) {
        noise = noise * 1103515245u + 12345u;
        rec.file[b * 1024 + i] = uint8_t(noise >> 24);
    }
    size_t firstHit = pictures, lastHit = 0;
    for (size_t p = 0; p < pictures; ++p) {
        const size_t from = rec.firstBlock[p] > 0 ? rec.firstBlock[p] - 1 : 0;
        const size_t to = (p + 1 < pictures ? rec.firstBlock[p + 1] : blocks) + 1;
        if (to >= b && from <= b + 10) {
            firstHit = std::min(firstHit, p);
            lastHit = std::max(lastHit, p);
        }
    }
    ASSERT_LT(firstHit, pictures);
    ASSERT_GT(firstHit, 50u);
    mayLose.push_back({firstHit, nextIntra(lastHit + 1)});
    ASSERT_LT(mayLose.back().second, pictures - 1) << "an intact stretch follows the damage";

    ASSERT_TRUE(WriteFile(Path("rec"), rec.file));
    ASSERT_EQ(Run("'" + Path("rec") + "' --bgra '" + Path("out.bgra") + "' --stats"), 0) << err;
    const Summary s = ParseSummary(out);
    ASSERT_TRUE(s.found) << out;
    EXPECT_GE(s.results[5], 1u) << "the damaged picture is rejected";

    std::set<int64_t> seen;
    int64_t previous = -1;
    for (int64_t stamp : Stamps(ReadFile(Path("out.bgra")))) {
        if (stamp < 0)
            continue; // a picture predicted from the wrong reference
        EXPECT_GT(stamp, previous) << "out of order";
        previous = stamp;
        seen.insert(stamp);
    }
    const auto allowed = [&](size_t p) {
        return std::any_of(mayLose.begin(), mayLose.end(), [p](const auto& r) { return p >= r.first && p < r.second; });
    };
    size_t lost = 0;
    for (size_t p = 0; p + 1 < pictures; ++p) {
        if (!seen.count(int64_t(p))) {
            ++lost;
            EXPECT_TRUE(allowed(p)) << "picture " << p << " lost outside the damaged stretches";
        }
    }
    EXPECT_GE(lost, 1u);
    for (const auto& r : mayLose)
        EXPECT_TRUE(seen.count(int64_t(r.second))) << "the I-VOP " << r.second << " after the damage is shown";
}

// A recording cut after its only I-VOP: a program stream with nothing to show, and no
// speech. The summary still says what became of each picture; the failure names the
// file, and no empty output is left for it.
TEST_F(ToolRun, NothingToShowOrPlayIsAFailureThatLeavesNoOutput)
{
    streamgen::StreamSettings settings;
    settings.audio = false;
    settings.video.gop = 1000;
    settings.durationMs = 2000;
    const feedertest::Recording rec = feedertest::MakeRecording(settings);
    ASSERT_EQ(rec.error, "");
    ASSERT_TRUE(rec.intra[0]);
    ASSERT_FALSE(std::count(rec.intra.begin() + 1, rec.intra.end(), true));
    const Bytes cut(rec.file.begin() + long(rec.firstBlock[2] * 1024), rec.file.end());
    ASSERT_TRUE(WriteFile(Path("cut"), cut));

    ASSERT_EQ(Run("'" + Path("cut") + "' --bgra '" + Path("out.bgra") + "' --wav '" + Path("out.wav") +
                  "' --bmp-dir '" + Path("pictures") + "' --stats"),
              1);
    EXPECT_EQ(err, "mp4decode: " + Path("cut") + ": no picture and no speech found\n");
    const Summary s = ParseSummary(out);
    ASSERT_TRUE(s.found) << out;
    EXPECT_EQ(s.shown, 0u);
    EXPECT_EQ(s.results[0], 0u);
    EXPECT_GE(s.results[5] + s.results[6], rec.pictures.size() - 3) << out;
    EXPECT_EQ(s.speechSeconds, 0.0);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"cut"}));
}

// Speech with video of which no picture can be decoded (no I-VOP before the end): the
// file holds video that cannot be shown, a failure however much speech it gives.
TEST_F(ToolRun, VideoWithoutAPictureIsAFailureEvenWithSpeech)
{
    streamgen::StreamSettings settings;
    settings.video.gop = 1000;
    settings.durationMs = 2000;
    const feedertest::Recording rec = feedertest::MakeRecording(settings);
    ASSERT_EQ(rec.error, "");
    ASSERT_FALSE(rec.speechFrames.empty());
    const Bytes cut(rec.file.begin() + long(rec.firstBlock[2] * 1024), rec.file.end());
    ASSERT_TRUE(WriteFile(Path("cut"), cut));

    ASSERT_EQ(Run("'" + Path("cut") + "' --bgra '" + Path("out.bgra") + "' --wav '" + Path("out.wav") + "' --stats"),
              1);
    EXPECT_EQ(err, "mp4decode: " + Path("cut") + ": it holds video, but no picture could be decoded\n");
    const Summary s = ParseSummary(out);
    ASSERT_TRUE(s.found) << out;
    EXPECT_EQ(s.shown, 0u);
    EXPECT_GT(s.speechSeconds, 1.0);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"cut"}));
}

struct FailureCase {
    const char* name;
    std::string args; // $D stands for the scratch folder, $R for a good recording
    int exitCode;
    std::string prefix = "";
    std::string says = ""; // words the message holds, where they are fixed
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public ToolRun, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ClearMessageAndNothingLeftBehind)
{
    const FailureCase& c = GetParam();
    const feedertest::Recording& rec = ShortRecording();
    ASSERT_EQ(rec.error, "");
    ASSERT_TRUE(WriteFile(Path("rec"), rec.file));
    mkdir(Path("sub").c_str(), 0777);
    std::string args = c.args;
    for (size_t at; (at = args.find("$D")) != std::string::npos;)
        args.replace(at, 2, dir);
    for (size_t at; (at = args.find("$R")) != std::string::npos;)
        args.replace(at, 2, Path("rec"));

    EXPECT_EQ(Run(args, c.prefix), c.exitCode);
    EXPECT_NE(err.find("mp4decode: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    if (c.exitCode == 2) {
        EXPECT_NE(err.find("usage: mp4decode"), std::string::npos) << err;
    }
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"rec", "sub"}));
    EXPECT_TRUE(Entries(Path("sub")).empty());
    EXPECT_TRUE(ReadFile(Path("rec")) == rec.file) << "the recording is never touched";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    testing::Values(FailureCase{"NoArguments", "", 2}, FailureCase{"UnknownOption", "$R --fast", 2},
                    FailureCase{"TwoRecordings", "$R $R", 2}, FailureCase{"MissingValue", "$R --bgra", 2},
                    FailureCase{"ThreeColors", "$R --colors 1,2,3 --bgra $D/o", 2},
                    FailureCase{"ColorNotANumber", "$R --colors 1,2,3,x --bgra $D/o", 2},
                    FailureCase{"ColorsTooBig", "$R --colors 1,2,3,99999999999 --bgra $D/o", 2},
                    FailureCase{"WavToStandardOutput", "$R --wav -", 2},
                    FailureCase{"SameOutputTwice", "$R --bgra $D/o --wav $D/o", 2},
                    FailureCase{"OutputIsTheRecording", "$R --bgra $R", 2},
                    FailureCase{"MissingRecording", "$D/none --bgra $D/o --wav $D/w", 1},
                    FailureCase{"RecordingIsAFolder", "$D/sub --bgra $D/o", 1, "", "sub: is a directory"},
                    FailureCase{"OutputFolderMissing", "$R --bgra $D/o --wav $D/none/w.wav", 1},
                    FailureCase{"BmpFolderIsAFile", "$R --bgra $D/o --bmp-dir $R", 1, "", "rec is not a directory"},
                    FailureCase{"FileSizeLimitMidway", "$R --bgra $D/o --wav $D/sub/w", 1, "ulimit -f 1000; "},
                    // The pictures written before the failure go with it, and so does the
                    // folder made for them; a folder that existed stays as it was.
                    FailureCase{"FileSizeLimitMidwayNewPictureFolder", "$R --bgra $D/o --bmp-dir $D/sub/pictures", 1,
                                "ulimit -f 1000; "},
                    FailureCase{"FileSizeLimitMidwayPictureFolder", "$R --bgra $D/o --bmp-dir $D/sub", 1,
                                "ulimit -f 1000; "}),
    [](const auto& param) { return std::string(param.param.name); });

// Frames on standard output for a pipe; the summary then goes to standard error.
TEST_F(ToolRun, FramesToStandardOutput)
{
    const feedertest::Recording& rec = ShortRecording();
    ASSERT_EQ(rec.error, "");
    ASSERT_TRUE(WriteFile(Path("rec"), rec.file));
    ASSERT_EQ(Run("'" + Path("rec") + "' --bgra - --stats"), 0) << err;
    EXPECT_EQ(out.size(), rec.pictures.size() * kFrameBytes);
    EXPECT_TRUE(ParseSummary(err).found) << err;
    if (out.size() >= kFrameBytes) {
        EXPECT_EQ(feedertest::StampOf(reinterpret_cast<const uint8_t*>(out.data())), 0);
    }
}

} // namespace
