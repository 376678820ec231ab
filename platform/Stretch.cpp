// Bilinear stretching in 8-bit fixed-point weights over 0x00RRGGBB words: the red
// and blue channels are blended together in one 32-bit product, green in another.
#include "platform/Stretch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

// Blends a toward b by w/256 (w in 0..255), rounding; w = 0 gives a exactly.
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t w)
{
    // The two weights add up to 256, so the shift by 8 below divides exactly and two equal
    // channels come out unchanged.
    const uint32_t inv = 256 - w;
    // Red and blue sit 16 bits apart, and each sum is at most 255*256 + 128 = 65408, so blue never
    // carries into red. The added 0x80 in each half rounds: 16 toward 33 at w = 128 gives (2048 +
    // 4224 + 128) >> 8 = 25.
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

// Aligns pixel centres: the position is (d + 1/2) * sourceSize / targetSize - 1/2, kept in
// integers by doubling. From 2 source to 4 target pixels, d = 0..3 give -0.25, 0.25, 0.75 and
// 1.25, which become index 0 weight 0, index 0 weight 64, index 0 weight 192 and index 1 weight 0.
// Both sizes must be positive, since targetSize is a divisor.
inline Tap MapCentre(int32_t d, int32_t targetSize, int32_t sourceSize)
{
    const int64_t numerator = (2 * static_cast<int64_t>(d) + 1) * sourceSize - targetSize;
    int64_t pos = numerator * 65536 / (2 * static_cast<int64_t>(targetSize));
    // Centres before the first source centre take the first pixel unblended. Clamping here also
    // keeps the shift and mask below from working on a negative value.
    if (pos < 0)
        pos = 0;
    Tap t;
    t.index = static_cast<int32_t>(pos >> 16);
    t.weight = static_cast<uint32_t>((pos >> 8) & 0xFF);
    // At or past the last source centre there is no right-hand neighbour, so the last pixel is
    // taken alone. Together with the min below this keeps both indices within 0..sourceSize - 1,
    // even for a source one pixel wide.
    if (t.index >= sourceSize - 1) {
        t.index = sourceSize - 1;
        t.weight = 0;
    }
    t.next = std::min(t.index + 1, sourceSize - 1);
    return t;
}

// A target of this size or more (a wall of many windows) is far larger than the
// caches: rows copied onto it go around them instead of first reading in each line
// they are about to overwrite.
constexpr int64_t kAroundCachesBytes = int64_t(4) << 20;

// One row copied with streaming stores for its 16-byte aligned middle; the caller
// fences once after its rows.
void CopyRowAroundCaches(uint8_t* d, const uint8_t* s, size_t bytes)
{
#if defined(__SSE2__)
    // Bytes up to the next 16-byte boundary of the target: an address ending in 4 gives 12, an
    // aligned one gives 0 through the outer mask. The min keeps a row shorter than that from being
    // overrun.
    const size_t head = std::min(bytes, (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15);
    std::memcpy(d, s, head);
    d += head;
    s += head;
    bytes -= head;
    // Streaming stores fault on an unaligned address, which is why the head is copied first. The
    // source has its own alignment, so it is read with unaligned loads.
    for (; bytes >= 64; bytes -= 64, d += 64, s += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
#endif
    // The last 0..63 bytes, or the whole row in a build without SSE2.
    std::memcpy(d, s, bytes);
}

void CopyRowThroughCaches(uint8_t* d, const uint8_t* s, size_t bytes) { std::memcpy(d, s, bytes); }

// Streaming stores are weakly ordered; the fence puts them ahead of later stores, such as a flag
// telling another thread that the rows are ready.
void FenceStreamedRows()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Only ever enlarges, so a smaller blit after a larger one keeps the memory. Running out of memory
// becomes a false return instead of an exception.
template <typename T> bool Grow(std::vector<T>& v, size_t n)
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

// In this format the memory already holds the 0x00RRGGBB words that the blends use, so rows can be
// copied instead of converted.
bool IsPlain32(const PixelFormat& f) { return f == PixelFormat::Xrgb8888(); }

#if defined(__SSE2__)
constexpr core::SimdPath kWidestBlend = core::SimdPath::kSse2;
#else
constexpr core::SimdPath kWidestBlend = core::SimdPath::kScalar;
#endif
// The blends come in a scalar form and, where the build has it, an SSE2 form; chosen
// as the picture conversion's kernels are. ForceScalarBlend forces the scalar one.
core::SimdPathChoice g_blendPath{kWidestBlend};

} // namespace

void BlendRowsScalar(const uint32_t* a, const uint32_t* b, uint32_t weight, uint32_t* out, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = Blend(a[i], b[i], weight);
}

void BlendColumnsScalar(const uint32_t* px, const int32_t* x0, const int32_t* x1, const uint32_t* w, uint32_t* out,
                        int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = Blend(px[x0[i]], px[x1[i]], w[i]);
}

#if defined(__SSE2__)
namespace {

// a*(256-w) + b*w + 128, shifted by 8, on the 16-bit lanes of two pixels.
inline __m128i BlendLanes(__m128i a16, __m128i b16, __m128i wa, __m128i wb)
{
    // The low 16 bits of each product are enough because the whole sum stays within 65408. The
    // shift must be the logical one: sums above 32767 would count as negative in an arithmetic
    // shift.
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a16, wa), _mm_mullo_epi16(b16, wb)), _mm_set1_epi16(128)), 8);
}

} // namespace

