// SSE2 kernels for the conversions with picture controls (codes 1000, 2 and 1002):
// 16 pixels of both rows per step with 16-bit lanes, exactly the scalar bytes.
// Built with -msse2 only; see ConvertKernels.h for the luma form.
#include <emmintrin.h>

#include <cstring>

#include "video/simd/ConvertKernels.h"

namespace conversion {
namespace {

struct LumaVectors {
    __m128i clampLow, clampHigh, contrastHigh, contrastLow, offset;
};

LumaVectors LoadLumaForm(const LumaForm& f)
{
    return {_mm_set1_epi16(f.clampLow), _mm_set1_epi16(f.clampHigh), _mm_set1_epi16(f.contrastHigh),
            _mm_set1_epi16(f.contrastLow), _mm_set1_epi16(f.offset)};
}

// Eight luma samples (as 16-bit lanes) through the luma form.
inline __m128i AdjustLuma(__m128i luma, const LumaVectors& k)
{
    __m128i a = _mm_sub_epi16(luma, _mm_set1_epi16(128));
    a = _mm_min_epi16(_mm_max_epi16(a, k.clampLow), k.clampHigh);
    const __m128i whole = _mm_mullo_epi16(a, k.contrastHigh);
    const __m128i part = _mm_srai_epi16(_mm_mullo_epi16(a, k.contrastLow), 7);
    return _mm_add_epi16(_mm_add_epi16(whole, part), k.offset);
}

struct ChromaVectors {
    __m128i cosH, sinH, multiplier;
};

ChromaVectors LoadChroma(const Controls& c)
{
    return {_mm_set1_epi16(static_cast<int16_t>(c.cosH)), _mm_set1_epi16(static_cast<int16_t>(c.sinH)),
            _mm_set1_epi16(static_cast<int16_t>(8 * c.saturation))};
}

// u' and v' of eight chroma sample pairs: the upper half of the product with 8 * s
// is floor(x * s / 8192). The turned sums stay within +-23168.
inline void TurnChroma(__m128i cb, __m128i cr, const ChromaVectors& k, __m128i& uOut, __m128i& vOut)
{
    const __m128i u = _mm_sub_epi16(cb, _mm_set1_epi16(128));
    const __m128i v = _mm_sub_epi16(cr, _mm_set1_epi16(128));
    const __m128i tu = _mm_add_epi16(_mm_mullo_epi16(k.cosH, u), _mm_mullo_epi16(k.sinH, v));
    const __m128i tv = _mm_sub_epi16(_mm_mullo_epi16(k.cosH, v), _mm_mullo_epi16(k.sinH, u));
    uOut = _mm_mulhi_epi16(tu, k.multiplier);
    vOut = _mm_mulhi_epi16(tv, k.multiplier);
}

// One channel's chroma term split as 64 * whole + part, so that
// floor((74 * Yd + term) / 64) = Yd + whole + ((10 * Yd + part) >> 6) fits 16 bits.
struct ChannelTerm {
    __m128i whole, part;
};
struct RgbTerms {
    ChannelTerm blue, green, red;
};

inline RgbTerms SplitTerms(__m128i u, __m128i v)
{
    RgbTerms t;
    t.blue = {_mm_add_epi16(u, u), u};  // 129 u' = 64 * 2u' + u'
    const __m128i green = _mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(-25)),
                                        _mm_mullo_epi16(v, _mm_set1_epi16(-52)));
    t.green = {_mm_srai_epi16(green, 6), _mm_and_si128(green, _mm_set1_epi16(63))};
    t.red = {v, _mm_mullo_epi16(v, _mm_set1_epi16(38))};  // 102 v' = 64 * v' + 38 v'
    return t;
}

// The chroma term of each sample repeated for the two pixels it covers.
inline RgbTerms SpreadLow(const RgbTerms& t)
{
    auto low = [](const ChannelTerm& c) {
        return ChannelTerm{_mm_unpacklo_epi16(c.whole, c.whole), _mm_unpacklo_epi16(c.part, c.part)};
    };
    return {low(t.blue), low(t.green), low(t.red)};
}
inline RgbTerms SpreadHigh(const RgbTerms& t)
{
    auto high = [](const ChannelTerm& c) {
        return ChannelTerm{_mm_unpackhi_epi16(c.whole, c.whole), _mm_unpackhi_epi16(c.part, c.part)};
    };
    return {high(t.blue), high(t.green), high(t.red)};
}

inline __m128i Channel(__m128i yd, __m128i yd10, const ChannelTerm& c)
{
    return _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(yd10, c.part), 6), yd), c.whole);
}

// Eight pixels: Yd = Y' - 16 in 16-bit lanes and their spread chroma terms, to
// 32 bytes of blue, green, red, 0.
inline void StoreRgb8(__m128i yd, const RgbTerms& t, uint8_t* out)
{
    const __m128i yd10 = _mm_mullo_epi16(yd, _mm_set1_epi16(10));
    const __m128i b = Channel(yd, yd10, t.blue);
    const __m128i g = Channel(yd, yd10, t.green);
    const __m128i r = Channel(yd, yd10, t.red);
    const __m128i br = _mm_packus_epi16(b, r);                       // B0..B7 R0..R7
    const __m128i g0 = _mm_packus_epi16(g, _mm_setzero_si128());     // G0..G7 0..0
    const __m128i bg = _mm_unpacklo_epi8(br, g0);                    // B0 G0 B1 G1 ...
    const __m128i r0 = _mm_unpackhi_epi8(br, g0);                    // R0 0 R1 0 ...
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, r0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, r0));
}

