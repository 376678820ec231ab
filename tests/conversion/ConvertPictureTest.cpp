// Picture conversion: the picture controls' edge cases, every format code, strides,
// the flip bit, partial groups and the hue table.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/conversion/TestPicture.h"
#include "video/ConvertPicture.h"
#include "video/HueTable.h"

namespace {

using conversion_test::Controls4;
using conversion_test::Convert;
using conversion_test::GuardedBuffer;
using conversion_test::kPoison;
using conversion_test::TestPicture;

// Runs the picture conversion on small synthetic pictures and compares the output bytes with
// hand-worked values, with the source samples, or with a second conversion of the same samples.
// Most tests build a TestPicture, pass it through Convert into a GuardedBuffer filled with poison,
// then check both the written bytes and the poison that has to survive in stride gaps, leftover
// columns and guards. The conversion path is process-wide state, so the one test that changes it
// puts automatic selection back. The threaded tests check that concurrent calls do not mix their
// controls and that rebuilding the hue table does not disturb a conversion. The last tests pin the
// hue table and the angle wrapping directly.
struct ControlCase {
    const char* name;
    uint8_t luma;  // every luma sample, or the start of a ramp
    // A ramp suits only cases whose result must not depend on luma, such as contrast 0, because
    // one expected group of four bytes has to fit every pixel.
    bool lumaRamp; // luma differs from pixel to pixel
    uint8_t cb;
    uint8_t cr;
    // The order is brightness, saturation, hue, contrast. An empty brace list gives the neutral
    // 128, 64, 0, 128.
    Controls4 controls;
    uint32_t colorSpace;
    // Bytes are in memory order: blue, green, red, 0 for code 1000, luma, Cb, luma, Cr for code 2,
    // and luma, Cr, luma, Cb for code 1002.
    std::array<uint8_t, 4> expected; // every pixel (1000) or pixel pair (2, 1002)
};

// Expected bytes worked out by hand from the conversion's arithmetic.
const ControlCase kControlCases[] = {
    {"neutral black", 16, false, 128, 128, {}, 1000, {0, 0, 0, 0}},
    {"neutral 235", 235, false, 128, 128, {}, 1000, {253, 253, 253, 0}},
    {"neutral 255", 255, false, 128, 128, {}, 1000, {255, 255, 255, 0}},
    {"neutral red", 81, false, 90, 240, {}, 1000, {0, 0, 253, 0}},
    {"neutral pale", 128, false, 138, 118, {}, 1000, {149, 133, 113, 0}},
    {"saturation 0 is grey", 81, false, 90, 240, {128, 0, 0, 128}, 1000, {75, 75, 75, 0}},
    {"negative saturation is grey", 81, false, 90, 240, {128, -40, 0, 128}, 1000, {75, 75, 75, 0}},
    {"saturation 128 doubles chroma", 128, false, 138, 118, {128, 128, 0, 128}, 1000, {169, 137, 97, 0}},
    {"saturation 200 acts as 128", 128, false, 138, 118, {128, 200, 0, 128}, 1000, {169, 137, 97, 0}},
    {"hue 90", 128, false, 228, 28, {128, 64, 90, 128}, 2, {128, 28, 128, 28}},
    {"hue 180, u 100", 128, false, 228, 28, {128, 64, 180, 128}, 2, {128, 28, 128, 227}},
    {"hue 180, u -100", 128, false, 28, 228, {128, 64, 180, 128}, 2, {128, 227, 128, 28}},
    {"hue 30 on YUY2", 128, false, 228, 128, {128, 64, 30, 128}, 2, {128, 213, 128, 78}},
    {"hue 30 on YVYU turns the other way", 128, false, 228, 128, {128, 64, 30, 128}, 1002, {128, 177, 128, 213}},
    {"hue 390 wraps to 30", 128, false, 228, 128, {128, 64, 390, 128}, 2, {128, 213, 128, 78}},
    {"hue -330 wraps to 30", 128, false, 228, 128, {128, 64, -330, 128}, 2, {128, 213, 128, 78}},
    {"hue 181 wraps to -179", 128, false, 228, 128, {128, 64, 181, 128}, 2, {128, 28, 128, 129}},
    {"hue INT_MAX wraps without overflow", 128, false, 228, 128, {128, 64, INT_MAX, 128}, 2, {128, 67, 128, 48}},
    {"contrast 0 keeps colours on luma 128", 0, true, 138, 118, {128, 64, 0, 0}, 1000, {149, 133, 113, 0}},
    {"contrast 0 on YUY2", 0, true, 138, 118, {128, 64, 0, 0}, 2, {128, 138, 128, 118}},
    {"contrast 0 with brightness 40", 0, true, 128, 128, {40, 64, 0, 0}, 2, {40, 128, 40, 128}},
    {"contrast 256 above 128 saturates", 200, false, 128, 128, {128, 64, 0, 256}, 1000, {255, 255, 255, 0}},
    {"contrast 256 below 128", 100, false, 128, 128, {128, 64, 0, 256}, 1000, {64, 64, 64, 0}},
    {"contrast 256 on YUY2", 100, false, 128, 128, {128, 64, 0, 256}, 2, {72, 128, 72, 128}},
    {"contrast scaling rounds down", 100, false, 128, 128, {128, 64, 0, 130}, 2, {99, 128, 99, 128}},
    {"brightness 255 contrast 255 on white", 255, false, 128, 128, {255, 64, 0, 255}, 1000, {255, 255, 255, 0}},
    {"brightness 255 contrast 255 on YUY2", 255, false, 128, 128, {255, 64, 0, 255}, 2, {255, 128, 255, 128}},
    {"brightness 100 darkens", 128, false, 128, 128, {100, 64, 0, 128}, 1000, {97, 97, 97, 0}},
    {"contrast -32768 on black", 0, false, 128, 128, {-32652, 64, 0, -32768}, 1000, {115, 115, 115, 0}},
    {"contrast -32768 at full brightness", 0, false, 128, 128, {32767, 64, 0, -32768}, 1000, {255, 255, 255, 0}},
    {"contrast beyond 16 bits is clamped", 129, false, 128, 128, {-200, 64, 0, 100000}, 1000, {45, 45, 45, 0}},
    {"contrast below 16 bits is clamped", 127, false, 128, 128, {-200, 64, 0, -100000}, 1000, {46, 46, 46, 0}},
};

// Every path the processor can run, the scalar reference first.
std::vector<ConversionPath> RunnablePaths()
{
    std::vector<ConversionPath> paths;
    for (ConversionPath p : {ConversionPath::kScalar, ConversionPath::kSse2, ConversionPath::kAvx2}) {
        // A path the processor lacks is left out rather than reported, since selecting it would
        // fail the assertion in the test that walks this list.
        if (ConversionPathSupported(p))
            paths.push_back(p);
    }
    return paths;
}

// The ASSERT macros return from this helper only, so after a failed case the calling test still
// goes on to the next one. They also require the helper to return void.
void ExpectControlCase(const ControlCase& c)
{
    // 40 pixels: a 32-pixel step and an 8-pixel finish on the vector paths.
    const int width = 40;
    TestPicture picture(width, 2);
    picture.Fill(c.luma, c.cb, c.cr);
    if (c.lumaRamp) {
        // The step of 17 is odd and the index runs from 0 to 79, so the 80 luma values stay
        // distinct even after the cast wraps them at 256. A result that still depends on luma
        // therefore cannot match the single expected group.
        for (int row = 0; row < 2; ++row)
            for (int x = 0; x < width; ++x)
                picture.Y(x, row) = static_cast<uint8_t>(c.luma + 17 * (x + width * row));
    }
    const int bytesPerPixel = c.colorSpace == 1000 ? 4 : 2;
    GuardedBuffer out(static_cast<size_t>(width) * 2 * bytesPerPixel);
    ASSERT_EQ(Convert(picture, out, width, c.colorSpace, c.controls), 0);
    ASSERT_TRUE(out.GuardsIntact());
    // Four bytes are one pixel in code 1000 and one pixel pair in codes 2 and 1002, so the same
    // index modulo 4 serves both layouts.
    for (size_t i = 0; i < out.size; ++i)
        ASSERT_EQ(out.At(i), c.expected[i % 4]) << "byte " << i;
}

TEST(ConvertPicture, PictureControlsGiveTheDefinedBytes)
{
    // The destructor also runs when an ASSERT leaves the test early. Without it a forced path
    // would stay selected for the tests that run afterwards.
    struct RestoreAuto {
        ~RestoreAuto() { SetConversionPath(ConversionPath::kAuto); }
    } restore;
    for (ConversionPath path : RunnablePaths()) {
        ASSERT_TRUE(SetConversionPath(path));
        // Two rows traced: "hue 30 on YUY2" has u = 100, v = 0, sine 63 and cosine 110, so Cb is
        // 128 + (11000 >> 7) = 213 and Cr is 128 + (-6300 >> 7) = 78. "Contrast scaling rounds
        // down" has (100 - 128) * 130 = -3640, and -3640 >> 7 is -29, giving luma 99. Both depend
        // on the shift rounding towards minus infinity, which the vector paths must reproduce.
        for (const ControlCase& c : kControlCases) {
            // Failures are reported at lines inside the shared helper, so the trace is what names
            // the case and the path.
            SCOPED_TRACE(std::string(c.name) + " on path " + std::to_string(static_cast<int>(path)));
            ExpectControlCase(c);
        }
    }
}

TEST(ConvertPicture, FormatCodesThatWriteNothing)
{
    struct Case {
        uint32_t colorSpace;
        int result;
    };
    // Two outcomes are kept apart: 1004 and 9999 succeed without producing output, while the other
    // codes are refused with -1. Adding the flip bit must not move a code from one group to the
    // other.
    const Case cases[] = {
        {1004, 0},
        {9999, 0},
        {1004 | kColorSpaceFlip, 0},
        {9999 | kColorSpaceFlip, 0},
        {10, -1},
        {11, -1},
        {12, -1},
        {5, -1},
        {999, -1},
        {1001, -1},
        {1003, -1},
        {10 | kColorSpaceFlip, -1},
        {0x7FFFFFFF, -1},
    };
    TestPicture picture(16, 4);
    picture.Fill(200, 40, 220);
    for (const Case& c : cases) {
        // A fresh buffer for each code ties a stray write to the code that made it. Its size would
        // hold 4 bytes per pixel, and Untouched examines the guards as well as the picture area.
        GuardedBuffer out(16 * 4 * 4);
        EXPECT_EQ(Convert(picture, out, 16, c.colorSpace), c.result) << c.colorSpace;
        EXPECT_TRUE(out.Untouched()) << c.colorSpace;
    }
}

TEST(ConvertPicture, ArgumentsThatDescribeNoPictureAreRefused)
{
    TestPicture picture(16, 4);
    // These are bare pointers into the picture's vectors, so the picture has to outlive every case
    // that copies them.
    const PlanarPicture planes = picture.Planes();
    struct Case {
        const char* name;
        PlanarPicture planes;
        int width, height, lumaStride, stride;
        bool nullImage;
    };
    // Each entry spoils one argument and keeps the rest valid, so a refusal can only come from
    // that argument. A negative destination stride is refused too; upside-down output is requested
    // through the flip bit instead.
    const Case cases[] = {
        {"null luma", {nullptr, planes.u, planes.v}, 16, 4, 16, 16, false},
        {"null cb", {planes.y, nullptr, planes.v}, 16, 4, 16, 16, false},
        {"null cr", {planes.y, planes.u, nullptr}, 16, 4, 16, 16, false},
        {"null image", planes, 16, 4, 16, 16, true},
        {"zero width", planes, 0, 4, 16, 16, false},
        {"negative height", planes, 16, -2, 16, 16, false},
        {"luma stride below width", planes, 16, 4, 15, 16, false},
        {"destination stride below width", planes, 16, 4, 16, 8, false},
        {"negative destination stride", planes, 16, 4, 16, -16, false},
    };
    // These are the codes that other tests expect to produce output, so a -1 here comes from the
    // arguments and not from the code.
    const uint32_t codes[] = {1000, 0, 2, 1002, 3, 4, 1};
    for (const Case& c : cases) {
        for (uint32_t code : codes) {
            GuardedBuffer out(16 * 4 * 4);
            // ConvertPicture is called directly because the Convert helper takes its pointers and
            // sizes from valid objects and could not pass a null plane or a zero width.
            EXPECT_EQ(ConvertPicture(c.planes, c.width, c.height, c.lumaStride, c.nullImage ? nullptr : out.Data(),
                                     c.stride, code, 128, 64, 0, 128),
                      -1)
                << c.name << " code " << code;
            EXPECT_TRUE(out.Untouched()) << c.name << " code " << code;
        }
    }
}

// A 16 x 4 picture whose every sample differs, so misplaced bytes show.
TestPicture DistinctPicture(int width = 16, int height = 4, int lumaStride = 0)
{
    TestPicture picture(width, height, lumaStride);
    // At the default size a row spans 45 values and rows start 50 apart, so no luma value repeats.
    // Larger pictures wrap at 256 and do repeat values. Padding between the width and the luma
    // stride keeps the constructor's 0.
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            picture.Y(x, row) = static_cast<uint8_t>(20 + 3 * x + 50 * row);
    // Halving rounds down, so with an odd height the last chroma row keeps the neutral 128 from
    // the constructor.
    for (int row = 0; row < height / 2; ++row) {
        for (int x = 0; x < width / 2; ++x) {
            picture.U(x, row) = static_cast<uint8_t>(60 + 7 * x + 40 * row);
            picture.V(x, row) = static_cast<uint8_t>(200 - 9 * x - 30 * row);
        }
    }
    return picture;
}

TEST(ConvertPicture, Rgb24IsThePlainMatrixWhateverTheControls)
{
    TestPicture picture(8, 2);
    picture.Fill(81, 90, 240);
    // This pixel shares its chroma sample with its neighbour and the two pixels below, so only its
    // own three output bytes may change.
    picture.Y(1, 0) = 255; // second pixel white (with this chroma: clipped)
    const Controls4 strong{200, 0, 90, 20};
    GuardedBuffer out(10 * 3 * 2); // stride 10 pixels of 3 bytes
    ASSERT_EQ(Convert(picture, out, 10, 0, strong), 0);
    EXPECT_TRUE(out.GuardsIntact());
    // With the same chroma as the second pixel, blue is 17686 - 12784 = 4902 below L and green is
    // 4874 below it. Here L is 4810, so both come out negative and clip to 0.
    const uint8_t red[3] = {0, 0, 253};
    // Y = 255, u = -38, v = 112: L = 17686, B = 12784 >> 6, G = 12812 >> 6, R clipped.
    const uint8_t second[3] = {199, 200, 255};
    for (int row = 0; row < 2; ++row) {
        const size_t rowStart = static_cast<size_t>(row) * 30;
        for (int x = 0; x < 8; ++x) {
            const uint8_t* want = (row == 0 && x == 1) ? second : red;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(out.At(rowStart + 3 * x + k), want[k]) << "row " << row << " x " << x;
        }
        // Eight pixels fill bytes 0 to 23 of a 30-byte row; the remaining two pixels' worth must
        // keep the poison.
        for (size_t k = 24; k < 30; ++k)
            EXPECT_EQ(out.At(rowStart + k), kPoison) << "stride gap of row " << row;
    }
}

TEST(ConvertPicture, UyvyCopiesTheSamples)
{
    TestPicture p = DistinctPicture();
    // Controls this far from neutral would visibly change the samples, so equality with the source
    // shows that this format ignores them.
    const Controls4 strong{10, 128, 45, 300};
    GuardedBuffer out(18 * 2 * 4); // stride 18 pixels of 2 bytes
    ASSERT_EQ(Convert(p, out, 18, 3, strong), 0);
    EXPECT_TRUE(out.GuardsIntact());
    for (int row = 0; row < 4; ++row) {
        const size_t rowStart = static_cast<size_t>(row) * 36;
        for (int pair = 0; pair < 8; ++pair) {
            // Each chroma row serves two luma rows, hence row / 2, and each chroma sample serves
            // the two luma samples of its pair.
            EXPECT_EQ(out.At(rowStart + 4 * pair + 0), p.U(pair, row / 2));
            EXPECT_EQ(out.At(rowStart + 4 * pair + 1), p.Y(2 * pair, row));
            EXPECT_EQ(out.At(rowStart + 4 * pair + 2), p.V(pair, row / 2));
            EXPECT_EQ(out.At(rowStart + 4 * pair + 3), p.Y(2 * pair + 1, row));
        }
        // The gap covers bytes 32 to 35 of each 36-byte row; its first and last bytes are checked.
        EXPECT_EQ(out.At(rowStart + 32), kPoison);
        EXPECT_EQ(out.At(rowStart + 35), kPoison);
    }
}

TEST(ConvertPicture, Yuy2AndYvyuPlaceTheBytesOfEachPixelPair)
{
    TestPicture picture = DistinctPicture();
    for (uint32_t code : {2u, 1002u}) {
        GuardedBuffer out(16 * 4 * 2);
        // The neutral controls matter here, because these two formats do apply them. At neutral
        // settings the samples come through unchanged, so the output can be compared with the
        // source.
        ASSERT_EQ(Convert(picture, out, 16, code), 0);
        EXPECT_TRUE(out.GuardsIntact());
        for (int row = 0; row < 4; ++row) {
            for (int pair = 0; pair < 8; ++pair) {
                const size_t at = static_cast<size_t>(row) * 32 + 4 * pair;
                // Codes 2 and 1002 differ only in which chroma sample takes the second byte of the
                // group and which takes the fourth.
                const uint8_t first = code == 2 ? picture.U(pair, row / 2) : picture.V(pair, row / 2);
                const uint8_t second = code == 2 ? picture.V(pair, row / 2) : picture.U(pair, row / 2);
                EXPECT_EQ(out.At(at + 0), picture.Y(2 * pair, row)) << code;
                EXPECT_EQ(out.At(at + 1), first) << code;
                EXPECT_EQ(out.At(at + 2), picture.Y(2 * pair + 1, row)) << code;
                EXPECT_EQ(out.At(at + 3), second) << code;
            }
        }
    }
}

TEST(ConvertPicture, PlanarCopiesEveryPlaneToItsPlace)
{
    // 10 x 6 with a luma stride of 12 and a destination stride of 14: chroma rows are
    // 7 bytes apart, the first chroma plane at 6 * 14 = 84, the second at 84 + 3 * 7.
    TestPicture picture = DistinctPicture(10, 6, 12);
    const Controls4 strong{0, 0, 100, 0};
    for (uint32_t code : {4u, 1u}) {
        // Luma takes 6 * 14 = 84 bytes and each chroma plane 3 * 7 = 21, 126 in total. The source
        // chroma stride is 6 and the destination's is 7, so using one for the other would shift
        // the rows.
        GuardedBuffer out(84 + 2 * 21);
        ASSERT_EQ(Convert(picture, out, 14, code, strong), 0);
        EXPECT_TRUE(out.GuardsIntact());
        for (int row = 0; row < 6; ++row) {
            for (int x = 0; x < 14; ++x) {
                const uint8_t want = x < 10 ? picture.Y(x, row) : kPoison;
                EXPECT_EQ(out.At(static_cast<size_t>(row) * 14 + x), want) << "luma " << x << "," << row;
            }
        }
        for (int row = 0; row < 3; ++row) {
            for (int x = 0; x < 7; ++x) {
                // Columns 5 and 6 of a destination chroma row are stride gap and must keep the
                // poison.
                const uint8_t cb = x < 5 ? picture.U(x, row) : kPoison;
                const uint8_t cr = x < 5 ? picture.V(x, row) : kPoison;
                // Code 4 stores Cb at 84 and Cr at 105; code 1 stores them the other way round.
                EXPECT_EQ(out.At(84 + static_cast<size_t>(row) * 7 + x), code == 4 ? cb : cr) << code;
                EXPECT_EQ(out.At(105 + static_cast<size_t>(row) * 7 + x), code == 4 ? cr : cb) << code;
            }
        }
    }
}

TEST(ConvertPicture, StrideCountsPixelsForRgb32)
{
    TestPicture picture(8, 4);
    picture.Fill(235, 128, 128);
    // A stride of 12 pixels makes rows of 48 bytes, of which 32 are written. Taking the stride as
    // bytes would make the rows overlap.
    GuardedBuffer out(12 * 4 * 4);
    ASSERT_EQ(Convert(picture, out, 12, 1000), 0);
    EXPECT_TRUE(out.GuardsIntact());
    for (int row = 0; row < 4; ++row) {
        for (int x = 0; x < 12; ++x) {
            const size_t at = (static_cast<size_t>(row) * 12 + x) * 4;
            const uint8_t want[4] = {253, 253, 253, 0};
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(out.At(at + k), x < 8 ? want[k] : kPoison) << row << "," << x;
        }
    }
}

// Bytes of one destination row.
std::vector<uint8_t> RowBytes(const GuardedBuffer& out, size_t rowBytes, int row)
{
    const uint8_t* start = out.Data() + static_cast<size_t>(row) * rowBytes;
    // Two pointers cannot become uint8_t elements, so the braces pick the iterator-range
    // constructor and copy the row. The caller must keep the row inside the buffer, as nothing is
    // checked here.
    return {start, start + rowBytes};
}

TEST(ConvertPicture, FlipWritesTheLastRowFirstInEveryPackedFormat)
{
    TestPicture picture = DistinctPicture(16, 6);
    // None of the controls is neutral, so in the formats that use them the flip is tested together
    // with the adjustment.
    const Controls4 controls{140, 90, 25, 150};
    struct Case {
        uint32_t code;
        size_t bytesPerPixel;
    };
    const Case cases[] = {{1000, 4}, {0, 3}, {2, 2}, {1002, 2}, {3, 2}};
    for (const Case& c : cases) {
        // The stride equals the width, so a row has no gap bytes and whole rows can be compared.
        const size_t rowBytes = 16 * c.bytesPerPixel;
        GuardedBuffer plain(rowBytes * 6);
        GuardedBuffer flipped(rowBytes * 6);
        ASSERT_EQ(Convert(picture, plain, 16, c.code, controls), 0);
        ASSERT_EQ(Convert(picture, flipped, 16, c.code | kColorSpaceFlip, controls), 0);
        EXPECT_TRUE(flipped.GuardsIntact());
        // The plain conversion serves as the reference: flipped row 0 must equal plain row 5, row
        // 1 must equal row 4, and so on.
        for (int row = 0; row < 6; ++row)
            EXPECT_EQ(RowBytes(flipped, rowBytes, row), RowBytes(plain, rowBytes, 5 - row))
                << "code " << c.code << " row " << row;
    }
}

TEST(ConvertPicture, FlipTurnsEachPlanarPlane)
{
    TestPicture picture = DistinctPicture(8, 4);
    for (uint32_t code : {4u, 1u}) {
        GuardedBuffer out(8 * 4 + 2 * 4 * 2);
        ASSERT_EQ(Convert(picture, out, 8, code | kColorSpaceFlip), 0);
        for (int row = 0; row < 4; ++row)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(out.At(static_cast<size_t>(row) * 8 + x), picture.Y(x, 3 - row));
        // The flip reverses the rows inside each plane but leaves the planes where they are: after
        // 32 luma bytes come two chroma planes of 8 bytes each, in the order the code sets.
        const size_t cbAt = code == 4 ? 32 : 40;
        const size_t crAt = code == 4 ? 40 : 32;
        for (int row = 0; row < 2; ++row) {
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(out.At(cbAt + static_cast<size_t>(row) * 4 + x), picture.U(x, 1 - row)) << code;
                EXPECT_EQ(out.At(crAt + static_cast<size_t>(row) * 4 + x), picture.V(x, 1 - row)) << code;
            }
        }
    }
}

