// Decoding 10 seconds of 352 x 288 video (250 pictures from the stream writer) in one
// run: our Decode (syntax pass + xvidcore + conversion to 32-bit RGB), xvidcore alone on
// the same VOPs, the conversion alone, and FFmpeg's decoder (one thread) with libswscale
// to bgra. Prints each per picture and the ratios the decoder is held to.
#include <benchmark/benchmark.h>
#include <xvid.h>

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
#include "video/ConvertPicture.h"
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

std::map<std::string, double> g_perPicture;  // microseconds per picture, by benchmark

void Record(benchmark::State& state, const char* name, double seconds) {
    const double us = seconds * 1e6 / (double(state.iterations()) * kFrames);
    g_perPicture[name] = us;
    state.counters["us_per_picture"] = us;
}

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
            // As the feeder gives it: from this VOP on, including the next start code.
            DecodeRequest r{s.bytes.data() + s.unitBegin[f], int32_t(s.unitEnd[f] - s.unitBegin[f] + 4), rgb.data(),
                            kW, 1000, 128, 64, 0, 128, -1};
            if (VideoDecoderCall(create.handle, kVideoDecoderDecode, &r) != 0) state.SkipWithError("rejected");
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(rgb.data());
    }
    Record(state, "ours", seconds);
    VideoDecoderCall(create.handle, kVideoDecoderDestroy, nullptr);
}

void XvidAlone(benchmark::State& state) {
    const Stream& s = TenSeconds();
    InitVideoDecoderLibrary();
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
            frame.output.csp = XVID_CSP_INTERNAL;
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
    Record(state, "xvid", seconds);
}

void ConversionAlone(benchmark::State& state) {
    std::vector<uint8_t> planes(size_t(kW) * kH * 3 / 2, 100);
    std::vector<uint8_t> rgb(size_t(kW) * kH * 4);
    const PlanarPicture p{planes.data(), planes.data() + kW * kH, planes.data() + kW * kH * 5 / 4};
    BuildHueTable();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < kFrames; ++f) ConvertPicture(p, kW, kH, kW, rgb.data(), kW, 1000, 128, 64, 0, 128);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(rgb.data());
    }
    Record(state, "conversion", seconds);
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
    Record(state, "ffmpeg_swscale", seconds);
}

}  // namespace

BENCHMARK(OurDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(XvidAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(ConversionAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(FfmpegAndSwscale)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double ours = g_perPicture["ours"], xvid = g_perPicture["xvid"], conv = g_perPicture["conversion"],
                 ff = g_perPicture["ffmpeg_swscale"];
    if (ours > 0 && xvid > 0 && conv > 0 && ff > 0) {
        std::printf("\nper picture: ours %.1f us, xvidcore alone %.1f us + conversion %.1f us, FFmpeg + swscale %.1f us\n",
                    ours, xvid, conv, ff);
        std::printf("ours / (xvidcore + conversion) = %.3f (goal <= 1.25); ours / (FFmpeg + swscale) = %.3f (goal < 1)\n",
                    ours / (xvid + conv), ours / ff);
    }
    return 0;
}
