// AVX2 kernels for the conversions with picture controls (codes 1000, 2 and 1002):
// 32 pixels of both rows per step, the same 16-bit arithmetic as the SSE2 form and
// exactly the scalar bytes. Built with -mavx2 only; the SSE2 form finishes a row
// whose width is not a multiple of 32.
#include <immintrin.h>

#include <cstddef>

#include "video/simd/ConvertKernels.h"

// Every helper is forced inline: an out-of-line call passes its vectors through
// memory, which costs more than the arithmetic it wraps.
#define ALWAYS_INLINE inline __attribute__((always_inline))

namespace conversion {
namespace {

// A multiplier the compiler must not see: a constant one is turned into a chain of
// shifts and adds, several instructions where one multiply does.
ALWAYS_INLINE __m256i Multiplier(int16_t value)
{
    __m256i v = _mm256_set1_epi16(value);
    asm("" : "+x"(v));
    return v;
}

ALWAYS_INLINE __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
// Sixteen bytes widened to 16-bit lanes, in order.
ALWAYS_INLINE __m256i LoadWidened16(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// The two 128-bit lanes of v to p and p + step.
ALWAYS_INLINE void StoreLanes(uint8_t* p, std::ptrdiff_t step, __m256i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + step), _mm256_extracti128_si256(v, 1));
}
// Thirty-two bytes to p; around the caches for outputs larger than them (p 16-byte
// aligned, so as two 16-byte streamed stores).
template <bool stream> ALWAYS_INLINE void Store32Out(uint8_t* p, __m256i v)
{
    if constexpr (stream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(v, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
}

struct LumaVectors {
    __m256i doubleContrast;
    __m256i offset;
    __m256i limitLow, limitHigh;
    __m256i clampLow, clampHigh, contrastHigh, contrastLow, wideOffset;
};

LumaVectors LoadLuma(const Controls& c, bool rgb)
{
    const LumaForm& wide = rgb ? c.rgbWide : c.yuvWide;
    LumaVectors k;
    k.doubleContrast = _mm256_set1_epi16(c.doubleContrast);
    k.offset = _mm256_set1_epi16(!rgb                                     ? c.yuvBase
                                 : c.rgbMode == LumaMode::kDirect         ? c.rgbDirectOffset
                                 : c.rgbMode == LumaMode::kDirectUnsigned ? c.rgbUnsignedOffset
                                                                          : c.rgbBase);
    k.limitLow = _mm256_set1_epi16(-kRgbLumaLimit);
    k.limitHigh = _mm256_set1_epi16(kRgbLumaLimit);
    k.clampLow = _mm256_set1_epi16(wide.clampLow);
    k.clampHigh = _mm256_set1_epi16(wide.clampHigh);
    k.contrastHigh = _mm256_set1_epi16(wide.contrastHigh);
    k.contrastLow = _mm256_set1_epi16(wide.contrastLow);
    k.wideOffset = _mm256_set1_epi16(wide.offset);
    return k;
}

// As the SSE2 form: 256 a in, Y' (yuv) or 37 (Y' - 16) (rgb) out; with withOffset false
// (kDirect and kDirectUnsigned only) 37 T, the offset riding on the chroma terms.
template <LumaMode mode, bool rgb, bool withOffset = true>
ALWAYS_INLINE __m256i AdjustLuma(__m256i a256, const LumaVectors& k)
{
    __m256i f;
    if constexpr (mode == LumaMode::kWide) {
        __m256i a = _mm256_srai_epi16(a256, 8);
        a = _mm256_min_epi16(_mm256_max_epi16(a, k.clampLow), k.clampHigh);
        const __m256i whole = _mm256_mullo_epi16(a, k.contrastHigh);
        const __m256i part = _mm256_srai_epi16(_mm256_mullo_epi16(a, k.contrastLow), 7);
        f = _mm256_add_epi16(_mm256_add_epi16(whole, part), k.wideOffset);
    } else if constexpr (mode == LumaMode::kDirectUnsigned) {
        static_assert(rgb, "the unsigned form is made for 32-bit RGB only");
        const __m256i t = _mm256_mulhi_epu16(a256, k.doubleContrast); // a256 holds 256 Y here
        const __m256i t37 = _mm256_mullo_epi16(t, Multiplier(37));
        return withOffset ? _mm256_add_epi16(t37, k.offset) : t37;
    } else {
        const __m256i t = _mm256_mulhi_epi16(a256, k.doubleContrast);
        if constexpr (rgb && mode == LumaMode::kDirect) {
            const __m256i t37 = _mm256_mullo_epi16(t, Multiplier(37));
            return withOffset ? _mm256_add_epi16(t37, k.offset) : t37;
        }
        f = _mm256_adds_epi16(t, k.offset);
    }
    static_assert(withOffset || mode == LumaMode::kDirect || mode == LumaMode::kDirectUnsigned,
                  "only the direct forms leave the offset to the chroma terms");
    if constexpr (!rgb)
        return f;
    f = _mm256_min_epi16(_mm256_max_epi16(f, k.limitLow), k.limitHigh);
    return _mm256_mullo_epi16(f, Multiplier(37));
}

// 256 a of 32 luma bytes, per 128-bit lane: low = pixels 0-7 | 16-23,
// high = pixels 8-15 | 24-31.
template <LumaMode mode = LumaMode::kDirect> ALWAYS_INLINE void LumaTimes256(__m256i bytes, __m256i& low, __m256i& high)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i centred =
        mode == LumaMode::kDirectUnsigned ? bytes : _mm256_xor_si256(bytes, _mm256_set1_epi8(static_cast<char>(0x80)));
    low = _mm256_unpacklo_epi8(zero, centred);
    high = _mm256_unpackhi_epi8(zero, centred);
}

struct ChromaVectors {
    __m256i cosH, sinH, multiplier;
};

ChromaVectors LoadChroma(const Controls& c)
{
    return {_mm256_set1_epi16(static_cast<int16_t>(c.cosH)), _mm256_set1_epi16(static_cast<int16_t>(c.sinH)),
            _mm256_set1_epi16(static_cast<int16_t>(8 * c.saturation))};
}

// Sixteen bytes from p, both 128-bit lanes the same.
ALWAYS_INLINE __m256i Broadcast16(const uint8_t* p)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// The 32-bit RGB kernel deals the pixels to the lanes in runs of four: the low half
// of 32 pixels is 0-3, 8-11 | 4-7, 12-15 and the high half 16-19, 24-27 | 20-23,
// 28-31. After the in-lane packs and unpacks each output register is then 8 pixels in
// order, for one 32-byte store. These masks widen sixteen broadcast bytes to 16-bit
// lanes in that order (-1 gives a zero byte).
// Chroma: sample i to its lanes, zero-extended; samples 0, 1, 4, 5, 8, 9, 12, 13 | 2,
// 3, 6, 7, 10, 11, 14, 15, so that the in-lane spread meets the luma runs.
ALWAYS_INLINE __m256i ChromaQuads(__m256i sixteen)
{
    const __m256i order = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, //
                                           2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1);
    return _mm256_shuffle_epi8(sixteen, order);
}
// Luma: pixel i as 256 times its byte; pixels 0-3, 8-11 | 4-7, 12-15 of sixteen.
ALWAYS_INLINE __m256i LumaQuadsTimes256(__m256i sixteen)
{
    const __m256i order = _mm256_setr_epi8(-1, 0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, //
                                           -1, 4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15);
    return _mm256_shuffle_epi8(sixteen, order);
}
// 256 a of 32 luma bytes in the dealt order (256 Y for kDirectUnsigned).
template <LumaMode mode> ALWAYS_INLINE void LumaQuads(const uint8_t* p, __m256i& low, __m256i& high)
{
    __m256i first = Broadcast16(p);
    __m256i second = Broadcast16(p + 16);
    if constexpr (mode != LumaMode::kDirectUnsigned) {
        const __m256i centre = _mm256_set1_epi8(static_cast<char>(0x80));
        first = _mm256_xor_si256(first, centre);
        second = _mm256_xor_si256(second, centre);
    }
    low = LumaQuadsTimes256(first);
    high = LumaQuadsTimes256(second);
}

// u' and v' of sixteen chroma sample pairs, given widened, in their order.
ALWAYS_INLINE void TurnChroma(__m256i cbWords, __m256i crWords, const ChromaVectors& k, __m256i& uOut, __m256i& vOut)
{
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i u = _mm256_sub_epi16(cbWords, bias);
    const __m256i v = _mm256_sub_epi16(crWords, bias);
    const __m256i tu = _mm256_add_epi16(_mm256_mullo_epi16(k.cosH, u), _mm256_mullo_epi16(k.sinH, v));
    const __m256i tv = _mm256_sub_epi16(_mm256_mullo_epi16(k.cosH, v), _mm256_mullo_epi16(k.sinH, u));
    uOut = _mm256_mulhi_epi16(tu, k.multiplier);
    vOut = _mm256_mulhi_epi16(tv, k.multiplier);
}

struct RgbTerms {
    __m256i blue, green, red;
};

// With `folded`, each term plus the luma offset.
template <bool folded> ALWAYS_INLINE RgbTerms HalfTerms(__m256i u, __m256i v, __m256i offset)
{
    RgbTerms t;
    t.blue = _mm256_add_epi16(_mm256_slli_epi16(u, 6), _mm256_srai_epi16(u, 1));
    t.green = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(u, Multiplier(-25)), _mm256_mullo_epi16(v, Multiplier(-52))), 1);
    t.red = _mm256_mullo_epi16(v, Multiplier(51));
    if constexpr (folded) {
        t.blue = _mm256_add_epi16(t.blue, offset);
        t.green = _mm256_add_epi16(t.green, offset);
        t.red = _mm256_add_epi16(t.red, offset);
    }
    return t;
}