inline __m128i LoadLow8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i LoadLow4(const uint8_t* p)
{
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    return _mm_cvtsi32_si128(word);
}
inline __m128i Load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void Sse2Rgb32(const RowPair& rows, int groups, const Controls& c)
{
    const LumaVectors luma = LoadLumaForm(c.rgbLuma);
    const ChromaVectors chroma = LoadChroma(c);
    const __m128i zero = _mm_setzero_si128();
    const uint8_t* lumaRows[2] = {rows.y0, rows.y1};
    uint8_t* outRows[2] = {rows.d0, rows.d1};

    int group = 0;
    for (; group + 2 <= groups; group += 2) {
        const int x = 8 * group;
        __m128i u;
        __m128i v;
        TurnChroma(_mm_unpacklo_epi8(LoadLow8(rows.u + x / 2), zero),
                   _mm_unpacklo_epi8(LoadLow8(rows.v + x / 2), zero), chroma, u, v);
        const RgbTerms terms = SplitTerms(u, v);
        const RgbTerms left = SpreadLow(terms);
        const RgbTerms right = SpreadHigh(terms);
        for (int r = 0; r < 2; ++r) {
            const __m128i y = Load16(lumaRows[r] + x);
            StoreRgb8(AdjustLuma(_mm_unpacklo_epi8(y, zero), luma), left, outRows[r] + 4 * x);
            StoreRgb8(AdjustLuma(_mm_unpackhi_epi8(y, zero), luma), right, outRows[r] + 4 * x + 32);
        }
    }
    if (group < groups) {  // one group of 8 left
        const int x = 8 * group;
        __m128i u;
        __m128i v;
        TurnChroma(_mm_unpacklo_epi8(LoadLow4(rows.u + x / 2), zero),
                   _mm_unpacklo_epi8(LoadLow4(rows.v + x / 2), zero), chroma, u, v);
        const RgbTerms left = SpreadLow(SplitTerms(u, v));
        for (int r = 0; r < 2; ++r)
            StoreRgb8(AdjustLuma(_mm_unpacklo_epi8(LoadLow8(lumaRows[r] + x), zero), luma), left,
                      outRows[r] + 4 * x);
    }
}

// Chroma bytes clamp(u' + 128) and clamp(v' + 128) of up to eight samples,
// interleaved U0 V0 U1 V1 ...
inline __m128i ChromaBytes(__m128i u, __m128i v)
{
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i packed = _mm_packus_epi16(_mm_add_epi16(u, bias), _mm_add_epi16(v, bias));
    return _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
}

void Sse2Yuy2(const RowPair& rows, int groups, const Controls& c)
{
    const LumaVectors luma = LoadLumaForm(c.yuvLuma);
    const ChromaVectors chroma = LoadChroma(c);
    const __m128i zero = _mm_setzero_si128();
    const uint8_t* lumaRows[2] = {rows.y0, rows.y1};
    uint8_t* outRows[2] = {rows.d0, rows.d1};

    int group = 0;
    for (; group + 2 <= groups; group += 2) {
        const int x = 8 * group;
        __m128i u;
        __m128i v;
        TurnChroma(_mm_unpacklo_epi8(LoadLow8(rows.u + x / 2), zero),
                   _mm_unpacklo_epi8(LoadLow8(rows.v + x / 2), zero), chroma, u, v);
        const __m128i uv = ChromaBytes(u, v);
        for (int r = 0; r < 2; ++r) {
            const __m128i y = Load16(lumaRows[r] + x);
            const __m128i bytes = _mm_packus_epi16(AdjustLuma(_mm_unpacklo_epi8(y, zero), luma),
                                                   AdjustLuma(_mm_unpackhi_epi8(y, zero), luma));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outRows[r] + 2 * x), _mm_unpacklo_epi8(bytes, uv));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outRows[r] + 2 * x + 16), _mm_unpackhi_epi8(bytes, uv));
        }
    }
    if (group < groups) {
        const int x = 8 * group;
        __m128i u;
        __m128i v;
        TurnChroma(_mm_unpacklo_epi8(LoadLow4(rows.u + x / 2), zero),
                   _mm_unpacklo_epi8(LoadLow4(rows.v + x / 2), zero), chroma, u, v);
        const __m128i uv = ChromaBytes(u, v);
        for (int r = 0; r < 2; ++r) {
            const __m128i y = AdjustLuma(_mm_unpacklo_epi8(LoadLow8(lumaRows[r] + x), zero), luma);
            const __m128i bytes = _mm_packus_epi16(y, y);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outRows[r] + 2 * x), _mm_unpacklo_epi8(bytes, uv));
        }
    }
}

}  // namespace

const Kernels kSse2Kernels = {Sse2Rgb32, Sse2Yuy2};

}  // namespace conversion