TEST(ConvertPicture, FlippedRowsTakeTheChromaOfTheirOwnRows)
{
    // Two chroma rows of different colour: after the flip the top two rows are the
    // second chroma row's colour.
    TestPicture picture(8, 4);
    picture.Fill(81, 128, 128);
    // Only the second chroma row is coloured, and luma is the same everywhere, so the position of
    // the colour shows which chroma row each output row used.
    for (int x = 0; x < 4; ++x) {
        picture.U(x, 1) = 90;
        picture.V(x, 1) = 240;
    }
    GuardedBuffer out(8 * 4 * 4);
    ASSERT_EQ(Convert(picture, out, 8, 1000 | kColorSpaceFlip), 0);
    // Y = 81 grey: L = 74 * 65 = 4810, 4810 >> 6 = 75.
    const std::array<uint8_t, 4> red{0, 0, 253, 0};
    const std::array<uint8_t, 4> grey{75, 75, 75, 0};
    for (int row = 0; row < 4; ++row) {
        for (int x = 0; x < 8; ++x) {
            // Output rows 0 and 1 come from source rows 3 and 2, which share chroma row 1.
            // Flipping luma alone would leave the red at the bottom.
            const auto& want = row < 2 ? red : grey;
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(out.At((static_cast<size_t>(row) * 8 + x) * 4 + k), want[k]) << row;
        }
    }
}

