// SSE2 kernels for the conversions with picture controls (codes 1000, 2 and 1002):
// 16 pixels of both rows per step in 16-bit lanes, exactly the scalar bytes.
// Built with -msse2 only; ConvertKernels.h explains the luma modes and the matrix.
#include <emmintrin.h>

#include <cstring>

#include "video/simd/ConvertKernels.h"

// Every helper is forced inline: an out-of-line call passes its vectors through
// memory, which costs more than the arithmetic it wraps.
#define ALWAYS_INLINE inline __attribute__((always_inline))

namespace conversion {
namespace {

// A multiplier the compiler must not see: a constant one is turned into a chain of
// shifts and adds, several instructions where one multiply does.
ALWAYS_INLINE __m128i Multiplier(int16_t value)
{
    __m128i v = _mm_set1_epi16(value);
    asm("" : "+x"(v));
    return v;
}

ALWAYS_INLINE __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
ALWAYS_INLINE __m128i LoadLow8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
ALWAYS_INLINE __m128i LoadLow4(const uint8_t* p)
{
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    return _mm_cvtsi32_si128(word);
}
ALWAYS_INLINE void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// A store that goes around the caches (p 16-byte aligned): for outputs larger than
// the caches it saves reading every destination line before writing it.
template <bool stream> ALWAYS_INLINE void StoreOut(uint8_t* p, __m128i v)
{
    if constexpr (stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Per-call constants of the luma step.
struct LumaVectors {
    __m128i doubleContrast; // product form
    __m128i offset;         // kDirect: 37 (b - 16); kDirectUnsigned: 37 (b - 16 - c); kSaturating: the base
    __m128i limitLow, limitHigh;
    __m128i clampLow, clampHigh, contrastHigh, contrastLow, wideOffset; // kWide
};

LumaVectors LoadLuma(const Controls& c, bool rgb)
{
    const LumaForm& wide = rgb ? c.rgbWide : c.yuvWide;
    LumaVectors k;
    k.doubleContrast = _mm_set1_epi16(c.doubleContrast);
    k.offset = _mm_set1_epi16(!rgb                                     ? c.yuvBase
                              : c.rgbMode == LumaMode::kDirect         ? c.rgbDirectOffset
                              : c.rgbMode == LumaMode::kDirectUnsigned ? c.rgbUnsignedOffset
                                                                       : c.rgbBase);
    k.limitLow = _mm_set1_epi16(-kRgbLumaLimit);
    k.limitHigh = _mm_set1_epi16(kRgbLumaLimit);
    k.clampLow = _mm_set1_epi16(wide.clampLow);
    k.clampHigh = _mm_set1_epi16(wide.clampHigh);
    k.contrastHigh = _mm_set1_epi16(wide.contrastHigh);
    k.contrastLow = _mm_set1_epi16(wide.contrastLow);
    k.wideOffset = _mm_set1_epi16(wide.offset);
    return k;
}

// Eight luma samples given as 256 a (a = Y - 128, from the sample in the high byte)
// to Y' (yuv) or 37 (Y' - 16) (rgb), in the given mode.
template <LumaMode mode, bool rgb> ALWAYS_INLINE __m128i AdjustLuma(__m128i a256, const LumaVectors& k)
{
    __m128i f;
    if constexpr (mode == LumaMode::kWide) {
        __m128i a = _mm_srai_epi16(a256, 8);
        a = _mm_min_epi16(_mm_max_epi16(a, k.clampLow), k.clampHigh);
        const __m128i whole = _mm_mullo_epi16(a, k.contrastHigh);
        const __m128i part = _mm_srai_epi16(_mm_mullo_epi16(a, k.contrastLow), 7);
        f = _mm_add_epi16(_mm_add_epi16(whole, part), k.wideOffset);
    } else if constexpr (mode == LumaMode::kDirectUnsigned) {
        static_assert(rgb, "the unsigned form is made for 32-bit RGB only");
        const __m128i t = _mm_mulhi_epu16(a256, k.doubleContrast); // a256 holds 256 Y here
        return _mm_add_epi16(_mm_mullo_epi16(t, Multiplier(37)), k.offset);
    } else {
        const __m128i t = _mm_mulhi_epi16(a256, k.doubleContrast);
        if constexpr (rgb && mode == LumaMode::kDirect)
            return _mm_add_epi16(_mm_mullo_epi16(t, Multiplier(37)), k.offset);
        f = _mm_adds_epi16(t, k.offset);
    }
    if constexpr (!rgb)
        return f;
    f = _mm_min_epi16(_mm_max_epi16(f, k.limitLow), k.limitHigh);
    return _mm_mullo_epi16(f, Multiplier(37));
}

struct ChromaVectors {
    __m128i cosH, sinH, multiplier;
};

ChromaVectors LoadChroma(const Controls& c)
{
    return {_mm_set1_epi16(static_cast<int16_t>(c.cosH)), _mm_set1_epi16(static_cast<int16_t>(c.sinH)),
            _mm_set1_epi16(static_cast<int16_t>(8 * c.saturation))};
}

// u' and v' of eight chroma sample pairs (given as bytes in the low half): the upper
// half of the product with 8 s is floor(x * s / 8192); the turned sums stay within
// +-23040.
ALWAYS_INLINE void TurnChroma(__m128i cbBytes, __m128i crBytes, const ChromaVectors& k, __m128i& uOut, __m128i& vOut)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(cbBytes, zero), bias);
    const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(crBytes, zero), bias);
    const __m128i tu = _mm_add_epi16(_mm_mullo_epi16(k.cosH, u), _mm_mullo_epi16(k.sinH, v));
    const __m128i tv = _mm_sub_epi16(_mm_mullo_epi16(k.cosH, v), _mm_mullo_epi16(k.sinH, u));
    uOut = _mm_mulhi_epi16(tu, k.multiplier);
    vOut = _mm_mulhi_epi16(tv, k.multiplier);
}

// floor(C / 2) of each channel: blue 129 u' -> 64 u' + floor(u' / 2),
// green -25 u' - 52 v' (within 16 bits), red 102 v' -> 51 v'.
struct RgbTerms {
    __m128i blue, green, red;
};

ALWAYS_INLINE RgbTerms HalfTerms(__m128i u, __m128i v)
{
    RgbTerms t;
    t.blue = _mm_add_epi16(_mm_slli_epi16(u, 6), _mm_srai_epi16(u, 1));
    t.green =
        _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(u, Multiplier(-25)), _mm_mullo_epi16(v, Multiplier(-52))), 1);
    t.red = _mm_mullo_epi16(v, Multiplier(51));
    return t;
}