// Chroma spread in-lane to the pixels of the luma's low and high halves: chroma in
// order meets LumaTimes256 (low: pixels 0-7 | 16-23), ChromaQuads meets LumaQuads.
ALWAYS_INLINE RgbTerms SpreadLow(const RgbTerms& t)
{
    return {_mm256_unpacklo_epi16(t.blue, t.blue), _mm256_unpacklo_epi16(t.green, t.green),
            _mm256_unpacklo_epi16(t.red, t.red)};
}
ALWAYS_INLINE RgbTerms SpreadHigh(const RgbTerms& t)
{
    return {_mm256_unpackhi_epi16(t.blue, t.blue), _mm256_unpackhi_epi16(t.green, t.green),
            _mm256_unpackhi_epi16(t.red, t.red)};
}

// Folded, every sum of the call fits 16 bits and a plain add is exact.
template <bool folded> ALWAYS_INLINE __m256i Channel(__m256i luma37, __m256i term)
{
    return _mm256_srai_epi16(folded ? _mm256_add_epi16(luma37, term) : _mm256_adds_epi16(luma37, term), 5);
}

// Red clamped to 0..255 in its 16-bit lanes: the high byte is then the pixel's zero
// byte, so red needs no pack and unpack (the same bytes as a saturating pack).
template <bool folded> ALWAYS_INLINE __m256i RedWords(__m256i luma37, __m256i term)
{
    return _mm256_min_epi16(_mm256_max_epi16(Channel<folded>(luma37, term), _mm256_setzero_si256()),
                            _mm256_set1_epi16(255));
}

