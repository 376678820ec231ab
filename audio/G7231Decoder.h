// G.723.1 speech decoding for the stream demultiplexer: one decoder state per
// StreamDecoder, one 24-byte frame in, always 240 samples of 8 kHz speech out.
#pragma once

#include <cstdint>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

class G7231Decoder {
public:
    static constexpr int kFrameBytes = 24;  // one frame slot on the stream
    static constexpr int kFrameSamples = 240; // 30 ms at 8 kHz

    // Results of Decode.
    static constexpr int kDecoded = 0;
    static constexpr int kSilence = 1; // the decoder failed or is not open: 240 zero samples

    G7231Decoder() = default;
    ~G7231Decoder();
    G7231Decoder(const G7231Decoder&) = delete;
    G7231Decoder& operator=(const G7231Decoder&) = delete;

    // Sets up the decoder state and its packet and frame once. 1 on success, 0 when
    // libavcodec could not give a decoder (Decode then yields silence). Opening again
    // starts a fresh state.
    int Open();
    // Frees the state; safe twice and after a failed Open.
    void Close();
    bool IsOpen() const { return m_pContext != nullptr; }

    // Decodes the frame in `frame` (kFrameBytes readable bytes) into exactly
    // kFrameSamples samples. Only the bytes the frame's type needs are handed on;
    // the state carries over to the next call.
    int Decode(const uint8_t* frame, int16_t* samples);

    // Bytes a frame needs, from the type in the low two bits of its first byte:
    // 6.3 kbit/s 24, 5.3 kbit/s 20, silence descriptor 4, untransmitted 1.
    static int PayloadBytes(uint8_t firstByte);

private:
    AVCodecContext* m_pContext = nullptr;
    AVPacket* m_pPacket = nullptr; // padded buffer of our own, refilled per frame
    AVFrame* m_pFrame = nullptr;
};
