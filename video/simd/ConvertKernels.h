// The kernels behind ConvertPicture: one signature per family, a scalar reference
// form of each and the vector forms that must give exactly its bytes.
#pragma once

#include <cstdint>

namespace conversion {

// How the vector forms get luma into 16-bit lanes. With a = Y - 128 and
// T = floor(a * contrast / 128), Y' = T + brightness:
// - kDirect: T is the upper half of (256 a) * (2 contrast), and every Y' - 16 of this
//   call lies within +-kRgbLumaLimit, so 37 (Y' - 16) is exact modulo 2^16;
// - kSaturating: T as above, Y' from a saturating add (values past 16 bits are far
//   outside the range that matters and keep their side);
// - kWide: contrast outside -16384..16383 (2 contrast no longer fits), T from the
//   split form of LumaForm;
// - kDirectUnsigned (32-bit RGB only): kDirect with contrast >= 0. Then
//   T = floor(Y * contrast / 128) - contrast, and floor(Y * contrast / 128) is the
//   unsigned upper half of (256 Y) * (2 contrast): the luma bytes need no centring,
//   and the offset 37 (brightness - 16 - contrast) takes the -contrast.
enum class LumaMode : uint8_t { kDirect, kSaturating, kWide, kDirectUnsigned };

// Luma for kWide. f(a) = floor(a * contrast / 128) + base only matters clamped to a
// window [low, high] (the output saturates outside it). a is first clamped to
// [clampLow, clampHigh], chosen so that f keeps its clamped value and stays within
// window +- 256; then f is exact modulo 2^16 as
// a * contrastHigh + ((a * contrastLow) >> 7) + offset.
struct LumaForm {
    int16_t clampLow;
    int16_t clampHigh;
    int16_t contrastHigh; // contrast >> 7
    int16_t contrastLow;  // contrast & 127
    int16_t offset;       // base modulo 2^16
};

// The 32-bit RGB matrix in 16-bit lanes: with f = Y' - 16 and a channel's chroma term
// C (129 u', -25 u' - 52 v' or 102 v'), floor((74 f + C) / 64) equals
// floor((37 f + floor(C / 2)) / 32). With f clamped to +-kRgbLumaLimit, 37 f fits
// 16 bits and the clamped f still gives black (below) or white (above) for every
// chroma, |floor(C / 2)| being at most 23349.
inline constexpr int kRgbLumaLimit = 885;

// Everything a conversion needs from the controls, worked out once per call.
struct Controls {
    int brightness; // clamped to the signed 16-bit range
    int contrast;   // clamped to the signed 16-bit range
    int cosH;       // cosine[hue]
    int sinH;       // sine[hue]
    int saturation; // clamped to 0..128

    LumaMode rgbMode;
    LumaMode yuvMode;
    // kDirect and kDirectUnsigned: every channel's sum 37 (Y' - 16) + floor(C / 2) of this
    // call lies within 16 bits (by bounds on Y' and on the turned chroma), so a kernel may
    // add the luma offset to the chroma terms, once per sample, and sum without saturation.
    bool rgbSumsFit;
    int16_t doubleContrast;    // 2 * contrast (kDirect, kSaturating)
    int16_t rgbDirectOffset;   // 37 * (brightness - 16) modulo 2^16 (kDirect)
    int16_t rgbUnsignedOffset; // 37 * (brightness - 16 - contrast) modulo 2^16 (kDirectUnsigned)
    int16_t rgbBase;           // brightness - 16 saturated to 16 bits (kSaturating)
    int16_t yuvBase;           // brightness (kSaturating)
    LumaForm rgbWide;          // gives Y' - 16, window +-kRgbLumaLimit (kWide)
    LumaForm yuvWide;          // gives Y', window 0..255 (kWide)
};

Controls PrepareControls(int brightness, int saturation, int hue, int contrast);
LumaForm PrepareLumaForm(int contrast, int base, int low, int high);

// One pair of rows: two luma rows, the chroma row they share and two destination rows.
struct RowPair {
    const uint8_t* y0;
    const uint8_t* y1;
    const uint8_t* u; // first chroma plane (V for the exchanged codes 1002 and 1)
    const uint8_t* v;
    uint8_t* d0;
    uint8_t* d1;
};

// Converts `groups` groups of 8 pixels of both rows of the pair.
using RowPairKernel = void (*)(const RowPair& rows, int groups, const Controls& controls);

struct Kernels {
    RowPairKernel rgb32; // code 1000, all four controls
    RowPairKernel yuy2;  // codes 2 and 1002, all four controls
    // Code 1000 with stores that go around the caches, for outputs larger than the
    // caches; both destination rows 16-byte aligned. The same bytes as rgb32.
    RowPairKernel rgb32Stream;
};
// Outputs from this size on (bytes) are written around the caches: a picture that
// large leaves the caches anyway before anyone reads it, and a store that bypasses
// them need not read the destination line first.
inline constexpr long long kStreamingOutputBytes = 4ll << 20;

// The reference forms: the integer arithmetic written out as it is defined.
extern const Kernels kScalarKernels;
// Forms without controls; scalar only.
void ConvertRowPairRgb24(const RowPair& rows, int groups, const Controls& controls);
void ConvertRowPairUyvy(const RowPair& rows, int groups, const Controls& controls);

// Vector forms, each compiled for its instruction set; call only when supported.
extern const Kernels kSse2Kernels;
extern const Kernels kAvx2Kernels;

} // namespace conversion