// Thirty-two pixels, dealt by LumaQuads, to 128 bytes of blue, green, red, 0.
template <bool folded, bool stream>
ALWAYS_INLINE void StoreRgb32(__m256i lumaLow, __m256i lumaHigh, const RgbTerms& low, const RgbTerms& high,
                              uint8_t* out)
{
    const __m256i b = _mm256_packus_epi16(Channel<folded>(lumaLow, low.blue), Channel<folded>(lumaHigh, high.blue));
    const __m256i g = _mm256_packus_epi16(Channel<folded>(lumaLow, low.green), Channel<folded>(lumaHigh, high.green));
    const __m256i bgLow = _mm256_unpacklo_epi8(b, g);  // pixels 0-3, 8-11 | 4-7, 12-15
    const __m256i bgHigh = _mm256_unpackhi_epi8(b, g); // pixels 16-19, 24-27 | 20-23, 28-31
    // Red stays in its 16-bit lanes, already in the pixel order of bgLow and bgHigh.
    const __m256i rLow = RedWords<folded>(lumaLow, low.red);
    const __m256i rHigh = RedWords<folded>(lumaHigh, high.red);
    Store32Out<stream>(out, _mm256_unpacklo_epi16(bgLow, rLow));        // pixels 0-7
    Store32Out<stream>(out + 32, _mm256_unpackhi_epi16(bgLow, rLow));   // pixels 8-15
    Store32Out<stream>(out + 64, _mm256_unpacklo_epi16(bgHigh, rHigh)); // pixels 16-23
    Store32Out<stream>(out + 96, _mm256_unpackhi_epi16(bgHigh, rHigh)); // pixels 24-31
}