// Each chroma term repeated for the two pixels it covers.
ALWAYS_INLINE RgbTerms SpreadLow(const RgbTerms& t)
{
    return {_mm_unpacklo_epi16(t.blue, t.blue), _mm_unpacklo_epi16(t.green, t.green), _mm_unpacklo_epi16(t.red, t.red)};
}
ALWAYS_INLINE RgbTerms SpreadHigh(const RgbTerms& t)
{
    return {_mm_unpackhi_epi16(t.blue, t.blue), _mm_unpackhi_epi16(t.green, t.green), _mm_unpackhi_epi16(t.red, t.red)};
}

// One channel of eight pixels: floor((37 f + term) / 32); a saturated sum keeps its
// side and is far past the byte range.
ALWAYS_INLINE __m128i Channel(__m128i luma37, __m128i term) { return _mm_srai_epi16(_mm_adds_epi16(luma37, term), 5); }

// Red clamped to 0..255 in its 16-bit lanes: the high byte is then the pixel's zero
// byte, so red needs no pack and unpack (the same bytes as a saturating pack).
ALWAYS_INLINE __m128i RedWords(__m128i luma37, __m128i term)
{
    return _mm_min_epi16(_mm_max_epi16(Channel(luma37, term), _mm_setzero_si128()), _mm_set1_epi16(255));
}

