// mp4decode: plays a recording through the player's own file intake and frame feeder
// as fast as it can (no 40 ms pacing) and writes what the player would show and play:
// the pictures as raw 32-bit frames or numbered BMP files, the speech as a WAV file.
//   mp4decode FILE [--bgra OUT.bgra] [--wav OUT.wav] [--bmp-dir DIR] [--colors B,C,H,S] [--stats]
#include "render/BmpImage.h"
#include "stream/StreamDecoder.h"
#include "tools/common/CommandLine.h"
#include "tools/common/ProgressBar.h"
#include "tools/common/RecordingInput.h"
#include "tools/common/SpeechLoader.h"
#include "tools/mp4decode/MediaFormats.h"
#include "tools/RunProgram.h"
#include "tools/output/OutputFile.h"
#include "tools/output/OutputFolder.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kExitOk = 0;
using tools::kExitFailed;
using tools::kExitUsage;
constexpr size_t kReadBytes = 1024; // the file thread's read size
constexpr int kResultCodes = 7;

// The feeder's results by code, as the summary names them.
constexpr const char* kResultNames[kResultCodes] = {
    "picture ready", "unexpected decoder result", "bad input", "no room", "not enough data",
    "rejected",      "before first I-VOP",
};
static_assert(StreamDecoder::kPictureReady == 0 && StreamDecoder::kBeforeFirstIntra == kResultCodes - 1);

// How far a live player's sound lags its picture, as docs/performance.md measures it
// (bench_videowall's latency runs, medians at 256 to 1500 kbit/s).
constexpr const char* kDefaultSoundLag = "0.5 to 0.6 s";
constexpr const char* kLowLatencySoundLag = "14 to 29 ms";

void PrintUsage(FILE* to)
{
    std::fputs("usage: mp4decode FILE [--bgra OUT.bgra] [--wav OUT.wav] [--bmp-dir DIR] [--colors B,C,H,S] [--stats]\n"
               "  Decodes the recording FILE as the player's file playback does, 1024 bytes per step,\n"
               "  without pacing; at the end, what the intake still holds is decoded too, the last\n"
               "  picture included. A file that holds no recording, gives neither a picture nor\n"
               "  speech, or holds video of which no picture could be decoded, is a failure (exit 1)\n"
               "  that leaves no output. With no output named it checks the recording and prints\n"
               "  the --stats summary. On a terminal a progress line shows how far it is.\n"
               "  --bgra OUT        the pictures shown, 352 x 288, 4 bytes per pixel (blue, green, red, 0),\n"
               "                    top row first, one after the other; \"-\" writes to standard output\n"
               "  --wav OUT         the speech, 8 kHz 16-bit mono\n"
               "  --bmp-dir DIR     the pictures shown as 24-bit BMP files DIR/000001.bmp, ...\n"
               "                    (the directory is made when missing); they appear there all\n"
               "                    together once the last one is written\n"
               "  --colors B,C,H,S  picture controls as the player's SetColors takes them: brightness,\n"
               "                    contrast, hue + 128, saturation (defaults 128,128,128,64)\n"
               "  --stats           one summary line: pictures shown, how many steps ended in each\n"
               "                    result (picture ready, not enough data, rejected, ...), seconds\n"
               "                    of speech, pictures decoded per second of processor time; and a\n",
               to);
    std::fprintf(to,
                 "                    line on lip sync: live, the default mode's sound is heard %s\n"
                 "                    behind the picture, the low-latency mode's %s\n"
                 "  Outputs appear under their names only once complete; a device or a FIFO, or \"-\"\n"
                 "  for standard output, is written in place as it goes.\n",
                 kDefaultSoundLag, kLowLatencySoundLag);
}

int Usage(const std::string& problem) { return tools::UsageError("mp4decode", problem, PrintUsage); }

struct Colors {
    int32_t brightness, contrast, hueArgument, saturation;
};

struct Arguments {
    std::string input, bgra, wav, bmpDir;
    std::optional<Colors> colors;
    bool stats = false;
    bool help = false;
};

bool ParseInt32(const char* text, const char** end, int32_t& out)
{
    char* stop = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &stop, 10);
    if (errno != 0 || stop == text || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int32_t(v);
    *end = stop;
    return true;
}

bool ParseColors(const char* text, Colors& out)
{
    int32_t v[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        // strtoll would skip leading blanks; a value must start right here.
        if (*p == ' ' || *p == '\t' || !ParseInt32(p, &p, v[i]))
            return false;
        if (*p != (i < 3 ? ',' : '\0'))
            return false;
        ++p;
    }
    out = {v[0], v[1], v[2], v[3]};
    return true;
}

