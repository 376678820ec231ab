// G.723.1 encoding at 6.3 kbit/s with libavcodec: 240 samples in, one 24-byte frame out.
#pragma once

#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace streamgen {

enum SpeechEncoderResult { kSpeechOk = 0, kSpeechNoEncoder = 1, kSpeechEncoderFailed = 2 };

class SpeechEncoder {
public:
    SpeechEncoder() = default;
    ~SpeechEncoder() { Close(); }
    SpeechEncoder(const SpeechEncoder&) = delete;
    SpeechEncoder& operator=(const SpeechEncoder&) = delete;

    int Open();
    // Encodes 240 samples of 8 kHz speech into exactly one 24-byte frame.
    int Encode(const int16_t* samples240, uint8_t* frame24);
    void Close(); // safe twice and after a failed Open

private:
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_pts = 0;
};

} // namespace streamgen