// Sixteen pixels (as two halves of eight) to 64 bytes of blue, green, red, 0: blue and
// green packed to bytes and interleaved, then unpacked with the red words to give
// four pixels per 16-byte store.
template <bool stream>
ALWAYS_INLINE void StoreRgb16(__m128i lumaLeft, __m128i lumaRight, const RgbTerms& left, const RgbTerms& right,
                              uint8_t* out)
{
    const __m128i b = _mm_packus_epi16(Channel(lumaLeft, left.blue), Channel(lumaRight, right.blue));
    const __m128i g = _mm_packus_epi16(Channel(lumaLeft, left.green), Channel(lumaRight, right.green));
    const __m128i bgLow = _mm_unpacklo_epi8(b, g);
    const __m128i bgHigh = _mm_unpackhi_epi8(b, g);
    const __m128i rLow = RedWords(lumaLeft, left.red);
    const __m128i rHigh = RedWords(lumaRight, right.red);
    StoreOut<stream>(out, _mm_unpacklo_epi16(bgLow, rLow));
    StoreOut<stream>(out + 16, _mm_unpackhi_epi16(bgLow, rLow));
    StoreOut<stream>(out + 32, _mm_unpacklo_epi16(bgHigh, rHigh));
    StoreOut<stream>(out + 48, _mm_unpackhi_epi16(bgHigh, rHigh));
}

// 256 a for the low and high eight of sixteen luma bytes (256 Y for kDirectUnsigned).
template <LumaMode mode = LumaMode::kDirect> ALWAYS_INLINE void LumaTimes256(__m128i bytes, __m128i& low, __m128i& high)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i centred =
        mode == LumaMode::kDirectUnsigned ? bytes : _mm_xor_si128(bytes, _mm_set1_epi8(static_cast<char>(0x80)));
    low = _mm_unpacklo_epi8(zero, centred);
    high = _mm_unpackhi_epi8(zero, centred);
}

// Sixteen pixels of one row with the chroma terms of their eight blocks.
template <LumaMode mode, bool stream>
ALWAYS_INLINE void Rgb32Row16(const uint8_t* y, const RgbTerms& left, const RgbTerms& right, const LumaVectors& k,
                              uint8_t* out)
{
    __m128i low;
    __m128i high;
    LumaTimes256<mode>(Load16(y), low, high);
    StoreRgb16<stream>(AdjustLuma<mode, true>(low, k), AdjustLuma<mode, true>(high, k), left, right, out);
}

template <LumaMode mode, bool stream> void Sse2Rgb32Mode(const RowPair& rows, int groups, const Controls& c)
{
    const LumaVectors luma = LoadLuma(c, true);
    const ChromaVectors chroma = LoadChroma(c);
    // Both rows in one pass: the chroma terms of a step are worked out once and used
    // by the four pixels of each block while they are still in registers.
    const uint8_t* y0 = rows.y0;
    const uint8_t* y1 = rows.y1;
    const uint8_t* cb = rows.u;
    const uint8_t* cr = rows.v;
    uint8_t* d0 = rows.d0;
    uint8_t* d1 = rows.d1;
    int group = 0;
    for (; group + 2 <= groups; group += 2) {
        __m128i u;
        __m128i v;
        TurnChroma(LoadLow8(cb), LoadLow8(cr), chroma, u, v);
        const RgbTerms terms = HalfTerms(u, v);
        const RgbTerms left = SpreadLow(terms);
        const RgbTerms right = SpreadHigh(terms);
        Rgb32Row16<mode, stream>(y0, left, right, luma, d0);
        Rgb32Row16<mode, stream>(y1, left, right, luma, d1);
        y0 += 16;
        y1 += 16;
        cb += 8;
        cr += 8;
        d0 += 64;
        d1 += 64;
    }
    if (group < groups) { // one group of 8 left: the right half is computed and dropped
        __m128i u;
        __m128i v;
        TurnChroma(LoadLow4(cb), LoadLow4(cr), chroma, u, v);
        const RgbTerms left = SpreadLow(HalfTerms(u, v));
        const uint8_t* lumaRows[2] = {y0, y1};
        uint8_t* outRows[2] = {d0, d1};
        for (int r = 0; r < 2; ++r) {
            __m128i low;
            __m128i high;
            LumaTimes256<mode>(LoadLow8(lumaRows[r]), low, high);
            const __m128i l = AdjustLuma<mode, true>(low, luma);
            const __m128i b = _mm_packus_epi16(Channel(l, left.blue), Channel(l, left.blue));
            const __m128i g = _mm_packus_epi16(Channel(l, left.green), Channel(l, left.green));
            const __m128i bg = _mm_unpacklo_epi8(b, g);
            const __m128i r0 = RedWords(l, left.red);
            StoreOut<stream>(outRows[r], _mm_unpacklo_epi16(bg, r0));
            StoreOut<stream>(outRows[r] + 16, _mm_unpackhi_epi16(bg, r0));
        }
    }
    if constexpr (stream)
        _mm_sfence(); // the streamed stores are ordered before anything the caller does next
}

