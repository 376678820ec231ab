// Checker for the vector kernels: every path the processor can run must give the
// scalar reference's bytes for every input and control value, and write nothing
// outside the picture (random planes, control extremes, odd sizes and strides,
// poisoned borders).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/conversion/TestPicture.h"
#include "tests/support/Requirements.h"
#include "video/ConvertPicture.h"
#include "video/simd/ConvertKernels.h"

namespace {

using conversion_test::Controls4;
using conversion_test::GuardedBuffer;
using conversion_test::TestPicture;

// Restores automatic path choice when a test ends.
struct PathGuard {
    ~PathGuard() { SetConversionPath(ConversionPath::kAuto); }
};

std::vector<ConversionPath> VectorPaths()
{
    std::vector<ConversionPath> paths;
    for (ConversionPath p : {ConversionPath::kSse2, ConversionPath::kAvx2}) {
        if (ConversionPathSupported(p))
            paths.push_back(p);
    }
    return paths;
}

const char* Name(ConversionPath p)
{
    switch (p) {
    case ConversionPath::kAuto:
        return "auto";
    case ConversionPath::kScalar:
        return "scalar";
    case ConversionPath::kSse2:
        return "sse2";
    case ConversionPath::kAvx2:
        return "avx2";
    }
    return "?";
}

size_t OutputBytes(uint32_t colorSpace, int width, int height, int stride)
{
    switch (colorSpace & ~kColorSpaceFlip) {
    case 1000:
        return static_cast<size_t>(4) * stride * height;
    case 0:
        return static_cast<size_t>(3) * stride * height;
    case 4:
    case 1:
        return static_cast<size_t>(stride) * height + 2 * static_cast<size_t>(stride / 2) * (height / 2);
    default:
        return static_cast<size_t>(2) * stride * height;
    }
    (void)width;
}

struct Job {
    const TestPicture* picture;
    int stride;
    uint32_t colorSpace;
    Controls4 controls;
};

std::string Describe(const Job& j)
{
    return std::to_string(j.picture->width) + "x" + std::to_string(j.picture->height) + " luma stride " +
           std::to_string(j.picture->lumaStride) + " stride " + std::to_string(j.stride) + " code " +
           std::to_string(j.colorSpace) + " b " + std::to_string(j.controls.brightness) + " s " +
           std::to_string(j.controls.saturation) + " h " + std::to_string(j.controls.hue) + " c " +
           std::to_string(j.controls.contrast);
}

GuardedBuffer Run(ConversionPath path, const Job& j)
{
    EXPECT_TRUE(SetConversionPath(path));
    GuardedBuffer out(OutputBytes(j.colorSpace, j.picture->width, j.picture->height, j.stride));
    EXPECT_EQ(conversion_test::Convert(*j.picture, out, j.stride, j.colorSpace, j.controls), 0);
    return out;
}

// Runs the job on the scalar path and on every vector path; compares every byte of
// the buffers, guards and stride gaps included.
void ExpectPathsAgree(const Job& j)
{
    const GuardedBuffer reference = Run(ConversionPath::kScalar, j);
    ASSERT_TRUE(reference.GuardsIntact()) << Describe(j);
    for (ConversionPath path : VectorPaths()) {
        const GuardedBuffer out = Run(path, j);
        if (out.bytes != reference.bytes) {
            size_t at = 0;
            while (out.bytes[at] == reference.bytes[at])
                ++at;
            FAIL() << Name(path) << " differs from scalar at buffer byte " << at << " (picture byte "
                   << static_cast<long>(at) - static_cast<long>(GuardedBuffer::kGuard) << "): " << int(out.bytes[at])
                   << " vs " << int(reference.bytes[at]) << " for " << Describe(j);
        }
    }
}

void FillRandom(std::vector<uint8_t>& plane, std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t& b : plane)
        b = static_cast<uint8_t>(byte(rng));
}

