// mkstream: writes a recording file as a recording of a live camera connection holds it:
// whole 1024-byte blocks of the program stream with MPEG-4 video and G.723.1 speech.
#include "tools/common/CommandLine.h"
#include "tools/common/ProgressBar.h"
#include "tools/mkstream/SpeechEncoderLoader.h"
#include "tools/output/OutputFile.h"
#include "tools/streamgen/FileBlockSink.h"
#include "tools/streamgen/StreamWriter.h"
#include "tools/RunProgram.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

namespace {

using tools::kExitFailed;

// The stream is a parameter because --help prints to standard output, while a bad command line
// prints the same text to standard error.
void PrintUsage(FILE* to)
{
    std::fputs("usage: mkstream --out FILE [--seconds N] [--gop N] [--quant Q | --kbps K] [--no-audio]\n"
               "                [--no-header] [--seed N] [--video-es ES.m4v] [--audio-g723 FRAMES.bin]\n"
               "                [--save-es ES.m4v] [--save-g723 FRAMES.bin] [--video-packet N]\n"
               "  --out FILE          recording to write (replaced only when complete; a device,\n"
               "                      a FIFO or \"-\" for standard output is written as it goes)\n"
               "  --seconds N         length; default 10, or as long as the input files; on a\n"
               "                      terminal a progress line shows how far it is\n"
               "  --gop N             I-VOP interval in pictures (default 25)\n"
               "  --quant Q           fixed quantiser 1..31 (default 4)\n"
               "  --kbps K            target video bit rate instead of a fixed quantiser\n"
               "  --no-audio          no speech stream\n"
               "  --no-header         blocks without the 16-byte \"qomet\" header\n"
               "  --seed N            picks the test pattern and the speech (default 1)\n"
               "  --video-es FILE     wrap this MPEG-4 elementary stream instead of encoding\n"
               "  --audio-g723 FILE   wrap these raw 24-byte G.723.1 frames instead of encoding\n"
               "  --save-es FILE      also write the video elementary stream multiplexed\n"
               "  --save-g723 FILE    also write the speech frames multiplexed\n"
               "  --video-packet N    longest video packet (PES_packet_length 64..65535, default\n"
               "                      8186); 65535 writes one packet per picture, as muxers do\n",
               to);
}

// Returns the exit code for a bad command line, so the option loop can complain and leave in one
// return statement.
int Usage(const std::string& problem) { return tools::UsageError("mkstream", problem, PrintUsage); }

// Leaves `out` untouched on failure. A leading sign is accepted here, and the range given by the
// caller then decides.
bool ParseInt(const char* text, long long min, long long max, long long& out)
{
    return tools::ParseWholeNumber(text, min, max, out);
}

// Accepts fractions, up to seven days, and sets `ms` only once the text has passed the checks on
// its form and range.
bool ParseSeconds(const char* text, uint64_t& ms)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // Written as !(v > 0) rather than v <= 0 so that "nan", which strtod accepts, is refused too:
    // every comparison with it is false.
    if (errno != 0 || end == text || *end != '\0' || !(v > 0) || v > 7 * 24 * 3600.0)
        return false;
    // Rounds to the nearest millisecond. 0.0004 s becomes 0.4 + 0.5 = 0.9, cut to 0, and is then
    // refused by the return below, so a success never means a length of zero.
    ms = static_cast<uint64_t>(v * 1000 + 0.5);
    return ms > 0;
}

// Side outputs: copies of what was multiplexed, for checking the stream with other
// tools; and the progress line, by the pictures written of the length asked for.
class SideOutputs : public streamgen::StreamObserver {
public:
    // Null for a copy that was not asked for. The streams belong to the OutputFile objects in
    // ProgramMain; nothing here closes them.
    FILE* es = nullptr;
    FILE* speech = nullptr;
    // The callbacks return nothing, so a short write is only noted here and never reset.
    // ProgramMain looks at it once the writer has returned.
    bool failed = false;
    tools::ProgressBar* bar = nullptr;
    int64_t lengthMs = 0;
    uint64_t pictures = 0;
    uint64_t firstTime90k = 0;
    void OnVideoFrame(const uint8_t* data, size_t size, uint64_t time90k) override
    {
        // The first picture's time is the zero point, so a stream whose clock does not start at 0
        // still begins its progress at 0%.
        if (pictures++ == 0)
            firstTime90k = time90k;
        // 90 ticks make a millisecond, the unit of lengthMs: 450000 ticks after the first picture
        // are 5000 ms, half of a 10-second length.
        if (bar != nullptr)
            bar->Update(int64_t((time90k - firstTime90k) / 90), lengthMs, pictures);
        if (es != nullptr && std::fwrite(data, 1, size, es) != size)
            failed = true;
    }
    void OnSpeechFrame(const uint8_t* frame, uint64_t) override
    {
        if (speech != nullptr &&
            std::fwrite(frame, 1, streamgen::kSpeechFrameBytes, speech) != streamgen::kSpeechFrameBytes)
            failed = true;
    }
};