TEST(ConvertPicture, LeftOverColumnsAndRowStayUntouched)
{
    struct Case {
        int width, height;
        uint32_t code;
        size_t bytesPerPixel;
    };
    // A 13 x 5 picture converts as 8 x 4. A width of 7 or a height of 1 leaves no complete group,
    // yet the call must still return 0 and write nothing.
    const Case cases[] = {
        {13, 5, 1000, 4},
        {13, 5, 1000 | kColorSpaceFlip, 4},
        {13, 5, 0, 3},
        {13, 5, 2, 2},
        {13, 5, 1002 | kColorSpaceFlip, 2},
        {13, 5, 3, 2},
        {7, 4, 1000, 4},
        {16, 1, 1000, 4},
        {7, 1, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " code " + std::to_string(c.code));
        TestPicture picture = DistinctPicture(c.width, c.height);
        const size_t rowBytes = static_cast<size_t>(c.width) * c.bytesPerPixel;
        GuardedBuffer out(rowBytes * c.height);
        ASSERT_EQ(Convert(picture, out, c.width, c.code), 0);
        EXPECT_TRUE(out.GuardsIntact());
        // Packed formats are converted in groups of 8 columns and 2 rows, and both divisions round
        // down: 13 / 8 * 8 = 8 and 5 / 2 * 2 = 4.
        const int doneColumns = c.width / 8 * 8;
        const int doneRows = c.height / 2 * 2;
        for (int row = 0; row < c.height; ++row) {
            for (size_t k = 0; k < rowBytes; ++k) {
                // The untouched row is the last one in the destination even with the flip bit set,
                // so the converted block starts at row 0 either way.
                const bool converted = row < doneRows && static_cast<int>(k / c.bytesPerPixel) < doneColumns;
                if (!converted) {
                    ASSERT_EQ(out.At(row * rowBytes + k), kPoison) << "row " << row << " byte " << k;
                }
            }
        }
        if (doneColumns > 0 && doneRows > 0) {
            // The converted part equals the conversion of the whole-group picture cut out of it.
            TestPicture cut(doneColumns, doneRows);
            for (int row = 0; row < doneRows; ++row)
                for (int x = 0; x < doneColumns; ++x)
                    cut.Y(x, row) = picture.Y(x, row);
            for (int row = 0; row < doneRows / 2; ++row) {
                for (int x = 0; x < doneColumns / 2; ++x) {
                    cut.U(x, row) = picture.U(x, row);
                    cut.V(x, row) = picture.V(x, row);
                }
            }
            GuardedBuffer whole(rowBytes * doneRows);
            // The cut is narrower, but it is written with the original stride so that the same
            // byte offset means the same pixel in both buffers.
            ASSERT_EQ(Convert(cut, whole, c.width, c.code), 0);
            for (int row = 0; row < doneRows; ++row)
                for (size_t k = 0; k < doneColumns * c.bytesPerPixel; ++k)
                    ASSERT_EQ(out.At(row * rowBytes + k), whole.At(row * rowBytes + k)) << row << "," << k;
        }
    }
}

