// The speech decoder the stream demultiplexer hands each speech frame to. The audio
// layer provides it (CreateSpeechDecoder), so that the stream layer needs none of its
// headers and the two layers do not include each other.
#pragma once

#include <cstdint>
#include <memory>

namespace core {

class SpeechDecoder {
public:
    static constexpr int kFrameBytes = 24;    // one frame slot on the stream
    static constexpr int kFrameSamples = 240; // 30 ms at 8 kHz

    // Results of Decode.
    static constexpr int kDecoded = 0;
    static constexpr int kSilence = 1; // the decoder failed or is not open: 240 zero samples

    SpeechDecoder() = default;
    virtual ~SpeechDecoder() = default;
    SpeechDecoder(const SpeechDecoder&) = delete;
    SpeechDecoder& operator=(const SpeechDecoder&) = delete;

    // 1 when the decoder is ready, 0 when it could not be set up (Decode then yields
    // silence). Opening again starts a fresh state.
    virtual int Open() = 0;
    // Frees the state; safe twice and after a failed Open.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Decodes the frame at `frame` (kFrameBytes readable bytes) into exactly
    // kFrameSamples samples; the state carries over to the next call.
    virtual int Decode(const uint8_t* frame, int16_t* samples) = 0;
};

// A new decoder, not yet open; null when memory could not give one. Defined by the
// audio layer (the G.723.1 binding).
std::unique_ptr<SpeechDecoder> CreateSpeechDecoder();

} // namespace core