// Besides the ends of the ranges: where the vector forms change how they work
// (brightness - 16 at +-885, contrast at +-16384) and where 16-bit sums wrap.
const int kBrightnessExtremes[] = {INT_MIN, -100000, -32768, -32767, -32753, -32752, -1300, -870,
                                   -869,    -17,     0,      16,     17,     128,    255,   901,
                                   902,     1300,    32751,  32767,  100000, INT_MAX};
const int kContrastExtremes[] = {INT_MIN, -100000, -32768, -32767, -32641, -32640, -16385, -16384, -256,
                                 -129,    -1,      0,      1,      7,      127,    128,    129,    256,
                                 16383,   16384,   32639,  32640,  32767,  100000, INT_MAX};
const int kSaturationExtremes[] = {INT_MIN, -1, 0, 1, 63, 64, 65, 127, 128, 129, INT_MAX};
const int kHueExtremes[] = {INT_MIN, -540, -181, -180, -179, -135, -90, -45, -1,  0,      1,
                            30,      45,   90,   127,  135,  179,  180, 181, 539, INT_MAX};

TEST(ConversionPaths, AutomaticChoiceIsTheBestSupportedPath)
{
    PathGuard guard;
    ASSERT_TRUE(SetConversionPath(ConversionPath::kAuto));
    // AVX2 only where 256-bit operations run at full width; SSE2 does the same work
    // with fewer instructions where they are split into halves.
    const bool wideAvx2 = ConversionPathSupported(ConversionPath::kAvx2) && !ProcessorSplitsWideVectors();
    const ConversionPath expected = wideAvx2                                         ? ConversionPath::kAvx2
                                    : ConversionPathSupported(ConversionPath::kSse2) ? ConversionPath::kSse2
                                                                                     : ConversionPath::kScalar;
    EXPECT_EQ(ActiveConversionPath(), expected);
    ASSERT_TRUE(SetConversionPath(ConversionPath::kScalar));
    EXPECT_EQ(ActiveConversionPath(), ConversionPath::kScalar);
    if (VectorPaths().empty())
        MP4_SKIP_FOR_MISSING("a vector path on this processor");
}

