// G.723.1 speech decoding over libavcodec's g723_1 decoder.
#include "audio/G7231Decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace {
constexpr int kPayloadBytes[4] = {24, 20, 4, 1};

// The decoder gives planar 16-bit samples; for one channel that is one plain array.
bool IsMono16(const AVFrame* f)
{
    return (f->format == AV_SAMPLE_FMT_S16P || f->format == AV_SAMPLE_FMT_S16) && f->data[0] &&
           f->ch_layout.nb_channels == 1;
}
} // namespace

G7231Decoder::~G7231Decoder() { Close(); }

std::unique_ptr<core::SpeechDecoder> core::CreateSpeechDecoder()
{
    return std::unique_ptr<SpeechDecoder>(new (std::nothrow) G7231Decoder);
}

int G7231Decoder::PayloadBytes(uint8_t firstByte) { return kPayloadBytes[firstByte & 3]; }

int G7231Decoder::Open()
{
    Close();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_G723_1);
    if (!codec)
        return 0;
    m_pContext = avcodec_alloc_context3(codec);
    m_pPacket = av_packet_alloc();
    m_pFrame = av_frame_alloc();
    // One frame of one channel, laid out as the decoder's own pool would lay it out.
    const int sampleBytes = av_samples_get_buffer_size(nullptr, 1, kFrameSamples, AV_SAMPLE_FMT_S16, 0);
    m_pSamples = sampleBytes > 0 ? av_buffer_alloc(static_cast<size_t>(sampleBytes)) : nullptr;
    // The packet owns one padded buffer for the largest frame; the decoder's bit
    // reader may look into the padding, which stays zero.
    if (!m_pContext || !m_pPacket || !m_pFrame || !m_pSamples || av_new_packet(m_pPacket, kFrameBytes) < 0) {
        Close();
        return 0;
    }
    // A decoder that cannot take buffers from outside gets its own pool's.
    if ((codec->capabilities & AV_CODEC_CAP_DR1) != 0) {
        m_pContext->opaque = this;
        m_pContext->get_buffer2 = &G7231Decoder::LendSampleBuffer;
    }
    m_pContext->sample_rate = 8000;
    av_channel_layout_default(&m_pContext->ch_layout, 1);
    // One thread and no frame threading: the lending callback serves one decode at a time.
    m_pContext->thread_count = 1;
    m_pContext->thread_type = 0;
    if (avcodec_open2(m_pContext, codec, nullptr) < 0) {
        Close();
        return 0;
    }
    return 1;
}

void G7231Decoder::Close()
{
    av_buffer_unref(&m_pSamples);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
    avcodec_free_context(&m_pContext);
}

int G7231Decoder::Decode(const uint8_t* frame, int16_t* samples)
{
    int produced = 0;
    if (m_pContext && frame && (!m_pPacket->buf || !av_buffer_is_writable(m_pPacket->buf))) {
        // The decoder still holds the last packet (it never should once a frame came
        // out); rather than write under it, take a fresh buffer.
        av_packet_unref(m_pPacket);
        if (av_new_packet(m_pPacket, kFrameBytes) < 0)
            av_packet_unref(m_pPacket);
    }
    if (m_pContext && frame && m_pPacket->buf) {
        // Exactly one frame's bytes: the decoder consumes one frame per packet and
        // would decode a second one from any bytes left behind it.
        const int bytes = PayloadBytes(frame[0]);
        std::memcpy(m_pPacket->data, frame, static_cast<size_t>(bytes));
        std::memset(m_pPacket->data + bytes, 0,
                    static_cast<size_t>(kFrameBytes - bytes) + AV_INPUT_BUFFER_PADDING_SIZE);
        m_pPacket->size = bytes;
        if (avcodec_send_packet(m_pContext, m_pPacket) >= 0) {
            while (avcodec_receive_frame(m_pContext, m_pFrame) >= 0) {
                // Should a frame ever come out twice, only the first is taken; the
                // queue is drained so the next call starts clean.
                if (produced == 0 && IsMono16(m_pFrame) && m_pFrame->nb_samples > 0) {
                    produced = std::min(m_pFrame->nb_samples, kFrameSamples);
                    std::memcpy(samples, m_pFrame->data[0], static_cast<size_t>(produced) * sizeof(int16_t));
                }
                TakeBackSampleBuffer();
                av_frame_unref(m_pFrame);
            }
        }
    }
    if (produced < kFrameSamples)
        std::fill(samples + produced, samples + kFrameSamples, int16_t{0});
    return produced == kFrameSamples ? kDecoded : kSilence;
}

int G7231Decoder::LendSampleBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    auto* self = static_cast<G7231Decoder*>(context->opaque);
    AVBufferRef* lent = self->m_pSamples;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    int lineBytes = 0;
    const int bytes = av_samples_get_buffer_size(&lineBytes, channels, frame->nb_samples, format, 0);
    // Only one plane is lent: the planes of several channels would each need aligning.
    const bool onePlane = channels == 1 || av_sample_fmt_is_planar(format) == 0;
    if (!lent || bytes <= 0 || !onePlane || static_cast<size_t>(bytes) > lent->size ||
        av_samples_fill_arrays(frame->data, &frame->linesize[0], lent->data, channels, frame->nb_samples, format, 0) <
            0)
        return avcodec_default_get_buffer2(context, frame, flags);
    frame->extended_data = frame->data;
    frame->buf[0] = lent;
    self->m_pSamples = nullptr;
    return 0;
}

void G7231Decoder::TakeBackSampleBuffer()
{
    // Whatever single buffer the frame came in (the one lent, or the pool's when the
    // decoder kept ours) serves the next frame, as long as nobody else refers to it.
    AVBufferRef*& held = m_pFrame->buf[0];
    if (m_pSamples || !held || m_pFrame->buf[1] || m_pFrame->nb_extended_buf > 0 || av_buffer_is_writable(held) == 0)
        return;
    m_pSamples = held;
    held = nullptr;
}
