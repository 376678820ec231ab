// The frame renderer on the headless screen: pictures land in their rectangle,
// stretched and clipped; the clear after RequestClear happens exactly once; a repaint
// draws at once into a black window; blits
// that keep drawing are retried within a bound; lost surfaces come back with the
// next picture; 16- and 24-bit displays get correctly converted pictures.
#include "render/FrameRenderer.h"

#include "platform/Display.h"
#include "platform/Window.h"
#include "tests/render/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Draws generated pictures through a real FrameRenderer and checks them by reading the window's
// pixels back from a headless screen. The fixture starts the display, puts a player window inside
// a host window and paints both in a sentinel colour, so a test can tell picture, black and
// untouched pixels apart. Pattern is both the source of the pictures and the expected answer, so
// nothing is stored. The order is Open, then InitRenderer, then drawing, then reading; TearDown
// undoes it. In the renderer's calls 0 means done and 1 means not done. The sentinel's blue is
// 0x56, which Pattern never yields.
constexpr uint32_t kSentinel = 0x00123456u;
constexpr int32_t kW = FrameRenderer::kPictureWidth;
constexpr int32_t kH = FrameRenderer::kPictureHeight;

// Expected colour, as 0x00RRGGBB, of picture pixel (x, y). Red grows to the right and green
// downwards, so a shifted or mirrored picture shows; blue is a board of 16-pixel squares. The seed
// changes red alone, by exclusive or, which tells one picture from the next. Pattern(0, 0, 1) is
// 0x010020; at x = 16 in the same row blue turns to 0xE0. Blue is never 0, so no picture pixel can
// pass for black either.
uint32_t Pattern(int32_t x, int32_t y, uint32_t seed)
{
    const uint32_t r = static_cast<uint32_t>(x * 255 / (kW - 1)) ^ (seed & 0xFF);
    const uint32_t g = static_cast<uint32_t>(y * 255 / (kH - 1));
    const uint32_t b = (((x / 16) + (y / 16)) & 1) ? 0xE0u : 0x20u;
    return ((r & 0xFF) << 16) | (g << 8) | b;
}

// A 32-bit picture as the player holds it: blue, green, red, unused.
std::vector<uint8_t> MakePicture(uint32_t seed)
{
    // Rows follow each other without padding and row 0 is the top one, so the byte offset is (y *
    // kW + x) * 4.
    std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 4);
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const uint32_t c = Pattern(x, y, seed);
            uint8_t* px = &p[(static_cast<size_t>(y) * kW + x) * 4];
            // Low byte first: the colour 0x010020 is stored as 20 00 01, then the filler byte.
            px[0] = static_cast<uint8_t>(c);
            px[1] = static_cast<uint8_t>(c >> 8);
            px[2] = static_cast<uint8_t>(c >> 16);
            px[3] = 0xA5; // no reader uses it
        }
    }
    return p;
}

// Holds one display, a host window and a player window inside it, and one renderer. Open is called
// by the test itself rather than from SetUp, because some tests need another pixel format or
// padded rows, and some open and tear down once per case.
class FrameRendererTest : public ::testing::Test {
protected:
    // The player's client area is 400 x 300 and lies at (40, 30) in the 800 x 600 host, so host
    // columns from 440 and rows from 330 are outside it; the tests' fixed numbers depend on this.
    // Both windows end up in the sentinel colour. The helpers that use ASSERT return void because
    // gtest's fatal assertions need that.
    void Open(const PixelFormat& format = PixelFormat::Xrgb8888(), int32_t padding = 0)
    {
        DisplayConfig config;
        config.kind = DisplayKind::Headless;
        config.format = format;
        config.surfacePitchPadding = padding;
        ASSERT_EQ(StartDisplay(config), kDisplayOk);
        screen = ActiveScreen();
        ASSERT_EQ(host.CreateTopLevel("host", MakeRect(100, 50, 800, 600)), 1);
        ASSERT_EQ(player.Create(nullptr, "player", kStyleChild | kStyleVisible, MakeRect(40, 30, 400, 300), &host, 1),
                  1);
        PaintHost(kSentinel);
    }

