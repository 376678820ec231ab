// Real G.723.1 frames for tests: a test signal encoded with libavcodec's encoder.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace speechtest {

// `seconds` of a tone at `hz` (amplitude `amplitude`), encoded at 6.3 kbit/s into
// 24-byte frames, one per 240 input samples. Empty when no encoder is available.
inline std::vector<uint8_t> EncodeTone(double hz, double amplitude, int frames)
{
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_G723_1);
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->bit_rate = 6300;
    av_channel_layout_default(&ctx->ch_layout, 1);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return out;
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    int64_t n = 0;
    for (int f = 0; f < frames; ++f) {
        frame->nb_samples = 240;
        frame->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&frame->ch_layout, 1);
        frame->sample_rate = 8000;
        if (av_frame_get_buffer(frame, 0) < 0)
            break;
        auto* s = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int i = 0; i < 240; ++i, ++n)
            s[i] = int16_t(amplitude * std::sin(2.0 * M_PI * hz * double(n) / 8000.0));
        frame->pts = n;
        if (avcodec_send_frame(ctx, frame) < 0)
            break;
        av_frame_unref(frame);
        while (avcodec_receive_packet(ctx, pkt) >= 0) {
            out.insert(out.end(), pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

} // namespace speechtest