void BlendColumnsSse2(const uint32_t* px, const int32_t* x0, const int32_t* x1, const uint32_t* w, uint32_t* out,
                      int32_t count)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    int32_t i = 0;
    // SSE2 cannot load from four separate indices, so the pixels are fetched one by one and only
    // the arithmetic runs in parallel.
    for (; i + 4 <= count; i += 4) {
        const __m128i pa = _mm_set_epi32(static_cast<int>(px[x0[i + 3]]), static_cast<int>(px[x0[i + 2]]),
                                         static_cast<int>(px[x0[i + 1]]), static_cast<int>(px[x0[i]]));
        const __m128i pb = _mm_set_epi32(static_cast<int>(px[x1[i + 3]]), static_cast<int>(px[x1[i + 2]]),
                                         static_cast<int>(px[x1[i + 1]]), static_cast<int>(px[x1[i]]));
        // Spreads two pixel weights over four 16-bit lanes each, in the order in which unpacklo
        // and unpackhi lay out the channels of two pixels.
        const auto lanes = [](uint32_t first, uint32_t second) {
            const auto f = static_cast<int16_t>(first), s = static_cast<int16_t>(second);
            return _mm_set_epi16(s, s, s, s, f, f, f, f);
        };
        const __m128i wbLo = lanes(w[i], w[i + 1]), wbHi = lanes(w[i + 2], w[i + 3]);
        const __m128i wfull = _mm_set1_epi16(256);
        const __m128i lo =
            BlendLanes(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero), _mm_sub_epi16(wfull, wbLo), wbLo);
        const __m128i hi =
            BlendLanes(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero), _mm_sub_epi16(wfull, wbHi), wbHi);
        // Each lane is already at most 255, so the saturating pack changes nothing. The mask
        // clears the blended top byte, as the scalar form does.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packus_epi16(lo, hi), colour));
    }
    // The remaining 0..3 pixels. The tables move on by i but px does not, since the indices count
    // from the start of the row.
    BlendColumnsScalar(px, x0 + i, x1 + i, w + i, out + i, count - i);
}

// Four pixels at a time in 16-bit lanes: a*(256-w) + b*w + 128 stays below 65536,
// so the lanes never overflow and the sum shifted by 8 is the scalar result.
void BlendRowsSse2(const uint32_t* a, const uint32_t* b, uint32_t weight, uint32_t* out, int32_t count)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(weight));
    const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(256 - weight));
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i lo = BlendLanes(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero), wa, wb);
        const __m128i hi = BlendLanes(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero), wa, wb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packus_epi16(lo, hi), colour));
    }
    // The scalar form finishes the last 0..3 pixels, so nothing is read or written past count.
    BlendRowsScalar(a + i, b + i, weight, out + i, count - i);
}

bool HaveSse2Blend() { return true; }
#else
// Without SSE2 these names still exist and forward to the scalar forms, so StretchBlit can name
// both forms in any build.
void BlendRowsSse2(const uint32_t* a, const uint32_t* b, uint32_t weight, uint32_t* out, int32_t count)
{
    BlendRowsScalar(a, b, weight, out, count);
}

void BlendColumnsSse2(const uint32_t* px, const int32_t* x0, const int32_t* x1, const uint32_t* w, uint32_t* out,
                      int32_t count)
{
    BlendColumnsScalar(px, x0, x1, w, out, count);
}

bool HaveSse2Blend() { return false; }
#endif

void ForceScalarBlend(bool scalar) { g_blendPath.Force(scalar ? core::SimdPath::kScalar : core::SimdPath::kAuto); }

