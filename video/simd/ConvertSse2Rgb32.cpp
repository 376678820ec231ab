// SSE2 kernels for code 1000 with picture controls: 16 pixels of both rows per step
// in 16-bit lanes, exactly the scalar bytes. The chroma terms of a stretch of the row
// are worked out first, in a pass of their own, and the luma of the next step is
// loaded and scaled while the current one is stored: the long multiply chains then
// run beside other work instead of holding it up. Built with -msse2 only.
#include "video/simd/Sse2Common.h"

namespace conversion::sse2 {
namespace {

// floor(C / 2) of each channel of eight chroma samples (see ConvertKernels.h):
// blue 129 u' -> 64 u' + floor(u' / 2), green -25 u' - 52 v' (within 16 bits),
// red 102 v' -> 51 v'; with `folded`, each plus the luma offset.
struct RgbTerms {
    __m128i blue, green, red;
};

template <bool folded> SSE2_INLINE RgbTerms HalfTerms(__m128i u, __m128i v, __m128i offset)
{
    RgbTerms t;
    t.blue = _mm_add_epi16(_mm_slli_epi16(u, 6), _mm_srai_epi16(u, 1));
    t.green =
        _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(u, Multiplier(-25)), _mm_mullo_epi16(v, Multiplier(-52))), 1);
    t.red = _mm_mullo_epi16(v, Multiplier(51));
    if constexpr (folded) {
        t.blue = _mm_add_epi16(t.blue, offset);
        t.green = _mm_add_epi16(t.green, offset);
        t.red = _mm_add_epi16(t.red, offset);
    }
    return t;
}

// Each chroma term repeated for the two pixels it covers.
SSE2_INLINE RgbTerms SpreadLow(const RgbTerms& t)
{
    return {_mm_unpacklo_epi16(t.blue, t.blue), _mm_unpacklo_epi16(t.green, t.green), _mm_unpacklo_epi16(t.red, t.red)};
}
SSE2_INLINE RgbTerms SpreadHigh(const RgbTerms& t)
{
    return {_mm_unpackhi_epi16(t.blue, t.blue), _mm_unpackhi_epi16(t.green, t.green), _mm_unpackhi_epi16(t.red, t.red)};
}

// One channel of eight pixels: floor((37 f + term) / 32). Folded, every sum of the
// call lies within 16 bits and a plain add is exact; otherwise a saturated sum keeps
// its side and is far past the byte range.
template <bool folded> SSE2_INLINE __m128i Channel(__m128i luma37, __m128i term)
{
    return _mm_srai_epi16(folded ? _mm_add_epi16(luma37, term) : _mm_adds_epi16(luma37, term), 5);
}

// Blue, green and red of eight pixels to 32 bytes of blue, green, red, 0: the packs
// clamp to bytes, red unpacked with zero gives each pixel's zero byte.
template <bool folded, bool stream> SSE2_INLINE void StoreRgb8(__m128i luma, const RgbTerms& t, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = Channel<folded>(luma, t.blue);
    const __m128i g = Channel<folded>(luma, t.green);
    const __m128i r = Channel<folded>(luma, t.red);
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
    const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), zero);
    StoreOut<stream>(out, _mm_unpacklo_epi16(bg, r0));
    StoreOut<stream>(out + 16, _mm_unpackhi_epi16(bg, r0));
}

// Sixteen pixels of both rows (luma of row r as low and high halves) with the chroma
// terms of their eight blocks; the two rows' steps interleaved, as they are
// independent.
struct RowLuma {
    __m128i low, high;
};

template <bool folded, bool stream>
SSE2_INLINE void StoreRgb16x2(const RowLuma& top, const RowLuma& bottom, const RgbTerms& left, const RgbTerms& right,
                              uint8_t* out0, uint8_t* out1)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i b0 = _mm_packus_epi16(Channel<folded>(top.low, left.blue), Channel<folded>(top.high, right.blue));
    const __m128i b1 =
        _mm_packus_epi16(Channel<folded>(bottom.low, left.blue), Channel<folded>(bottom.high, right.blue));
    const __m128i g0 = _mm_packus_epi16(Channel<folded>(top.low, left.green), Channel<folded>(top.high, right.green));
    const __m128i g1 =
        _mm_packus_epi16(Channel<folded>(bottom.low, left.green), Channel<folded>(bottom.high, right.green));
    const __m128i r0 = _mm_packus_epi16(Channel<folded>(top.low, left.red), Channel<folded>(top.high, right.red));
    const __m128i r1 = _mm_packus_epi16(Channel<folded>(bottom.low, left.red), Channel<folded>(bottom.high, right.red));
    const __m128i bgLow0 = _mm_unpacklo_epi8(b0, g0);
    const __m128i bgLow1 = _mm_unpacklo_epi8(b1, g1);
    const __m128i bgHigh0 = _mm_unpackhi_epi8(b0, g0);
    const __m128i bgHigh1 = _mm_unpackhi_epi8(b1, g1);
    const __m128i rLow0 = _mm_unpacklo_epi8(r0, zero);
    const __m128i rLow1 = _mm_unpacklo_epi8(r1, zero);
    const __m128i rHigh0 = _mm_unpackhi_epi8(r0, zero);
    const __m128i rHigh1 = _mm_unpackhi_epi8(r1, zero);
    StoreOut<stream>(out0, _mm_unpacklo_epi16(bgLow0, rLow0));
    StoreOut<stream>(out1, _mm_unpacklo_epi16(bgLow1, rLow1));
    StoreOut<stream>(out0 + 16, _mm_unpackhi_epi16(bgLow0, rLow0));
    StoreOut<stream>(out1 + 16, _mm_unpackhi_epi16(bgLow1, rLow1));
    StoreOut<stream>(out0 + 32, _mm_unpacklo_epi16(bgHigh0, rHigh0));
    StoreOut<stream>(out1 + 32, _mm_unpacklo_epi16(bgHigh1, rHigh1));
    StoreOut<stream>(out0 + 48, _mm_unpackhi_epi16(bgHigh0, rHigh0));
    StoreOut<stream>(out1 + 48, _mm_unpackhi_epi16(bgHigh1, rHigh1));
}

