// mp4demux: takes a recorded stream apart into its MPEG-4 video elementary stream
// and its decoded speech (raw signed 16-bit, 8 kHz, mono), through the player's own
// file intake. Outputs appear under their names only once complete (a device, a FIFO
// or "-" for standard output is written in place).
//   mp4demux FILE --video-es OUT.m4v [--pcm OUT.s16]
#include "stream/StreamDecoder.h"
#include "tools/common/CommandLine.h"
#include "tools/common/RecordingInput.h"
#include "tools/common/SpeechLoader.h"
#include "tools/output/OutputFile.h"
#include "tools/RunProgram.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr int kExitOk = 0;
using tools::kExitFailed;
constexpr size_t kReadBytes = 1024; // the file thread's read size

void PrintUsage(FILE* to)
{
    std::fputs("usage: mp4demux FILE --video-es OUT.m4v [--pcm OUT.s16]\n"
               "  writes the MPEG-4 video elementary stream of the recording FILE to OUT.m4v\n"
               "  and, with --pcm, its speech as raw signed 16-bit 8 kHz mono samples;\n"
               "  outputs appear under their names only once complete, and a device, a FIFO\n"
               "  or \"-\" for standard output is written in place as it goes; a file that\n"
               "  holds no recording, or neither video nor speech, is a failure (exit 1)\n"
               "  that leaves no output\n",
               to);
}

bool Fail(const OutputFile& out)
{
    std::fprintf(stderr, "mp4demux: %s\n", out.Error().c_str());
    return false;
}

// Moves everything queued to the output (or away, without one), counting it in
// `moved`; false on a write error.
bool DrainTo(RingBuffer& queue, OutputFile* out, uint64_t& moved, uint8_t* buffer, int32_t bufferBytes)
{
    for (;;) {
        int32_t taken = 0;
        queue.Read(buffer, bufferBytes, &taken);
        if (taken == 0)
            return true;
        moved += uint64_t(taken);
        if (out && !out->Write(buffer, size_t(taken)))
            return Fail(*out);
    }
}

struct Arguments {
    std::string input, video, pcm;
    bool help = false;
};

// Returns an empty string when the arguments are good, else what is wrong with them.
std::string ParseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            args.help = true;
            return {};
        }
        if (a == "--video-es" || a == "--pcm") {
            if (i + 1 >= argc || *argv[i + 1] == '\0')
                return a + " needs a value";
            std::string& target = a == "--video-es" ? args.video : args.pcm;
            if (!target.empty())
                return a + " given twice";
            target = argv[++i];
        } else if (!a.empty() && a[0] != '-' && args.input.empty()) {
            args.input = a;
        } else {
            return "unexpected argument " + a;
        }
    }
    if (args.input.empty())
        return "no recording given";
    if (args.video.empty())
        return "no output given: --video-es OUT.m4v is needed";
    if (args.video == args.pcm)
        return "--video-es and --pcm name the same file";
    return {};
}

} // namespace

static int ProgramMain(int argc, char** argv)
{
    Arguments args;
    const std::string problem = ParseArguments(argc, argv, args);
    if (args.help) {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (!problem.empty())
        return tools::UsageError("mp4demux", problem, PrintUsage);
    // Checked before any output is made: a file that holds no recording leaves none.
    tools::RecordingInput in;
    if (!in.Open(args.input)) {
        std::fprintf(stderr, "mp4demux: %s\n", in.Error().c_str());
        return kExitFailed;
    }
    // The speech decoder and libavcodec start before any output exists, and only for
    // speech that is written.
    std::string speechProblem;
    if (!args.pcm.empty() && !tools::LoadSpeechModule(&speechProblem)) {
        std::fprintf(stderr, "mp4demux: %s\n", speechProblem.c_str());
        return kExitFailed;
    }

    InstallOutputCleanup();
    OutputFile video(args.video);
    std::unique_ptr<OutputFile> pcm;
    if (!args.pcm.empty())
        pcm = std::make_unique<OutputFile>(args.pcm);
    if (!video.Open() || (pcm && !pcm->Open())) {
        Fail(video.Error().empty() ? *pcm : video);
        return kExitFailed;
    }

    // Without --pcm the speech is only counted: no decoding, and libavcodec is never loaded.
    auto decoder = std::make_unique<StreamDecoder>(platform::Clock{}, pcm ? StreamDecoder::Speech::kDecoded
                                                                          : StreamDecoder::Speech::kCounted);
    // Queues that memory could not give would take nothing apart: reported as the
    // program's out of memory, with the outputs removed on the way.
    if (!decoder->Init())
        throw std::bad_alloc();
    constexpr int32_t kDrainBytes = 64 * 1024;
    auto drain = std::make_unique<uint8_t[]>(kDrainBytes);
    uint8_t block[kReadBytes];
    uint64_t videoBytes = 0, speechBytes = 0;
    bool ok = true;
    for (;;) {
        const size_t n = in.Read(block, sizeof block);
        if (n == 0)
            break;
        decoder->IntakeFile(block, uint32_t(n));
        ok = DrainTo(decoder->VideoQueue(), &video, videoBytes, drain.get(), kDrainBytes) &&
             DrainTo(decoder->AudioQueue(), pcm.get(), speechBytes, drain.get(), kDrainBytes);
        if (!ok)
            break;
    }
    if (ok && in.ReadFailed()) {
        std::fprintf(stderr, "mp4demux: %s\n", in.ReadError().c_str());
        ok = false;
    }
    if (ok) {
        // The intake keeps up to one window's worth waiting for more; this is the end.
        decoder->DemultiplexRemaining(true);
        ok = DrainTo(decoder->VideoQueue(), &video, videoBytes, drain.get(), kDrainBytes) &&
             DrainTo(decoder->AudioQueue(), pcm.get(), speechBytes, drain.get(), kDrainBytes);
    }
    // A program stream that carried neither video nor speech: no empty output is left
    // for it (the outputs are discarded with their objects, not committed).
    if (ok && videoBytes == 0 && decoder->GetSpeechFrames() == 0) {
        std::fprintf(stderr, "mp4demux: %s: no video and no speech found\n", args.input.c_str());
        return kExitFailed;
    }
    // Both complete before either takes its name, so a failure leaves neither.
    OutputFile* const outputs[] = {&video, pcm.get()};
    for (OutputFile* o : outputs)
        ok = ok && (!o || o->Finish() || Fail(*o));
    for (OutputFile* o : outputs)
        ok = ok && (!o || o->Commit() || Fail(*o));
    if (!ok)
        return kExitFailed;

    // The summary must not mix with an output on standard output.
    FILE* to = video.IsStandardOutput() || (pcm && pcm->IsStandardOutput()) ? stderr : stdout;
    std::fprintf(to, "mp4demux: %s: video %llu bytes, %d pictures -> %s", args.input.c_str(),
                 static_cast<unsigned long long>(video.Bytes()), decoder->GetFrameCount(), video.Path().c_str());
    if (pcm)
        std::fprintf(to, "; speech %llu bytes, %llu frames -> %s", static_cast<unsigned long long>(pcm->Bytes()),
                     static_cast<unsigned long long>(pcm->Bytes() / 480), pcm->Path().c_str());
    std::fprintf(to, "\n");
    return kExitOk;
}

int main(int argc, char** argv) { return tools::RunProgram("mp4demux", &ProgramMain, argc, argv); }
