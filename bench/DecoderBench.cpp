// Decoding 10 seconds of 352 x 288 video (250 pictures from the stream writer) in one
// run: our Decode (syntax pass + xvidcore + conversion to 32-bit RGB), xvidcore alone on
// the same VOPs, the conversion alone, our syntax pass alone, and FFmpeg's decoder (one
// thread) with libswscale to bgra. Prints each per picture and the ratios the decoder is
// held to, from the medians of all repetitions (run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving on a shared machine).
#include <benchmark/benchmark.h>
#include <xvid.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "tools/streamgen/TestPattern.h"
#include "tools/streamgen/VideoEncoder.h"
#include "video/BitReader.h"
#include "video/ConvertPicture.h"
#include "video/MacroblockSyntax.h"
#include "video/Mpeg4Headers.h"
#include "video/VideoDecoder.h"

namespace {

constexpr int kW = 352, kH = 288, kFrames = 250;

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<size_t> unitBegin;  // each unit: headers in front of a VOP, the VOP
    std::vector<size_t> unitEnd;
};

const Stream& TenSeconds() {
    static const Stream stream = [] {
        Stream s;
        streamgen::VideoSettings settings;
        settings.gop = 25;
        settings.quant = 4;
        streamgen::VideoEncoder encoder;
        if (encoder.Open(settings) != streamgen::kVideoOk) return s;
        streamgen::TestPattern pattern(11);
        streamgen::PlanarPicture picture;
        for (uint32_t f = 0; f < kFrames; ++f) {
            pattern.Render(f, picture);
            const uint8_t* data = nullptr;
            size_t size = 0;
            bool intra = false;
            if (encoder.Encode(picture, &data, &size, &intra) != streamgen::kVideoOk) return Stream{};
            s.unitBegin.push_back(s.bytes.size());
            s.bytes.insert(s.bytes.end(), data, data + size);
            s.unitEnd.push_back(s.bytes.size());
        }
        s.bytes.resize(s.bytes.size() + 64, 0);
        return s;
    }();
    return stream;
}

// As the feeder gives a unit to Decode: from this VOP on, including the next start code.
int32_t FeederLength(const Stream& s, int f) { return int32_t(s.unitEnd[f] - s.unitBegin[f] + 4); }

void Record(benchmark::State& state, double seconds) {
    state.counters["us_per_picture"] = seconds * 1e6 / (double(state.iterations()) * kFrames);
}

// Collects the microseconds per picture of every finished repetition (not of the runs
// that only settle the iteration count) while the console shows them as usual; with
// only the aggregates reported, it keeps their medians.
class PictureTimes : public benchmark::ConsoleReporter {
public:
    PictureTimes() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto counter = run.counters.find("us_per_picture");
            if (run.error_occurred || counter == run.counters.end()) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration) m_runs[name].push_back(counter->second.value);
            else if (run.aggregate_name == "median") m_medians[name] = counter->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double Median(const std::string& name) const {
        if (const auto m = m_medians.find(name); m != m_medians.end()) return m->second;
        const auto r = m_runs.find(name);
        if (r == m_runs.end() || r->second.empty()) return 0;
        std::vector<double> v = r->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> m_runs;
    std::map<std::string, double> m_medians;
};

void OurDecode(benchmark::State& state) {
    const Stream& s = TenSeconds();
    InitVideoDecoderLibrary();
    VideoDecoderCreate create{kW, kH, nullptr};
    if (VideoDecoderCall(nullptr, kVideoDecoderCreate, &create) != 0) {
        state.SkipWithError("no decoder");
        return;
    }
    std::vector<uint8_t> rgb(size_t(kW) * kH * 4);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < kFrames; ++f) {
            DecodeRequest r{s.bytes.data() + s.unitBegin[f], FeederLength(s, f), rgb.data(), kW, 1000,
                            128, 64, 0, 128, -1};
            if (VideoDecoderCall(create.handle, kVideoDecoderDecode, &r) != 0) state.SkipWithError("rejected");
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(rgb.data());
    }
    Record(state, seconds);
    VideoDecoderCall(create.handle, kVideoDecoderDestroy, nullptr);
}