// Blocks of 32 pixels whose chroma terms are worked out ahead, on the stack.
constexpr int kBlocksAhead = 16;

template <LumaMode mode, bool folded, bool stream>
void Avx2Rgb32Mode(const RowPair& rows, int groups, const Controls& c)
{
    const LumaVectors luma = LoadLuma(c, true);
    const ChromaVectors chroma = LoadChroma(c);
    const int blocks = groups / 4; // 32 pixels each
    // As the SSE2 form: the chroma terms of a stretch of the row first, then the luma
    // of the next block loaded and scaled while the current one is stored.
    alignas(32) RgbTerms terms[kBlocksAhead];
    for (int first = 0; first < blocks; first += kBlocksAhead) {
        const int n = blocks - first < kBlocksAhead ? blocks - first : kBlocksAhead;
        for (int i = 0; i < n; ++i) {
            const int x = 32 * (first + i);
            __m256i u;
            __m256i v;
            TurnChroma(ChromaQuads(Broadcast16(rows.u + x / 2)), ChromaQuads(Broadcast16(rows.v + x / 2)), chroma, u,
                       v);
            terms[i] = HalfTerms<folded>(u, v, luma.offset);
        }
        auto scaled = [&](const uint8_t* y, __m256i& low, __m256i& high) {
            LumaQuads<mode>(y, low, high);
            low = AdjustLuma<mode, true, !folded>(low, luma);
            high = AdjustLuma<mode, true, !folded>(high, luma);
        };
        const int x0 = 32 * first;
        __m256i top[2];
        __m256i bottom[2];
        scaled(rows.y0 + x0, top[0], top[1]);
        scaled(rows.y1 + x0, bottom[0], bottom[1]);
        for (int i = 0; i < n; ++i) {
            const int x = x0 + 32 * i;
            __m256i nextTop[2] = {top[0], top[1]};
            __m256i nextBottom[2] = {bottom[0], bottom[1]};
            if (i + 1 < n) {
                scaled(rows.y0 + x + 32, nextTop[0], nextTop[1]);
                scaled(rows.y1 + x + 32, nextBottom[0], nextBottom[1]);
            }
            const RgbTerms low = SpreadLow(terms[i]);
            const RgbTerms high = SpreadHigh(terms[i]);
            StoreRgb32<folded, stream>(top[0], top[1], low, high, rows.d0 + 4 * x);
            StoreRgb32<folded, stream>(bottom[0], bottom[1], low, high, rows.d1 + 4 * x);
            top[0] = nextTop[0];
            top[1] = nextTop[1];
            bottom[0] = nextBottom[0];
            bottom[1] = nextBottom[1];
        }
    }
    const int done = 4 * blocks;
    if (done < groups) {
        const int x = 8 * done;
        const RowPair rest{rows.y0 + x, rows.y1 + x, rows.u + x / 2, rows.v + x / 2, rows.d0 + 4 * x, rows.d1 + 4 * x};
        (stream ? kSse2Kernels.rgb32Stream : kSse2Kernels.rgb32)(rest, groups - done, c);
    }
    if constexpr (stream)
        _mm_sfence(); // the streamed stores are ordered before anything the caller does next
}

