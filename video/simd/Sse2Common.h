// Helpers shared by the SSE2 conversion kernels (ConvertSse2.cpp, ConvertSse2Rgb32.cpp):
// loads and stores, the luma step in each luma mode and the hue turn of the chroma.
// Include only from files built with -msse2; ConvertKernels.h explains the modes.
#pragma once

#include <emmintrin.h>

#include <cstring>

#include "video/simd/ConvertKernels.h"

// Every helper is forced inline: an out-of-line call passes its vectors through
// memory, which costs more than the arithmetic it wraps.
#define SSE2_INLINE inline __attribute__((always_inline))

namespace conversion::sse2 {

// A multiplier the compiler must not see: a constant one is turned into a chain of
// shifts and adds, several instructions where one multiply does.
SSE2_INLINE __m128i Multiplier(int16_t value)
{
    __m128i v = _mm_set1_epi16(value);
    asm("" : "+x"(v));
    return v;
}

SSE2_INLINE __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
SSE2_INLINE __m128i LoadLow8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
SSE2_INLINE __m128i LoadLow4(const uint8_t* p)
{
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    return _mm_cvtsi32_si128(word);
}
SSE2_INLINE void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// A store that goes around the caches (p 16-byte aligned): for outputs larger than
// the caches it saves reading every destination line before writing it.
template <bool stream> SSE2_INLINE void StoreOut(uint8_t* p, __m128i v)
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

inline LumaVectors LoadLuma(const Controls& c, bool rgb)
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

// Eight luma samples given as 256 a (a = Y - 128, from the sample in the high byte;
// 256 Y for kDirectUnsigned) to Y' (yuv) or 37 (Y' - 16) (rgb), in the given mode.
// With withOffset false (kDirect and kDirectUnsigned only) the rgb result leaves out
// the offset: 37 T, the offset then riding on the chroma terms.
template <LumaMode mode, bool rgb, bool withOffset = true>
SSE2_INLINE __m128i AdjustLuma(__m128i a256, const LumaVectors& k)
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
        const __m128i t37 = _mm_mullo_epi16(_mm_mulhi_epu16(a256, k.doubleContrast), Multiplier(37));
        return withOffset ? _mm_add_epi16(t37, k.offset) : t37;
    } else {
        const __m128i t = _mm_mulhi_epi16(a256, k.doubleContrast);
        if constexpr (rgb && mode == LumaMode::kDirect) {
            const __m128i t37 = _mm_mullo_epi16(t, Multiplier(37));
            return withOffset ? _mm_add_epi16(t37, k.offset) : t37;
        }
        f = _mm_adds_epi16(t, k.offset);
    }
    static_assert(withOffset || mode == LumaMode::kDirect || mode == LumaMode::kDirectUnsigned,
                  "only the direct forms leave the offset to the chroma terms");
    if constexpr (!rgb)
        return f;
    f = _mm_min_epi16(_mm_max_epi16(f, k.limitLow), k.limitHigh);
    return _mm_mullo_epi16(f, Multiplier(37));
}

// 256 a for the low and high eight of sixteen luma bytes (256 Y for kDirectUnsigned).
template <LumaMode mode = LumaMode::kDirect> SSE2_INLINE void LumaTimes256(__m128i bytes, __m128i& low, __m128i& high)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i centred =
        mode == LumaMode::kDirectUnsigned ? bytes : _mm_xor_si128(bytes, _mm_set1_epi8(static_cast<char>(0x80)));
    low = _mm_unpacklo_epi8(zero, centred);
    high = _mm_unpackhi_epi8(zero, centred);
}

struct ChromaVectors {
    __m128i cosH, sinH, multiplier;
};

inline ChromaVectors LoadChroma(const Controls& c)
{
    return {_mm_set1_epi16(static_cast<int16_t>(c.cosH)), _mm_set1_epi16(static_cast<int16_t>(c.sinH)),
            _mm_set1_epi16(static_cast<int16_t>(8 * c.saturation))};
}

// u' and v' of eight chroma sample pairs (given as bytes in the low half): the upper
// half of the product with 8 s is floor(x * s / 8192); the turned sums stay within
// +-23040.
SSE2_INLINE void TurnChroma(__m128i cbBytes, __m128i crBytes, const ChromaVectors& k, __m128i& uOut, __m128i& vOut)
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

// The 32-bit RGB kernels, in ConvertSse2Rgb32.cpp.
void Rgb32(const RowPair& rows, int groups, const Controls& controls);
void Rgb32Stream(const RowPair& rows, int groups, const Controls& controls);

} // namespace conversion::sse2
