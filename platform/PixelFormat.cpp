// Format checks and the unpack/pack row kernels of the drawing layer.
#include "platform/PixelFormat.h"

#include <cstring>

namespace platform {

namespace {

// Converts rows of pixels between drawable formats and 0x00RRGGBB words. The standard 32-bit
// layout and 24-bit pixels take direct paths; the rest go through a Layouts, built once per row
// from the channel masks. The single-pixel calls run the same kernels with a count of one. The
// kernels do not check the format: their shifts rely on the channel widths that IsDrawableFormat
// accepts.
bool IsContiguous(uint32_t mask)
{
    if (mask == 0)
        return false;
    // Adding the lowest set bit carries through an unbroken run and clears it: 0x07E0 + 0x0020 =
    // 0x0800 shares no bit with the mask. With a gap, 0x0A00 + 0x0200 = 0x0C00 still shares
    // 0x0800.
    const uint32_t low = mask & (~mask + 1u);
    return ((mask + low) & mask) == 0;
}

bool IsStandard32(const PixelFormat& f) { return f == PixelFormat::Xrgb8888(); }

// Widens a channel value of `bits` bits (4..8) to 8 bits by bit repetition.
inline uint32_t Widen(uint32_t value, uint32_t bits) { return (value << (8 - bits)) | (value >> (2 * bits - 8)); }

struct Layouts {
    ChannelLayout r, g, b;
    explicit Layouts(const PixelFormat& f)
        : r(LayoutOfMask(f.redMask)), g(LayoutOfMask(f.greenMask)), b(LayoutOfMask(f.blueMask))
    {
    }
    uint32_t Unpack(uint32_t p) const
    {
        // A 5-bit 0x10 widens to 0x80 | 0x04 = 0x84, and 0x1F to 0xFF. Below 4 bits the right
        // shift count in Widen, 2 * bits - 8, would wrap.
        const uint32_t rv = Widen((p >> r.shift) & ((1u << r.bits) - 1), r.bits);
        const uint32_t gv = Widen((p >> g.shift) & ((1u << g.bits) - 1), g.bits);
        const uint32_t bv = Widen((p >> b.shift) & ((1u << b.bits) - 1), b.bits);
        return (rv << 16) | (gv << 8) | bv;
    }
    uint32_t Pack(uint32_t rgb) const
    {
        // Keeps the top bits without rounding, so a widened value packs back to what it was: 0x84
        // >> 3 = 0x10.
        return (((rgb >> 16) & 0xFFu) >> (8 - r.bits) << r.shift) | (((rgb >> 8) & 0xFFu) >> (8 - g.bits) << g.shift) |
               ((rgb & 0xFFu) >> (8 - b.bits) << b.shift);
    }
};

} // namespace

ChannelLayout LayoutOfMask(uint32_t mask)
{
    ChannelLayout layout;
    if (mask == 0)
        return layout;
    while (((mask >> layout.shift) & 1u) == 0)
        ++layout.shift;
    // The bound of 32 stops the scan for a mask that reaches the top bit, where a further shift
    // would be undefined.
    while (layout.shift + layout.bits < 32 && ((mask >> (layout.shift + layout.bits)) & 1u))
        ++layout.bits;
    return layout;
}

bool IsDrawableFormat(const PixelFormat& f)
{
    switch (f.bitCount) {
    case 24:
        return f == PixelFormat::Rgb888();
    case 16:
    case 32: {
        const uint32_t masks[3] = {f.redMask, f.greenMask, f.blueMask};
        const uint32_t limit = f.bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        // With the upper limit of 8 below, channels of a 32-bit format must be exactly 8 bits
        // wide, at any position.
        const uint32_t minBits = f.bitCount == 16 ? 4 : 8;
        for (uint32_t m : masks) {
            const ChannelLayout l = LayoutOfMask(m);
            if (!IsContiguous(m) || m > limit || l.bits < minBits || l.bits > 8)
                return false;
        }
        return (f.redMask & f.greenMask) == 0 && (f.redMask & f.blueMask) == 0 && (f.greenMask & f.blueMask) == 0;
    }
    default:
        return false;
    }
}

bool IsSurfaceFormat(const PixelFormat& f) { return f == PixelFormat::Palette8() || IsDrawableFormat(f); }

void UnpackRow(const PixelFormat& f, const uint8_t* src, uint32_t* dst, int32_t count)
{
    if (f.bitCount == 32 && IsStandard32(f)) {
        for (int32_t i = 0; i < count; ++i) {
            uint32_t p;
            std::memcpy(&p, src + 4 * i, 4);
            dst[i] = p & 0x00FFFFFFu;
        }
        return;
    }
    if (f.bitCount == 24) {
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* s = src + 3 * i;
            dst[i] =
                static_cast<uint32_t>(s[0]) | (static_cast<uint32_t>(s[1]) << 8) | (static_cast<uint32_t>(s[2]) << 16);
        }
        return;
    }
    const Layouts l(f);
    if (f.bitCount == 16) {
        for (int32_t i = 0; i < count; ++i) {
            uint16_t p;
            std::memcpy(&p, src + 2 * i, 2);
            dst[i] = l.Unpack(p);
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        uint32_t p;
        std::memcpy(&p, src + 4 * i, 4);
        dst[i] = l.Unpack(p);
    }
}

void PackRow(const PixelFormat& f, const uint32_t* src, uint8_t* dst, int32_t count)
{
    if (f.bitCount == 32 && IsStandard32(f)) {
        // Copies the words whole, so a non-zero top byte in the source reaches the destination,
        // while UnpackRow masks it off.
        std::memcpy(dst, src, static_cast<size_t>(count) * 4);
        return;
    }
    if (f.bitCount == 24) {
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* d = dst + 3 * i;
            d[0] = static_cast<uint8_t>(src[i]);
            d[1] = static_cast<uint8_t>(src[i] >> 8);
            d[2] = static_cast<uint8_t>(src[i] >> 16);
        }
        return;
    }
    const Layouts l(f);
    if (f.bitCount == 16) {
        for (int32_t i = 0; i < count; ++i) {
            const uint16_t p = static_cast<uint16_t>(l.Pack(src[i]));
            std::memcpy(dst + 2 * i, &p, 2);
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t p = l.Pack(src[i]);
        std::memcpy(dst + 4 * i, &p, 4);
    }
}

uint32_t PackPixel(const PixelFormat& f, uint32_t rgb)
{
    uint8_t bytes[4] = {};
    PackRow(f, &rgb, bytes, 1);
    uint32_t packed = 0;
    // Only the pixel's own bytes are copied; on a little-endian host the upper half of a 16-bit
    // format's result stays zero.
    std::memcpy(&packed, bytes, f.BytesPerPixel());
    return packed;
}

uint32_t UnpackPixel(const PixelFormat& f, uint32_t packed)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &packed, 4);
    uint32_t rgb = 0;
    UnpackRow(f, bytes, &rgb, 1);
    return rgb;
}

} // namespace platform
