// Works out, once per conversion, the values the kernels need from the four controls.
#include <algorithm>
#include <cstdlib>
#include <cstdint>

#include "video/HueTable.h"
#include "video/simd/ConvertKernels.h"

namespace conversion {
namespace {

int ClampToInt16(int value) { return std::clamp(value, static_cast<int>(INT16_MIN), static_cast<int>(INT16_MAX)); }

// -1 below the window, +1 above it, 0 inside.
int SideOfWindow(int value, int low, int high) { return value <= low ? -1 : (value >= high ? 1 : 0); }

} // namespace

LumaForm PrepareLumaForm(int contrast, int base, int low, int high)
{
    // f is monotonic in a, so clamping a to the stretch where f crosses the window
    // keeps every clamped result; f at the ends of that stretch is at most one step
    // (ceil(|contrast| / 128) <= 256) outside the window.
    auto f = [&](int a) { return ((a * contrast) >> 7) + base; };
    const int first = SideOfWindow(f(-128), low, high);
    const int last = SideOfWindow(f(127), low, high);

    LumaForm form{};
    if (first != 0 && first == last) {
        // Every luma lands on the same side: a constant at the window's edge.
        form.offset = static_cast<int16_t>(first < 0 ? low : high);
        return form;
    }
    int clampLow = -128;
    if (first != 0) {
        while (clampLow < 127 && SideOfWindow(f(clampLow + 1), low, high) == first)
            ++clampLow;
    }
    int clampHigh = 127;
    if (last != 0) {
        while (clampHigh > -128 && SideOfWindow(f(clampHigh - 1), low, high) == last)
            --clampHigh;
    }
    form.clampLow = static_cast<int16_t>(clampLow);
    form.clampHigh = static_cast<int16_t>(clampHigh);
    form.contrastHigh = static_cast<int16_t>(contrast >> 7);
    form.contrastLow = static_cast<int16_t>(contrast & 127);
    form.offset = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(base) & 0xFFFFu));
    return form;
}

Controls PrepareControls(int brightness, int saturation, int hue, int contrast)
{
    const HueTable& table = GetHueTable();
    const int degrees = WrapHueDegrees(hue);
    Controls c{};
    c.brightness = ClampToInt16(brightness);
    c.contrast = ClampToInt16(contrast);
    c.cosH = table.Cosine(degrees);
    c.sinH = table.Sine(degrees);
    c.saturation = std::clamp(saturation, 0, 128);

    // 2 * contrast must fit 16 bits for the product form of T.
    const bool productForm = c.contrast >= -16384 && c.contrast <= 16383;
    c.doubleContrast = productForm ? static_cast<int16_t>(2 * c.contrast) : 0;
    // f is monotonic in a: its extremes are at a = -128 and a = 127.
    const int lumaAtLow = ((-128 * c.contrast) >> 7) + c.brightness - 16;
    const int lumaAtHigh = ((127 * c.contrast) >> 7) + c.brightness - 16;
    const bool inLimit = std::max(std::abs(lumaAtLow), std::abs(lumaAtHigh)) <= kRgbLumaLimit;
    c.rgbMode = !productForm ? LumaMode::kWide : (inLimit ? LumaMode::kDirect : LumaMode::kSaturating);
    if (c.rgbMode == LumaMode::kDirect && c.contrast >= 0)
        c.rgbMode = LumaMode::kDirectUnsigned;
    c.yuvMode = productForm ? LumaMode::kSaturating : LumaMode::kWide;
    // |u'| and |v'| are at most turnedLimit (|cos u + sin v| <= 128 (|cos| + |sin|)), so
    // |floor(C / 2)| of every channel (blue 129 u', green -25 u' - 52 v', red 102 v') is at
    // most termLimit.
    const int turnedLimit = (128 * (std::abs(c.cosH) + std::abs(c.sinH)) * c.saturation + 8191) / 8192;
    const int termLimit = std::max({(129 * turnedLimit + 1) / 2, (77 * turnedLimit + 1) / 2, 51 * turnedLimit});
    const int lumaLimit = 37 * std::max(std::abs(lumaAtLow), std::abs(lumaAtHigh));
    const bool direct = c.rgbMode == LumaMode::kDirect || c.rgbMode == LumaMode::kDirectUnsigned;
    c.rgbSumsFit = direct && lumaLimit + termLimit <= INT16_MAX;
    c.rgbDirectOffset =
        static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(37 * (c.brightness - 16)) & 0xFFFFu));
    c.rgbUnsignedOffset = static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint32_t>(37 * (c.brightness - 16 - c.contrast)) & 0xFFFFu));
    c.rgbBase = static_cast<int16_t>(ClampToInt16(c.brightness - 16));
    c.yuvBase = static_cast<int16_t>(c.brightness);
    c.rgbWide = PrepareLumaForm(c.contrast, c.brightness - 16, -kRgbLumaLimit, kRgbLumaLimit);
    c.yuvWide = PrepareLumaForm(c.contrast, c.brightness, 0, 255);
    return c;
}

} // namespace conversion