template <bool stream> void Sse2Rgb32(const RowPair& rows, int groups, const Controls& c)
{
    switch (c.rgbMode) {
    case LumaMode::kDirect:
        return Sse2Rgb32Mode<LumaMode::kDirect, stream>(rows, groups, c);
    case LumaMode::kDirectUnsigned:
        return Sse2Rgb32Mode<LumaMode::kDirectUnsigned, stream>(rows, groups, c);
    case LumaMode::kSaturating:
        return Sse2Rgb32Mode<LumaMode::kSaturating, stream>(rows, groups, c);
    case LumaMode::kWide:
        return Sse2Rgb32Mode<LumaMode::kWide, stream>(rows, groups, c);
    }
}

// Chroma bytes clamp(u' + 128) and clamp(v' + 128) of up to eight samples,
// interleaved U0 V0 U1 V1 ...
ALWAYS_INLINE __m128i ChromaBytes(__m128i u, __m128i v)
{
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i packed = _mm_packus_epi16(_mm_add_epi16(u, bias), _mm_add_epi16(v, bias));
    return _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
}

template <LumaMode mode> void Sse2Yuy2Mode(const RowPair& rows, int groups, const Controls& c)
{
    const LumaVectors luma = LoadLuma(c, false);
    const ChromaVectors chroma = LoadChroma(c);
    const uint8_t* lumaRows[2] = {rows.y0, rows.y1};
    uint8_t* outRows[2] = {rows.d0, rows.d1};

    int group = 0;
    for (; group + 2 <= groups; group += 2) {
        const int x = 8 * group;
        __m128i u;
        __m128i v;
        TurnChroma(LoadLow8(rows.u + x / 2), LoadLow8(rows.v + x / 2), chroma, u, v);
        const __m128i uv = ChromaBytes(u, v);
        for (int r = 0; r < 2; ++r) {
            __m128i low;
            __m128i high;
            LumaTimes256(Load16(lumaRows[r] + x), low, high);
            const __m128i bytes =
                _mm_packus_epi16(AdjustLuma<mode, false>(low, luma), AdjustLuma<mode, false>(high, luma));
            Store16(outRows[r] + 2 * x, _mm_unpacklo_epi8(bytes, uv));
            Store16(outRows[r] + 2 * x + 16, _mm_unpackhi_epi8(bytes, uv));
        }
    }
    if (group < groups) {
        const int x = 8 * group;
        __m128i u;
        __m128i v;
        TurnChroma(LoadLow4(rows.u + x / 2), LoadLow4(rows.v + x / 2), chroma, u, v);
        const __m128i uv = ChromaBytes(u, v);
        for (int r = 0; r < 2; ++r) {
            __m128i low;
            __m128i high;
            LumaTimes256(LoadLow8(lumaRows[r] + x), low, high);
            const __m128i y = AdjustLuma<mode, false>(low, luma);
            Store16(outRows[r] + 2 * x, _mm_unpacklo_epi8(_mm_packus_epi16(y, y), uv));
        }
    }
}

void Sse2Yuy2(const RowPair& rows, int groups, const Controls& c)
{
    if (c.yuvMode == LumaMode::kWide)
        Sse2Yuy2Mode<LumaMode::kWide>(rows, groups, c);
    else
        Sse2Yuy2Mode<LumaMode::kSaturating>(rows, groups, c);
}

} // namespace

const Kernels kSse2Kernels = {Sse2Rgb32<false>, Sse2Yuy2, Sse2Rgb32<true>};

} // namespace conversion