    // Takes things down in reverse: the renderer while its window still exists, the child before
    // its parent, the display last. Tests that loop over cases call it by hand and gtest calls it
    // once more at the end, so each step has to bear being repeated. Open can follow it.
    void TearDown() override
    {
        renderer.Release();
        player.DestroyWindow();
        host.DestroyWindow();
        StopDisplay();
    }

    // Fills the whole host window, through a device of its own.
    void PaintHost(uint32_t rgb)
    {
        // A separate device keeps the renderer under test out of the painting: its objects and its
        // pending clear stay as they were, and the paint works before Init and after Release too.
        std::shared_ptr<DrawDevice> d;
        std::shared_ptr<DrawSurface> p;
        std::shared_ptr<DrawClipper> c;
        ASSERT_EQ(DrawDevice::Create(screen, &d), kDrawOk);
        ASSERT_EQ(d->SetCooperation(host.GetSafeHwnd(), Cooperation::Normal), kDrawOk);
        ASSERT_EQ(d->CreatePrimarySurface(&p), kDrawOk);
        ASSERT_EQ(d->CreateClipper(&c), kDrawOk);
        // The clipper is bound to the host, so the fill with null rectangles covers the host
        // window including the part where the player lies. Tests rely on that to reset the player
        // to the sentinel.
        ASSERT_EQ(c->SetWindow(host.GetSafeHwnd()), kDrawOk);
        ASSERT_EQ(p->SetClipper(c), kDrawOk);
        BlitEffects fx;
        // A palette format has no packed colour for an RGB value, so the fill falls back to 0
        // there; the palette test never looks for the sentinel.
        fx.fillColor = IsDrawableFormat(screen->Format()) ? PackPixel(screen->Format(), rgb) : 0;
        ASSERT_EQ(p->Blit(nullptr, nullptr, nullptr, kBlitColorFill, &fx), kDrawOk);
    }

    // A renderer ready for pictures, its first clear already done.
    void InitRenderer()
    {
        Rect r;
        ASSERT_EQ(player.GetWindowRect(&r), 1);
        ASSERT_EQ(
            renderer.Init(player.GetSafeHwnd(), static_cast<uint32_t>(r.Width()), static_cast<uint32_t>(r.Height())),
            0);
        // Init leaves a clear pending that would blacken the window right after the first picture.
        // Clearing now uses it up, so the next Display stays visible. The window is black
        // afterwards, so tests that look for the sentinel must call PaintHost again.
        renderer.Clear();
    }

    // Pixels of `area`, in client coordinates of `w`, row by row with the area's width as the
    // stride. It returns a value, so it can only use EXPECT: after a failed read the caller goes
    // on with the zeros the vector began with.
    std::vector<uint32_t> Read(const Window& w, const Rect& area) const
    {
        std::vector<uint32_t> px(static_cast<size_t>(area.Width()) * area.Height());
        EXPECT_TRUE(screen->ReadClientPixels(w.GetSafeHwnd(), area, px.data(), area.Width()));
        return px;
    }

    // Pixels of `area` (player client coordinates) that differ from an unscaled
    // picture drawn at `where`.
    int Mismatches(const Rect& where, uint32_t seed, bool flipped = false) const
    {
        // Valid only for a rectangle of exactly kW x kH, since each shown pixel is compared with
        // the picture pixel of the same offset. With `flipped`, window row 0 is compared with
        // picture row kH - 1.
        const auto shown = Read(player, where);
        int wrong = 0;
        for (int32_t y = 0; y < where.Height(); ++y)
            for (int32_t x = 0; x < where.Width(); ++x)
                wrong +=
                    shown[static_cast<size_t>(y) * where.Width() + x] != Pattern(x, flipped ? kH - 1 - y : y, seed);
        return wrong;
    }

    static bool AllOf(const std::vector<uint32_t>& px, uint32_t value)
    {
        // True for an empty vector as well, so the area read must not be empty for the answer to
        // mean anything.
        return std::all_of(px.begin(), px.end(), [value](uint32_t p) { return p == value; });
    }

