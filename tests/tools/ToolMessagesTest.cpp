// The programs' messages as users meet them: a file that holds no recording gets one
// line naming it from mp4decode, mp4demux, mp4play and mp4serve alike, exit code 1 and no
// output left behind; recordings without block or pack headers, muxed by FFmpeg, behind
// garbage or from a pipe still pass the check; --help and -h print the usage on
// standard output and exit 0. The messages of a first run, one table through every
// program: a check with no output named, a missing option or file said with its reason,
// output folders made, and progress on a terminal but nothing extra on a pipe. mp4decode,
// mp4demux and mkstream load libavcodec only for speech.
#include "OutputTestSupport.h"
#include "ToolRun.h"
#include "ToolsTestSupport.h"
#include "tests/support/Requirements.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using outputtest::Entries;
using outputtest::ReadAll;
using outputtest::ScratchFolder;
using outputtest::WriteAll;

struct ProgramRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs `command` (a shell's words, the program first, quoted by the caller) with its
// output kept in the log folder, apart from the folders the test looks at. A program
// that hangs is ended (exit code 124) rather than holding the test.
ProgramRun Shell(const std::string& command, const std::string& logs, const std::string& before = "")
{
    const std::string line = before + "env MP4_SOUND=null LSAN_OPTIONS=print_suppressions=0 timeout -k 5 120 " +
                             command + " >'" + logs + "/out' 2>'" + logs + "/err'";
    const int status = std::system(line.c_str());
    ProgramRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes out = ReadAll(logs + "/out"), err = ReadAll(logs + "/err");
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}

std::string Program(const std::string& name) { return "'" + outputtest::BinDir() + "/" + name + "'"; }

// Bytes that can hold no start code: none of them is zero.
Bytes Noise(size_t n, uint32_t seed)
{
    Bytes bytes(n);
    for (uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24 | 1);
    }
    return bytes;
}

// Two seconds as the stream writer makes them, without the "qomet" block headers, and
// the video elementary stream it multiplexed.
struct Reference {
    Bytes file, es;
    size_t pictures = 0;
};

const Reference& Recording()
{
    static const Reference ref = [] {
        streamgen::StreamSettings settings;
        settings.blockHeader = false;
        settings.durationMs = 2000;
        streamtest::WrittenStream written(settings);
        Reference r;
        if (written.result == streamgen::kWriterOk) {
            r.file = written.sink.bytes;
            r.es = written.capture.es;
            r.pictures = written.capture.vops.size();
        }
        return r;
    }();
    return ref;
}

// The same program stream with every pack header taken out, as a muxer that writes
// only packets makes it, padded to whole 512-byte blocks (the file intake leaves a
// short last block unread) with a padding packet.
Bytes WithoutPackHeaders(const Bytes& file)
{
    const streamtest::ParsedStream parsed = streamtest::ParseRecording(file, false);
    Bytes out;
    for (const streamtest::Unit& u : parsed.units)
        if (u.code != 0xBA)
            out.insert(out.end(), parsed.programStream.begin() + long(u.offset),
                       parsed.programStream.begin() + long(u.offset + u.size));
    size_t pad = (512 - out.size() % 512) % 512;
    if (pad > 0 && pad < 6)
        pad += 512;
    if (pad > 0) {
        const size_t length = pad - 6;
        const uint8_t header[] = {0, 0, 1, 0xBE, uint8_t(length >> 8), uint8_t(length)};
        out.insert(out.end(), header, header + 6);
        out.insert(out.end(), length, 0xFF);
    }
    return out;
}

// ---------------------------------------------------------------------------------
// Files that hold no recording.

enum Tool { kDecode, kDemux, kPlay, kServe, kTools };
const char* const kToolNames[kTools] = {"mp4decode", "mp4demux", "mp4play", "mp4serve"};

