// Decoding 10 seconds of 352 x 288 video (250 pictures from the stream writer): our
// Decode (syntax pass + xvidcore + conversion to 32-bit RGB), xvidcore alone on the same
// VOPs, the conversion alone, our syntax pass alone, FFmpeg's decoder (one thread)
// with libswscale to bgra, and the low-latency mode's completeness check with the
// decode after it, handed the check's reading or not. Each is a benchmark of its own, and AlternatingPasses runs
// one pass of each in turn, round after round, so that its ratios compare passes timed
// within a second of each other: on a shared machine those are the figures to quote.
//   bench_decoder [Google Benchmark flags] [--smoke]
// --smoke runs every benchmark briefly and one alternating round, only to show that
// the program works.
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <xvid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "tests/support/PatternStream.h"
#include "tools/streamgen/TestPattern.h"
#include "video/BitReader.h"
#include "video/ConvertPicture.h"
#include "video/MacroblockSyntax.h"
#include "video/Mpeg4Headers.h"
#include "video/VideoDecoder.h"
#include "video/VopCompleteness.h"

namespace {

constexpr int kW = 352, kH = 288, kFrames = 250;

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<size_t> unitBegin; // each unit: headers in front of a VOP, the VOP
    std::vector<size_t> unitEnd;
};

const Stream& TenSeconds()
{
    static const Stream stream = [] {
        Stream s;
        streamgen::VideoSettings settings;
        settings.gop = 25;
        settings.quant = 4;
        const std::vector<test_support::CodedPicture> pictures = test_support::EncodePattern(settings, 11, kFrames);
        if (pictures.empty())
            return s;
        for (const test_support::CodedPicture& picture : pictures) {
            s.unitBegin.push_back(s.bytes.size());
            s.bytes.insert(s.bytes.end(), picture.bytes.begin(), picture.bytes.end());
            s.unitEnd.push_back(s.bytes.size());
        }
        s.bytes.resize(s.bytes.size() + 64, 0);
        return s;
    }();
    return stream;
}

// As the feeder gives a unit to Decode: from this VOP on, including the next start code.
int32_t FeederLength(const Stream& s, int f) { return int32_t(s.unitEnd[f] - s.unitBegin[f] + 4); }

using Clock = std::chrono::steady_clock;
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One pass of each kind over the 250 pictures: the seconds it took, or a negative
// value when it went wrong. Set-up and clean-up happen outside the timed part.

class OursPass {
public:
    OursPass() : m_rgb(size_t(kW) * kH * 4)
    {
        InitVideoDecoderLibrary();
        VideoDecoderCreate create{kW, kH, nullptr};
        if (VideoDecoderCall(nullptr, kVideoDecoderCreate, &create) == 0)
            m_decoder = create.handle;
    }
    ~OursPass() { VideoDecoderCall(m_decoder, kVideoDecoderDestroy, nullptr); }
    OursPass(const OursPass&) = delete;
    OursPass& operator=(const OursPass&) = delete;

    // The stream starts with a VOL and an I-VOP, so passes can follow one another.
    double Run()
    {
        if (!m_decoder)
            return -1;
        const Stream& s = TenSeconds();
        bool ok = true;
        const auto start = Clock::now();
        for (int f = 0; f < kFrames; ++f) {
            DecodeRequest r{
                s.bytes.data() + s.unitBegin[f], FeederLength(s, f), m_rgb.data(), kW, 1000, 128, 64, 0, 128, -1};
            ok = VideoDecoderCall(m_decoder, kVideoDecoderDecode, &r) == 0 && ok;
        }
        const double seconds = SecondsSince(start);
        benchmark::DoNotOptimize(m_rgb.data());
        return ok ? seconds : -1;
    }

private:
    VideoDecoder* m_decoder = nullptr;
    std::vector<uint8_t> m_rgb;
};

