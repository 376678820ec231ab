// AVX2 kernels for the conversions with picture controls (codes 1000, 2 and 1002):
// 32 pixels of both rows per step, the same 16-bit arithmetic as the SSE2 form and
// exactly the scalar bytes. Built with -mavx2 only; the SSE2 form finishes a row
// whose width is not a multiple of 32.
#include <immintrin.h>

#include "video/simd/ConvertKernels.h"

namespace conversion {
namespace {

struct LumaVectors {
    __m256i clampLow, clampHigh, contrastHigh, contrastLow, offset;
};

LumaVectors LoadLumaForm(const LumaForm& f)
{
    return {_mm256_set1_epi16(f.clampLow), _mm256_set1_epi16(f.clampHigh), _mm256_set1_epi16(f.contrastHigh),
            _mm256_set1_epi16(f.contrastLow), _mm256_set1_epi16(f.offset)};
}

// Sixteen luma bytes, widened in order, through the luma form.
inline __m256i AdjustLuma(const uint8_t* p, const LumaVectors& k)
{
    const __m256i luma = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    __m256i a = _mm256_sub_epi16(luma, _mm256_set1_epi16(128));
    a = _mm256_min_epi16(_mm256_max_epi16(a, k.clampLow), k.clampHigh);
    const __m256i whole = _mm256_mullo_epi16(a, k.contrastHigh);
    const __m256i part = _mm256_srai_epi16(_mm256_mullo_epi16(a, k.contrastLow), 7);
    return _mm256_add_epi16(_mm256_add_epi16(whole, part), k.offset);
}

struct ChromaVectors {
    __m256i cosH, sinH, multiplier;
};

ChromaVectors LoadChroma(const Controls& c)
{
    return {_mm256_set1_epi16(static_cast<int16_t>(c.cosH)), _mm256_set1_epi16(static_cast<int16_t>(c.sinH)),
            _mm256_set1_epi16(static_cast<int16_t>(8 * c.saturation))};
}

inline void TurnChroma(__m256i cb, __m256i cr, const ChromaVectors& k, __m256i& uOut, __m256i& vOut)
{
    const __m256i u = _mm256_sub_epi16(cb, _mm256_set1_epi16(128));
    const __m256i v = _mm256_sub_epi16(cr, _mm256_set1_epi16(128));
    const __m256i tu = _mm256_add_epi16(_mm256_mullo_epi16(k.cosH, u), _mm256_mullo_epi16(k.sinH, v));
    const __m256i tv = _mm256_sub_epi16(_mm256_mullo_epi16(k.cosH, v), _mm256_mullo_epi16(k.sinH, u));
    uOut = _mm256_mulhi_epi16(tu, k.multiplier);
    vOut = _mm256_mulhi_epi16(tv, k.multiplier);
}

// Sixteen chroma bytes widened to 16-bit lanes.
inline __m256i LoadChroma16(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

struct ChannelTerm {
    __m256i whole, part;
};
struct RgbTerms {
    ChannelTerm blue, green, red;
};

inline RgbTerms SplitTerms(__m256i u, __m256i v)
{
    RgbTerms t;
    t.blue = {_mm256_add_epi16(u, u), u};
    const __m256i green = _mm256_add_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(-25)),
                                           _mm256_mullo_epi16(v, _mm256_set1_epi16(-52)));
    t.green = {_mm256_srai_epi16(green, 6), _mm256_and_si256(green, _mm256_set1_epi16(63))};
    t.red = {v, _mm256_mullo_epi16(v, _mm256_set1_epi16(38))};
    return t;
}

inline RgbTerms SpreadLow(const RgbTerms& t)
{
    auto low = [](const ChannelTerm& c) {
        return ChannelTerm{_mm256_unpacklo_epi16(c.whole, c.whole), _mm256_unpacklo_epi16(c.part, c.part)};
    };
    return {low(t.blue), low(t.green), low(t.red)};
}
inline RgbTerms SpreadHigh(const RgbTerms& t)
{
    auto high = [](const ChannelTerm& c) {
        return ChannelTerm{_mm256_unpackhi_epi16(c.whole, c.whole), _mm256_unpackhi_epi16(c.part, c.part)};
    };
    return {high(t.blue), high(t.green), high(t.red)};
}

inline __m256i Channel(__m256i yd, __m256i yd10, const ChannelTerm& c)
{
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_srai_epi16(_mm256_add_epi16(yd10, c.part), 6), yd), c.whole);
}

