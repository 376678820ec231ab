// The test pattern through the encoder.
#include "tests/support/PatternStream.h"

#include "tools/streamgen/FrameStamp.h"

namespace test_support {

// Renders numbered pictures of the test pattern, stamps them on request and encodes them; the two
// free functions drive one PatternEncoder over a count of pictures and collect the bytes. Open
// comes before Next and sets the picture number back to 0.
bool PatternEncoder::Open(const streamgen::VideoSettings& settings)
{
    m_next = 0;
    return m_encoder.Open(settings) == streamgen::kVideoOk;
}

bool PatternEncoder::Next(const uint8_t** data, size_t* size, bool* intra)
{
    // The number moves on even when encoding then fails.
    const uint32_t n = m_next++;
    m_pattern.Render(n, m_picture);
    if (m_stamp) {
        streamgen::FrameStamp stamp;
        stamp.frameNumber = n;
        // Picture 3 carries 120 ms; the cast makes the product 64 bits wide, so it cannot wrap.
        stamp.timestampMs = uint64_t(n) * 40;
        streamgen::DrawFrameStamp(stamp, m_picture.Y(), m_picture.kLumaStride, m_picture.U(), m_picture.V(),
                                  m_picture.kChromaStride);
    }
    return m_encoder.Encode(m_picture, data, size, intra) == streamgen::kVideoOk;
}

std::vector<CodedPicture> EncodePattern(const streamgen::VideoSettings& settings, uint32_t seed, uint32_t count,
                                        bool stamp)
{
    std::vector<CodedPicture> out;
    PatternEncoder encoder(seed, stamp);
    if (!encoder.Open(settings))
        return out;
    for (uint32_t n = 0; n < count; ++n) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        bool intra = false;
        // A failure midway drops the pictures already coded too.
        if (!encoder.Next(&data, &size, &intra))
            return {};
        // Copied now, because the next call ends the life of the encoder's bytes.
        out.push_back({std::vector<uint8_t>(data, data + size), intra});
    }
    return out;
}

std::vector<uint8_t> EncodePatternStream(const streamgen::VideoSettings& settings, uint32_t seed, uint32_t count)
{
    std::vector<uint8_t> stream;
    for (const CodedPicture& picture : EncodePattern(settings, seed, count))
        stream.insert(stream.end(), picture.bytes.begin(), picture.bytes.end());
    return stream;
}

} // namespace test_support
