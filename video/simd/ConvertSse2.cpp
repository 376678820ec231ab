// SSE2 kernel for the packed 4:2:2 conversions with picture controls (codes 2 and
// 1002), 16 pixels of both rows per step, exactly the scalar bytes, and the table of
// the SSE2 kernels. Built with -msse2 only.
#include "video/simd/Sse2Common.h"

namespace conversion {
namespace {

using namespace sse2;

// Chroma bytes clamp(u' + 128) and clamp(v' + 128) of up to eight samples,
// interleaved U0 V0 U1 V1 ...
SSE2_INLINE __m128i ChromaBytes(__m128i u, __m128i v)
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

const Kernels kSse2Kernels = {sse2::Rgb32, Sse2Yuy2, sse2::Rgb32Stream};

} // namespace conversion
