// Cuts the MPEG-4 elementary stream of a recording into coded pictures: each VOP with
// the headers in front of it (the VOS, VO and VOL headers a camera repeats before each
// I-VOP, a GOV), byte for byte as the camera sent them, so that a stream copy keeps
// every bit and the concatenated pictures are the stream again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace clip {

struct CodedPicture {
    const uint8_t* bytes = nullptr; // valid only during the callback
    int32_t size = 0;
    int32_t vopOffset = 0; // where the VOP start code lies in the bytes (the headers before it)
    bool intra = false;    // an I-VOP
    bool hasVol = false;   // a VOL header is among the headers in front
    uint64_t index = 0;    // pictures counted from the start of the stream (0 first)
    int64_t timeMs = 0;    // its wall-clock time, for whoever knows it (not the splitter)
};

class CodedPictureSplitter {
public:
    using Sink = void (*)(void* ctx, const CodedPicture& picture);
    // The longest a coded picture may be: what the decoder takes in one call, with room
    // for its headers. Longer runs without a VOP are dropped as damage.
    static constexpr int32_t kMaxPictureBytes = 307200 + 4096;

    CodedPictureSplitter(Sink sink, void* ctx) : m_sink(sink), m_ctx(ctx) {}
    // Takes the buffer; false when memory cannot give it.
    bool Init();
    // A new stream: nothing held, pictures counted from 0 again.
    void Reset();
    // Takes the next bytes; each picture whose end has come goes to the sink.
    void Feed(const uint8_t* bytes, size_t n);
    // The end of the stream: the last picture goes to the sink.
    void Finish();

private:
    void Scan();
    void Emit(int32_t end);
    void Compact();

    Sink m_sink;
    void* m_ctx;
    static constexpr int32_t kBufferBytes = 4 * kMaxPictureBytes;
    std::unique_ptr<uint8_t[]> m_buffer; // kBufferBytes and 3 zero bytes behind them
    int32_t m_size = 0;                  // bytes held
    int32_t m_scan = 0;                  // where the start-code search goes on
    int32_t m_pictureStart = -1;         // the current picture's first header; -1 before any start code
    int32_t m_vop = -1;                  // its VOP start code, -1 until seen
    int32_t m_nextStart = -1;            // a header after its VOP: the next picture begins there
    uint64_t m_index = 0;
};

} // namespace clip