// Returns an empty string when the arguments are good, else what is wrong with them.
std::string ParseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bgra" || a == "--wav" || a == "--bmp-dir" || a == "--colors") {
            if (i + 1 >= argc)
                return a + " needs a value";
            const char* value = argv[++i];
            if (*value == '\0')
                return a + " needs a value";
            if (a == "--colors") {
                Colors c{};
                if (args.colors || !ParseColors(value, c))
                    return args.colors ? "--colors given twice" : "--colors takes four whole numbers B,C,H,S";
                args.colors = c;
                continue;
            }
            std::string& target = a == "--bgra" ? args.bgra : a == "--wav" ? args.wav : args.bmpDir;
            if (!target.empty())
                return a + " given twice";
            target = value;
        } else if (a == "--stats") {
            args.stats = true;
        } else if (a == "--help" || a == "-h") {
            args.help = true;
            return {};
        } else if (!a.empty() && a[0] != '-' && args.input.empty()) {
            args.input = a;
        } else {
            return "unexpected argument " + a;
        }
    }
    if (args.input.empty())
        return "no recording given";
    // Nothing to write: the run is a check of the recording, and says what it found.
    if (args.bgra.empty() && args.wav.empty() && args.bmpDir.empty())
        args.stats = true;
    if (args.wav == "-")
        return "the WAV file needs a real file (its header is written last)";
    if (!args.bgra.empty() && args.bgra == args.wav)
        return "--bgra and --wav name the same file";
    return {};
}

bool SameFile(const std::string& a, const struct stat& b)
{
    struct stat s {};
    return stat(a.c_str(), &s) == 0 && s.st_dev == b.st_dev && s.st_ino == b.st_ino;
}

double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Where the shown pictures and the speech go.
class Outputs {
public:
    explicit Outputs(const Arguments& args) : m_args(args) {}
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    bool Open()
    {
        if (!m_args.bgra.empty()) {
            m_bgra = std::make_unique<OutputFile>(m_args.bgra);
            if (!m_bgra->Open())
                return Fail(m_bgra->Error());
        }
        if (!m_args.wav.empty()) {
            m_wav = std::make_unique<OutputFile>(m_args.wav);
            if (!m_wav->Open())
                return Fail(m_wav->Error());
            // The sizes are filled in at the end; a FIFO cannot go back, so its reader gets
            // the largest sizes, which say "read to the end" as streamed WAV does.
            uint8_t header[mediafile::kWavHeaderBytes];
            mediafile::BuildWavHeader(m_wav->CanWriteAt() ? 0 : uint32_t(mediafile::kMaxWavDataBytes), header);
            if (!m_wav->Write(header, sizeof header))
                return Fail(m_wav->Error());
        }
        if (!m_args.bmpDir.empty()) {
            struct stat s {};
            if (stat(m_args.bmpDir.c_str(), &s) == 0 && !S_ISDIR(s.st_mode))
                return Fail("--bmp-dir " + m_args.bmpDir + " is not a directory");
            m_bmpDir = std::make_unique<OutputFolder>(m_args.bmpDir, ".bmp");
            if (!m_bmpDir->Open())
                return Fail(m_bmpDir->Error());
            m_bmp = std::make_unique<uint8_t[]>(bmp::kFileBytes);
        }
        return true;
    }

    bool Picture(const uint8_t* bgrx)
    {
        ++m_pictures;
        if (m_bgra && !m_bgra->Write(bgrx, mediafile::kPictureBytes))
            return Fail(m_bgra->Error());
        if (m_bmpDir) {
            bmp::BuildPictureFile(bgrx, m_bmp.get());
            if (!m_bmpDir->Add(m_bmp.get(), bmp::kFileBytes))
                return Fail(m_bmpDir->Error());
        }
        return true;
    }

    bool Speech(const uint8_t* pcm, size_t n)
    {
        m_speechBytes += n;
        if (!m_wav)
            return true;
        if (m_speechBytes > mediafile::kMaxWavDataBytes)
            return Fail("the speech is too long for a WAV file: " + m_args.wav);
        return m_wav->Write(pcm, n) || Fail(m_wav->Error());
    }