struct BadInput {
    const char* name;
    // Makes the input in the folder and gives its path.
    std::function<std::string(const ScratchFolder&)> make;
    // What each tool says after the file's name; nullptr where the tool is not asked.
    const char* says[kTools];
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

std::string MakeFile(const ScratchFolder& s, const std::string& name, const Bytes& bytes)
{
    return WriteAll(s / name, bytes) ? s / name : "";
}

constexpr const char* kNoStream = "no program stream found";

const BadInput kBadInputs[] = {
    {"Empty",
     [](const ScratchFolder& s) { return MakeFile(s, "empty.dat", {}); },
     {kNoStream, kNoStream, kNoStream, kNoStream}},
    {"RandomBytes",
     [](const ScratchFolder& s) { return MakeFile(s, "random.dat", Noise(300000, 7)); },
     {kNoStream, kNoStream, kNoStream, kNoStream}},
    {"Text",
     [](const ScratchFolder& s) {
         const std::string words = "Camera 3, the yard: recorded on Tuesday.\nNothing to see.\n";
         return MakeFile(s, "notes.txt", Bytes(words.begin(), words.end()));
     },
     {kNoStream, kNoStream, kNoStream, kNoStream}},
    // The search gives up after a MiB: a recording behind more garbage than that is
    // taken for no recording, by every program alike.
    {"RecordingBehindMoreThanAMiB",
     [](const ScratchFolder& s) {
         Bytes bytes = Noise((1 << 20) + 512, 11);
         bytes.insert(bytes.end(), Recording().file.begin(), Recording().file.end());
         return MakeFile(s, "late.dat", bytes);
     },
     {kNoStream, kNoStream, kNoStream, kNoStream}},
    {"Directory",
     [](const ScratchFolder& s) { return mkdir((s / "folder").c_str(), 0777) == 0 ? s / "folder" : ""; },
     // mp4play takes a folder for a camera's recordings: this one holds none.
     {"is a directory", "is a directory", "no recording in the folder", "is a directory"}},
    // Refused at once: no wait for a writer that never comes.
    {"Fifo",
     [](const ScratchFolder& s) { return mkfifo((s / "fifo.dat").c_str(), 0666) == 0 ? s / "fifo.dat" : ""; },
     {"is not a regular file", "is not a regular file", "is not a regular file", "is not a regular file"}},
    {"Device",
     [](const ScratchFolder&) { return std::string("/dev/zero"); },
     {"is not a regular file", "is not a regular file", "is not a regular file", "is not a regular file"}},
    {"Missing",
     [](const ScratchFolder& s) { return s / "missing.dat"; },
     {"cannot open", "cannot open", "cannot open", "cannot open"}},
    // A pack header and nothing after it that carries a picture or speech: the export
    // tools leave no empty output for it (mp4play just plays nothing, mp4serve serves it).
    {"PackHeaderAndNothingElse",
     [](const ScratchFolder& s) {
         Bytes bytes = Noise(4096, 5);
         const uint8_t pack[] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8};
         std::copy(pack, pack + sizeof pack, bytes.begin() + 1000);
         return MakeFile(s, "pack.dat", bytes);
     },
     {"no picture and no speech found", "no video and no speech found", nullptr, nullptr}},
};

class NoRecording : public testing::TestWithParam<BadInput> {};

