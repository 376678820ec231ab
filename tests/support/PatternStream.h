// MPEG-4 pictures of the moving test pattern straight from the encoder, without the
// multiplex: the decoder's, the feeder's and the benchmarks' input.
#pragma once

#include "tools/streamgen/TestPattern.h"
#include "tools/streamgen/VideoEncoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

// One coded picture as the encoder gave it (sequence headers in front of an I-VOP).
struct CodedPicture {
    std::vector<uint8_t> bytes;
    bool intra = false;
};

// Draws the pattern picture by picture and encodes it.
class PatternEncoder {
public:
    // `stamp`: each picture carries the frame stamp of its number, 40 ms apart.
    explicit PatternEncoder(uint32_t seed, bool stamp = false) : m_pattern(seed), m_stamp(stamp) {}
    // Whether the encoder took the settings.
    bool Open(const streamgen::VideoSettings& settings);
    // The next picture; its bytes stay valid until the next call. False when the encoder
    // fails.
    bool Next(const uint8_t** data, size_t* size, bool* intra);
    uint32_t Pictures() const { return m_next; }

private:
    streamgen::TestPattern m_pattern;
    streamgen::PlanarPicture m_picture;
    streamgen::VideoEncoder m_encoder;
    bool m_stamp;
    uint32_t m_next = 0;
};

// `count` pictures; empty when the encoder refuses the settings or fails.
std::vector<CodedPicture> EncodePattern(const streamgen::VideoSettings& settings, uint32_t seed, uint32_t count,
                                        bool stamp = false);
// `count` pictures back to back as one elementary stream; empty on a failure.
std::vector<uint8_t> EncodePatternStream(const streamgen::VideoSettings& settings, uint32_t seed, uint32_t count);

} // namespace test_support