// Sixteen pixels in order to 64 bytes of blue, green, red, 0.
inline void StoreRgb16(__m256i yd, const RgbTerms& t, uint8_t* out)
{
    const __m256i yd10 = _mm256_mullo_epi16(yd, _mm256_set1_epi16(10));
    const __m256i b = Channel(yd, yd10, t.blue);
    const __m256i g = Channel(yd, yd10, t.green);
    const __m256i r = Channel(yd, yd10, t.red);
    // Per 128-bit lane (pixels 0-7 and 8-15) as in the SSE2 form.
    const __m256i br = _mm256_packus_epi16(b, r);
    const __m256i g0 = _mm256_packus_epi16(g, _mm256_setzero_si256());
    const __m256i bg = _mm256_unpacklo_epi8(br, g0);
    const __m256i r0 = _mm256_unpackhi_epi8(br, g0);
    const __m256i first = _mm256_unpacklo_epi16(bg, r0);   // pixels 0-3 | 8-11
    const __m256i second = _mm256_unpackhi_epi16(bg, r0);  // pixels 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(first, second, 0x31));
}

// Quads of 16-bit lanes 0,1,2,3 to 0,2,1,3: after that the in-lane spreads give
// chroma for pixels 0-15 (low spread) and 16-31 (high spread), each in order.
constexpr int kQuadsForSpread = 0xD8;

void Avx2Rgb32(const RowPair& rows, int groups, const Controls& c)
{
    const LumaVectors luma = LoadLumaForm(c.rgbLuma);
    const ChromaVectors chroma = LoadChroma(c);
    const int blocks = groups / 4;  // 32 pixels each
    for (int block = 0; block < blocks; ++block) {
        const int x = 32 * block;
        const __m256i cb = _mm256_permute4x64_epi64(LoadChroma16(rows.u + x / 2), kQuadsForSpread);
        const __m256i cr = _mm256_permute4x64_epi64(LoadChroma16(rows.v + x / 2), kQuadsForSpread);
        __m256i u;
        __m256i v;
        TurnChroma(cb, cr, chroma, u, v);
        const RgbTerms terms = SplitTerms(u, v);
        const RgbTerms left = SpreadLow(terms);
        const RgbTerms right = SpreadHigh(terms);
        StoreRgb16(AdjustLuma(rows.y0 + x, luma), left, rows.d0 + 4 * x);
        StoreRgb16(AdjustLuma(rows.y0 + x + 16, luma), right, rows.d0 + 4 * x + 64);
        StoreRgb16(AdjustLuma(rows.y1 + x, luma), left, rows.d1 + 4 * x);
        StoreRgb16(AdjustLuma(rows.y1 + x + 16, luma), right, rows.d1 + 4 * x + 64);
    }
    const int done = 4 * blocks;
    if (done < groups) {
        const int x = 8 * done;
        const RowPair rest{rows.y0 + x, rows.y1 + x, rows.u + x / 2, rows.v + x / 2, rows.d0 + 4 * x, rows.d1 + 4 * x};
        kSse2Kernels.rgb32(rest, groups - done, c);
    }
}

void Avx2Yuy2(const RowPair& rows, int groups, const Controls& c)
{
    const LumaVectors luma = LoadLumaForm(c.yuvLuma);
    const ChromaVectors chroma = LoadChroma(c);
    const __m256i bias = _mm256_set1_epi16(128);
    const int blocks = groups / 4;
    for (int block = 0; block < blocks; ++block) {
        const int x = 32 * block;
        __m256i u;
        __m256i v;
        TurnChroma(LoadChroma16(rows.u + x / 2), LoadChroma16(rows.v + x / 2), chroma, u, v);
        // Per lane: U0..U7 V0..V7, then interleaved U0 V0 U1 V1 ... (samples 0-7 | 8-15),
        // then quads reordered so that each lane's halves serve pixels 0-7 | 8-15 and
        // 16-23 | 24-31, matching the luma bytes below.
        const __m256i packed = _mm256_packus_epi16(_mm256_add_epi16(u, bias), _mm256_add_epi16(v, bias));
        const __m256i uv = _mm256_permute4x64_epi64(_mm256_unpacklo_epi8(packed, _mm256_srli_si256(packed, 8)),
                                                    kQuadsForSpread);
        for (int r = 0; r < 2; ++r) {
            const uint8_t* y = r == 0 ? rows.y0 : rows.y1;
            uint8_t* out = r == 0 ? rows.d0 : rows.d1;
            // Lanes: Y0..Y7 Y16..Y23 | Y8..Y15 Y24..Y31.
            const __m256i bytes = _mm256_packus_epi16(AdjustLuma(y + x, luma), AdjustLuma(y + x + 16, luma));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x), _mm256_unpacklo_epi8(bytes, uv));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x + 32), _mm256_unpackhi_epi8(bytes, uv));
        }
    }
    const int done = 4 * blocks;
    if (done < groups) {
        const int x = 8 * done;
        const RowPair rest{rows.y0 + x, rows.y1 + x, rows.u + x / 2, rows.v + x / 2, rows.d0 + 2 * x, rows.d1 + 2 * x};
        kSse2Kernels.yuy2(rest, groups - done, c);
    }
}

}  // namespace

const Kernels kAvx2Kernels = {Avx2Rgb32, Avx2Yuy2};

}  // namespace conversion
