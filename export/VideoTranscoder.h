// The clip's H.264 track: each coded picture decoded by the player's own MPEG-4 decoder
// straight into a 4:2:0 picture (no colour conversion), the date and time burned in when
// asked, and encoded by libx264 through libavcodec.
#pragma once

#include "export/CodedPictureSplitter.h"
#include "export/PacketSink.h"

#include <cstdint>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
class VideoDecoder;

namespace clip {

class TimeStampOverlay;

class VideoTranscoder {
public:
    VideoTranscoder();
    ~VideoTranscoder();
    VideoTranscoder(const VideoTranscoder&) = delete;
    VideoTranscoder& operator=(const VideoTranscoder&) = delete;

    // The encoder, the decoder and the picture; `stamp` also the font.
    bool Open(bool stamp, std::string& error);
    const AVCodecParameters* Parameters() const { return m_parameters; }
    // A new stream (a span after a gap): the decoder starts afresh.
    bool NewStream(std::string& error);
    // Decodes the picture; with `show`, encodes it at `clipMs` (ms from the clip's start)
    // with `wallMs` burned in when stamping. Pictures before the stream's first I-VOP and
    // pictures the decoder rejects are not shown (as the player does not show them).
    // False only when encoding or writing fails.
    bool Put(const CodedPicture& picture, bool show, int64_t clipMs, int64_t wallMs, PacketSink& sink,
             std::string& error);
    // Pictures decoded and shown so far.
    uint64_t Shown() const { return m_shown; }
    bool Flush(PacketSink& sink, std::string& error);
    void Close();

private:
    bool Drain(PacketSink& sink, std::string& error);

    AVCodecContext* m_context = nullptr;
    AVCodecParameters* m_parameters = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    VideoDecoder* m_decoder = nullptr;
    std::unique_ptr<uint8_t[]> m_bitstream; // a picture and the decoder's 11 bytes of look-ahead
    std::unique_ptr<TimeStampOverlay> m_stamp;
    bool m_intraSeen = false;
    int64_t m_lastPts = -1;
    uint64_t m_shown = 0;
};

} // namespace clip