TEST(ConvertPicture, PlanarOddSizesCopyEverySample)
{
    TestPicture picture = DistinctPicture(9, 5);
    // Luma 9 x 5 = 45 bytes at stride 9; chroma 2 rows of 4 bytes at stride 4.
    GuardedBuffer out(45 + 2 * 8);
    ASSERT_EQ(Convert(picture, out, 9, 4), 0);
    EXPECT_TRUE(out.GuardsIntact());
    for (int row = 0; row < 5; ++row)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(out.At(static_cast<size_t>(row) * 9 + x), picture.Y(x, row));
    for (int row = 0; row < 2; ++row) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(out.At(45 + static_cast<size_t>(row) * 4 + x), picture.U(x, row));
            EXPECT_EQ(out.At(53 + static_cast<size_t>(row) * 4 + x), picture.V(x, row));
        }
    }
}

TEST(ConvertPicture, ConcurrentConversionsKeepTheirOwnControls)
{
    // Players of a video wall convert at the same time, each with its own controls.
    TestPicture picture = DistinctPicture(352, 16);
    const Controls4 settings[] = {{128, 64, 0, 128}, {200, 0, 0, 60}, {90, 120, 170, 300}, {140, 80, -45, 150}};
    // The references are made one after another before any thread starts, so they cannot contain
    // interference between calls.
    std::vector<std::vector<uint8_t>> expected;
    for (const Controls4& c : settings) {
        std::vector<uint8_t> out(352 * 16 * 4);
        ASSERT_EQ(ConvertPicture(picture.Planes(), 352, 16, 352, out.data(), 352, 1000, c.brightness, c.saturation,
                                 c.hue, c.contrast),
                  0);
        expected.push_back(out);
    }
    // If another setting gave the same picture as the first, a thread picking up the wrong
    // controls could go unnoticed.
    for (size_t i = 1; i < expected.size(); ++i)
        ASSERT_NE(expected[i], expected[0]) << "the settings must give different pictures";
    // Each thread writes only its own int, so no lock is needed. A vector of bool would pack the
    // flags together and make those writes a data race.
    std::vector<int> mismatches(std::size(settings), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(settings); ++t) {
        // The index is captured by value because the loop changes it while the threads run. The
        // rest is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            const Controls4& c = settings[t];
            std::vector<uint8_t> out(352 * 16 * 4);
            for (int round = 0; round < 40; ++round) {
                ConvertPicture(picture.Planes(), 352, 16, 352, out.data(), 352, 1000, c.brightness, c.saturation, c.hue,
                               c.contrast);
                // Mismatches are counted here and asserted on the main thread after the joins,
                // which also make the counts visible to it.
                if (out != expected[t])
                    ++mismatches[t];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (size_t t = 0; t < std::size(settings); ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(HueTable, HoldsTheTruncatedValues)
{
    struct Row {
        int degrees, sine, cosine;
    };
    // Values are 128 times the sine or cosine, cut towards zero: at 128 degrees the cosine gives
    // about -78.8, stored as -78. Entries that would be whole numbers may sit one lower in
    // magnitude, so 90 degrees has sine 127 and 30 degrees 63, while 150 has 64. Picture bytes
    // depend on these exact values.
    const Row rows[] = {
        {0, 0, 128},     {1, 2, 127},     {30, 63, 110},   {45, 90, 90},    {60, 110, 64},
        {90, 127, 0},    {120, 110, -63}, {128, 100, -78}, {150, 64, -110}, {180, 0, -127},
        {-180, 0, -127}, {-30, -63, 110}, {-90, -127, 0},  {-1, -2, 127},
    };
    BuildHueTable();
    const HueTable& table = GetHueTable();
    for (const Row& r : rows) {
        EXPECT_EQ(table.Sine(r.degrees), r.sine) << r.degrees;
        EXPECT_EQ(table.Cosine(r.degrees), r.cosine) << r.degrees;
    }
}

TEST(HueTable, SineIsOddAndCosineEvenEverywhere)
{
    const HueTable& table = GetHueTable();
    for (int i = 0; i <= 180; ++i) {
        EXPECT_EQ(table.Sine(-i), -table.Sine(i)) << i;
        EXPECT_EQ(table.Cosine(-i), table.Cosine(i)) << i;
        // Cutting towards zero can only shorten the vector, for example 90 * 90 + 90 * 90 = 16200
        // against 16384 at 45 degrees, so turning the hue must not strengthen the colour.
        EXPECT_LE(table.Sine(i) * table.Sine(i) + table.Cosine(i) * table.Cosine(i), 128 * 128) << i;
    }
}

TEST(HueTable, BuildingAgainWhileConvertingChangesNothing)
{
    // This copies the sine entries, because GetHueTable returns the shared table and a reference
    // would simply follow any change made by the rebuilds.
    std::vector<int> before(GetHueTable().sine, GetHueTable().sine + hue_table::kEntries);
    TestPicture picture(64, 16);
    picture.Fill(100, 200, 50);
    std::vector<uint8_t> reference(64 * 16 * 4);
    // The hue of 33 makes the result depend on the table, so an entry seen half-built would show
    // up in the bytes.
    ASSERT_EQ(ConvertPicture(picture.Planes(), 64, 16, 64, reference.data(), 64, 1000, 120, 70, 33, 140), 0);
    std::thread builder([] {
        for (int i = 0; i < 200; ++i)
            BuildHueTable();
    });
    for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> out(reference.size());
        ASSERT_EQ(ConvertPicture(picture.Planes(), 64, 16, 64, out.data(), 64, 1000, 120, 70, 33, 140), 0);
        ASSERT_EQ(out, reference);
    }
    builder.join();
    // The comparison comes after the join, so no rebuild is still running while the table is read.
    EXPECT_EQ(std::vector<int>(GetHueTable().sine, GetHueTable().sine + hue_table::kEntries), before);
}

TEST(HueTable, WrapBringsAnyAngleIntoRange)
{
    struct Case {
        long long in;
        int out;
    };
    // Angles from -180 to 180 stay as they are, so 180 is kept while 540 becomes 540 - 720 = -180;
    // the table holds the same sine and cosine for both ends. For the extremes, 2147483647 = 360 *
    // 5965232 + 127, and 2 to the power 63 leaves 8, hence 7 and -8. The wide parameter type lets
    // angles beyond the int range be tested.
    const Case cases[] = {
        {0, 0},     {180, 180},  {-180, -180}, {181, -179},    {-181, 179},     {360, 0},       {390, 30},
        {-330, 30}, {540, -180}, {-540, -180}, {LLONG_MAX, 7}, {LLONG_MIN, -8}, {INT_MAX, 127}, {INT_MIN, -128},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapHueDegrees(c.in), c.out) << c.in;
}

} // namespace