template <bool stream> void Avx2Rgb32(const RowPair& rows, int groups, const Controls& c)
{
    switch (c.rgbMode) {
    case LumaMode::kDirect:
        return c.rgbSumsFit ? Avx2Rgb32Mode<LumaMode::kDirect, true, stream>(rows, groups, c)
                            : Avx2Rgb32Mode<LumaMode::kDirect, false, stream>(rows, groups, c);
    case LumaMode::kDirectUnsigned:
        return c.rgbSumsFit ? Avx2Rgb32Mode<LumaMode::kDirectUnsigned, true, stream>(rows, groups, c)
                            : Avx2Rgb32Mode<LumaMode::kDirectUnsigned, false, stream>(rows, groups, c);
    case LumaMode::kSaturating:
        return Avx2Rgb32Mode<LumaMode::kSaturating, false, stream>(rows, groups, c);
    case LumaMode::kWide:
        return Avx2Rgb32Mode<LumaMode::kWide, false, stream>(rows, groups, c);
    }
}

template <LumaMode mode> void Avx2Yuy2Mode(const RowPair& rows, int groups, const Controls& c)
{
    const LumaVectors luma = LoadLuma(c, false);
    const ChromaVectors chroma = LoadChroma(c);
    const __m256i bias = _mm256_set1_epi16(128);
    const int blocks = groups / 4;
    for (int block = 0; block < blocks; ++block) {
        const int x = 32 * block;
        __m256i u;
        __m256i v;
        TurnChroma(LoadWidened16(rows.u + x / 2), LoadWidened16(rows.v + x / 2), chroma, u, v);
        // Per lane U0..U7 V0..V7, then interleaved: U0 V0 .. U7 V7 | U8 V8 .. U15 V15.
        const __m256i packed = _mm256_packus_epi16(_mm256_add_epi16(u, bias), _mm256_add_epi16(v, bias));
        const __m256i uv = _mm256_unpacklo_epi8(packed, _mm256_srli_si256(packed, 8));
        for (int r = 0; r < 2; ++r) {
            const uint8_t* y = r == 0 ? rows.y0 : rows.y1;
            uint8_t* out = (r == 0 ? rows.d0 : rows.d1) + 2 * x;
            __m256i yLow;
            __m256i yHigh;
            LumaTimes256(Load32(y + x), yLow, yHigh);
            // Luma bytes of pixels 0-31 in order; lane 0 pairs with chroma 0-7, lane 1 with 8-15.
            const __m256i bytes =
                _mm256_packus_epi16(AdjustLuma<mode, false>(yLow, luma), AdjustLuma<mode, false>(yHigh, luma));
            StoreLanes(out, 32, _mm256_unpacklo_epi8(bytes, uv));      // pixels 0-7 | 16-23
            StoreLanes(out + 16, 32, _mm256_unpackhi_epi8(bytes, uv)); // pixels 8-15 | 24-31
        }
    }
    const int done = 4 * blocks;
    if (done < groups) {
        const int x = 8 * done;
        const RowPair rest{rows.y0 + x, rows.y1 + x, rows.u + x / 2, rows.v + x / 2, rows.d0 + 2 * x, rows.d1 + 2 * x};
        kSse2Kernels.yuy2(rest, groups - done, c);
    }
}

void Avx2Yuy2(const RowPair& rows, int groups, const Controls& c)
{
    if (c.yuvMode == LumaMode::kWide)
        Avx2Yuy2Mode<LumaMode::kWide>(rows, groups, c);
    else
        Avx2Yuy2Mode<LumaMode::kSaturating>(rows, groups, c);
}

} // namespace

const Kernels kAvx2Kernels = {Avx2Rgb32<false>, Avx2Yuy2, Avx2Rgb32<true>};

} // namespace conversion