    // Refers to the display of the latest Open; a test that opens again gets the new screen here.
    std::shared_ptr<Screen> screen;
    Window host, player;
    FrameRenderer renderer;
};

// The refused Init must leave the renderer unable to draw. Nothing is repainted between the cases,
// so the sentinel has to survive Display and Clear in all of them.
TEST_F(FrameRendererTest, InitRefusesANullWindowOrAZeroSizeAndMakesNothing)
{
    Open();
    struct Case {
        const char* name;
        bool window;
        uint32_t width, height;
    };
    const Case cases[] = {{"no window", false, 400, 300}, {"zero width", true, 0, 300}, {"zero height", true, 400, 0}};
    const auto picture = MakePicture(1);
    const Rect where = MakeRect(0, 0, kW, kH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(renderer.Init(c.window ? player.GetSafeHwnd() : kNoWindow, c.width, c.height), 1);
        EXPECT_FALSE(renderer.IsInitialised());
        EXPECT_EQ(renderer.Display(picture.data(), &where, 0), 1);
        renderer.Clear();
        EXPECT_TRUE(AllOf(Read(player, Rect{0, 0, 400, 300}), kSentinel)) << "nothing was drawn";
    }
}

TEST_F(FrameRendererTest, DisplayWithoutPictureOrBeforeInitDrawsNothing)
{
    Open();
    const auto picture = MakePicture(1);
    const Rect where = MakeRect(0, 0, kW, kH);
    EXPECT_EQ(renderer.Display(picture.data(), &where, 0), 1);
    InitRenderer();
    // InitRenderer has just blackened the window; without this the check for the sentinel below
    // would fail although nothing was drawn.
    PaintHost(kSentinel);
    EXPECT_EQ(renderer.Display(nullptr, &where, 0), 1);
    EXPECT_EQ(renderer.Display(picture.data(), nullptr, 0), 1);
    EXPECT_TRUE(AllOf(Read(player, Rect{0, 0, 400, 300}), kSentinel));
}

TEST_F(FrameRendererTest, APictureShowsInItsRectangleOnly)
{
    Open();
    InitRenderer();
    struct Case {
        const char* name;
        Rect where;
        int32_t flip;
    };
    const Case cases[] = {
        {"at the origin", MakeRect(0, 0, kW, kH), 0},
        {"moved", MakeRect(10, 8, kW, kH), 0},
        {"bottom row first", MakeRect(24, 6, kW, kH), 1},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaintHost(kSentinel);
        // The seeds run 2, 3, 4: a different picture for each case, so one left over from the case
        // before cannot pass as the new one.
        const auto picture = MakePicture(++seed);
        ASSERT_EQ(renderer.Display(picture.data(), &c.where, c.flip), 0);
        EXPECT_EQ(Mismatches(c.where, seed, c.flip != 0), 0);
        // Around it the window is as it was.
        const auto all = Read(player, Rect{0, 0, 400, 300});
        // Counts pixels outside the rectangle that lost the sentinel colour. One sum and one check
        // keep a failure to a single message instead of up to 120000.
        int touched = 0;
        for (int32_t y = 0; y < 300; ++y)
            for (int32_t x = 0; x < 400; ++x)
                touched += !c.where.Contains(x, y) && all[static_cast<size_t>(y) * 400 + x] != kSentinel;
        EXPECT_EQ(touched, 0);
    }
}

