// Speech decoding for tests.
#include "tests/support/SpeechDecoding.h"

#include "audio/G7231Decoder.h"

#include <cstddef>

namespace test_support {

// Runs whole frames in order through one decoder, whose state carries over between frames, and
// appends the samples in the machine's byte order. A partial frame at the end is left out: 50
// bytes give two frames, 960 bytes of PCM.
std::vector<uint8_t> DecodeSpeech(const std::vector<uint8_t>& frames)
{
    G7231Decoder decoder;
    decoder.Open();
    std::vector<uint8_t> pcm;
    int16_t samples[G7231Decoder::kFrameSamples];
    constexpr size_t kFrame = G7231Decoder::kFrameBytes;
    for (size_t at = 0; at + kFrame <= frames.size(); at += kFrame) {
        decoder.Decode(frames.data() + at, samples);
        const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
        pcm.insert(pcm.end(), bytes, bytes + sizeof samples);
    }
    return pcm;
}

} // namespace test_support
