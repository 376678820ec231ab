// Conversion of a decoded 4:2:0 picture into the layout a decode request asks for,
// with the four picture controls (brightness, contrast, saturation, hue) applied.
#pragma once

#include <cstdint>

#include "core/SimdPath.h"
#include "video/HueTable.h"

// The decoder's planar 4:2:0 picture: a luma plane and two chroma planes at half
// width and half height. The chroma stride is half the luma stride (rounded down).
struct PlanarPicture {
    const uint8_t* y;
    const uint8_t* u; // Cb
    const uint8_t* v; // Cr
};

// The four picture controls as Mp4Player::SetColors stores them.
struct PictureControls {
    int brightness = 128; // added to the contrast-scaled luma; 128 leaves it unchanged
    int contrast = 128;   // luma gain contrast/128 about the level 128
    int hue = 0;          // turn of the chroma pair in whole degrees
    int saturation = 64;  // chroma gain saturation/64, used clamped to 0..128
};

// Output format codes: the low 31 bits of colorSpace.
enum ColorSpaceCode : uint32_t {
    kColorSpaceRgb24 = 0,    // 3 bytes per pixel: blue, green, red; no controls
    kColorSpaceYv12 = 1,     // planar Y, V, U; no controls
    kColorSpaceYuy2 = 2,     // Y0 U Y1 V per pixel pair; all four controls
    kColorSpaceUyvy = 3,     // U Y0 V Y1 per pixel pair; no controls
    kColorSpaceI420 = 4,     // planar Y, U, V; no controls
    kColorSpaceRgb32 = 1000, // 4 bytes per pixel: blue, green, red, 0; all four controls
    kColorSpaceYvyu = 1002,  // Y0 V Y1 U per pixel pair; all four controls, hue turns the other way
    kColorSpaceNone = 1004,  // nothing written, result 0
    kColorSpaceSkip = 9999,  // nothing written, result 0
};
// Bit 31 of colorSpace: the picture is written upside down.
inline constexpr uint32_t kColorSpaceFlip = 0x80000000u;

// Converts one picture. Returns 0 on success (also for kColorSpaceNone and
// kColorSpaceSkip, which write nothing) and -1, with nothing written, when the
// format code is unknown or the arguments cannot describe a picture (a null
// pointer, a width or height below 1, a luma stride or a destination stride
// smaller than the width).
//
// Destination strides: for the packed formats `stride` counts pixels (32-bit RGB
// rows start 4 * stride bytes apart, 24-bit RGB rows 3 * stride, packed 4:2:2
// rows 2 * stride); for the planar formats it counts bytes of the luma plane and
// the chroma planes' rows are stride / 2 bytes apart, the first chroma plane at
// image + height * stride and the second directly after it.
//
// Choices for values the controls' ranges do not cover:
// - a hue outside -180..180 is taken modulo 360 into -180..180 (181 turns like -179);
// - brightness and contrast outside the signed 16-bit range are clamped to it;
// - saturation is clamped to 0..128.
// Picture sizes that are not whole groups: the packed formats convert whole groups
// of 8 pixels and whole pairs of rows only, leaving the destination's left-over
// columns and last row untouched; with the flip bit the pairs converted are still
// those from the top of the picture, so an odd last source row is never read into
// the output. The planar formats copy every row and column (chroma: height / 2 rows
// of width / 2 bytes).
//
// Safe to call from several threads at once, each with its own controls.
int ConvertPicture(const PlanarPicture& picture, int width, int height, int lumaStride, void* image, int stride,
                   uint32_t colorSpace, int brightness, int saturation, int hue, int contrast);

// Which form of the conversion kernels runs, chosen as every vector loop's is
// (core/SimdPath.h). kAuto picks the fastest one the processor supports: AVX2 where it
// runs 256-bit operations at full width, SSE2 where it splits them into 128-bit halves
// (there the AVX2 form does the same work with more instructions). The others force
// one form (for tests and benchmarks).
using ConversionPath = core::SimdPath;

// Forces a path for every conversion that starts afterwards, in every thread.
// Returns false, changing nothing, when the processor cannot run that path.
bool SetConversionPath(ConversionPath path);
// The path that conversions use now (never kAuto: the one kAuto resolved to).
ConversionPath ActiveConversionPath();
// Whether this processor can run the path.
bool ConversionPathSupported(ConversionPath path);
// Whether 256-bit operations run as two halves here, and the same from a CPUID vendor
// and signature: what makes kAuto prefer SSE2 over AVX2.
using core::ProcessorSplitsWideVectors;
using core::SignatureSplitsWideVectors;