// Works out the expected bilinear result for each visible pixel and compares it channel by
// channel, which also fixes where the pixel centres lie.
TEST_F(FrameRendererTest, APictureIsStretchedToItsRectangleAndClippedToTheWindow)
{
    Open();
    InitRenderer();
    const auto picture = MakePicture(3);
    // Twice the picture's size, from (20, 10): only the player window's 400 x 300 shows.
    const Rect where = MakeRect(20, 10, 2 * kW, 2 * kH);
    ASSERT_EQ(renderer.Display(picture.data(), &where, 0), 0);
    const auto shown = Read(player, Rect{0, 0, 400, 300});
    int worst = 0;
    for (int32_t y = 10; y < 300; ++y) {
        for (int32_t x = 20; x < 400; ++x) {
            // Doubling: target pixel 2i+1 sits a quarter of the way from source i to i+1.
            const double sx = std::clamp((x - 20 + 0.5) / 2 - 0.5, 0.0, kW - 1.0);
            // Pixel centres are at half positions, hence + 0.5 before halving and - 0.5 after. For
            // y = 11 this is 1.5 / 2 - 0.5 = 0.25, so row 0 counts for three quarters and row 1
            // for one. For y = 10 it is -0.25, which the clamp turns into 0: the edge row is
            // repeated rather than mixed with something outside the picture.
            const double sy = std::clamp((y - 10 + 0.5) / 2 - 0.5, 0.0, kH - 1.0);
            const int32_t x0 = static_cast<int32_t>(sx), y0 = static_cast<int32_t>(sy);
            const int32_t x1 = std::min(x0 + 1, kW - 1), y1 = std::min(y0 + 1, kH - 1);
            const double fx = sx - x0, fy = sy - y0;
            const uint32_t got = shown[static_cast<size_t>(y) * 400 + x];
            // Shift 0 is blue, 8 green, 16 red; a channel is compared on its own so that an error
            // in one cannot hide in another.
            for (int shift = 0; shift <= 16; shift += 8) {
                auto c = [&](int32_t px, int32_t py) {
                    return static_cast<double>((Pattern(px, py, 3) >> shift) & 0xFF);
                };
                const double want =
                    (c(x0, y0) * (1 - fx) + c(x1, y0) * fx) * (1 - fy) + (c(x0, y1) * (1 - fx) + c(x1, y1) * fx) * fy;
                // The difference is rounded to the nearest whole step, so the limit of 2 below
                // accepts anything under 2.5. That leaves room for a renderer that interpolates
                // with integers.
                worst =
                    std::max(worst, static_cast<int>(std::abs(static_cast<int>((got >> shift) & 0xFF) - want) + 0.5));
            }
        }
    }
    EXPECT_LE(worst, 2);
    // Nothing spilled beyond the player window into the host.
    EXPECT_TRUE(AllOf(Read(host, MakeRect(440, 0, 360, 600)), kSentinel));
    // With the area to the right of the player already checked, this covers the rows below it: 30
    // + 300 = 330, and 600 - 330 = 270 rows remain.
    EXPECT_TRUE(AllOf(Read(host, MakeRect(0, 330, 440, 270)), kSentinel));
}

TEST_F(FrameRendererTest, TheWindowIsClearedExactlyOnceAfterRequestClear)
{
    Open();
    InitRenderer();
    const auto picture = MakePicture(4);
    const Rect before = MakeRect(0, 0, kW, kH);
    const Rect after = MakeRect(48, 12, kW, kH);
    ASSERT_EQ(renderer.Display(picture.data(), &before, 0), 0);
    ASSERT_EQ(Mismatches(before, 4), 0);

    EXPECT_EQ(renderer.RequestClear(), 0);
    // The same call draws the picture and then carries out the clear, so it reports success and
    // yet leaves the window black; the picture shows from the next call on.
    ASSERT_EQ(renderer.Display(picture.data(), &after, 0), 0);
    EXPECT_TRUE(AllOf(Read(player, Rect{0, 0, 400, 300}), 0u)) << "drawn, then the whole window blackened";

    ASSERT_EQ(renderer.Display(picture.data(), &after, 0), 0);
    EXPECT_EQ(Mismatches(after, 4), 0) << "no second clear";
    // The first picture covered columns 0 to 47 and the moved one starts at 48, so this strip
    // would still show old pixels if the clear had missed them.
    const auto left = Read(player, Rect{0, 0, 48, 300});
    EXPECT_TRUE(AllOf(left, 0u)) << "the old picture's place stays black";
    ASSERT_EQ(renderer.Display(picture.data(), &after, 0), 0);
    EXPECT_EQ(Mismatches(after, 4), 0);

    // Clear blackens at once and takes the pending clear with it.
    renderer.RequestClear();
    // If Clear left the request standing, the Display that follows would be blackened and the
    // mismatch check after it would fail.
    renderer.Clear();
    EXPECT_TRUE(AllOf(Read(player, Rect{0, 0, 400, 300}), 0u));
    ASSERT_EQ(renderer.Display(picture.data(), &after, 0), 0);
    EXPECT_EQ(Mismatches(after, 4), 0);
    // Clear stays inside the player window.
    EXPECT_TRUE(AllOf(Read(host, MakeRect(440, 0, 360, 600)), kSentinel));
}