// xvidcore decoding the stream's own bytes into its internal pictures, as our Decode
// has it do before converting from those pictures; a fresh decoder per pass.
double XvidPass()
{
    const Stream& s = TenSeconds();
    InitVideoDecoderLibrary();
    static std::vector<uint8_t> unused(size_t(kW) * kH * 3 / 2);
    xvid_dec_create_t create;
    std::memset(&create, 0, sizeof create);
    create.version = XVID_VERSION;
    create.width = kW;
    create.height = kH;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0)
        return -1;
    bool ok = true;
    const auto start = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
        xvid_dec_frame_t frame;
        std::memset(&frame, 0, sizeof frame);
        frame.version = XVID_VERSION;
        frame.bitstream = const_cast<uint8_t*>(s.bytes.data() + s.unitBegin[f]);
        frame.length = int(s.unitEnd[f] - s.unitBegin[f]);
        // Its own planes handed back, as our Decode asks for them (xvidcore answers
        // only with a plane 0 set and a stride of at least the width).
        frame.output.csp = XVID_CSP_INTERNAL;
        frame.output.plane[0] = unused.data();
        frame.output.stride[0] = kW;
        xvid_dec_stats_t stats;
        std::memset(&stats, 0, sizeof stats);
        stats.version = XVID_VERSION;
        // A unit with a VOL first reports the VOL; then the VOP.
        int used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
        if (stats.type == XVID_TYPE_VOL && used > 0) {
            frame.bitstream = static_cast<uint8_t*>(frame.bitstream) + used;
            frame.length -= used;
            used = xvid_decore(create.handle, XVID_DEC_DECODE, &frame, &stats);
        }
        ok = ok && used > 0;
        benchmark::DoNotOptimize(frame.output.plane[0]);
    }
    const double seconds = SecondsSince(start);
    xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    return ok ? seconds : -1;
}

// The conversion to code 1000 with the controls Decode is given, of a real picture.
double ConversionPass()
{
    static const streamgen::PlanarPicture source = [] {
        streamgen::PlanarPicture p;
        streamgen::TestPattern(11).Render(0, p);
        return p;
    }();
    static std::vector<uint8_t> rgb(size_t(kW) * kH * 4);
    const PlanarPicture p{source.Y(), source.U(), source.V()};
    BuildHueTable();
    const auto start = Clock::now();
    for (int f = 0; f < kFrames; ++f)
        ConvertPicture(p, kW, kH, kW, rgb.data(), kW, 1000, 128, 64, 0, 128);
    const double seconds = SecondsSince(start);
    benchmark::DoNotOptimize(rgb.data());
    return seconds;
}

// What our Decode adds in front of xvidcore: the header search, the macroblock syntax
// pass and the I-VOP end check over the same bytes.
double SyntaxPassOnce()
{
    const Stream& s = TenSeconds();
    static std::vector<BitEdit> storage(kMaxBitEdits);
    BitEditList edits(storage.data(), kMaxBitEdits);
    bool ok = true;
    const auto start = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
        const int32_t length = FeederLength(s, f);
        BitReader reader(s.bytes.data() + s.unitBegin[f], length);
        uint32_t resolution = 65535;
        VopHeader vop;
        bool parsed = SearchHeaders(reader, length, resolution, vop);
        edits.Clear();
        parsed = parsed && (vop.codingType == kVopI || vop.codingType == kVopP) &&
                 ParseVopMacroblocks(reader, vop, edits) && (vop.codingType != kVopI || IntraVopEndCheck(reader));
        ok = ok && parsed;
        benchmark::DoNotOptimize(reader);
    }
    const double seconds = SecondsSince(start);
    return ok ? seconds : -1;
}

// The low-latency live mode's work per picture: the completeness check reads the VOP
// (all of it arrived at once) and the decoder is handed what the check read, or, with
// `plain`, decodes it from the start as it did before the check's reading was handed on.
class LowLatencyPass {
public:
    explicit LowLatencyPass(bool plain) : m_plain(plain), m_rgb(size_t(kW) * kH * 4)
    {
        InitVideoDecoderLibrary();
        VideoDecoderCreate create{kW, kH, nullptr};
        if (VideoDecoderCall(nullptr, kVideoDecoderCreate, &create) == 0)
            m_decoder = create.handle;
        // The check takes the time resolution from the stream's VOL, as the intake does.
        const Stream& s = TenSeconds();
        if (!s.unitBegin.empty()) {
            BitReader reader(s.bytes.data(), FeederLength(s, 0));
            VopHeader vop;
            SearchHeaders(reader, FeederLength(s, 0), m_resolution, vop);
        }
    }
    ~LowLatencyPass() { VideoDecoderCall(m_decoder, kVideoDecoderDestroy, nullptr); }
    LowLatencyPass(const LowLatencyPass&) = delete;
    LowLatencyPass& operator=(const LowLatencyPass&) = delete;

