// The libavcodec G.723.1 encoder, fed one frame at a time.
#include "tools/streamgen/SpeechEncoder.h"

#include "tools/streamgen/StreamFormat.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace streamgen {

// Any failure once allocation has begun goes through Close, so a failed Open leaves m_context null
// and a later Encode refuses to run.
int SpeechEncoder::Open()
{
    // Releases what an earlier Open holds, so opening again does not leak it.
    Close();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_G723_1);
    // Reported apart from other failures: this libavcodec build has no G.723.1 encoder at all.
    if (codec == nullptr)
        return kSpeechNoEncoder;
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_context == nullptr || m_frame == nullptr || m_packet == nullptr) {
        Close();
        return kSpeechEncoderFailed;
    }
    m_context->sample_rate = kSpeechSampleRate;
    m_context->sample_fmt = AV_SAMPLE_FMT_S16;
    m_context->bit_rate = 6300;
    av_channel_layout_default(&m_context->ch_layout, 1);
    // frame_size is set by avcodec_open2, so it can be checked only afterwards. Encode copies
    // exactly 240 samples per call, and a codec wanting another size would not fit that.
    if (avcodec_open2(m_context, codec, nullptr) < 0 || m_context->frame_size != kSpeechFrameSamples) {
        Close();
        return kSpeechEncoderFailed;
    }
    m_frame->nb_samples = kSpeechFrameSamples;
    m_frame->format = AV_SAMPLE_FMT_S16;
    m_frame->sample_rate = kSpeechSampleRate;
    av_channel_layout_default(&m_frame->ch_layout, 1);
    // The buffer is sized from nb_samples, format and channel layout, so these must be set first.
    if (av_frame_get_buffer(m_frame, 0) < 0) {
        Close();
        return kSpeechEncoderFailed;
    }
    m_pts = 0;
    return kSpeechOk;
}

int SpeechEncoder::Encode(const int16_t* samples240, uint8_t* frame24)
{
    // The encoder may still hold a reference to the last frame's buffer; making it writable gives
    // a private copy before the samples are overwritten.
    if (m_context == nullptr || av_frame_make_writable(m_frame) < 0)
        return kSpeechEncoderFailed;
    std::memcpy(m_frame->data[0], samples240, kSpeechFrameSamples * sizeof(int16_t));
    // Time stamps count samples: 0, 240, 480 and so on.
    m_frame->pts = m_pts;
    m_pts += kSpeechFrameSamples;
    if (avcodec_send_frame(m_context, m_frame) < 0)
        return kSpeechEncoderFailed;
    // The encoder has no delay: every frame sent gives one packet back at once.
    const int got = avcodec_receive_packet(m_context, m_packet);
    if (got < 0)
        return kSpeechEncoderFailed;
    // frame24 is written only for a packet of exactly 24 bytes; the packet is released either way.
    const bool whole = m_packet->size == static_cast<int>(kSpeechFrameBytes);
    if (whole)
        std::memcpy(frame24, m_packet->data, kSpeechFrameBytes);
    av_packet_unref(m_packet);
    return whole ? kSpeechOk : kSpeechEncoderFailed;
}

void SpeechEncoder::Close()
{
    // These functions accept null and reset the pointer they are given, so repeated calls do
    // nothing.
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_context);
}

} // namespace streamgen
