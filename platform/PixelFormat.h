// Pixel formats of screens and drawing surfaces, and the row kernels that move
// pixels between a format and the 32-bit form the screen keeps (0x00RRGGBB).
#pragma once

#include <cstdint>

namespace platform {

// A direct-colour format by its bit count and channel masks; 8 bits per pixel
// means a palette, which this layer can create but not draw from.
struct PixelFormat {
    uint32_t bitCount = 32;
    uint32_t redMask = 0x00FF0000u;
    uint32_t greenMask = 0x0000FF00u;
    uint32_t blueMask = 0x000000FFu;

    uint32_t BytesPerPixel() const { return (bitCount + 7) / 8; }
    bool operator==(const PixelFormat&) const = default;

    static PixelFormat Xrgb8888() { return {32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu}; }
    static PixelFormat Rgb888() { return {24, 0x00FF0000u, 0x0000FF00u, 0x000000FFu}; }
    static PixelFormat Rgb565() { return {16, 0xF800u, 0x07E0u, 0x001Fu}; }
    static PixelFormat Rgb555() { return {16, 0x7C00u, 0x03E0u, 0x001Fu}; }
    static PixelFormat Palette8() { return {8, 0, 0, 0}; }
};

// True for the formats the layer can draw: 16 bits with channel masks of 4 to 8
// contiguous bits, 24 bits as blue, green, red bytes, 32 bits with 8-bit channels.
bool IsDrawableFormat(const PixelFormat& format);
// True for every format a surface may have (the drawable ones and the palette).
bool IsSurfaceFormat(const PixelFormat& format);

// Where one channel sits in a pixel: its lowest bit and its width.
struct ChannelLayout {
    uint32_t shift = 0;
    uint32_t bits = 0;
};
ChannelLayout LayoutOfMask(uint32_t mask);

// Row kernels between a drawable format and 0x00RRGGBB words. Narrow channels are
// widened by repeating their top bits, so full intensity stays full intensity.
void UnpackRow(const PixelFormat& format, const uint8_t* source, uint32_t* destination, int32_t count);
void PackRow(const PixelFormat& format, const uint32_t* source, uint8_t* destination, int32_t count);

// One 0x00RRGGBB colour in the format, and back.
uint32_t PackPixel(const PixelFormat& format, uint32_t rgb);
uint32_t UnpackPixel(const PixelFormat& format, uint32_t packed);

} // namespace platform
