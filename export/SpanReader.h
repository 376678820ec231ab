// Reads one span of recording: its pieces as one byte stream (a file cut by rotation
// continues in the next), through the player's own block intake and demultiplexer, into
// coded pictures and decoded speech (8 kHz, 16-bit, mono).
#pragma once

#include "export/ClipSource.h"
#include "export/CodedPictureSplitter.h"

#include <cstdint>
#include <memory>
#include <string>

class StreamDecoder;

namespace clip {

class SpanSink {
public:
    virtual ~SpanSink() = default;
    // Each coded picture in stream order. False stops the reading (enough, or a failure).
    virtual bool OnPicture(const CodedPicture& picture) = 0;
    // Speech samples in order, continuing the ones before.
    virtual bool OnSpeech(const int16_t* samples, int32_t count) = 0;
    // Bytes read so far of the span (for the progress of a long skip).
    virtual bool OnBytes(uint64_t) { return true; }
};

class SpanReader {
public:
    SpanReader();
    ~SpanReader();
    SpanReader(const SpanReader&) = delete;
    SpanReader& operator=(const SpanReader&) = delete;

    // The queues and buffers; false when memory cannot give them.
    bool Init();
    // Reads the span through. False with `error` set when a piece cannot be read, or when
    // the sink stopped the reading (error empty then).
    // `clock` is given every block as the intake is.
    bool Read(const SourceSpan& span, PictureClock& clock, SpanSink& sink, std::string& error);

private:
    static void OnCodedPicture(void* ctx, const CodedPicture& picture);
    bool Drain();

    std::unique_ptr<StreamDecoder> m_decoder;
    CodedPictureSplitter m_splitter;
    static constexpr int32_t kDrainBytes = 64 * 1024;
    std::unique_ptr<uint8_t[]> m_drain;
    SpanSink* m_sink = nullptr;
    bool m_stopped = false;
};

} // namespace clip