TEST_P(NoRecording, OneLineNamingTheFileExitOneAndNoOutput)
{
    const BadInput& c = GetParam();
    ScratchFolder input, output, logs;
    const std::string path = c.make(input);
    ASSERT_FALSE(path.empty());
    const std::vector<std::string> inputs = Entries(input.Path());
    const std::string in = "'" + path + "'";
    const std::string commands[kTools] = {
        Program("mp4decode") + " " + in + " --bgra '" + (output / "p.bgra") + "' --wav '" + (output / "s.wav") +
            "' --bmp-dir '" + (output / "bmp") + "'",
        Program("mp4demux") + " " + in + " --video-es '" + (output / "v.m4v") + "' --pcm '" + (output / "s.s16") + "'",
        Program("mp4play") + " " + in + " --headless --seconds 20",
        // Refused before it listens: nothing on standard output, no port taken.
        Program("mp4serve") + " " + in + " --port 0",
    };
    for (int tool = 0; tool < kTools; ++tool) {
        if (c.says[tool] == nullptr)
            continue;
        SCOPED_TRACE(kToolNames[tool]);
        const ProgramRun run = Shell(commands[tool], logs.Path());
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind(std::string(kToolNames[tool]) + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says[tool]), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Entries(output.Path()), std::vector<std::string>{}) << "nothing half-written, no folder made";
        EXPECT_EQ(Entries(input.Path()), inputs) << "the input's folder is left as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoRecording, testing::ValuesIn(kBadInputs),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------
// Recordings the check must not refuse.

struct GoodInput {
    const char* name;
    std::function<Bytes()> bytes;
    bool fromPipe; // fed to /dev/stdin by another program instead of named
};

void PrintTo(const GoodInput& c, std::ostream* os) { *os << c.name; }

const GoodInput kGoodInputs[] = {
    {"WithoutBlockHeaders", [] { return Recording().file; }, false},
    {"WithoutPackHeaders", [] { return WithoutPackHeaders(Recording().file); }, false},
    {"BehindGarbage",
     [] {
         Bytes bytes = Noise(200 * 1024, 3);
         bytes.insert(bytes.end(), Recording().file.begin(), Recording().file.end());
         return bytes;
     },
     false},
    // What the check read ahead from the pipe must come out again, in order.
    {"BehindGarbageFromAPipe",
     [] {
         Bytes bytes = Noise(200 * 1024, 3);
         bytes.insert(bytes.end(), Recording().file.begin(), Recording().file.end());
         return bytes;
     },
     true},
};

class StillARecording : public testing::TestWithParam<GoodInput> {};

// Every picture and the whole elementary stream come out of the recording `input`;
// `before` is a shell's words ahead of each program (a pipe feeding it).
void ExpectWholeRecordingOut(const std::string& input, const std::string& before)
{
    ScratchFolder output, logs;
    const Reference& ref = Recording();
    const ProgramRun demux =
        Shell(Program("mp4demux") + " '" + input + "' --video-es '" + (output / "v.m4v") + "'", logs.Path(), before);
    EXPECT_EQ(demux.exitCode, 0) << demux.err;
    EXPECT_EQ(demux.err, "");
    const Bytes es = ReadAll(output / "v.m4v");
    EXPECT_TRUE(es == ref.es) << es.size() << " bytes of " << ref.es.size();

    const ProgramRun decode = Shell(
        Program("mp4decode") + " '" + input + "' --bgra '" + (output / "p.bgra") + "' --stats", logs.Path(), before);
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
    EXPECT_EQ(decode.err, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(decode.out, m, std::regex(R"(: (\d+) pictures shown;)"))) << decode.out;
    EXPECT_EQ(std::stoul(m[1]), ref.pictures) << decode.out;
}

TEST_P(StillARecording, EveryToolReadsItWhole)
{
    const GoodInput& c = GetParam();
    const Reference& ref = Recording();
    ASSERT_FALSE(ref.file.empty());
    ASSERT_GT(ref.pictures, 10u);
    ScratchFolder input;
    ASSERT_TRUE(WriteAll(input / "rec.dat", c.bytes()));
    if (c.fromPipe)
        ExpectWholeRecordingOut("/dev/stdin", "cat '" + (input / "rec.dat") + "' | ");
    else
        ExpectWholeRecordingOut(input / "rec.dat", "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, StillARecording, testing::ValuesIn(kGoodInputs),
                         [](const auto& param) { return std::string(param.param.name); });

// A program stream made by FFmpeg's MPEG muxer from the writer's elementary stream:
// its own pack headers, system header and packet sizes.
TEST(StillARecordingFromFfmpeg, EveryToolReadsItWhole)
{
    if (!streamtest::HaveCommand("ffmpeg"))
        MP4_SKIP_FOR_MISSING("FFmpeg's command-line tool (package ffmpeg)");
    const Reference& ref = Recording();
    ASSERT_FALSE(ref.es.empty());
    ScratchFolder input, logs;
    ASSERT_TRUE(WriteAll(input / "es.m4v", ref.es));
    const ProgramRun mux = Shell("ffmpeg -v error -f m4v -r 25 -i '" + (input / "es.m4v") + "' -c copy -f mpeg -y '" +
                                     (input / "ffmpeg.mpg") + "'",
                                 logs.Path());
    ASSERT_EQ(mux.exitCode, 0) << mux.err;
    ExpectWholeRecordingOut(input / "ffmpeg.mpg", "");
}

// ---------------------------------------------------------------------------------
// --help and -h.

struct HelpCase {
    const char* program;
    const char* arguments;
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.program << " " << c.arguments; }

class Help : public testing::TestWithParam<HelpCase> {};

TEST_P(Help, PrintsTheUsageOnStandardOutputAndExitsZero)
{
    const HelpCase& c = GetParam();
    ScratchFolder logs;
    const ProgramRun run = Shell(Program(c.program) + " " + c.arguments, logs.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind(std::string("usage: ") + c.program + " ", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

// ---------------------------------------------------------------------------------
// A first run's messages.

struct FirstRunCase {
    const char* name;
    // The command line, given the folder with the recording "rec.dat" in it.
    std::function<std::string(const ScratchFolder&)> command;
    int exitCode;
    const char* out; // found in standard output ("" for none at all)
    const char* err; // the first line of standard error ("" for none at all)
};

void PrintTo(const FirstRunCase& c, std::ostream* os) { *os << c.name; }

class FirstRun : public testing::TestWithParam<FirstRunCase> {};

TEST_P(FirstRun, SaysWhatHappenedAndWhy)
{
    const FirstRunCase& c = GetParam();
    ScratchFolder work, logs;
    ASSERT_TRUE(WriteAll(work / "rec.dat", Recording().file));
    const ProgramRun run = Shell(c.command(work), logs.Path(), "cd '" + work.Path() + "' && ");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (*c.out == '\0')
        EXPECT_EQ(run.out, "");
    else
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress line on a pipe";
}

const FirstRunCase kFirstRunCases[] = {
    {"DecodeWithNoOutputChecks", [](const ScratchFolder&) { return Program("mp4decode") + " rec.dat"; }, 0,
     " pictures shown; results: picture ready ", ""},
    {"DemuxWithoutVideoEsSaysSo", [](const ScratchFolder&) { return Program("mp4demux") + " rec.dat"; }, 2, "",
     "mp4demux: no output given: --video-es OUT.m4v is needed"},
    {"PlayAMissingFileSaysWhy", [](const ScratchFolder&) { return Program("mp4play") + " missing.dat --headless"; }, 1,
     "", "mp4play: cannot open missing.dat: No such file or directory (neither a readable file nor ADDR:PORT)"},
    {"PlayAnOutputFolderThatIsAFile",
     [](const ScratchFolder&) { return Program("mp4play") + " rec.dat --headless --record-dir rec.dat"; }, 2, "",
     "mp4play: --record-dir rec.dat is not a directory"},
    {"MkstreamOnAPipeShowsNoProgress",
     [](const ScratchFolder&) { return Program("mkstream") + " --out made.dat --seconds 2 --no-audio"; }, 0,
     "mkstream: wrote made.dat", ""},
};

INSTANTIATE_TEST_SUITE_P(Programs, FirstRun, testing::ValuesIn(kFirstRunCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FirstRunFolders, PlayMakesTheFoldersAndNoneForCellsThatPlayFiles)
{
    ScratchFolder work, logs;
    ASSERT_TRUE(WriteAll(work / "rec.dat", Recording().file));
    const ProgramRun run = Shell(Program("mp4play") + " rec.dat rec.dat --grid 2x1 --headless --seconds 0.2" +
                                     " --record-dir new/rec --snapshot-dir shots",
                                 logs.Path(), "cd '" + work.Path() + "' && ");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Entries(work / "new/rec"), std::vector<std::string>{}) << "no cell folders for files";
    EXPECT_EQ(Entries(work / "shots"), std::vector<std::string>{});
    EXPECT_EQ(Entries(work.Path()), (std::vector<std::string>{"new", "rec.dat", "shots"}));
}

// Long work on a terminal draws its progress line; the summary stays as on a pipe.
TEST(FirstRunProgress, ShownOnATerminal)
{
    ScratchFolder work, logs;
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        MP4_SKIP_FOR_MISSING("script, to give a program a terminal (package bsdutils)");
    ASSERT_TRUE(WriteAll(work / "rec.dat", Recording().file));
    for (const std::string& command :
         {Program("mp4decode") + " rec.dat", Program("mkstream") + " --out made.dat --seconds 2 --no-audio"}) {
        SCOPED_TRACE(command);
        const ProgramRun run =
            Shell("script -qec \"" + command + "\" /dev/null", logs.Path(), "cd '" + work.Path() + "' && ");
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find('\r'), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("pictures/s"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("%  "), std::string::npos) << run.out;
    }
}

// mp4decode, mp4demux and mkstream start without libavcodec and the many libraries it
// needs: they load it with their speech module (mp4speech.so, mp4speechencoder.so, from
// ../lib beside the program) only to decode or encode speech, before any output exists.
// A copy of the program without the module still makes pictures; asked for speech too,
// it says why it cannot, exits 1 and leaves nothing behind.
TEST(SpeechModule, LoadedOnlyForSpeech)
{
    struct Case {
        const char* program;
        const char* pictures; // the program's arguments for pictures or video alone, to "out"
        const char* speech;   // the same with speech
        const char* module;
        const char* said; // the start of its message without the module
    };
    const Case cases[] = {
        {"mp4decode", "rec.dat --bgra out", "rec.dat --bgra out --wav speech", "mp4speech.so",
         "mp4decode: cannot load the speech decoder "},
        {"mp4demux", "rec.dat --video-es out", "rec.dat --video-es out --pcm speech", "mp4speech.so",
         "mp4demux: cannot load the speech decoder "},
        {"mkstream", "--out out --seconds 1 --no-audio", "--out out --seconds 1", "mp4speechencoder.so",
         "mkstream: cannot load the speech encoder "},
    };
    ScratchFolder logs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // What the dynamic loader maps as the program starts, as ldd lists it.
        const ProgramRun listed = Shell("env LD_TRACE_LOADED_OBJECTS=1 " + Program(c.program), logs.Path());
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_NE(listed.out.find("libxvidcore"), std::string::npos) << listed.out;
        EXPECT_EQ(listed.out.find("libavcodec"), std::string::npos) << listed.out;
        EXPECT_EQ(listed.out.find("libavutil"), std::string::npos) << listed.out;

        ScratchFolder copy, work;
        ASSERT_TRUE(WriteAll(work / "rec.dat", Recording().file));
        ASSERT_EQ(
            std::system(
                ("mkdir '" + (copy / "bin") + "' && cp " + Program(c.program) + " '" + (copy / "bin") + "/'").c_str()),
            0);
        const std::string alone = "'" + (copy / "bin") + "/" + c.program + "' ";
        const std::string inWork = "cd '" + work.Path() + "' && ";
        const ProgramRun pictures = Shell(alone + c.pictures, logs.Path(), inWork);
        EXPECT_EQ(pictures.exitCode, 0) << pictures.err;
        EXPECT_GT(ReadAll(work / "out").size(), 0u);
        ASSERT_EQ(std::remove((work / "out").c_str()), 0);

        const ProgramRun speech = Shell(alone + c.speech, logs.Path(), inWork);
        EXPECT_EQ(speech.exitCode, 1);
        EXPECT_EQ(speech.err.rfind(c.said, 0), 0u) << speech.err;
        EXPECT_NE(speech.err.find(std::string("/lib/") + c.module), std::string::npos) << speech.err;
        EXPECT_EQ(std::count(speech.err.begin(), speech.err.end(), '\n'), 1) << speech.err;
        EXPECT_EQ(Entries(work.Path()), std::vector<std::string>{"rec.dat"});
    }
}

// Each program alone and after a good first argument (the recording, for the two that
// take one first).
INSTANTIATE_TEST_SUITE_P(Programs, Help,
                         testing::Values(HelpCase{"mp4decode", "--help"}, HelpCase{"mp4decode", "-h"},
                                         HelpCase{"mp4decode", "rec.dat -h"}, HelpCase{"mp4demux", "--help"},
                                         HelpCase{"mp4demux", "-h"}, HelpCase{"mp4demux", "rec.dat --help"},
                                         HelpCase{"mkstream", "--help"}, HelpCase{"mkstream", "-h"},
                                         HelpCase{"mp4serve", "--help"}, HelpCase{"mp4serve", "-h"},
                                         HelpCase{"mp4play", "--help"}, HelpCase{"mp4play", "-h"}),
                         [](const auto& param) {
                             std::string name = std::string(param.param.program) + "_" + param.param.arguments;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

} // namespace
