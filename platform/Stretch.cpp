// Bilinear stretching in 8-bit fixed-point weights over 0x00RRGGBB words: the red
// and blue channels are blended together in one 32-bit product, green in another.
#include "platform/Stretch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace platform {

namespace {

// Blends a toward b by w/256 (w in 0..255), rounding; w = 0 gives a exactly.
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t w)
{
    const uint32_t inv = 256 - w;
    const uint32_t rb = (((a & 0x00FF00FFu) * inv + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8) & 0x00FF00FFu;
    const uint32_t g = (((a & 0x0000FF00u) * inv + (b & 0x0000FF00u) * w + 0x00008000u) >> 8) & 0x0000FF00u;
    return rb | g;
}

// Source position of the centre of target pixel `d` (of `targetSize`), in 1/65536
// pixels, for a source of `sourceSize`; clamped so that blending stays inside.
struct Tap {
    int32_t index;
    int32_t next;
    uint32_t weight;
};

inline Tap MapCentre(int32_t d, int32_t targetSize, int32_t sourceSize)
{
    const int64_t numerator = (2 * static_cast<int64_t>(d) + 1) * sourceSize - targetSize;
    int64_t pos = numerator * 65536 / (2 * static_cast<int64_t>(targetSize));
    if (pos < 0)
        pos = 0;
    Tap t;
    t.index = static_cast<int32_t>(pos >> 16);
    t.weight = static_cast<uint32_t>((pos >> 8) & 0xFF);
    if (t.index >= sourceSize - 1) {
        t.index = sourceSize - 1;
        t.weight = 0;
    }
    t.next = std::min(t.index + 1, sourceSize - 1);
    return t;
}

template <typename T>
bool Grow(std::vector<T>& v, size_t n)
{
    if (v.size() >= n)
        return true;
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool IsPlain32(const PixelFormat& f) { return f == PixelFormat::Xrgb8888(); }

} // namespace

bool StretchScratch::Reserve(int32_t columns, int32_t sourceColumns)
{
    const size_t c = static_cast<size_t>(std::max(columns, 1));
    const size_t s = static_cast<size_t>(std::max(sourceColumns, 1));
    return Grow(x0, c) && Grow(x1, c) && Grow(weightX, c) && Grow(source0, s) && Grow(source1, s) &&
           Grow(blend0, c) && Grow(blend1, c) && Grow(out, c);
}

void StretchBlit(const PixelView& src, const Rect& srcRect, const PixelView& dst, const Rect& dstRect,
                 const Rect& clip, StretchScratch& scratch)
{
    const Rect bounds{0, 0, dst.width, dst.height};
    const Rect area = IntersectRect(IntersectRect(clip, dstRect), bounds);
    if (area.IsEmpty() || srcRect.IsEmpty())
        return;
    const int32_t sw = srcRect.Width(), sh = srcRect.Height();
    const int32_t dw = dstRect.Width(), dh = dstRect.Height();
    const int32_t columns = area.Width();
    if (!scratch.Reserve(columns, sw))
        return;

    const uint32_t dstBpp = dst.format.BytesPerPixel();
    const uint32_t srcBpp = src.format.BytesPerPixel();
    const bool plainTarget = IsPlain32(dst.format);

    // Same size: every target pixel is one source pixel.
    if (sw == dw && sh == dh) {
        const int32_t sx = srcRect.left + (area.left - dstRect.left);
        for (int32_t y = area.top; y < area.bottom; ++y) {
            const int32_t sy = srcRect.top + (y - dstRect.top);
            const uint8_t* s = src.bits + static_cast<std::ptrdiff_t>(sy) * src.pitch + static_cast<std::ptrdiff_t>(sx) * srcBpp;
            uint8_t* d = dst.bits + static_cast<std::ptrdiff_t>(y) * dst.pitch + static_cast<std::ptrdiff_t>(area.left) * dstBpp;
            if (src.format == dst.format && !plainTarget) {
                std::memcpy(d, s, static_cast<size_t>(columns) * dstBpp);
            } else if (plainTarget) {
                UnpackRow(src.format, s, scratch.out.data(), columns);
                std::memcpy(d, scratch.out.data(), static_cast<size_t>(columns) * 4);
            } else {
                UnpackRow(src.format, s, scratch.out.data(), columns);
                PackRow(dst.format, scratch.out.data(), d, columns);
            }
        }
        return;
    }

    // Column taps of the clipped part, relative to the first source column used.
    for (int32_t i = 0; i < columns; ++i) {
        const Tap t = MapCentre(area.left + i - dstRect.left, dw, sw);
        scratch.x0[i] = t.index;
        scratch.x1[i] = t.next;
        scratch.weightX[i] = t.weight;
    }
    const int32_t firstColumn = scratch.x0[0];
    const int32_t lastColumn = scratch.x1[columns - 1];
    const int32_t span = lastColumn - firstColumn + 1;
    for (int32_t i = 0; i < columns; ++i) {
        scratch.x0[i] -= firstColumn;
        scratch.x1[i] -= firstColumn;
    }

    uint32_t* blendA = scratch.blend0.data();
    uint32_t* blendB = scratch.blend1.data();
    int32_t rowA = -1, rowB = -1; // source rows held in blendA / blendB
    auto blendRow = [&](int32_t row, uint32_t* into) {
        const uint8_t* s = src.bits + static_cast<std::ptrdiff_t>(srcRect.top + row) * src.pitch +
                           static_cast<std::ptrdiff_t>(srcRect.left + firstColumn) * srcBpp;
        uint32_t* px = scratch.source0.data();
        UnpackRow(src.format, s, px, span);
        const int32_t* x0 = scratch.x0.data();
        const int32_t* x1 = scratch.x1.data();
        const uint32_t* w = scratch.weightX.data();
        for (int32_t i = 0; i < columns; ++i)
            into[i] = Blend(px[x0[i]], px[x1[i]], w[i]);
    };

    for (int32_t y = area.top; y < area.bottom; ++y) {
        const Tap ty = MapCentre(y - dstRect.top, dh, sh);
        if (ty.index == rowB && rowB >= 0) {
            std::swap(blendA, blendB);
            std::swap(rowA, rowB);
        }
        if (ty.index != rowA) {
            blendRow(ty.index, blendA);
            rowA = ty.index;
        }
        if (ty.next != rowB) {
            if (ty.next == rowA) {
                std::memcpy(blendB, blendA, static_cast<size_t>(columns) * 4);
            } else {
                blendRow(ty.next, blendB);
            }
            rowB = ty.next;
        }
        uint32_t* out = scratch.out.data();
        const uint32_t wy = ty.weight;
        for (int32_t i = 0; i < columns; ++i)
            out[i] = Blend(blendA[i], blendB[i], wy);
        uint8_t* d = dst.bits + static_cast<std::ptrdiff_t>(y) * dst.pitch + static_cast<std::ptrdiff_t>(area.left) * dstBpp;
        PackRow(dst.format, out, d, columns);
    }
}

void FillArea(const PixelView& dst, const Rect& area, uint32_t colour)
{
    const Rect r = IntersectRect(area, Rect{0, 0, dst.width, dst.height});
    if (r.IsEmpty())
        return;
    const uint32_t bpp = dst.format.BytesPerPixel();
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint8_t* d = dst.bits + static_cast<std::ptrdiff_t>(y) * dst.pitch + static_cast<std::ptrdiff_t>(r.left) * bpp;
        const int32_t n = r.Width();
        switch (bpp) {
        case 4:
            for (int32_t i = 0; i < n; ++i)
                std::memcpy(d + 4 * i, &colour, 4);
            break;
        case 3:
            for (int32_t i = 0; i < n; ++i) {
                d[3 * i] = static_cast<uint8_t>(colour);
                d[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
                d[3 * i + 2] = static_cast<uint8_t>(colour >> 16);
            }
            break;
        case 2: {
            const uint16_t c16 = static_cast<uint16_t>(colour);
            for (int32_t i = 0; i < n; ++i)
                std::memcpy(d + 2 * i, &c16, 2);
            break;
        }
        default:
            std::memset(d, static_cast<int>(colour & 0xFF), static_cast<size_t>(n));
            break;
        }
    }
}

} // namespace platform