    bool Commit()
    {
        if (m_wav) {
            uint8_t header[mediafile::kWavHeaderBytes];
            mediafile::BuildWavHeader(uint32_t(m_speechBytes), header);
            if ((m_wav->CanWriteAt() && !m_wav->WriteAt(0, header, sizeof header)) || !m_wav->Finish())
                return Fail(m_wav->Error());
        }
        // All complete before any takes its name, so a failure leaves none.
        if (m_bgra && !m_bgra->Finish())
            return Fail(m_bgra->Error());
        if (m_bmpDir && !m_bmpDir->Commit())
            return Fail(m_bmpDir->Error());
        if (m_bgra && !m_bgra->Commit())
            return Fail(m_bgra->Error());
        if (m_wav && !m_wav->Commit())
            return Fail(m_wav->Error());
        return true;
    }

    uint64_t Pictures() const { return m_pictures; }

private:
    bool Fail(const std::string& reason)
    {
        std::fprintf(stderr, "mp4decode: %s\n", reason.c_str());
        return false;
    }

    const Arguments& m_args;
    std::unique_ptr<OutputFile> m_bgra, m_wav;
    std::unique_ptr<OutputFolder> m_bmpDir;
    std::unique_ptr<uint8_t[]> m_bmp;
    uint64_t m_pictures = 0;
    uint64_t m_speechBytes = 0;
};

