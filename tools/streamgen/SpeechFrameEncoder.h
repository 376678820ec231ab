// What the stream writer encodes its speech with, and where it takes the encoder from
// (CreateSpeechEncoder), so that a program can give it one it loads only when it
// encodes speech (tools/mkstream). The writer knows no encoder's own header.
#pragma once

#include <cstdint>
#include <memory>

namespace streamgen {

enum SpeechEncoderResult { kSpeechOk = 0, kSpeechNoEncoder = 1, kSpeechEncoderFailed = 2 };

// What the stream writer encodes its speech with; results are SpeechEncoderResult.
class SpeechFrameEncoder {
public:
    SpeechFrameEncoder() = default;
    virtual ~SpeechFrameEncoder() = default;
    SpeechFrameEncoder(const SpeechFrameEncoder&) = delete;
    SpeechFrameEncoder& operator=(const SpeechFrameEncoder&) = delete;

    virtual int Open() = 0;
    // Encodes 240 samples of 8 kHz speech into exactly one 24-byte frame.
    virtual int Encode(const int16_t* samples240, uint8_t* frame24) = 0;
    virtual void Close() = 0; // safe twice and after a failed Open
};

// A new encoder, not yet open; null when none can be had (no memory, no module). The
// libavcodec one (SpeechEncoderFactory.cpp) unless the program defines its own.
std::unique_ptr<SpeechFrameEncoder> CreateSpeechEncoder();

} // namespace streamgen
