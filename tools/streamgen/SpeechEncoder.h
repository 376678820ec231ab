// G.723.1 encoding at 6.3 kbit/s with libavcodec: 240 samples in, one 24-byte frame out.
#pragma once

#include <cstdint>

#include "tools/streamgen/SpeechFrameEncoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace streamgen {

class SpeechEncoder final : public SpeechFrameEncoder {
public:
    SpeechEncoder() = default;
    ~SpeechEncoder() override { Close(); }

    int Open() override;
    int Encode(const int16_t* samples240, uint8_t* frame24) override;
    void Close() override;

private:
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_pts = 0;
};

} // namespace streamgen