// A repaint is the picture at its new place in a black window, at once and without a
// clear left for the next picture; after the top-level window took a new size (its
// surfaces lost) as well. Without a picture it only blackens.
TEST_F(FrameRendererTest, RepaintDrawsThePictureInABlackWindowAtOnce)
{
    Open();
    InitRenderer();
    const auto picture = MakePicture(6);
    const Rect before = MakeRect(0, 0, kW, kH);
    const Rect after = MakeRect(48, 12, kW, kH);
    ASSERT_EQ(renderer.Display(picture.data(), &before, 0), 0);
    // Leaves a clear pending on purpose: Repaint has to use it up, which the plain Display further
    // down proves by staying visible.
    renderer.RequestClear();
    ASSERT_EQ(renderer.Repaint(picture.data(), &after), 0);
    EXPECT_EQ(Mismatches(after, 6), 0);
    EXPECT_TRUE(AllOf(Read(player, Rect{0, 0, 48, 300}), 0u)) << "the old place is black";
    ASSERT_EQ(renderer.Display(picture.data(), &after, 0), 0);
    EXPECT_EQ(Mismatches(after, 6), 0) << "the clear asked for went with the repaint";

    Rect hostRect;
    ASSERT_EQ(host.GetWindowRect(&hostRect), 1);
    ASSERT_EQ(host.MoveWindow(MakeRect(hostRect.left, hostRect.top, 900, 700)), 1);
    // Repaint succeeds in one call although the surfaces are lost, unlike Display, which reports 1
    // once and draws on the next call.
    ASSERT_EQ(renderer.Repaint(picture.data(), &before), 0);
    EXPECT_EQ(Mismatches(before, 6), 0) << "drawn again once the lost surface is back";

    // A null picture counts as success here and blackens the window, whereas Display answers 1 and
    // leaves the window alone.
    ASSERT_EQ(renderer.Repaint(nullptr, &before), 0);
    EXPECT_TRUE(AllOf(Read(player, Rect{0, 0, 400, 300}), 0u));
}

TEST_F(FrameRendererTest, ANewRendererClearsOnceAfterItsFirstPicture)
{
    Open();
    Rect r;
    ASSERT_EQ(player.GetWindowRect(&r), 1);
    // Calls Init directly, not InitRenderer, because the clear that Init leaves pending is the
    // very thing under test.
    ASSERT_EQ(renderer.Init(player.GetSafeHwnd(), 400, 300), 0);
    const auto picture = MakePicture(5);
    const Rect where = MakeRect(0, 0, kW, kH);
    ASSERT_EQ(renderer.Display(picture.data(), &where, 0), 0);
    EXPECT_TRUE(AllOf(Read(player, Rect{0, 0, 400, 300}), 0u));
    ASSERT_EQ(renderer.Display(picture.data(), &where, 0), 0);
    EXPECT_EQ(Mismatches(where, 5), 0);
}

TEST_F(FrameRendererTest, StillDrawingIsRetriedUpToItsBound)
{
    Open();
    InitRenderer();
    const Rect where = MakeRect(0, 0, kW, kH);
    const auto first = MakePicture(6);
    // One refusal fewer than the bound: the last permitted attempt is the one that draws. A
    // renderer that gave up one attempt early would return 1 here.
    screen->InjectStillDrawing(FrameRenderer::kMaxDrawAttempts - 1);
    EXPECT_EQ(renderer.Display(first.data(), &where, 0), 0);
    EXPECT_EQ(screen->PendingStillDrawing(), 0);
    EXPECT_EQ(Mismatches(where, 6), 0);

    const auto second = MakePicture(7);
    // Five more refusals than the bound. Display uses up kMaxDrawAttempts of them and gives up, so
    // exactly 5 must remain; another number means the bound is off.
    screen->InjectStillDrawing(FrameRenderer::kMaxDrawAttempts + 5);
    EXPECT_EQ(renderer.Display(second.data(), &where, 0), 1) << "gave up after its bound";
    EXPECT_EQ(screen->PendingStillDrawing(), 5) << "exactly the bounded number of attempts";
    EXPECT_EQ(Mismatches(where, 6), 0) << "the last picture stays";
    screen->InjectStillDrawing(0);
    EXPECT_EQ(renderer.Display(second.data(), &where, 0), 0);
    EXPECT_EQ(Mismatches(where, 7), 0);
}