// 37 f (or 37 T, folded) of sixteen luma bytes.
template <LumaMode mode, bool folded> SSE2_INLINE RowLuma ScaleLuma16(const uint8_t* y, const LumaVectors& k)
{
    __m128i low;
    __m128i high;
    LumaTimes256<mode>(Load16(y), low, high);
    return {AdjustLuma<mode, true, !folded>(low, k), AdjustLuma<mode, true, !folded>(high, k)};
}

// Steps of 16 pixels whose chroma terms are worked out ahead, on the stack.
constexpr int kStepsAhead = 32;

template <LumaMode mode, bool folded, bool stream> void Rgb32Mode(const RowPair& rows, int groups, const Controls& c)
{
    const LumaVectors luma = LoadLuma(c, true);
    const ChromaVectors chroma = LoadChroma(c);
    const __m128i offset = luma.offset;
    const uint8_t* y0 = rows.y0;
    const uint8_t* y1 = rows.y1;
    const uint8_t* cb = rows.u;
    const uint8_t* cr = rows.v;
    uint8_t* d0 = rows.d0;
    uint8_t* d1 = rows.d1;

    alignas(16) RgbTerms terms[kStepsAhead];
    for (int steps = groups / 2; steps > 0;) {
        const int n = steps < kStepsAhead ? steps : kStepsAhead;
        for (int i = 0; i < n; ++i) {
            __m128i u;
            __m128i v;
            TurnChroma(LoadLow8(cb + 8 * i), LoadLow8(cr + 8 * i), chroma, u, v);
            terms[i] = HalfTerms<folded>(u, v, offset);
        }
        RowLuma top = ScaleLuma16<mode, folded>(y0, luma);
        RowLuma bottom = ScaleLuma16<mode, folded>(y1, luma);
        for (int i = 0; i < n; ++i) {
            RowLuma nextTop = top;
            RowLuma nextBottom = bottom;
            if (i + 1 < n) {
                nextTop = ScaleLuma16<mode, folded>(y0 + 16, luma);
                nextBottom = ScaleLuma16<mode, folded>(y1 + 16, luma);
            }
            StoreRgb16x2<folded, stream>(top, bottom, SpreadLow(terms[i]), SpreadHigh(terms[i]), d0, d1);
            top = nextTop;
            bottom = nextBottom;
            y0 += 16;
            y1 += 16;
            d0 += 64;
            d1 += 64;
        }
        cb += 8 * n;
        cr += 8 * n;
        steps -= n;
    }
    if (groups % 2 != 0) { // one group of 8 left
        __m128i u;
        __m128i v;
        TurnChroma(LoadLow4(cb), LoadLow4(cr), chroma, u, v);
        const RgbTerms left = SpreadLow(HalfTerms<folded>(u, v, offset));
        const uint8_t* lumaRows[2] = {y0, y1};
        uint8_t* outRows[2] = {d0, d1};
        for (int r = 0; r < 2; ++r) {
            __m128i low;
            __m128i high;
            LumaTimes256<mode>(LoadLow8(lumaRows[r]), low, high);
            StoreRgb8<folded, stream>(AdjustLuma<mode, true, !folded>(low, luma), left, outRows[r]);
        }
    }
    if constexpr (stream)
        _mm_sfence(); // the streamed stores are ordered before anything the caller does next
}

template <bool stream> void Rgb32Any(const RowPair& rows, int groups, const Controls& c)
{
    switch (c.rgbMode) {
    case LumaMode::kDirect:
        return c.rgbSumsFit ? Rgb32Mode<LumaMode::kDirect, true, stream>(rows, groups, c)
                            : Rgb32Mode<LumaMode::kDirect, false, stream>(rows, groups, c);
    case LumaMode::kDirectUnsigned:
        return c.rgbSumsFit ? Rgb32Mode<LumaMode::kDirectUnsigned, true, stream>(rows, groups, c)
                            : Rgb32Mode<LumaMode::kDirectUnsigned, false, stream>(rows, groups, c);
    case LumaMode::kSaturating:
        return Rgb32Mode<LumaMode::kSaturating, false, stream>(rows, groups, c);
    case LumaMode::kWide:
        return Rgb32Mode<LumaMode::kWide, false, stream>(rows, groups, c);
    }
}

} // namespace

void Rgb32(const RowPair& rows, int groups, const Controls& controls) { Rgb32Any<false>(rows, groups, controls); }
void Rgb32Stream(const RowPair& rows, int groups, const Controls& controls) { Rgb32Any<true>(rows, groups, controls); }

} // namespace conversion::sse2