// Processor signatures (CPUID leaf 1, eax) of real parts: the extended family and
// model fields must be decoded to tell Zen and Zen+ (256-bit operations split) from
// Zen 2 and later.
TEST(ConversionPaths, ProcessorsThatSplitWideVectorsAreKnownBySignature)
{
    struct Case {
        const char* part;
        const char* vendor;
        uint32_t signature;
        bool splits;
    };
    const Case cases[] = {
        {"EPYC 7601 (Zen)", "AuthenticAMD", 0x00800F12, true},
        {"Ryzen 7 2700X (Zen+)", "AuthenticAMD", 0x00800F82, true},
        {"Ryzen 5 3400G (Zen+ APU, model 18h)", "AuthenticAMD", 0x00810F81, true},
        {"EPYC 7742 (Zen 2, model 31h)", "AuthenticAMD", 0x00830F10, false},
        {"Ryzen 9 3950X (Zen 2, model 71h)", "AuthenticAMD", 0x00870F10, false},
        {"Ryzen 9 5950X (Zen 3, family 19h)", "AuthenticAMD", 0x00A20F10, false},
        {"FX-8350 (Piledriver, family 15h)", "AuthenticAMD", 0x00600F20, true},
        {"Hygon C86 (family 18h)", "HygonGenuine", 0x00900F01, true},
        {"Core i7-8700 (Intel family 6 model 9Eh)", "GenuineIntel", 0x000906EA, false},
        {"family 17h signature with an Intel vendor", "GenuineIntel", 0x00800F12, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SignatureSplitsWideVectors(c.vendor, c.signature), c.splits) << c.part;
}

// Every luma value under every extreme brightness and contrast pair: the luma form
// of the vector paths is where 16-bit lanes could wrap.
TEST(ConversionPaths, EveryLumaUnderExtremeBrightnessAndContrast)
{
    PathGuard guard;
    std::mt19937 rng(1234);
    // 264 = 8 blocks of 32 and one group of 8: the AVX2 body and the SSE2 finish.
    TestPicture picture(264, 2);
    for (int x = 0; x < 264; ++x) {
        picture.Y(x, 0) = static_cast<uint8_t>(x);
        picture.Y(x, 1) = static_cast<uint8_t>(255 - x);
    }
    FillRandom(picture.u, rng);
    FillRandom(picture.v, rng);
    for (int b : kBrightnessExtremes) {
        for (int c : kContrastExtremes) {
            for (uint32_t code : {1000u, 2u}) {
                ExpectPathsAgree({&picture, 264, code, {b, 128, 45, c}});
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Every hue angle and extreme saturation on the chroma values at the corners of the
// range, where the turned chroma is largest.
TEST(ConversionPaths, EveryHueAndSaturationOnExtremeChroma)
{
    PathGuard guard;
    std::mt19937 rng(99);
    TestPicture picture(64, 4);
    FillRandom(picture.y, rng);
    const uint8_t corners[] = {0, 1, 127, 128, 129, 254, 255};
    size_t i = 0;
    for (uint8_t cb : corners) {
        for (uint8_t cr : corners) {
            picture.u[i % picture.u.size()] = cb;
            picture.v[i % picture.v.size()] = cr;
            ++i;
        }
    }
    for (int hue = -180; hue <= 180; ++hue) {
        for (int s : {128, 64, 1}) {
            for (uint32_t code : {1000u, 2u, 1002u}) {
                ExpectPathsAgree({&picture, 64, code, {128, s, hue, 128}});
                if (HasFatalFailure())
                    return;
            }
        }
    }
    for (int hue : kHueExtremes) {
        for (int s : kSaturationExtremes) {
            ExpectPathsAgree({&picture, 64, 1000, {40, s, hue, 200}});
            ExpectPathsAgree({&picture, 64, 2, {40, s, hue, 200}});
            if (HasFatalFailure())
                return;
        }
    }
}

int Pick(const int* values, size_t n, std::mt19937& rng)
{
    return values[std::uniform_int_distribution<size_t>(0, n - 1)(rng)];
}

// Random pictures of random sizes and strides, random controls (often extremes),
// every format code, flipped or not.
TEST(ConversionPaths, RandomPicturesAndControls)
{
    PathGuard guard;
    std::mt19937 rng(20240611);
    const uint32_t codes[] = {1000, 2, 1002, 0, 3, 4, 1};
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    auto range = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (int round = 0; round < 400; ++round) {
        const int width = chance(20) ? range(1, 17) : range(8, 300);
        const int height = range(1, 9);
        const int lumaStride = width + (chance(50) ? range(0, 37) : 0);
        TestPicture picture(width, height, lumaStride);
        FillRandom(picture.y, rng);
        FillRandom(picture.u, rng);
        FillRandom(picture.v, rng);
        Controls4 c;
        c.brightness = chance(30) ? Pick(kBrightnessExtremes, std::size(kBrightnessExtremes), rng) : range(-400, 600);
        c.contrast = chance(30) ? Pick(kContrastExtremes, std::size(kContrastExtremes), rng) : range(-300, 600);
        c.saturation = chance(30) ? Pick(kSaturationExtremes, std::size(kSaturationExtremes), rng) : range(-20, 150);
        c.hue = chance(30) ? Pick(kHueExtremes, std::size(kHueExtremes), rng) : range(-200, 200);
        uint32_t code = codes[range(0, static_cast<int>(std::size(codes)) - 1)];
        if (chance(50))
            code |= kColorSpaceFlip;
        const int stride = width + (chance(50) ? range(0, 13) : 0);
        ExpectPathsAgree({&picture, stride, code, c});
        if (HasFatalFailure())
            return;
    }
}

// Outputs past the streaming size are written with stores that go around the caches
// when the destination rows are 16-byte aligned; the bytes must not change. A width
// of 129 groups leaves the AVX2 form a group for the SSE2 finish and the SSE2 form
// its single-group tail. Stride 1033 breaks the alignment and takes ordinary stores.
TEST(ConversionPaths, PicturesLargerThanTheCachesGiveTheSameBytes)
{
    PathGuard guard;
    std::mt19937 rng(4096);
    const int width = 1032;
    const int height = static_cast<int>(conversion::kStreamingOutputBytes / (4 * width)) + 2;
    TestPicture picture(width, height, width + 16);
    FillRandom(picture.y, rng);
    FillRandom(picture.u, rng);
    FillRandom(picture.v, rng);
    const Controls4 c{140, 80, 20, 150};
    ExpectPathsAgree({&picture, 1032, 1000u | kColorSpaceFlip, c});
    ExpectPathsAgree({&picture, 1033, 1000, c});
}

// The streaming kernels themselves under each luma form (direct with a negative or
// a positive contrast, saturating, wide), against the scalar reference on aligned
// rows with guards.
TEST(ConversionPaths, StreamingKernelsGiveTheReferenceBytesInEveryLumaForm)
{
    std::mt19937 rng(77);
    const int width = 264; // 8 blocks of 32 and one group of 8
    TestPicture picture(width, 2);
    FillRandom(picture.y, rng);
    FillRandom(picture.u, rng);
    FillRandom(picture.v, rng);
    struct Form {
        Controls4 controls;
        conversion::LumaMode mode;
    };
    const Form forms[] = {{{128, 64, 30, -100}, conversion::LumaMode::kDirect},
                          {{140, 80, 20, 150}, conversion::LumaMode::kDirectUnsigned},
                          {{2000, 64, 0, 300}, conversion::LumaMode::kSaturating},
                          {{-300, 128, -135, 20000}, conversion::LumaMode::kWide}};
    struct VectorKernels {
        ConversionPath path;
        const conversion::Kernels* kernels;
    };
    const VectorKernels vectors[] = {{ConversionPath::kSse2, &conversion::kSse2Kernels},
                                     {ConversionPath::kAvx2, &conversion::kAvx2Kernels}};
    auto run = [&](conversion::RowPairKernel kernel, const conversion::Controls& controls) {
        GuardedBuffer out(static_cast<size_t>(8) * width);
        // The streaming stores need 16-byte aligned rows; rows 4 * 264 bytes apart keep
        // the alignment of the first.
        if (reinterpret_cast<uintptr_t>(out.Data()) % 16 != 0) {
            ADD_FAILURE() << "output buffer not 16-byte aligned";
            return out;
        }
        const conversion::RowPair rows{picture.y.data(), picture.y.data() + width, picture.u.data(), picture.v.data(),
                                       out.Data(),       out.Data() + 4 * width};
        kernel(rows, width / 8, controls);
        return out;
    };
    for (const Form& f : forms) {
        const Controls4& c4 = f.controls;
        const conversion::Controls controls =
            conversion::PrepareControls(c4.brightness, c4.saturation, c4.hue, c4.contrast);
        ASSERT_EQ(controls.rgbMode, f.mode) << "controls chosen for this form give another one";
        const GuardedBuffer reference = run(conversion::kScalarKernels.rgb32, controls);
        for (const VectorKernels& v : vectors) {
            if (!ConversionPathSupported(v.path))
                continue;
            EXPECT_EQ(run(v.kernels->rgb32Stream, controls).bytes, reference.bytes) << Name(v.path);
        }
    }
}

// Where the controls let every channel sum fit 16 bits, the vector kernels add the luma
// offset to the chroma terms and sum without saturation: a bound that let one sum past
// 16 bits would wrap it to the wrong side. Every luma and every chroma pair is tried
// against the decision, on both sides of the edge (brightness 147 fits with contrast 128,
// saturation 128 and hue 45; 148 does not), and the pictures at the edge must convert to
// the reference bytes.
TEST(ConversionPaths, PlainSumsOnlyWhereEverySumFitsSixteenBits)
{
    PathGuard guard;
    const Controls4 settings[] = {{147, 128, 45, 128},   {148, 128, 45, 128},   {140, 80, 20, 150},
                                  {128, 64, 0, 128},     {-114, 128, -45, 128}, {-115, 128, -45, 128},
                                  {300, 128, 135, -200}, {40, 100, 90, 700},    {0, 128, 180, 16383}};
    int fitting = 0;
    for (const Controls4& s : settings) {
        const conversion::Controls c = conversion::PrepareControls(s.brightness, s.saturation, s.hue, s.contrast);
        if (!c.rgbSumsFit)
            continue;
        ++fitting;
        int lowest = 0;
        int highest = 0;
        for (int cb = 0; cb < 256; ++cb) {
            for (int cr = 0; cr < 256; ++cr) {
                const int u = cb - 128;
                const int v = cr - 128;
                const int ut = ((c.cosH * u + c.sinH * v) * c.saturation) >> 13;
                const int vt = ((c.cosH * v - c.sinH * u) * c.saturation) >> 13;
                for (int term : {(129 * ut) >> 1, (-25 * ut - 52 * vt) >> 1, 51 * vt}) {
                    for (int y : {0, 255}) {
                        const int sum = 37 * ((((y - 128) * c.contrast) >> 7) + c.brightness - 16) + term;
                        lowest = std::min(lowest, sum);
                        highest = std::max(highest, sum);
                    }
                }
            }
        }
        EXPECT_GE(lowest, INT16_MIN) << "b " << s.brightness << " s " << s.saturation << " h " << s.hue;
        EXPECT_LE(highest, INT16_MAX) << "b " << s.brightness << " s " << s.saturation << " h " << s.hue;
    }
    EXPECT_GE(fitting, 4) << "the settings no longer reach the plain sums";
    EXPECT_LT(fitting, static_cast<int>(std::size(settings))) << "the settings no longer reach the saturated sums";
    EXPECT_TRUE(conversion::PrepareControls(147, 128, 45, 128).rgbSumsFit);
    EXPECT_FALSE(conversion::PrepareControls(148, 128, 45, 128).rgbSumsFit);
    EXPECT_TRUE(conversion::PrepareControls(-114, 128, -45, 128).rgbSumsFit);
    EXPECT_FALSE(conversion::PrepareControls(-115, 128, -45, 128).rgbSumsFit);

    // Luma 0 and 255 under every chroma corner, in a row of 36 groups: two stretches of
    // the kernels' chroma pass and a single group at the end.
    const int width = 8 * 36;
    TestPicture picture(width, 4);
    const uint8_t corners[] = {0, 1, 127, 128, 129, 254, 255};
    for (int x = 0; x < width; ++x) {
        for (int row = 0; row < 4; ++row)
            picture.Y(x, row) = static_cast<uint8_t>(((x + row) / 2) % 2 == 0 ? 0 : 255);
    }
    for (int x = 0; x < width / 2; ++x) {
        for (int row = 0; row < 2; ++row) {
            picture.U(x, row) = corners[(x + row) % std::size(corners)];
            picture.V(x, row) = corners[(x / std::size(corners) + row) % std::size(corners)];
        }
    }
    for (const Controls4& s : settings) {
        for (uint32_t code : {1000u, 1000u | kColorSpaceFlip}) {
            ExpectPathsAgree({&picture, width, code, s});
            if (HasFatalFailure())
                return;
        }
    }
}

// The player's own picture as the decoder delivers it: 352 x 288 in planes whose
// rows carry a 32-pixel edge on each side, converted at stride 352.
TEST(ConversionPaths, PlayerPictureWithDecoderEdges)
{
    PathGuard guard;
    std::mt19937 rng(7);
    TestPicture inner(352, 288, 352 + 2 * 32);
    FillRandom(inner.y, rng);
    FillRandom(inner.u, rng);
    FillRandom(inner.v, rng);
    const Controls4 settings[] = {{128, 64, 0, 128}, {180, 100, -37, 90}, {60, 20, 150, 300}};
    for (const Controls4& c : settings) {
        for (uint32_t code : {1000u, 1000u | kColorSpaceFlip, 2u, 1002u}) {
            ExpectPathsAgree({&inner, 352, code, c});
            if (HasFatalFailure())
                return;
        }
    }
}

} // namespace
