// BMP and WAV layouts: little-endian headers built field by field.
#include "tools/mp4decode/MediaFormats.h"

#include <cstring>

namespace mediafile {

namespace {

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

void BuildBmp(const uint8_t* bgrx, uint8_t* out)
{
    std::memset(out, 0, kBmpHeaderBytes);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out + 2, uint32_t(kBmpBytes));
    Put32(out + 10, uint32_t(kBmpHeaderBytes));
    Put32(out + 14, 40); // information header size
    Put32(out + 18, kPictureWidth);
    Put32(out + 22, kPictureHeight); // positive: rows bottom-up
    Put16(out + 26, 1);              // planes
    Put16(out + 28, 24);             // bits per pixel
    Put32(out + 34, uint32_t(kBmpRowBytes * kPictureHeight));
    for (int y = 0; y < kPictureHeight; ++y) {
        const uint8_t* src = bgrx + size_t(y) * kPictureWidth * 4;
        uint8_t* dst = out + kBmpHeaderBytes + kBmpRowBytes * size_t(kPictureHeight - 1 - y);
        for (int x = 0; x < kPictureWidth; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
}

void BuildWavHeader(uint32_t dataBytes, uint8_t* out)
{
    constexpr uint32_t kChannels = 1, kBitsPerSample = 16;
    constexpr uint32_t kBlockAlign = kChannels * kBitsPerSample / 8;
    std::memcpy(out, "RIFF", 4);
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
