// Decode, stamp and encode, one picture at a time, into one picture buffer made at Open.
#include "export/VideoTranscoder.h"

#include "export/TimeStampOverlay.h"
#include "video/ConvertPicture.h"
#include "video/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <new>

namespace clip {

namespace {

constexpr int kWidth = 352, kHeight = 288;
constexpr int kLumaBytes = kWidth * kHeight;
constexpr int kPictureBytes = kLumaBytes * 3 / 2;
constexpr int kBitstreamSlack = 16;      // the decoder reads up to 11 bytes past the data
constexpr int kKeyIntervalPictures = 50; // a key picture every 2 s, for seeking in a browser
constexpr int kIntraCodingType = 0;
constexpr uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xB1};

} // namespace

VideoTranscoder::VideoTranscoder() = default;
VideoTranscoder::~VideoTranscoder() { Close(); }

void VideoTranscoder::Close()
{
    avcodec_free_context(&m_context);
    avcodec_parameters_free(&m_parameters);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    if (m_decoder)
        VideoDecoderCall(m_decoder, kVideoDecoderDestroy, nullptr);
    m_decoder = nullptr;
    m_stamp.reset();
    m_shown = 0;
    m_lastPts = -1;
}

bool VideoTranscoder::Open(bool stamp, std::string& error)
{
    Close();
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        error = "no H.264 encoder (libx264) in libavcodec";
        return false;
    }
    m_context = avcodec_alloc_context3(codec);
    m_parameters = avcodec_parameters_alloc();
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    m_bitstream.reset(new (std::nothrow) uint8_t[CodedPictureSplitter::kMaxPictureBytes + kBitstreamSlack]);
    if (!m_context || !m_parameters || !m_frame || !m_packet || !m_bitstream) {
        error = "out of memory";
        return false;
    }
    m_context->width = kWidth;
    m_context->height = kHeight;
    m_context->pix_fmt = AV_PIX_FMT_YUV420P;
    m_context->time_base = AVRational{1, 1000};
    m_context->framerate = AVRational{25, 1};
    m_context->sample_aspect_ratio = AVRational{1, 1};
    m_context->gop_size = kKeyIntervalPictures;
    // No B-pictures: each picture is stored at its own time (Matroska keeps no decoding
    // times, and a clip then starts at 0 in every container).
    m_context->max_b_frames = 0;
    m_context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(m_context->priv_data, "preset", "veryfast", 0);
    av_opt_set(m_context->priv_data, "crf", "23", 0);
    if (avcodec_open2(m_context, codec, nullptr) < 0 || avcodec_parameters_from_context(m_parameters, m_context) < 0) {
        error = "cannot start the H.264 encoder";
        return false;
    }
    // One contiguous 4:2:0 picture, as the decoder writes it: Y, then U, then V.
    m_frame->buf[0] = av_buffer_alloc(kPictureBytes);
    if (!m_frame->buf[0]) {
        error = "out of memory";
        return false;
    }
    if (stamp) {
        m_stamp = std::make_unique<TimeStampOverlay>();
        if (!m_stamp->Open(error))
            return false;
    }
    return NewStream(error);
}

bool VideoTranscoder::NewStream(std::string& error)
{
    if (m_decoder)
        VideoDecoderCall(m_decoder, kVideoDecoderDestroy, nullptr);
    m_decoder = nullptr;
    InitVideoDecoderLibrary();
    VideoDecoderCreate create{kWidth, kHeight, nullptr};
    if (VideoDecoderCall(nullptr, kVideoDecoderCreate, &create) != kCreateDone || !create.handle) {
        error = "cannot create the MPEG-4 decoder";
        return false;
    }
    m_decoder = create.handle;
    m_intraSeen = false;
    return true;
}

bool VideoTranscoder::Put(const CodedPicture& picture, bool show, int64_t clipMs, int64_t wallMs, PacketSink& sink,
                          std::string& error)
{
    // The encoder may still hold the last picture; then this one gets a buffer of its own.
    if (!av_buffer_is_writable(m_frame->buf[0]) && av_buffer_make_writable(&m_frame->buf[0]) < 0) {
        error = "out of memory";
        return false;
    }
    uint8_t* planes = m_frame->buf[0]->data;
    std::memcpy(m_bitstream.get(), picture.bytes, size_t(picture.size));
    // The decoder checks that an I-VOP ends where a start code follows; the picture is
    // handed over alone, so it gets the end code a stream's last picture has behind it.
    std::memset(m_bitstream.get() + picture.size, 0, kBitstreamSlack);
    std::memcpy(m_bitstream.get() + picture.size, kSequenceEnd, sizeof kSequenceEnd);
    DecodeRequest request{};
    request.bitstream = m_bitstream.get();
    request.length = picture.size;
    request.image = show ? planes : nullptr;
    request.stride = kWidth;
    request.colorSpace = show ? kColorSpaceI420 : kColorSpaceNone;
    request.brightness = 128;
    request.saturation = 64;
    request.contrast = 128;
    request.codingType = -1;
    const int r = VideoDecoderCall(m_decoder, kVideoDecoderDecode, &request);
    if (r != kDecodeDone)
        return true; // a frame abort: the player shows nothing for it either
    if (!m_intraSeen) {
        if (request.codingType != kIntraCodingType)
            return true;
        m_intraSeen = true;
    }
    if (!show)
        return true;
    if (m_stamp)
        m_stamp->Draw(wallMs, planes, kWidth, planes + kLumaBytes, planes + kLumaBytes + kLumaBytes / 4, kWidth / 2);
    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = kWidth;
    m_frame->height = kHeight;
    m_frame->data[0] = planes;
    m_frame->data[1] = planes + kLumaBytes;
    m_frame->data[2] = planes + kLumaBytes + kLumaBytes / 4;
    m_frame->linesize[0] = kWidth;
    m_frame->linesize[1] = m_frame->linesize[2] = kWidth / 2;
    // Times must rise; two pictures in one ms (a damaged time stamp) are kept apart.
    m_frame->pts = clipMs > m_lastPts ? clipMs : m_lastPts + 1;
    m_lastPts = m_frame->pts;
    if (avcodec_send_frame(m_context, m_frame) < 0) {
        error = "the H.264 encoder failed";
        return false;
    }
    ++m_shown;
    return Drain(sink, error);
}

bool VideoTranscoder::Drain(PacketSink& sink, std::string& error)
{
    for (;;) {
        const int r = avcodec_receive_packet(m_context, m_packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0) {
            error = "the H.264 encoder failed";
            return false;
        }
        const bool ok = sink.OnPacket(m_packet, 0);
        av_packet_unref(m_packet);
        if (!ok)
            return false;
    }
}

bool VideoTranscoder::Flush(PacketSink& sink, std::string& error)
{
    if (avcodec_send_frame(m_context, nullptr) < 0) {
        error = "the H.264 encoder failed";
        return false;
    }
    return Drain(sink, error);
}

} // namespace clip