// Takes the reason from the file object and returns the exit code, so a failed Open, Finish or
// Commit can be reported and left in one statement.
int CannotWrite(const OutputFile& file)
{
    const char* name = file.IsStandardOutput() ? "standard output" : file.Path().c_str();
    std::fprintf(stderr, "mkstream: cannot write %s: %s\n", name, file.Reason().c_str());
    return kExitFailed;
}

} // namespace

// Works in stages whose order matters: the options are read and checked against each other, the
// speech module is loaded, all outputs are opened, the stream is written, and only then are the
// files finished and committed. A failure at any stage returns at once, and the local objects are
// destroyed on the way out.
static int ProgramMain(int argc, char** argv)
{
    streamgen::StreamSettings settings;
    std::string out, saveEs, saveSpeech;
    bool quantGiven = false, kbpsGiven = false, secondsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options without a value are tested before this is used. Past the !hasValue branch,
        // argv[++i] is therefore within the array for each option that takes one. An unknown word
        // at the very end also lands in that branch, hence its double message.
        const bool hasValue = i + 1 < argc;
        long long value = 0;
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        } else if (arg == "--no-audio") {
            settings.audio = false;
        } else if (arg == "--no-header") {
            settings.blockHeader = false;
        } else if (!hasValue) {
            return Usage("unknown option or missing value: " + arg);
        } else if (arg == "--out") {
            out = argv[++i];
        } else if (arg == "--seconds") {
            if (!ParseSeconds(argv[++i], settings.durationMs))
                return Usage("--seconds needs a positive number of seconds");
            secondsGiven = true;
        } else if (arg == "--gop") {
            if (!ParseInt(argv[++i], 1, 10000, value))
                return Usage("--gop needs a whole number from 1 to 10000");
            settings.video.gop = static_cast<int>(value);
        } else if (arg == "--quant") {
            if (!ParseInt(argv[++i], 1, 31, value))
                return Usage("--quant needs a whole number from 1 to 31");
            settings.video.quant = static_cast<int>(value);
            quantGiven = true;
        } else if (arg == "--kbps") {
            if (!ParseInt(argv[++i], 1, 100000, value))
                return Usage("--kbps needs a whole number from 1 to 100000");
            settings.video.kbps = static_cast<int>(value);
            kbpsGiven = true;
        } else if (arg == "--seed") {
            // The upper limit is the largest 32-bit value, so the cast below loses nothing.
            if (!ParseInt(argv[++i], 0, 0xFFFFFFFFL, value))
                return Usage("--seed needs a whole number from 0 to 4294967295");
            settings.seed = static_cast<uint32_t>(value);
        } else if (arg == "--video-es") {
            settings.videoEsPath = argv[++i];
        } else if (arg == "--audio-g723") {
            settings.audioPath = argv[++i];
        } else if (arg == "--save-es") {
            saveEs = argv[++i];
        } else if (arg == "--save-g723") {
            saveSpeech = argv[++i];
        } else if (arg == "--video-packet") {
            if (!ParseInt(argv[++i], 64, 65535, value))
                return Usage("--video-packet needs a whole number from 64 to 65535");
            settings.mux.maxVideoPacketLength = static_cast<size_t>(value);
        } else {
            return Usage("unknown option: " + arg);
        }
    }
    // Also catches an explicitly empty name. The conflicts are checked after the loop, so the
    // order in which the options were typed does not matter.
    if (out.empty())
        return Usage("--out FILE is required");
    if (quantGiven && kbpsGiven)
        return Usage("--quant and --kbps exclude each other");
    if (!settings.audio && !settings.audioPath.empty())
        return Usage("--no-audio and --audio-g723 exclude each other");
    if (!settings.videoEsPath.empty() && (quantGiven || kbpsGiven))
        return Usage("--quant and --kbps apply only to encoded video, not with --video-es");

    // Two empty copy names mean that neither was asked for and must not count as the same file;
    // `out` is known to be non-empty by now.
    if (out == saveEs || out == saveSpeech || (!saveEs.empty() && saveEs == saveSpeech))
        return Usage("--out, --save-es and --save-g723 need different files");
    // The speech encoder and libavcodec start before any output exists, and only for
    // speech that is encoded.
    std::string speechProblem;
    // The load comes last in the condition, so --no-audio or --audio-g723 skips it altogether.
    if (settings.audio && settings.audioPath.empty() && !mkstream::LoadSpeechEncoderModule(&speechProblem)) {
        std::fprintf(stderr, "mkstream: %s\n", speechProblem.c_str());
        return kExitFailed;
    }

    InstallOutputCleanup();
    // Declared before the sink and the writer, which write through its stream. Locals are
    // destroyed in reverse order, so the file outlives both.
    OutputFile output(out);
    std::unique_ptr<OutputFile> esCopy, speechCopy;
    if (!saveEs.empty())
        esCopy = std::make_unique<OutputFile>(saveEs);
    if (!saveSpeech.empty())
        speechCopy = std::make_unique<OutputFile>(saveSpeech);
    // Entries are null for copies that were not asked for, so each loop over this array has to
    // skip them.
    OutputFile* const outputs[] = {&output, esCopy.get(), speechCopy.get()};
    // Every output is opened before any picture is made, so a name that cannot be written is
    // reported at once and not after a long run.
    for (OutputFile* o : outputs)
        if (o != nullptr && !o->Open())
            return CannotWrite(*o);
    SideOutputs side;
    side.es = esCopy ? esCopy->Stream() : nullptr;
    side.speech = speechCopy ? speechCopy->Stream() : nullptr;
    // Only a length asked for gives a share: input files end when they end.
    tools::ProgressBar bar(stderr);
    // When this does not hold, side.bar stays null, the bar is never drawn and the Clear further
    // down does nothing.
    if (secondsGiven && settings.videoEsPath.empty() && tools::ProgressWanted()) {
        side.bar = &bar;
        side.lengthMs = int64_t(settings.durationMs);
    }

    streamgen::FileBlockSink sink(output.Stream());
    streamgen::StreamWriter writer;
    // WriteAll runs only after a successful Open; either way `result` carries the outcome to the
    // single check below.
    int result = writer.Open(settings, sink, &side);
    if (result == streamgen::kWriterOk)
        result = writer.WriteAll();
    // Comes before any message, so that an error or the summary starts on an empty line and not
    // behind the remains of the bar.
    bar.Clear();
    // side.failed is tested separately because the observer has no way to tell the writer, which
    // can return success although a copy is incomplete.
    if (result != streamgen::kWriterOk || side.failed) {
        // The most specific reason wins: the sink's own error on the main output, then a failed
        // copy, and the writer's words only when neither applies.
        const std::string why = !sink.Error().empty() ? out + ": " + sink.Error()
                                : side.failed         ? std::string("a side output could not be written")
                                                      : writer.Error();
        std::fprintf(stderr, "mkstream: %s\n", why.c_str());
        return kExitFailed;
    }
    // All complete before any takes its name, so a failure leaves none.
    for (OutputFile* o : outputs)
        if (o != nullptr && !o->Finish())
            return CannotWrite(*o);
    // A second loop, entered only when Finish has succeeded for every output.
    for (OutputFile* o : outputs)
        if (o != nullptr && !o->Commit())
            return CannotWrite(*o);
    // The summary must not mix with a stream on standard output.
    const bool streamOnStdout = std::any_of(std::begin(outputs), std::end(outputs),
                                            [](const OutputFile* o) { return o != nullptr && o->IsStandardOutput(); });
    std::fprintf(streamOnStdout ? stderr : stdout,
                 "mkstream: wrote %s: %" PRIu64 " frames, %" PRIu64 " speech frames, %" PRIu64 " blocks, %" PRIu64
                 " bytes\n",
                 out.c_str(), writer.Pictures(), writer.SpeechFrames(), writer.Blocks(), sink.BytesWritten());
    return 0;
}

// RunProgram turns only std::bad_alloc into a message and an exit code. It is noexcept, so any
// other exception leaving ProgramMain ends in std::terminate.
int main(int argc, char** argv) { return tools::RunProgram("mkstream", &ProgramMain, argc, argv); }
