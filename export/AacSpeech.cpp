// AAC encoding of the speech, one frame buffer reused for every frame.
#include "export/AacSpeech.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace clip {

namespace {
constexpr int kBitRate = 24000; // speech at 8 kHz: well within AAC-LC's mono range
} // namespace

AacSpeech::~AacSpeech() { Close(); }

// Each libav free call accepts null and nulls the pointer it is given, so this may run twice or
// after a partly failed Open. Zeroing both counters makes the next track start at sample 0.
void AacSpeech::Close()
{
    avcodec_free_context(&m_context);
    avcodec_parameters_free(&m_parameters);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    m_filled = 0;
    m_written = 0;
}

bool AacSpeech::Open(std::string& error)
{
    Close();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        error = "no AAC encoder in libavcodec";
        return false;
    }
    m_context = avcodec_alloc_context3(codec);
    m_parameters = avcodec_parameters_alloc();
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    // What was allocated stays in the members; the next Close, from Open or the destructor, frees
    // it.
    if (!m_context || !m_parameters || !m_frame || !m_packet) {
        error = "out of memory";
        return false;
    }
    m_context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m_context->sample_rate = kSampleRate;
    av_channel_layout_default(&m_context->ch_layout, 1);
    m_context->bit_rate = kBitRate;
    m_context->time_base = AVRational{1, kSampleRate};
    // Must be set before avcodec_open2: the codec configuration then goes to extradata, which the
    // parameters copy for the container, instead of into the stream.
    m_context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(m_context, codec, nullptr);
    if (r >= 0)
        r = avcodec_parameters_from_context(m_parameters, m_context);
    if (r < 0) {
        error = "cannot start the AAC encoder";
        return false;
    }
    // The encoder sets its frame size only once opened, and av_frame_get_buffer below sizes the
    // buffer from nb_samples.
    m_frameSamples = m_context->frame_size > 0 ? m_context->frame_size : 1024;
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    m_frame->sample_rate = kSampleRate;
    m_frame->nb_samples = m_frameSamples;
    av_channel_layout_default(&m_frame->ch_layout, 1);
    if (av_frame_get_buffer(m_frame, 0) < 0) {
        error = "out of memory";
        return false;
    }
    return true;
}

bool AacSpeech::EncodeFrame(bool flush, PacketSink& sink)
{
    int r = 0;
    if (flush) {
        r = avcodec_send_frame(m_context, nullptr);
    } else {
        // Only the last frame, sent by Flush, can be shorter than m_frameSamples.
        m_frame->nb_samples = m_filled;
        // The time base is one sample, so with 1024-sample frames the pts run 0, 1024, 2048.
        m_frame->pts = m_written;
        r = avcodec_send_frame(m_context, m_frame);
        m_written += m_filled;
        m_filled = 0;
    }
    if (r < 0)
        return false;
    for (;;) {
        // One frame may yield no packet or several: EAGAIN means more input is needed, EOF that a
        // flush has drained everything.
        r = avcodec_receive_packet(m_context, m_packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            break;
        if (r < 0)
            return false;
        const bool ok = sink.OnPacket(m_packet, 1);
        av_packet_unref(m_packet);
        if (!ok)
            return false;
    }
    // The encoder copies the samples it is given; should it still hold the frame, the
    // next samples go to a buffer of their own.
    return flush || av_frame_make_writable(m_frame) >= 0;
}

// With 1024-sample frames and 1000 filled, 100 more samples go in as 24, an encode, then 76.
bool AacSpeech::Append(const int16_t* samples, int32_t count, PacketSink& sink)
{
    while (count > 0) {
        auto* out = reinterpret_cast<float*>(m_frame->data[0]) + m_filled;
        const int take = count < m_frameSamples - m_filled ? count : m_frameSamples - m_filled;
        for (int i = 0; i < take; ++i)
            out[i] = samples ? float(samples[i]) * (1.0f / 32768.0f) : 0.0f;
        if (samples)
            samples += take;
        count -= take;
        m_filled += take;
        if (m_filled == m_frameSamples && !EncodeFrame(false, sink))
            return false;
    }
    return true;
}

// With End() at 1000 and 160 samples: at 1200, 200 zeros go first; at 900, the first 100 are
// dropped and 60 kept; at 800, nothing is added.
bool AacSpeech::Put(const int16_t* samples, int32_t count, int64_t atSample, PacketSink& sink)
{
    const int64_t end = End();
    if (atSample > end && !Append(nullptr, int32_t(atSample - end), sink))
        return false;
    if (atSample < end) { // already covered: the overlap is dropped
        const int64_t skip = end - atSample;
        if (skip >= count)
            return true;
        samples += skip;
        count -= int32_t(skip);
    }
    return Append(samples, count, sink);
}

bool AacSpeech::PadTo(int64_t atSample, PacketSink& sink)
{
    const int64_t end = End();
    return atSample <= end || Append(nullptr, int32_t(atSample - end), sink);
}

// The partial frame must go first, since after the null frame the encoder takes no more samples
// until Open is called again.
bool AacSpeech::Flush(PacketSink& sink)
{
    if (m_filled > 0 && !EncodeFrame(false, sink))
        return false;
    return EncodeFrame(true, sink);
}

} // namespace clip
