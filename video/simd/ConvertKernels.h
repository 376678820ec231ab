// The kernels behind ConvertPicture: one signature per family, a scalar reference
// form of each and the vector forms that must give exactly its bytes.
#pragma once

#include <cstdint>

namespace conversion {

// Luma in 16-bit lanes for the vector forms. The wanted value is
// f(a) = floor(a * contrast / 128) + base with a = Y - 128, and only its value
// clamped to some window [low, high] matters (the output saturates outside it).
// a is first clamped to [clampLow, clampHigh], chosen so that f keeps its clamped
// value and stays within +-(window + 256); then f is exact modulo 2^16 as
// a * contrastHigh + ((a * contrastLow) >> 7) + offset.
struct LumaForm {
    int16_t clampLow;
    int16_t clampHigh;
    int16_t contrastHigh;  // contrast >> 7
    int16_t contrastLow;   // contrast & 127
    int16_t offset;        // base modulo 2^16
};

// Everything a conversion needs from the controls, worked out once per call.
struct Controls {
    int brightness;  // clamped to the signed 16-bit range
    int contrast;    // clamped to the signed 16-bit range
    int cosH;        // cosine[hue]
    int sinH;        // sine[hue]
    int saturation;  // clamped to 0..128
    LumaForm rgbLuma;  // gives Y' - 16; outside -1024..1023 all three bytes saturate
    LumaForm yuvLuma;  // gives Y'; stored clamped to 0..255
};

// Window limits of the two luma forms.
inline constexpr int kRgbLumaLow = -1024;
inline constexpr int kRgbLumaHigh = 1023;
inline constexpr int kYuvLumaLow = 0;
inline constexpr int kYuvLumaHigh = 255;

Controls PrepareControls(int brightness, int saturation, int hue, int contrast);
LumaForm PrepareLumaForm(int contrast, int base, int low, int high);

// One pair of rows: two luma rows, the chroma row they share and two destination rows.
struct RowPair {
    const uint8_t* y0;
    const uint8_t* y1;
    const uint8_t* u;  // first chroma plane (V for the exchanged codes 1002 and 1)
    const uint8_t* v;
    uint8_t* d0;
    uint8_t* d1;
};

// Converts `groups` groups of 8 pixels of both rows of the pair.
using RowPairKernel = void (*)(const RowPair& rows, int groups, const Controls& controls);

struct Kernels {
    RowPairKernel rgb32;  // code 1000, all four controls
    RowPairKernel yuy2;   // codes 2 and 1002, all four controls
};

// The reference forms: the integer arithmetic written out as it is defined.
extern const Kernels kScalarKernels;
// Forms without controls; scalar only.
void ConvertRowPairRgb24(const RowPair& rows, int groups, const Controls& controls);
void ConvertRowPairUyvy(const RowPair& rows, int groups, const Controls& controls);

// Vector forms, each compiled for its instruction set; call only when supported.
extern const Kernels kSse2Kernels;
extern const Kernels kAvx2Kernels;

}  // namespace conversion