TEST_F(FrameRendererTest, ALostSurfaceIsRestoredAndTheNextPictureDrawn)
{
    struct Case {
        const char* name;
        bool resize; // a new size of the top-level window, or a change of display mode
    };
    const Case cases[] = {{"window resized", true}, {"display mode changed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh display and windows, so the size or the loss of the first
        // cannot affect the second; TearDown at the end of the loop makes this Open possible.
        Open();
        InitRenderer();
        const Rect where = MakeRect(0, 0, kW, kH);
        const auto first = MakePicture(8);
        ASSERT_EQ(renderer.Display(first.data(), &where, 0), 0);
        if (c.resize)
            ASSERT_EQ(host.MoveWindow(MakeRect(100, 50, 900, 650)), 1);
        else
            screen->LoseSurfaces();
        const auto second = MakePicture(9);
        // The first call after the loss only restores the surfaces and drops its picture, hence 1.
        // The caller need not set anything up again: the same call repeated draws.
        EXPECT_EQ(renderer.Display(second.data(), &where, 0), 1);
        EXPECT_EQ(renderer.Display(second.data(), &where, 0), 0);
        EXPECT_EQ(Mismatches(where, 9), 0);
        TearDown();
    }
}

// The padded cases make a surface row longer than its pixels, which catches code that works out
// row starts from the width instead of the pitch.
TEST_F(FrameRendererTest, OtherDisplayDepthsGetConvertedPictures)
{
    struct Case {
        const char* name;
        PixelFormat format;
        int32_t padding;
        int32_t bytesPerPixel;
    };
    const Case cases[] = {
        {"565", PixelFormat::Rgb565(), 0, 2},
        {"555", PixelFormat::Rgb555(), 0, 2},
        {"24-bit", PixelFormat::Rgb888(), 0, 3},
        {"32-bit, padded rows", PixelFormat::Xrgb8888(), 64, 4},
        {"24-bit, padded rows", PixelFormat::Rgb888(), 20, 3},
        {"565, padded rows", PixelFormat::Rgb565(), 6, 2},
        {"32-bit blue-green-red", PixelFormat{32, 0x000000FF, 0x0000FF00, 0x00FF0000}, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.format, c.padding);
        InitRenderer();
        EXPECT_EQ(renderer.BytesPerPixel(), c.bytesPerPixel);
        const Rect where = MakeRect(0, 0, kW, kH);
        const auto picture = MakePicture(10);
        ASSERT_EQ(renderer.Display(picture.data(), &where, 0), 0);
        const auto shown = Read(player, where);
        int wrong = 0;
        // The expected colour goes through the display's format and back, so precision that the
        // format itself cannot hold is not counted as an error, while swapped channels or shifted
        // rows are.
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                wrong += shown[static_cast<size_t>(y) * kW + x] !=
                         UnpackPixel(c.format, PackPixel(c.format, Pattern(x, y, 10)));
        EXPECT_EQ(wrong, 0);
        TearDown();
    }
}

// The display itself starts and the windows exist; it is Init that has to refuse, and afterwards
// the renderer must look as if it had never been set up.
TEST_F(FrameRendererTest, APaletteDisplayIsRefusedAndNothingIsKept)
{
    Open(PixelFormat::Palette8());
    EXPECT_EQ(renderer.Init(player.GetSafeHwnd(), 400, 300), 1);
    // The objects were made before the format was known; a failed set-up keeps none.
    EXPECT_FALSE(renderer.IsInitialised());
    EXPECT_EQ(renderer.BytesPerPixel(), 0);
    const auto picture = MakePicture(1);
    const Rect where = MakeRect(0, 0, kW, kH);
    EXPECT_EQ(renderer.Display(picture.data(), &where, 0), 1);
}

// Init on a renderer already in use must not give up its working objects before the new set is
// complete. Otherwise a failed second call would leave the player without a picture.
TEST_F(FrameRendererTest, AFailedInitLeavesAWorkingRendererAsItWas)
{
    Open();
    InitRenderer();
    Window other;
    ASSERT_EQ(other.CreateTopLevel("other", MakeRect(0, 0, 100, 100)), 1);
    // The handle is copied before the window goes, so Init gets a non-null value that names no
    // window; kNoWindow would be refused at the first check and test something else.
    const WindowHandle gone = other.GetSafeHwnd();
    other.DestroyWindow();
    // A window that no longer exists fails the set-up half-way, after the device.
    EXPECT_EQ(renderer.Init(gone, 400, 300), 1);
    EXPECT_TRUE(renderer.IsInitialised());
    const Rect where = MakeRect(0, 0, kW, kH);
    const auto picture = MakePicture(2);
    EXPECT_EQ(renderer.Display(picture.data(), &where, 0), 0);
    EXPECT_EQ(Mismatches(where, 2), 0) << "the first set-up still draws into its window";
}

// Widths and offsets here do not fit 32 bits: from INT32_MIN to INT32_MAX the width is 4294967295,
// and adding a window position to a right edge of INT32_MAX passes the end of the range.
// Arithmetic on such rectangles needs a wider type.
TEST_F(FrameRendererTest, RectanglesAtTheEndsOfTheCoordinateRangeAreDrawnWithoutOverflow)
{
    struct Case {
        const char* name;
        Rect rect;   // client coordinates of the player window
        bool covers; // the window is all picture afterwards; otherwise untouched
    };
    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    const Case cases[] = {
        {"far right and down", Rect{kMax - kW, kMax - kH, kMax, kMax}, false},
        {"far left and up", Rect{kMin, kMin, kMin + kW, kMin + kH}, false},
        {"far right, on the window's rows", Rect{kMax - kW, 0, kMax, kH}, false},
        {"reversed, end to end", Rect{kMax, kMax, kMin, kMin}, false},
        {"all of the range", Rect{kMin, kMin, kMax, kMax}, true},
        {"from far left to the window's right edge", Rect{kMin, 0, 400, 300}, true},
    };
    Open();
    InitRenderer();
    const auto picture = MakePicture(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaintHost(kSentinel);
        // A rectangle that misses the window, or is reversed, is not a failure: Display returns 0
        // and leaves every pixel alone.
        EXPECT_EQ(renderer.Display(picture.data(), &c.rect, 0), 0);
        const auto shown = Read(player, Rect{0, 0, 400, 300});
        // Of the 400 x 300 pixels either none or all 120000 may be the sentinel, so a partly drawn
        // window fails both kinds of case.
        const size_t sentinels = static_cast<size_t>(std::count(shown.begin(), shown.end(), kSentinel));
        // The picture's blue is 0x20 or 0xE0, never the sentinel's.
        EXPECT_EQ(sentinels, c.covers ? 0u : shown.size());
    }
}

TEST_F(FrameRendererTest, ReleaseTwiceIsHarmlessAndInitWorksAgain)
{
    Open();
    InitRenderer();
    const Rect where = MakeRect(0, 0, kW, kH);
    const auto picture = MakePicture(11);
    EXPECT_EQ(renderer.Release(), 0);
    EXPECT_EQ(renderer.Release(), 0);
    EXPECT_FALSE(renderer.IsInitialised());
    PaintHost(kSentinel);
    EXPECT_EQ(renderer.Display(picture.data(), &where, 0), 1);
    renderer.Clear(); // nothing to clear with: no effect, no fault
    EXPECT_TRUE(AllOf(Read(player, Rect{0, 0, 400, 300}), kSentinel));
    // Release leaves the object reusable: a new Init brings it back without making another
    // renderer.
    InitRenderer();
    EXPECT_EQ(renderer.Display(picture.data(), &where, 0), 0);
    EXPECT_EQ(Mismatches(where, 11), 0);
}

TEST_F(FrameRendererTest, AGoneWindowFailsThePictureQuietly)
{
    Open();
    InitRenderer();
    player.DestroyWindow();
    // Repaints the host with the player gone, so the place where it lay holds the sentinel and a
    // stray picture or clear aimed at the old position would show.
    PaintHost(kSentinel);
    const Rect where = MakeRect(0, 0, kW, kH);
    const auto picture = MakePicture(12);
    EXPECT_EQ(renderer.Display(picture.data(), &where, 0), 1);
    renderer.Clear();
    EXPECT_TRUE(AllOf(Read(host, MakeRect(40, 30, 400, 300)), kSentinel));
}

TEST_F(FrameRendererTest, ThePicturePathAllocatesNothing)
{
    Open();
    InitRenderer();
    const auto picture = MakePicture(14);
    // The sizes cover the three ways to draw: unscaled, stretched within the window, and stretched
    // with parts cut off on the left and at the top.
    const Rect sizes[] = {MakeRect(0, 0, kW, kH), MakeRect(5, 5, 390, 290), MakeRect(-40, -30, 2 * kW, 2 * kH)};
    for (const Rect& r : sizes) // the first picture of each size may set up working memory
        ASSERT_EQ(renderer.Display(picture.data(), &r, 0), 0);
    // The count is taken after the warm-up and read again before the checks. Results are only
    // added up in between, because gtest's own messages could allocate and spoil the number.
    const int64_t before = test_support::AllocationCount();
    int failures = 0;
    for (int i = 0; i < 30; ++i) {
        // Over 30 rounds the three sizes and both row orders meet in every combination. Clears are
        // requested at i = 0, 10 and 20 and take place in the following Display; direct ones come
        // at 5, 15 and 25. So both clearing paths lie within the counted stretch.
        failures += renderer.Display(picture.data(), &sizes[i % 3], i % 2);
        if (i % 10 == 0)
            renderer.RequestClear();
        if (i % 10 == 5)
            renderer.Clear();
    }
    const int64_t allocations = test_support::AllocationCount() - before;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(allocations, 0);
}

TEST_F(FrameRendererTest, PicturesOnOneThreadAndClearsOnAnotherGetAlong)
{
    // The pacing thread shows pictures while the host's thread clears and asks for
    // clears; neither may block the other for good, and the window ends up right.
    // The picture thread makes a set number of attempts and the host keeps on until
    // they are all made, so the two overlap however the threads are scheduled. A
    // picture may be given up while the host fills without a pause (its bounded
    // retries), but never all of them.
    Open();
    InitRenderer();
    const Rect where = MakeRect(0, 0, kW, kH);
    const auto picture = MakePicture(13);
    constexpr int kPictures = 100;
    constexpr int kClears = 100;
    std::atomic<bool> done{false};
    std::atomic<int> shown{0};
    // The thread only counts successes and makes no assertion, and no fatal assertion stands
    // between here and the join: leaving the test with the thread still joinable would end the
    // process.
    std::thread pacing([&] {
        for (int i = 0; i < kPictures; ++i)
            shown += renderer.Display(picture.data(), &where, 0) == 0;
        done = true;
    });
    int clears = 0;
    // Goes on until the picture thread has finished and at least 100 clears are made, whichever
    // takes longer. Even counts clear at once, odd ones leave a request for the picture thread to
    // carry out.
    while (!done.load() || clears < kClears) {
        if (clears++ % 2)
            renderer.RequestClear();
        else
            renderer.Clear();
    }
    pacing.join();
    EXPECT_GT(shown.load(), 0) << "no picture drawn beside " << clears << " clears";
    // The last request may still be pending when both threads are done. Clearing here uses it up;
    // otherwise the final picture could be blackened straight after it was drawn.
    renderer.Clear();
    ASSERT_EQ(renderer.Display(picture.data(), &where, 0), 0);
    EXPECT_EQ(Mismatches(where, 13), 0);
}

} // namespace
