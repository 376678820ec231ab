// libavcodec's MPEG-4 decoder as the independent reference for what the writer encodes:
// one coded picture in, a 352 x 288 BGRX picture (the player's layout) out.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

namespace streamtest {

// Feeds coded pictures to libavcodec and converts each decoded frame to four-byte pixels in a
// buffer the object owns. Check Opened() first, then call Decode() once per picture in stream
// order, because a picture may be predicted from earlier ones held in the same decoder context.
// Bgrx() and LastType() describe the last successful Decode(); a failed call leaves both as they
// were.
class Mpeg4TestDecoder {
public:
    Mpeg4TestDecoder()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
        m_context = avcodec_alloc_context3(codec);
        // The chain stops before avcodec_open2 when the codec or the context is null, which leaves
        // one flag for Decode() to test.
        m_opened = codec != nullptr && m_context != nullptr && avcodec_open2(m_context, codec, nullptr) == 0;
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        m_bgrx.assign(352 * 288 * 4, 0);
    }
    ~Mpeg4TestDecoder()
    {
        sws_freeContext(m_scaler);
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }
    Mpeg4TestDecoder(const Mpeg4TestDecoder&) = delete;
    Mpeg4TestDecoder& operator=(const Mpeg4TestDecoder&) = delete;

    bool Opened() const { return m_opened; }

    // Decodes one coded picture; true when a 352 x 288 picture came out (in Bgrx()).
    bool Decode(const std::vector<uint8_t>& unit)
    {
        // av_new_packet also reserves the zeroed padding that libavcodec requires behind the data;
        // the vector's own buffer does not have it.
        if (!m_opened || av_new_packet(m_packet, static_cast<int>(unit.size())) < 0)
            return false;
        std::copy(unit.begin(), unit.end(), m_packet->data);
        const int sent = avcodec_send_packet(m_context, m_packet);
        // Released before the result is looked at, so that neither return below leaks the data.
        av_packet_unref(m_packet);
        // One receive for each send: a picture that the decoder holds back counts as a failure.
        if (sent < 0 || avcodec_receive_frame(m_context, m_frame) < 0)
            return false;
        if (m_frame->width != 352 || m_frame->height != 288)
            return false;
        // The context is reused until the frame's pixel format changes. Both sizes are equal, so
        // only the format is converted.
        m_scaler = sws_getCachedContext(m_scaler, 352, 288, static_cast<AVPixelFormat>(m_frame->format), 352, 288,
                                        AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* planes[1] = {m_bgrx.data()};
        const int strides[1] = {352 * 4};
        sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, 288, planes, strides);
        m_lastType = m_frame->pict_type;
        av_frame_unref(m_frame);
        return true;
    }

    const uint8_t* Bgrx() const { return m_bgrx.data(); }
    AVPictureType LastType() const { return m_lastType; }
    AVRational FrameRate() const { return m_context->framerate; }

private:
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scaler = nullptr;
    bool m_opened = false;
    AVPictureType m_lastType = AV_PICTURE_TYPE_NONE;
    std::vector<uint8_t> m_bgrx;
};

} // namespace streamtest