core::SimdPath ActiveBlendPath() { return g_blendPath.Active(); }

bool StretchScratch::Reserve(int32_t columns, int32_t sourceColumns)
{
    // At least one element each, so the tables are never empty. When a later Grow fails, the
    // vectors already enlarged simply stay larger for the next call.
    const size_t c = static_cast<size_t>(std::max(columns, 1));
    const size_t s = static_cast<size_t>(std::max(sourceColumns, 1));
    return Grow(x0, c) && Grow(x1, c) && Grow(weightX, c) && Grow(source0, s) && Grow(source1, s) && Grow(blend0, c) &&
           Grow(blend1, c) && Grow(out, c);
}

bool StretchBlit(const PixelView& src, const Rect& srcRect, const PixelView& dst, const Rect& dstRect, const Rect& clip,
                 StretchScratch& scratch)
{
    const Rect bounds{0, 0, dst.width, dst.height};
    const Rect area = IntersectRect(IntersectRect(clip, dstRect), bounds);
    // Nothing to draw counts as success. Past this point all four sizes are positive, because a
    // non-empty area lies inside dstRect; MapCentre relies on that for its division.
    if (area.IsEmpty() || srcRect.IsEmpty())
        return true;
    const int32_t sw = srcRect.Width(), sh = srcRect.Height();
    const int32_t dw = dstRect.Width(), dh = dstRect.Height();
    const int32_t columns = area.Width();
    // Reserved before the first pixel is written, so a failure leaves the target untouched. The
    // full source width is an upper bound for the span worked out later.
    if (!scratch.Reserve(columns, sw))
        return false;

    const uint32_t dstBpp = dst.format.BytesPerPixel();
    const uint32_t srcBpp = src.format.BytesPerPixel();
    const bool plainTarget = IsPlain32(dst.format);
    const bool plainSource = IsPlain32(src.format);

    // Same size: every target pixel is one source pixel.
    if (sw == dw && sh == dh) {
        // Shifts the source by as much as the clip cut off: with dstRect.left 100, area.left 130
        // and srcRect.left 10, copying starts at source column 40.
        const int32_t sx = srcRect.left + (area.left - dstRect.left);
        // The size of the whole target surface decides, not that of the copied area: a 1920 x 1080
        // surface of 32-bit pixels has 8294400 bytes and passes the 4194304 limit. The product is
        // taken in 64 bits so that it cannot overflow.
        const bool aroundCaches = int64_t(dst.pitch) * dst.height >= kAroundCachesBytes;
        const auto copyRow = aroundCaches ? &CopyRowAroundCaches : &CopyRowThroughCaches;
        for (int32_t y = area.top; y < area.bottom; ++y) {
            const int32_t sy = srcRect.top + (y - dstRect.top);
            const uint8_t* s =
                src.bits + static_cast<std::ptrdiff_t>(sy) * src.pitch + static_cast<std::ptrdiff_t>(sx) * srcBpp;
            uint8_t* d =
                dst.bits + static_cast<std::ptrdiff_t>(y) * dst.pitch + static_cast<std::ptrdiff_t>(area.left) * dstBpp;
            if (src.format == dst.format) {
                // The top byte of 32-bit pixels is unused and goes along as it is.
                copyRow(d, s, static_cast<size_t>(columns) * dstBpp);
            } else if (plainTarget) {
                UnpackRow(src.format, s, scratch.out.data(), columns);
                std::memcpy(d, scratch.out.data(), static_cast<size_t>(columns) * 4);
            } else {
                // Neither side can be copied directly, so the row goes through 0x00RRGGBB words in
                // scratch.out.
                UnpackRow(src.format, s, scratch.out.data(), columns);
                PackRow(dst.format, scratch.out.data(), d, columns);
            }
        }
        if (aroundCaches)
            FenceStreamedRows();
        return true;
    }

    // Column taps of the clipped part, relative to the first source column used.
    for (int32_t i = 0; i < columns; ++i) {
        // The offset is taken from dstRect, not from the clipped area, and the scale uses the full
        // widths; this keeps a clipped pixel on the same source position.
        const Tap t = MapCentre(area.left + i - dstRect.left, dw, sw);
        scratch.x0[i] = t.index;
        scratch.x1[i] = t.next;
        scratch.weightX[i] = t.weight;
    }
    // Taps never decrease from left to right, so the first index and the last neighbour bound all
    // columns needed. Stretching 1000 columns to 2000 with target columns 1000..1099 visible uses
    // source columns 499..550, a span of 52.
    const int32_t firstColumn = scratch.x0[0];
    const int32_t lastColumn = scratch.x1[columns - 1];
    const int32_t span = lastColumn - firstColumn + 1;
    for (int32_t i = 0; i < columns; ++i) {
        // The unpacked row starts at firstColumn, so the indices must count from there too.
        scratch.x0[i] -= firstColumn;
        scratch.x1[i] -= firstColumn;
    }

    // Read once per blit, so a change of the forced form takes effect from the next blit.
    const bool scalar = ActiveBlendPath() == core::SimdPath::kScalar;
    const auto blendRows = scalar ? &BlendRowsScalar : &BlendRowsSse2;
    const auto blendColumns = scalar ? &BlendColumnsScalar : &BlendColumnsSse2;
    uint32_t* blendA = scratch.blend0.data();
    uint32_t* blendB = scratch.blend1.data();
    int32_t rowA = -1, rowB = -1; // source rows held in blendA / blendB
    // Fetches one source row, counted from srcRect.top, and blends it across to the target's
    // columns. Blending across first lets neighbouring target rows share the result.
    auto blendRow = [&](int32_t row, uint32_t* into) {
        const uint8_t* s = src.bits + static_cast<std::ptrdiff_t>(srcRect.top + row) * src.pitch +
                           static_cast<std::ptrdiff_t>(srcRect.left + firstColumn) * srcBpp;
        // A 32-bit row needs no unpacking: the blend ignores the top byte.
        const uint32_t* px = scratch.source0.data();
        if (plainSource)
            std::memcpy(scratch.source0.data(), s, static_cast<size_t>(span) * 4);
        else
            UnpackRow(src.format, s, scratch.source0.data(), span);
        blendColumns(px, scratch.x0.data(), scratch.x1.data(), scratch.weightX.data(), into, columns);
    };

    for (int32_t y = area.top; y < area.bottom; ++y) {
        const Tap ty = MapCentre(y - dstRect.top, dh, sh);
        // Moving down the picture, the former lower row often becomes the upper one; swapping the
        // pointers keeps it without blending again. For 2 rows stretched to 4, each source row is
        // blended across just once.
        if (ty.index == rowB && rowB >= 0) {
            std::swap(blendA, blendB);
            std::swap(rowA, rowB);
        }
        // The upper row must be settled before the lower one, because the test below compares with
        // the new rowA.
        if (ty.index != rowA) {
            blendRow(ty.index, blendA);
            rowA = ty.index;
        }
        if (ty.next != rowB) {
            // Happens at the bottom edge, where the last source row is its own neighbour; blendB
            // still needs valid contents even though the weight is 0.
            if (ty.next == rowA) {
                std::memcpy(blendB, blendA, static_cast<size_t>(columns) * 4);
            } else {
                blendRow(ty.next, blendB);
            }
            rowB = ty.next;
        }
        uint32_t* out = scratch.out.data();
        blendRows(blendA, blendB, ty.weight, out, columns);
        uint8_t* d =
            dst.bits + static_cast<std::ptrdiff_t>(y) * dst.pitch + static_cast<std::ptrdiff_t>(area.left) * dstBpp;
        PackRow(dst.format, out, d, columns);
    }
    return true;
}

void FillArea(const PixelView& dst, const Rect& area, uint32_t colour)
{
    // Clipping to the surface keeps every row and column written below inside the target's memory.
    const Rect r = IntersectRect(area, Rect{0, 0, dst.width, dst.height});
    if (r.IsEmpty())
        return;
    const uint32_t bpp = dst.format.BytesPerPixel();
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint8_t* d = dst.bits + static_cast<std::ptrdiff_t>(y) * dst.pitch + static_cast<std::ptrdiff_t>(r.left) * bpp;
        const int32_t n = r.Width();
        switch (bpp) {
        case 4:
            // Written through memcpy so that the row address need not be aligned to the pixel
            // size.
            for (int32_t i = 0; i < n; ++i)
                std::memcpy(d + 4 * i, &colour, 4);
            break;
        case 3:
            for (int32_t i = 0; i < n; ++i) {
                // Lowest byte first: a packed 0x112233 is stored as 33 22 11.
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
        // One byte per pixel, so the pixel count is also the byte count and only the low byte of
        // the colour is used.
        default:
            std::memset(d, static_cast<int>(colour & 0xFF), static_cast<size_t>(n));
            break;
        }
    }
}

} // namespace platform