    double Run()
    {
        if (!m_decoder)
            return -1;
        const Stream& s = TenSeconds();
        bool ok = true;
        const auto start = Clock::now();
        for (int f = 0; f < kFrames; ++f) {
            const uint8_t* unit = s.bytes.data() + s.unitBegin[f];
            const int32_t length = FeederLength(s, f);
            // The VOP from its start code, as the intake copies it for the check.
            int32_t vopAt = 0;
            while (vopAt + 4 < length &&
                   !(unit[vopAt] == 0 && unit[vopAt + 1] == 0 && unit[vopAt + 2] == 1 && unit[vopAt + 3] == 0xB6))
                ++vopAt;
            m_check.Reset();
            m_check.SetTimeResolution(m_resolution);
            int32_t whole = 0;
            ok = m_check.Check(unit + vopAt, length - vopAt, &whole) == VopCompleteness::kWhole && ok;
            ScannedVop scanned;
            const bool read = !m_plain && m_check.Scanned(&scanned);
            DecodeRequest r{unit, length, m_rgb.data(), kW, 1000, 128, 64, 0, 128, -1};
            ok = (read ? DecodeScannedVop(m_decoder, r, scanned)
                       : VideoDecoderCall(m_decoder, kVideoDecoderDecode, &r)) == 0 &&
                 ok;
        }
        const double seconds = SecondsSince(start);
        benchmark::DoNotOptimize(m_rgb.data());
        return ok ? seconds : -1;
    }

private:
    bool m_plain;
    VideoDecoder* m_decoder = nullptr;
    VopCompleteness m_check;
    uint32_t m_resolution = FixedStreamParameters::kTimeResolution;
    std::vector<uint8_t> m_rgb;
};

// FFmpeg's MPEG-4 decoder on one thread with libswscale to bgra; fresh per pass.
double FfmpegPass()
{
    const Stream& s = TenSeconds();
    static std::vector<uint8_t> rgb(size_t(kW) * kH * 4);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws =
        sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {kW * 4, 0, 0, 0};
    int pictures = 0;
    const auto start = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
        av_new_packet(packet, int(s.unitEnd[f] - s.unitBegin[f]));
        std::memcpy(packet->data, s.bytes.data() + s.unitBegin[f], s.unitEnd[f] - s.unitBegin[f]);
        avcodec_send_packet(ctx, packet);
        av_packet_unref(packet);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            sws_scale(sws, frame->data, frame->linesize, 0, kH, dst, dstStride);
            ++pictures;
        }
    }
    const double seconds = SecondsSince(start);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return pictures > 0 ? seconds : -1;
}

// Microseconds per picture of the timed passes of one benchmark run.
template <class Pass> void RunPasses(benchmark::State& state, Pass&& pass)
{
    double seconds = 0;
    for (auto _ : state) {
        const double s = pass();
        if (s < 0) {
            state.SkipWithError("a pass went wrong");
            return;
        }
        seconds += s;
    }
    state.counters["us_per_picture"] = seconds * 1e6 / (double(state.iterations()) * kFrames);
}

void OurDecode(benchmark::State& state)
{
    OursPass ours;
    RunPasses(state, [&] { return ours.Run(); });
}
void LowLatencyCheckAndDecode(benchmark::State& state)
{
    LowLatencyPass pass(false);
    RunPasses(state, [&] { return pass.Run(); });
}
void LowLatencyCheckThenWholeDecode(benchmark::State& state)
{
    LowLatencyPass pass(true);
    RunPasses(state, [&] { return pass.Run(); });
}
void XvidAlone(benchmark::State& state) { RunPasses(state, XvidPass); }
void ConversionAlone(benchmark::State& state) { RunPasses(state, ConversionPass); }
void SyntaxPass(benchmark::State& state) { RunPasses(state, SyntaxPassOnce); }
void FfmpegAndSwscale(benchmark::State& state) { RunPasses(state, FfmpegPass); }

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rounds of one pass each, in turn; the medians over the rounds of every pass's time
// per picture and of the ratios the decoder is held to, each ratio taken within a round.
struct Alternation {
    double ours = 0, xvid = 0, conversion = 0, syntax = 0, ffmpeg = 0;
    double oursOverXvidAndConversion = 0, oursOverFfmpeg = 0, xvidAndConversionOverFfmpeg = 0;
    int rounds = 0;
};
Alternation g_alternation;
int g_alternatingRounds = 15; // 1 with --smoke

