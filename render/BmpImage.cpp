// The BMP file of one picture, its little-endian header built field by field.
#include "render/BmpImage.h"

#include <cstring>

namespace bmp {
namespace {

void Put16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value)
{
    Put16(at, value & 0xFFFFu);
    Put16(at + 2, value >> 16);
}

} // namespace

void BuildPictureFile(const uint8_t* picture, uint8_t* out)
{
    constexpr uint32_t kWidth = FrameRenderer::kPictureWidth;
    constexpr uint32_t kHeight = FrameRenderer::kPictureHeight;
    std::memset(out, 0, kHeaderBytes);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out + 2, kFileBytes);
    Put32(out + 10, kHeaderBytes);
    Put32(out + 14, 40); // information header size
    Put32(out + 18, kWidth);
    Put32(out + 22, kHeight); // positive: rows bottom-up
    Put16(out + 26, 1);       // planes
    Put16(out + 28, 24);      // bits per pixel
    Put32(out + 34, kRowBytes * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
        const uint8_t* from = picture + static_cast<size_t>(y) * kWidth * 4;
        uint8_t* to = out + kHeaderBytes + static_cast<size_t>(kRowBytes) * (kHeight - 1 - y);
        for (uint32_t x = 0; x < kWidth; ++x) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to += 3;
            from += 4;
        }
    }
}

} // namespace bmp