// Moves the decoded speech out of the audio queue, which would otherwise drop its
// oldest samples once full.
bool DrainSpeech(StreamDecoder& decoder, Outputs& out, uint8_t* buffer, int32_t bufferBytes)
{
    for (;;) {
        int32_t taken = 0;
        decoder.AudioQueue().Read(buffer, bufferBytes, &taken);
        if (taken == 0)
            return true;
        if (!out.Speech(buffer, size_t(taken)))
            return false;
    }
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
        return Usage(problem.c_str());

    // Checked before any output is made: a file that holds no recording leaves none.
    tools::RecordingInput in;
    if (!in.Open(args.input)) {
        std::fprintf(stderr, "mp4decode: %s\n", in.Error().c_str());
        return kExitFailed;
    }
    const struct stat& inputStat = in.Stat();
    if ((!args.bgra.empty() && SameFile(args.bgra, inputStat)) || (!args.wav.empty() && SameFile(args.wav, inputStat)))
        return Usage("an output would replace the recording");
    // The speech decoder and libavcodec start before any output exists, and only for
    // speech that is written.
    std::string speechProblem;
    if (!args.wav.empty() && !tools::LoadSpeechModule(&speechProblem)) {
        std::fprintf(stderr, "mp4decode: %s\n", speechProblem.c_str());
        return kExitFailed;
    }
    // A reader that goes away or a file-size limit is a write error to report (and the
    // temporary files to remove), not a reason to die silently; Ctrl-C removes them too.
    InstallOutputCleanup();

    Outputs out(args);
    // Speech that is not written is only counted: decoding it would cost a tenth of the
    // run, and libavcodec is then never loaded.
    auto decoder = std::make_unique<StreamDecoder>(
        platform::Clock{}, args.wav.empty() ? StreamDecoder::Speech::kCounted : StreamDecoder::Speech::kDecoded);
    if (args.colors) {
        // The player's SetColors: the third value is the hue plus 128.
        decoder->SetBrightness(args.colors->brightness);
        decoder->SetContrast(args.colors->contrast);
        decoder->SetHue(int32_t(int64_t(args.colors->hueArgument) - 128));
        decoder->SetSaturation(args.colors->saturation);
    }
    decoder->Init();
    if (!decoder->GetVideoDecoder()) {
        std::fprintf(stderr, "mp4decode: cannot create the video decoder\n");
        return kExitFailed;
    }
    if (!out.Open())
        return kExitFailed;

    auto picture = std::make_unique<uint8_t[]>(mediafile::kPictureBytes);
    constexpr int32_t kDrainBytes = 64 * 1024;
    auto drain = std::make_unique<uint8_t[]>(kDrainBytes);
    std::array<uint64_t, kResultCodes> results{};
    uint64_t otherResults = 0;
    const auto take = [&](int r) {
        if (r >= 0 && r < kResultCodes)
            ++results[size_t(r)];
        else
            ++otherResults;
        return r != StreamDecoder::kPictureReady || out.Picture(picture.get());
    };

    const double cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double wallStart = Seconds(CLOCK_MONOTONIC);
    uint8_t block[kReadBytes];
    bool ok = true;
    const int64_t inputBytes = int64_t(inputStat.st_size);
    int64_t readBytes = 0;
    const bool showProgress = tools::ProgressWanted() && inputBytes > 0;
    tools::ProgressBar bar(stderr);
    for (;;) {
        // As in the player's file thread: a picture already whole is decoded before
        // more is read, so that small pictures never fill the video queue.
        while (ok && decoder->GetFrameCount() >= 2)
            ok =
                take(decoder->DecodeFilePicture(picture.get())) && DrainSpeech(*decoder, out, drain.get(), kDrainBytes);
        if (!ok)
            break;
        const size_t n = in.Read(block, sizeof block);
        readBytes += int64_t(n);
        if (showProgress)
            bar.Update(readBytes, inputBytes, out.Pictures());
        if (n < sizeof block) {
            // A final short piece is taken in, as the player does at the end of a
            // file, for the end of the recording below.
            if (n > 0)
                decoder->IntakeFile(block, uint32_t(n));
            break;
        }
        ok = take(decoder->IntakeFileAndDecode(block, uint32_t(n), picture.get())) &&
             DrainSpeech(*decoder, out, drain.get(), kDrainBytes);
        if (!ok)
            break;
    }
    if (ok && in.ReadFailed()) {
        std::fprintf(stderr, "mp4decode: %s\n", in.ReadError().c_str());
        ok = false;
    }
    if (ok) {
        // End of the recording: the intake would hold its last window back waiting for
        // more; take it apart, give up a packet the file ends in the middle of, as the
        // player does once the file has stopped growing, and decode every picture
        // whose end has been seen, the last one (whose end is the end of the file)
        // included.
        decoder->GiveUpUnfinished(true);
        ok = DrainSpeech(*decoder, out, drain.get(), kDrainBytes);
        for (int r = StreamDecoder::kPictureReady; ok && r != StreamDecoder::kNotEnoughData;) {
            r = decoder->DecodeLastPicture(picture.get());
            ok = take(r) && DrainSpeech(*decoder, out, drain.get(), kDrainBytes);
        }
    }
    if (showProgress)
        bar.Clear();
    const double cpuSeconds = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    const double wallSeconds = Seconds(CLOCK_MONOTONIC) - wallStart;
    if (!ok)
        return kExitFailed;
    // A program stream that gave nothing to show or play: no empty output is left for it
    // (the outputs are discarded, not committed), though the summary says what happened.
    const bool nothing = out.Pictures() == 0 && decoder->GetSpeechFrames() == 0;
    // Video that was there but gave no picture (every one rejected, or none after an
    // I-VOP) is a failure too, whatever speech came with it: nothing could be shown.
    const bool videoTried = results[StreamDecoder::kPictureRejected] + results[StreamDecoder::kBeforeFirstIntra] +
                                results[StreamDecoder::kUnexpectedResult] + otherResults >
                            0;
    const bool noPicture = out.Pictures() == 0 && videoTried;
    if (!nothing && !noPicture && !out.Commit())
        return kExitFailed;

    if (args.stats) {
        // The frames may be on standard output; the summary must not mix with them.
        FILE* to = args.bgra == "-" ? stderr : stdout;
        std::fprintf(to, "mp4decode: %s: %" PRIu64 " pictures shown; results:", args.input.c_str(), out.Pictures());
        for (int code = 0; code < kResultCodes; ++code)
            std::fprintf(to, "%s %s %" PRIu64, code > 0 ? "," : "", kResultNames[code], results[size_t(code)]);
        if (otherResults > 0)
            std::fprintf(to, ", other %" PRIu64, otherResults);
        const double speechSeconds =
            double(decoder->GetSpeechFrames()) * core::SpeechDecoder::kFrameSamples / mediafile::kSpeechRate;
        const double rate = cpuSeconds > 0 ? double(out.Pictures()) / cpuSeconds : 0.0;
        std::fprintf(to, "; speech %.2f s; %.1f pictures/s (%.3f s processor, %.3f s elapsed)\n", speechSeconds, rate,
                     cpuSeconds, wallSeconds);
        // What a player does with the same stream live, for whoever sizes a system by
        // this summary: the default mode buffers the sound well behind the picture.
        std::fprintf(to,
                     "mp4decode: lip sync when played live: the default mode's sound is heard %s behind the "
                     "picture, the low-latency mode's %s (mp4play --low-latency, SetLowLatency(1))\n",
                     kDefaultSoundLag, kLowLatencySoundLag);
    }
    if (nothing) {
        std::fprintf(stderr, "mp4decode: %s: no picture and no speech found\n", args.input.c_str());
        return kExitFailed;
    }
    if (noPicture) {
        std::fprintf(stderr, "mp4decode: %s: it holds video, but no picture could be decoded\n", args.input.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int main(int argc, char** argv) { return tools::RunProgram("mp4decode", &ProgramMain, argc, argv); }