// xvidcore decoding the stream's own bytes into its internal pictures, as our Decode
// has it do before converting from those pictures.
void XvidAlone(benchmark::State& state) {
    const Stream& s = TenSeconds();
    InitVideoDecoderLibrary();
    std::vector<uint8_t> unused(size_t(kW) * kH * 3 / 2);
    double seconds = 0;
    for (auto _ : state) {
        xvid_dec_create_t create;
        std::memset(&create, 0, sizeof create);
        create.version = XVID_VERSION;
        create.width = kW;
        create.height = kH;
        xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr);
        const auto start = std::chrono::steady_clock::now();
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
            benchmark::DoNotOptimize(frame.output.plane[0]);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        xvid_decore(create.handle, XVID_DEC_DESTROY, nullptr, nullptr);
    }
    Record(state, seconds);
}

// The conversion to code 1000 with the controls Decode is given, of a real picture.
void ConversionAlone(benchmark::State& state) {
    streamgen::PlanarPicture source;
    streamgen::TestPattern(11).Render(0, source);
    std::vector<uint8_t> rgb(size_t(kW) * kH * 4);
    const PlanarPicture p{source.Y(), source.U(), source.V()};
    BuildHueTable();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < kFrames; ++f) ConvertPicture(p, kW, kH, kW, rgb.data(), kW, 1000, 128, 64, 0, 128);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(rgb.data());
    }
    Record(state, seconds);
}

// What our Decode adds in front of xvidcore: the header search, the macroblock syntax
// pass and the I-VOP end check over the same bytes.
void SyntaxPass(benchmark::State& state) {
    const Stream& s = TenSeconds();
    std::vector<BitEdit> storage(kMaxBitEdits);
    BitEditList edits(storage.data(), kMaxBitEdits);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < kFrames; ++f) {
            const int32_t length = FeederLength(s, f);
            BitReader reader(s.bytes.data() + s.unitBegin[f], length);
            uint32_t resolution = 65535;
            VopHeader vop;
            bool ok = SearchHeaders(reader, length, resolution, vop);
            edits.Clear();
            ok = ok && (vop.codingType == kVopI || vop.codingType == kVopP) &&
                 ParseVopMacroblocks(reader, vop, edits) && (vop.codingType != kVopI || IntraVopEndCheck(reader));
            if (!ok) state.SkipWithError("rejected");
            benchmark::DoNotOptimize(reader);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Record(state, seconds);
}

void FfmpegAndSwscale(benchmark::State& state) {
    const Stream& s = TenSeconds();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    std::vector<uint8_t> rgb(size_t(kW) * kH * 4);
    double seconds = 0;
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                         nullptr, nullptr);
        uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {kW * 4, 0, 0, 0};
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < kFrames; ++f) {
            av_new_packet(packet, int(s.unitEnd[f] - s.unitBegin[f]));
            std::memcpy(packet->data, s.bytes.data() + s.unitBegin[f], s.unitEnd[f] - s.unitBegin[f]);
            avcodec_send_packet(ctx, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(ctx, frame) == 0)
                sws_scale(sws, frame->data, frame->linesize, 0, kH, dst, dstStride);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
    Record(state, seconds);
}

}  // namespace

BENCHMARK(OurDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(XvidAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(ConversionAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(SyntaxPass)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(FfmpegAndSwscale)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    PictureTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();
    const double ours = times.Median("OurDecode"), xvid = times.Median("XvidAlone"),
                 conv = times.Median("ConversionAlone"), syntax = times.Median("SyntaxPass"),
                 ff = times.Median("FfmpegAndSwscale");
    if (ours > 0 && xvid > 0 && conv > 0 && ff > 0) {
        std::printf("\nper picture (medians): ours %.1f us, xvidcore alone %.1f us + conversion %.1f us, "
                    "FFmpeg + swscale %.1f us; syntax pass alone %.1f us\n",
                    ours, xvid, conv, ff, syntax);
        std::printf("ours / (xvidcore + conversion) = %.3f (goal <= 1.25); ours / (FFmpeg + swscale) = %.3f (goal < 1); "
                    "(xvidcore + conversion) / (FFmpeg + swscale) = %.3f\n",
                    ours / (xvid + conv), ours / ff, (xvid + conv) / ff);
    }
    return 0;
}
