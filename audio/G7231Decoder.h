// G.723.1 speech decoding for the stream demultiplexer: one decoder state per
// StreamDecoder, one 24-byte frame in, always 240 samples of 8 kHz speech out.
#pragma once

#include <cstdint>

#include "core/SpeechDecoder.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

// Its frame sizes and results (kFrameBytes, kFrameSamples, kDecoded, kSilence) are
// core::SpeechDecoder's.
class G7231Decoder final : public core::SpeechDecoder {
public:
    G7231Decoder() = default;
    ~G7231Decoder() override;
    G7231Decoder(const G7231Decoder&) = delete;
    G7231Decoder& operator=(const G7231Decoder&) = delete;

    // Sets up the decoder state, its packet, its frame and the sample buffer it lends
    // the decoder, once. 1 on success, 0 when libavcodec could not give a decoder
    // (Decode then yields silence). Opening again starts a fresh state.
    int Open() override;
    // Frees the state; safe twice and after a failed Open.
    void Close() override;
    bool IsOpen() const override { return m_pContext != nullptr; }

    // Decodes the frame in `frame` (kFrameBytes readable bytes) into exactly
    // kFrameSamples samples. Only the bytes the frame's type needs are handed on;
    // the state carries over to the next call.
    int Decode(const uint8_t* frame, int16_t* samples) override;

    // Bytes a frame needs, from the type in the low two bits of its first byte:
    // 6.3 kbit/s 24, 5.3 kbit/s 20, silence descriptor 4, untransmitted 1.
    static int PayloadBytes(uint8_t firstByte);

private:
    // The decoder's frame-buffer callback: lends m_pSamples when it fits the frame.
    static int LendSampleBuffer(AVCodecContext* context, AVFrame* frame, int flags);
    // Takes the buffer of the frame just received back as the one to lend next.
    void TakeBackSampleBuffer();

    AVCodecContext* m_pContext = nullptr;
    AVPacket* m_pPacket = nullptr; // padded buffer of our own, refilled per frame
    AVFrame* m_pFrame = nullptr;
    // The samples' buffer, held here between frames and lent to the decoder for each
    // one, so that a frame's samples need no buffer of the decoder's pool (the pool
    // hands out a newly allocated reference per frame). Null while lent, or when the
    // decoder kept it: the pool's buffer then serves and is taken back instead.
    AVBufferRef* m_pSamples = nullptr;
};