void AlternatingPasses(benchmark::State& state)
{
    const int kRounds = g_alternatingRounds;
    OursPass ours;
    for (auto _ : state) {
        std::vector<double> o, x, c, y, f, r1, r2, r3;
        for (int round = 0; round < kRounds; ++round) {
            const double so = ours.Run(), sx = XvidPass(), sc = ConversionPass(), sy = SyntaxPassOnce(),
                         sf = FfmpegPass();
            if (so < 0 || sx < 0 || sc < 0 || sy < 0 || sf < 0) {
                state.SkipWithError("a pass went wrong");
                return;
            }
            o.push_back(so);
            x.push_back(sx);
            c.push_back(sc);
            y.push_back(sy);
            f.push_back(sf);
            r1.push_back(so / (sx + sc));
            r2.push_back(so / sf);
            r3.push_back((sx + sc) / sf);
        }
        const double us = 1e6 / kFrames;
        g_alternation = {Median(o) * us, Median(x) * us, Median(c) * us, Median(y) * us, Median(f) * us,
                         Median(r1),     Median(r2),     Median(r3),     kRounds};
    }
    state.counters["ours_over_xvid_and_conversion"] = g_alternation.oursOverXvidAndConversion;
    state.counters["ours_over_ffmpeg_swscale"] = g_alternation.oursOverFfmpeg;
}

} // namespace

// Each pass benchmark runs for `minSeconds` at least.
void RegisterBenchmarks(double minSeconds)
{
    const std::pair<const char*, void (*)(benchmark::State&)> passes[] = {
        {"OurDecode", OurDecode},
        {"XvidAlone", XvidAlone},
        {"ConversionAlone", ConversionAlone},
        {"SyntaxPass", SyntaxPass},
        {"FfmpegAndSwscale", FfmpegAndSwscale},
        {"LowLatencyCheckAndDecode", LowLatencyCheckAndDecode},
        {"LowLatencyCheckThenWholeDecode", LowLatencyCheckThenWholeDecode},
    };
    for (const auto& [name, pass] : passes)
        benchmark::RegisterBenchmark(name, pass)->Unit(benchmark::kMillisecond)->MinTime(minSeconds);
    benchmark::RegisterBenchmark("AlternatingPasses", AlternatingPasses)->Unit(benchmark::kMillisecond)->Iterations(1);
}

// The median of the repetitions of a benchmark, or of its single runs.
double PerPicture(const bench::KeptRunsReporter& runs, const std::string& name)
{
    if (const auto m = runs.Median(name, "us_per_picture"))
        return *m;
    const std::vector<double> single = runs.Runs(name, "us_per_picture");
    return single.empty() ? 0 : Median(single);
}

int main(int argc, char** argv)
{
    // --smoke is ours, not Google Benchmark's: taken out before it reads the flags.
    const bool smoke = bench::TakeFlag(argc, argv, "--smoke");
    if (smoke)
        g_alternatingRounds = 1;
    RegisterBenchmarks(smoke ? 0.01 : 1.0);
    bench::KeptRunsReporter times(benchmark::ConsoleReporter::OO_None);
    if (bench::RunBenchmarks(argc, argv, times) != 0)
        return 1;
    const double ours = PerPicture(times, "OurDecode"), xvid = PerPicture(times, "XvidAlone"),
                 conv = PerPicture(times, "ConversionAlone"), syntax = PerPicture(times, "SyntaxPass"),
                 ff = PerPicture(times, "FfmpegAndSwscale");
    if (ours > 0 && xvid > 0 && conv > 0 && ff > 0) {
        std::printf("\nper picture, benchmark by benchmark: ours %.1f us, xvidcore alone %.1f us + conversion %.1f us, "
                    "FFmpeg + swscale %.1f us; syntax pass alone %.1f us\n",
                    ours, xvid, conv, ff, syntax);
    }
    const double lowLatency = PerPicture(times, "LowLatencyCheckAndDecode"),
                 lowLatencyWhole = PerPicture(times, "LowLatencyCheckThenWholeDecode");
    if (lowLatency > 0 && lowLatencyWhole > 0) {
        std::printf("low-latency mode, completeness check and decode: %.1f us with the check's reading handed on, "
                    "%.1f us decoding from the start\n",
                    lowLatency, lowLatencyWhole);
    }
    const Alternation& a = g_alternation;
    if (a.rounds > 0) {
        std::printf(
            "alternating passes, medians of %d rounds: ours %.1f us, xvidcore alone %.1f us + conversion %.1f us, "
            "FFmpeg + swscale %.1f us; syntax pass alone %.1f us\n",
            a.rounds, a.ours, a.xvid, a.conversion, a.ffmpeg, a.syntax);
        std::printf(
            "ours / (xvidcore + conversion) = %.3f (goal <= 1.25); ours / (FFmpeg + swscale) = %.3f (goal <= 1.05); "
            "(xvidcore + conversion) / (FFmpeg + swscale) = %.3f\n",
            a.oursOverXvidAndConversion, a.oursOverFfmpeg, a.xvidAndConversionOverFfmpeg);
    }
    return 0;
}
