// The WAV layout: its little-endian header built field by field.
#include "tools/mp4decode/MediaFormats.h"

#include <cstring>

namespace mediafile {

namespace {

// Fills a caller's buffer with the header of a 16-bit mono PCM WAV file, storing numbers low byte
// first whatever the host's byte order.
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

} // namespace

void BuildWavHeader(uint32_t dataBytes, uint8_t* out)
{
    constexpr uint32_t kChannels = 1, kBitsPerSample = 16;
    constexpr uint32_t kBlockAlign = kChannels * kBitsPerSample / 8;
    std::memcpy(out, "RIFF", 4);
    // The RIFF size leaves out its own tag and size field, 8 bytes: a 44-byte header with 1000
    // data bytes gives 1036.
    Put32(out + 4, uint32_t(kWavHeaderBytes - 8) + dataBytes);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    Put32(out + 16, 16); // fmt chunk size
    Put16(out + 20, 1);  // PCM
    Put16(out + 22, kChannels);
    Put32(out + 24, kSpeechRate);
    Put32(out + 28, kSpeechRate * kBlockAlign);
    Put16(out + 32, kBlockAlign);
    Put16(out + 34, kBitsPerSample);
    std::memcpy(out + 36, "data", 4);
    Put32(out + 40, dataBytes);
}

} // namespace mediafile
