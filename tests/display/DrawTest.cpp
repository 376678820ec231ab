// The drawing layer on the headless screen: blits that land, stretch smoothly and
// clip to the window; fills; formats; locking between threads; lost surfaces,
// restoring them, and the injected "still drawing" answers.
#include "platform/Display.h"
#include "platform/Draw.h"
#include "platform/Stretch.h"
#include "platform/Window.h"
#include "tests/support/Requirements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Draws known pictures through the surface, clipper and stretch code and compares the pixels read
// back with values computed here. Open builds the chain from screen to windows, device, primary
// surface and clipper, and paints the host window in this colour, so stray writes show up.
// MakePicture fills a surface through Lock, Blit takes its target in screen coordinates from
// OnScreen, and Read returns client pixels. Unstretched results are held against Pattern exactly
// and stretched ones against Reference within a small tolerance. The Stretch and StretchKernels
// tests skip the windows and work on plain memory.
constexpr uint32_t kSentinel = 0x00123456u;

// A picture with hard edges (16-pixel checks in blue) over smooth red and green ramps.
uint32_t Pattern(int32_t x, int32_t y)
{
    // Columns 0 to 351 spread over 0 to 255, so column 176 gives 176 * 255 / 351 = 127. A picture
    // shifted by a few pixels therefore changes in red or green even inside one check.
    const uint32_t r = static_cast<uint32_t>(x * 255 / 351) & 0xFF;
    const uint32_t g = static_cast<uint32_t>(y * 255 / 287) & 0xFF;
    // Blue is 0x10 at (0, 0), 0xF0 at (16, 0) and 0x10 again at (16, 16). It is never the
    // sentinel's 0x56, so an unstretched picture pixel cannot be taken for an untouched one.
    const uint32_t b = (((x / 16) + (y / 16)) & 1) ? 0xF0u : 0x10u;
    return (r << 16) | (g << 8) | b;
}

// Bilinear sampling with aligned pixel centres, in floating point.
uint32_t Reference(const std::function<uint32_t(int32_t, int32_t)>& src, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                   int32_t dx, int32_t dy)
{
    // Maps the centre of target pixel d back into the source. Going from 352 to 704, d = 1 gives
    // 1.5 * 352 / 704 - 0.5 = 0.25, which is three quarters of source pixel 0 and one quarter of
    // pixel 1.
    auto axis = [](int32_t d, int32_t dn, int32_t sn, int32_t* i0, int32_t* i1, double* f) {
        double s = (d + 0.5) * sn / dn - 0.5;
        // Centres that fall outside the source take the edge pixel: for d = 0 in the same
        // doubling, -0.25 becomes 0. At the far end the fraction is 0 and the second index is held
        // at the last pixel, so nothing is read beyond it.
        s = std::clamp(s, 0.0, static_cast<double>(sn - 1));
        *i0 = static_cast<int32_t>(std::floor(s));
        *i1 = std::min(*i0 + 1, sn - 1);
        *f = s - *i0;
    };
    int32_t x0, x1, y0, y1;
    double fx, fy;
    axis(dx, dw, sw, &x0, &x1, &fx);
    axis(dy, dh, sh, &y0, &y1, &fy);
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        auto c = [&](int32_t x, int32_t y) { return static_cast<double>((src(x, y) >> shift) & 0xFF); };
        const double top = c(x0, y0) * (1 - fx) + c(x1, y0) * fx;
        const double bottom = c(x0, y1) * (1 - fx) + c(x1, y1) * fx;
        // Rounds once, after both directions are blended, so the reference carries no intermediate
        // rounding of its own.
        out |= static_cast<uint32_t>(std::lround(top * (1 - fy) + bottom * fy)) << shift;
    }
    return out;
}

// Compares channel by channel, since a step of one in red would count as 65536 in the packed
// value. The casts to int come before the subtraction because unsigned values would wrap; the top
// byte is ignored.
int MaxChannelDifference(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        worst =
            std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}

// Tests call Open themselves instead of having a SetUp, because they differ in display format,
// pitch padding and the player window's place.
class DrawTest : public ::testing::Test {
protected:
    // A host window at (100, 50), 800 x 600, holding a player window at `playerRect`.
    void Open(const PixelFormat& format = PixelFormat::Xrgb8888(), int32_t padding = 0,
              Rect playerRect = MakeRect(40, 30, 400, 300))
    {
        DisplayConfig config;
        config.kind = DisplayKind::Headless;
        config.format = format;
        config.surfacePitchPadding = padding;
        ASSERT_EQ(Screen::Open(config, &screen), kDisplayOk);
        ASSERT_EQ(host.CreateTopLevel("host", MakeRect(100, 50, 800, 600), screen), 1);
        ASSERT_EQ(player.Create(nullptr, nullptr, kStyleChild | kStyleVisible, playerRect, &host, 1), 1);
        ASSERT_EQ(DrawDevice::Create(screen, &device), kDrawOk);
        // Cooperation has to be set before the primary surface is created; without it the device
        // answers kDrawNoCooperation.
        ASSERT_EQ(device->SetCooperation(player.GetSafeHwnd(), Cooperation::Normal), kDrawOk);
        ASSERT_EQ(device->CreatePrimarySurface(&primary), kDrawOk);
        ASSERT_EQ(device->CreateClipper(&clipper), kDrawOk);
        // The clipper names the host first, so the fill reaches the host and the player inside it.
        // It is narrowed to the player only after that fill, which is the state the tests start
        // from.
        ASSERT_EQ(clipper->SetWindow(host.GetSafeHwnd()), kDrawOk);
        ASSERT_EQ(primary->SetClipper(clipper), kDrawOk);
        // The whole host window starts in a colour no blit produces.
        BlitEffects fx;
        // A palette display has no channels to pack a colour into, so it is filled with 0.
        fx.fillColor = IsDrawableFormat(format) ? PackPixel(format, kSentinel) : 0;
        ASSERT_EQ(primary->Blit(nullptr, nullptr, nullptr, kBlitColorFill, &fx), kDrawOk);
        ASSERT_EQ(clipper->SetWindow(player.GetSafeHwnd()), kDrawOk);
    }

    void Close()
    {
        // Releases in the reverse order of Open. It also has to cope with members that were never
        // opened, because the pitch test calls it before its first Open.
        clipper.reset();
        primary.reset();
        device.reset();
        player.DestroyWindow();
        host.DestroyWindow();
        screen.reset();
    }

    std::shared_ptr<DrawSurface> MakePicture(int32_t w = 352, int32_t h = 288, const PixelFormat* format = nullptr,
                                             const std::function<uint32_t(int32_t, int32_t)>& fn = Pattern)
    {
        std::shared_ptr<DrawSurface> s;
        // A null format makes the surface take the display's format. EXPECT is used here because
        // ASSERT cannot return from a function that yields a value; callers get a null pointer on
        // failure.
        EXPECT_EQ(device->CreateSurface(static_cast<uint32_t>(w), static_cast<uint32_t>(h), format, &s), kDrawOk);
        if (!s)
            return s;
        LockedArea a;
        EXPECT_EQ(s->Lock(nullptr, kLockWait | kLockWriteOnly, &a), kDrawOk);
        std::vector<uint32_t> row(static_cast<size_t>(w));
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x)
                row[static_cast<size_t>(x)] = fn(x, y);
            // Converts the row from 0xRRGGBB to the surface's format. Rows are stepped by the
            // pitch in bytes, which may be larger than the width times the pixel size.
            PackRow(a.format, row.data(), a.bits + static_cast<std::ptrdiff_t>(y) * a.pitch, w);
        }
        // Needed before the picture can be used: a Blit from a surface that is still locked
        // answers kDrawBusy.
        EXPECT_EQ(s->Unlock(), kDrawOk);
        return s;
    }

    // What the window shows in `area` of its client coordinates.
    std::vector<uint32_t> Read(const Window& w, const Rect& area) const
    {
        std::vector<uint32_t> px(static_cast<size_t>(area.Width()) * area.Height());
        // The last argument is the row length of the buffer in pixels, so rows are packed tightly
        // and callers index with y * width + x.
        EXPECT_TRUE(screen->ReadClientPixels(w.GetSafeHwnd(), area, px.data(), area.Width()));
        return px;
    }

    // Blits on the primary surface take screen coordinates. With the default windows the player's
    // client origin is at (100 + 40, 50 + 30), so client (10, 5) becomes (150, 85).
    Rect OnScreen(const Window& w, Rect clientRect) const
    {
        w.ClientToScreen(&clientRect);
        return clientRect;
    }

    // The order of declaration matters: members are destroyed from last to first, so the clipper,
    // surface and device go before the windows, and the windows before the screen, just as in
    // Close.
    std::shared_ptr<Screen> screen;
    Window host, player;
    std::shared_ptr<DrawDevice> device;
    std::shared_ptr<DrawSurface> primary;
    std::shared_ptr<DrawClipper> clipper;
};

TEST_F(DrawTest, AnEqualSizeBlitCopiesThePictureIntoItsRectangleOnly)
{
    Open();
    auto picture = MakePicture();
    // Ends at (362, 293), inside the 400 x 300 player window, so nothing is clipped and there is a
    // margin on each side where stray writes would show.
    const Rect where = MakeRect(10, 5, 352, 288);
    const Rect target = OnScreen(player, where);
    ASSERT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait | kBlitAsync, nullptr), kDrawOk);

    const auto shown = Read(player, Rect{0, 0, 400, 300});
    // Counted rather than asserted pixel by pixel, so a failure gives two numbers instead of up to
    // 120000 messages.
    int wrongInside = 0, wrongOutside = 0;
    for (int32_t y = 0; y < 300; ++y) {
        for (int32_t x = 0; x < 400; ++x) {
            const uint32_t px = shown[static_cast<size_t>(y) * 400 + x];
            if (where.Contains(x, y))
                wrongInside += px != Pattern(x - where.left, y - where.top);
            else
                wrongOutside += px != kSentinel;
        }
    }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
}

TEST_F(DrawTest, StretchedBlitsFollowSmoothSampling)
{
    struct Case {
        int32_t width, height;
    };
    // Doubling, halving, an uneven enlargement, one pixel more in each direction, narrower but
    // taller, and a single pixel. For 1 x 1 the centre maps to (175.5, 143.5), so four source
    // pixels are averaged.
    const Case cases[] = {{704, 576}, {176, 144}, {700, 580}, {353, 289}, {100, 500}, {1, 1}};
    Open(PixelFormat::Xrgb8888(), 0, MakeRect(0, 0, 720, 590));
    auto picture = MakePicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        const Rect where = MakeRect(3, 4, c.width, c.height);
        const Rect target = OnScreen(player, where);
        ASSERT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawOk);
        const auto shown = Read(player, where);
        int worst = 0;
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                const uint32_t want = Reference(Pattern, 352, 288, c.width, c.height, x, y);
                worst = std::max(worst, MaxChannelDifference(shown[static_cast<size_t>(y) * c.width + x], want));
            }
        }
        // Two levels per channel leave room for the stretch code's rounding against floating
        // point, while picking the nearest pixel would be far off at the blue edges.
        EXPECT_LE(worst, 2);
    }
}

TEST(Stretch, HalvingBlendsNeighboursInsteadOfPickingOne)
{
    // Alternating black and white columns, halved: every target pixel covers one of
    // each, so smooth sampling gives mid-grey where picking a pixel gives black or white.
    std::vector<uint32_t> src(8 * 2), dst(4 * 1, 0xDEADu);
    // The index runs through both rows; because a row has 8 pixels, an even number, the second row
    // repeats the first and the columns stay uniform.
    for (int i = 0; i < 16; ++i)
        src[static_cast<size_t>(i)] = (i % 2) ? 0x00FFFFFFu : 0u;
    PixelView s{reinterpret_cast<uint8_t*>(src.data()), 32, 8, 2, PixelFormat::Xrgb8888()};
    PixelView d{reinterpret_cast<uint8_t*>(dst.data()), 16, 4, 1, PixelFormat::Xrgb8888()};
    StretchScratch scratch;
    StretchBlit(s, Rect{0, 0, 8, 2}, d, Rect{0, 0, 4, 1}, Rect{0, 0, 4, 1}, scratch);
    for (uint32_t px : dst) {
        // Target pixel 0 maps to 0.5 * 8 / 4 - 0.5 = 0.5, halfway between black and white, or
        // 127.5. An untouched pixel would show 0xAD, which is 173, and fail.
        EXPECT_NEAR(static_cast<int>(px & 0xFF), 128, 2);
        EXPECT_EQ((px >> 16) & 0xFF, px & 0xFF) << "channels blend alike";
    }
}

TEST(Stretch, AnEqualSizeBlitOntoAScreenLargerThanTheCachesCopiesExactlyItsRectangle)
{
    // A wall's screen takes its rows around the caches; rows that start off a 16-byte
    // boundary and end inside a 64-byte step must still come out whole and alone.
    constexpr int32_t kWidth = 1100, kHeight = 1000; // 4.4 MB, past the size that streams
    std::vector<uint32_t> screen(static_cast<size_t>(kWidth) * kHeight, kSentinel);
    const PixelView d{reinterpret_cast<uint8_t*>(screen.data()), kWidth * 4, kWidth, kHeight, PixelFormat::Xrgb8888()};
    StretchScratch scratch;
    struct Case {
        int32_t width, height, x, y;
    };
    // Column 3 puts the second case 12 bytes off the row start, and its 148-byte rows end 20 bytes
    // into a 64-byte step. The third fills the bottom right corner exactly. The last shows 1100 -
    // 1090 = 10 of its 21 columns.
    for (const Case c : {Case{352, 3, 0, 0}, Case{37, 5, 3, 10}, Case{3, 2, 1097, 998}, Case{21, 4, 1090, 500}}) {
        std::fill(screen.begin(), screen.end(), kSentinel);
        std::vector<uint32_t> picture(static_cast<size_t>(c.width) * c.height);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                picture[static_cast<size_t>(y) * c.width + x] = Pattern(x, y);
        const PixelView s{reinterpret_cast<uint8_t*>(picture.data()), c.width * 4, c.width, c.height,
                          PixelFormat::Xrgb8888()};
        const Rect to{c.x, c.y, c.x + c.width, c.y + c.height};
        // The last case hangs over the right edge: only its visible columns land.
        StretchBlit(s, Rect{0, 0, c.width, c.height}, d, to, Rect{0, 0, kWidth, kHeight}, scratch);
        // Looks one pixel beyond the rectangle on each side, as far as the screen reaches, to
        // catch writes that spill over its edges.
        for (int32_t y = std::max(0, c.y - 1); y < std::min(kHeight, c.y + c.height + 1); ++y)
            for (int32_t x = std::max(0, c.x - 1); x < std::min(kWidth, c.x + c.width + 1); ++x) {
                const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                const uint32_t want = inside ? Pattern(x - c.x, y - c.y) : kSentinel;
                // Compares the three colour bytes only; the unused top byte may hold anything.
                ASSERT_EQ(screen[static_cast<size_t>(y) * kWidth + x] & 0x00FFFFFFu, want & 0x00FFFFFFu)
                    << c.width << " x " << c.height << " at " << x << ", " << y;
            }
    }
}

TEST_F(DrawTest, ClippingKeepsEveryPixelWhereTheWholeStretchPutsIt)
{
    // The player window hangs over the host's left and top edges, and the target
    // rectangle runs past the player's own right and bottom edges.
    Open(PixelFormat::Xrgb8888(), 0, MakeRect(-60, -40, 400, 300));
    auto picture = MakePicture();
    // The target ends at client (684, 566), past the player's 400 x 300, so the stretch is cut on
    // all four sides.
    const Rect where = MakeRect(-20, -10, 704, 576); // client coordinates of the player
    const Rect target = OnScreen(player, where);
    ASSERT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawOk);

    // Visible: client x >= 60 and y >= 40 (inside the host), up to 400 x 300.
    const auto shown = Read(player, Rect{0, 0, 400, 300});
    int worst = 0, touchedOutsideHost = 0;
    for (int32_t y = 0; y < 300; ++y) {
        for (int32_t x = 0; x < 400; ++x) {
            const uint32_t px = shown[static_cast<size_t>(y) * 400 + x];
            if (x < 60 || y < 40) {
                touchedOutsideHost += px != 0; // off the host window: nothing there to draw on
                continue;
            }
            // Sampling is still counted from the uncut rectangle. The first visible column, client
            // x = 60, is target column 80 and maps to source 80.5 / 2 - 0.5 = 39.75; starting
            // afresh at the clip edge would give source 0.
            const uint32_t want = Reference(Pattern, 352, 288, 704, 576, x - where.left, y - where.top);
            worst = std::max(worst, MaxChannelDifference(px, want));
        }
    }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(touchedOutsideHost, 0);
    // The host's pixels right of and below the player window keep their colour.
    const auto right = Read(host, MakeRect(340, 0, 100, 260));
    // In host coordinates the player ends at -60 + 400 = 340 and -40 + 300 = 260, which is where
    // these two areas begin.
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](uint32_t p) { return p == kSentinel; }));
    const auto below = Read(host, MakeRect(0, 260, 340, 100));
    EXPECT_TRUE(std::all_of(below.begin(), below.end(), [](uint32_t p) { return p == kSentinel; }));
}

TEST_F(DrawTest, AColourFillCoversTheVisibleClientAreaOnly)
{
    Open(PixelFormat::Xrgb8888(), 0, MakeRect(600, 400, 400, 300)); // runs past the host's right and bottom
    BlitEffects fx;
    fx.fillColor = 0x00FF0000u;
    ASSERT_EQ(primary->Blit(nullptr, nullptr, nullptr, kBlitColorFill, &fx), kDrawOk);
    const auto all = Read(host, Rect{0, 0, 800, 600});
    // Every seventh pixel is enough to see the borders: columns 595 and 602 lie on either side of
    // x = 600, and rows 399 and 406 on either side of y = 400.
    for (int32_t y = 0; y < 600; y += 7) {
        for (int32_t x = 0; x < 800; x += 7) {
            const bool inPlayer = x >= 600 && y >= 400;
            ASSERT_EQ(all[static_cast<size_t>(y) * 800 + x], inPlayer ? 0x00FF0000u : kSentinel) << x << "," << y;
        }
    }
}

TEST_F(DrawTest, AHiddenWindowReceivesNothing)
{
    Open();
    auto picture = MakePicture();
    ASSERT_EQ(player.ShowWindow(false), 1);
    const Rect target = OnScreen(player, MakeRect(0, 0, 352, 288));
    // A hidden window is not an error. The blit succeeds with nothing visible to draw on, unlike a
    // clipper whose window has been destroyed.
    EXPECT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawOk);
    const auto shown = Read(player, Rect{0, 0, 352, 288});
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](uint32_t p) { return p == kSentinel; }));
}

// What another window drew over a hidden window's place is not the hidden window's: shown
// again, it is black until drawn in, and the rest of its parent keeps what it had.
TEST_F(DrawTest, AWindowShownAgainShowsItsBackground)
{
    Open();
    ASSERT_EQ(player.ShowWindow(false), 1);
    // With the clipper on the host, the fill also covers the place the hidden player would take.
    ASSERT_EQ(clipper->SetWindow(host.GetSafeHwnd()), kDrawOk);
    BlitEffects fx;
    fx.fillColor = 0x00FF0000u;
    ASSERT_EQ(primary->Blit(nullptr, nullptr, nullptr, kBlitColorFill, &fx), kDrawOk);
    ASSERT_EQ(player.ShowWindow(true), 1);
    const auto shown = Read(player, Rect{0, 0, 400, 300});
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](uint32_t p) { return p == 0; }));
    const auto all = Read(host, Rect{0, 0, 800, 600});
    for (int32_t y = 0; y < 600; y += 7)
        for (int32_t x = 0; x < 800; x += 7) {
            // The player covers host columns 40 to 439 and rows 30 to 329. Only that area may have
            // turned black; the rest must still show the red fill.
            const bool inPlayer = x >= 40 && x < 440 && y >= 30 && y < 330;
            ASSERT_EQ(all[static_cast<size_t>(y) * 800 + x], inPlayer ? 0u : 0x00FF0000u) << x << "," << y;
        }
    // Shown while shown already, it keeps its pixels.
    ASSERT_EQ(primary->Blit(nullptr, nullptr, nullptr, kBlitColorFill, &fx), kDrawOk);
    // The fill before this went through the host's clipper and painted the visible player as well.
    // Showing it a second time must not bring the background back over that.
    ASSERT_EQ(player.ShowWindow(true), 1);
    const auto again = Read(player, Rect{0, 0, 400, 300});
    EXPECT_TRUE(std::all_of(again.begin(), again.end(), [](uint32_t p) { return p == 0x00FF0000u; }));
}

TEST_F(DrawTest, WithoutAClipperABlitLandsOnEveryTopLevelWindowItCovers)
{
    Open();
    Window second;
    ASSERT_EQ(second.CreateTopLevel("second", MakeRect(1000, 50, 200, 200), screen), 1);
    ASSERT_EQ(primary->SetClipper(nullptr), kDrawOk);
    BlitEffects fx;
    fx.fillColor = 0x0000FF00u;
    // The host spans screen columns 100 to 899 and the second window 1000 to 1199. The band
    // therefore covers host columns 750 to 799 and columns 0 to 99 of the second window, rows 50
    // to 69 in both.
    const Rect band{850, 100, 1100, 120}; // from the host's right edge into the second window
    ASSERT_EQ(primary->Blit(&band, nullptr, nullptr, kBlitColorFill, &fx), kDrawOk);
    EXPECT_EQ(Read(host, MakeRect(750, 50, 1, 1))[0], 0x0000FF00u);
    EXPECT_EQ(Read(host, MakeRect(799, 69, 1, 1))[0], 0x0000FF00u);
    // This and the next check look one pixel to the left of the band and one row below it, where
    // the host must be unchanged.
    EXPECT_EQ(Read(host, MakeRect(749, 50, 1, 1))[0], kSentinel);
    EXPECT_EQ(Read(host, MakeRect(750, 70, 1, 1))[0], kSentinel);
    EXPECT_EQ(Read(second, MakeRect(0, 50, 1, 1))[0], 0x0000FF00u);
    // First column past the band. The second window was never filled with the sentinel, so
    // untouched pixels read as 0 there.
    EXPECT_EQ(Read(second, MakeRect(100, 50, 1, 1))[0], 0u);
}

TEST(StretchKernels, Sse2FormsGiveTheScalarWordsAndWriteNothingBeyond)
{
    if (!HaveSse2Blend())
        MP4_SKIP_FOR_MISSING("SSE2 in this build");
    std::mt19937 rng(7);
    auto word = [&] { return static_cast<uint32_t>(rng()); };
    constexpr uint32_t kPoison = 0xDEADBEEFu;
    // Runs from an empty row to 37 words, so whatever block size the SSE2 form uses up to that
    // length, its leftover words at the end are tried too.
    for (int32_t count = 0; count <= 37; ++count) {
        for (uint32_t weight : {0u, 1u, 127u, 128u, 200u, 255u}) {
            std::vector<uint32_t> a(64), b(64), px(80);
            // The top bytes are random as well, so the two forms must agree on whole words and not
            // just on the colour channels.
            for (auto* v : {&a, &b, &px})
                for (uint32_t& x : *v)
                    x = word();
            // Rows may start anywhere: offset by one word to leave alignment behind.
            std::vector<uint32_t> scalar(count + 2, kPoison), simd(count + 2, kPoison);
            // Writing starts at the second word of a buffer two words longer than count, which
            // leaves one poison word on either side as a guard.
            BlendRowsScalar(a.data() + 1, b.data() + 1, weight, scalar.data() + 1, count);
            BlendRowsSse2(a.data() + 1, b.data() + 1, weight, simd.data() + 1, count);
            ASSERT_EQ(scalar, simd) << "rows, " << count << " at " << weight;
            // The buffers are already known to be equal, so checking the guards of one covers
            // both. Equality alone would miss two forms that overrun in the same way.
            ASSERT_EQ(simd.front(), kPoison);
            ASSERT_EQ(simd.back(), kPoison);

            std::vector<int32_t> x0(count), x1(count);
            std::vector<uint32_t> w(count);
            for (int32_t i = 0; i < count; ++i) {
                // Gives 0 to 78, so x1 reaches at most 79, the last word of px.
                x0[i] = static_cast<int32_t>(rng() % 79);
                x1[i] = x0[i] + 1;
                // Neighbouring columns get different weights: from 200 they run 200, 237, 18. A
                // form that used one weight for a whole block would differ from the scalar one.
                w[i] = (weight + static_cast<uint32_t>(i) * 37) & 0xFF;
            }
            // The row results are still in the buffers; without the poison a column that was never
            // written could go unnoticed.
            std::fill(scalar.begin(), scalar.end(), kPoison);
            std::fill(simd.begin(), simd.end(), kPoison);
            BlendColumnsScalar(px.data(), x0.data(), x1.data(), w.data(), scalar.data() + 1, count);
            BlendColumnsSse2(px.data(), x0.data(), x1.data(), w.data(), simd.data() + 1, count);
            ASSERT_EQ(scalar, simd) << "columns, " << count;
            ASSERT_EQ(simd.front(), kPoison);
            ASSERT_EQ(simd.back(), kPoison);
        }
    }
}

TEST(StretchKernels, AWholeStretchIsTheSameWithTheScalarForms)
{
    const PixelView src{nullptr, 352 * 4, 352, 288, PixelFormat::Xrgb8888()};
    std::vector<uint32_t> picture(352 * 288);
    for (int32_t y = 0; y < 288; ++y)
        for (int32_t x = 0; x < 352; ++x)
            picture[static_cast<size_t>(y) * 352 + x] = Pattern(x, y);
    PixelView s = src;
    s.bits = reinterpret_cast<uint8_t*>(picture.data());
    // The first target runs past the right and bottom of the 500 x 400 buffer, the second shrinks
    // the picture, and the third starts left of and above the buffer. Clipping and both directions
    // of scaling are compared this way.
    for (const Rect target : {Rect{0, 0, 700, 580}, Rect{0, 0, 123, 77}, Rect{-5, -9, 401, 333}}) {
        std::vector<uint32_t> fast(500 * 400, kSentinel), slow(500 * 400, kSentinel);
        StretchScratch scratch;
        PixelView d{reinterpret_cast<uint8_t*>(fast.data()), 500 * 4, 500, 400, PixelFormat::Xrgb8888()};
        StretchBlit(s, Rect{0, 0, 352, 288}, d, target, Rect{0, 0, 500, 400}, scratch);
        // A switch for the whole process, so it has to be turned off again before the test ends,
        // or later stretches would run on the scalar forms too. No assertion stands between the
        // two calls that could return early.
        ForceScalarBlend(true);
        d.bits = reinterpret_cast<uint8_t*>(slow.data());
        StretchBlit(s, Rect{0, 0, 352, 288}, d, target, Rect{0, 0, 500, 400}, scratch);
        ForceScalarBlend(false);
        // No tolerance here: the buffers must match word for word, including the sentinel outside
        // the target.
        EXPECT_EQ(fast, slow) << target.Width() << " x " << target.Height();
    }
}

TEST(PixelFormats, ColoursPackAndWidenBack)
{
    struct Case {
        const char* name;
        PixelFormat format;
        // Narrow formats do not give the colour back unchanged. In 565, 0x80 is kept as 16 in red
        // and blue and 32 in green, packed as 0x8410; widened, these become 0x84 and 0x82.
        uint32_t rgb, packed, shown;
    };
    const Case cases[] = {
        {"565 white", PixelFormat::Rgb565(), 0xFFFFFF, 0xFFFF, 0xFFFFFF},
        {"565 grey", PixelFormat::Rgb565(), 0x808080, 0x8410, 0x848284},
        {"565 orange", PixelFormat::Rgb565(), 0xFF8040, 0xFC08, 0xFF8242},
        {"555 grey", PixelFormat::Rgb555(), 0x808080, 0x4210, 0x848484},
        {"555 orange", PixelFormat::Rgb555(), 0xFF8040, 0x7E08, 0xFF8442},
        {"888", PixelFormat::Rgb888(), 0x123456, 0x123456, 0x123456},
        {"8888", PixelFormat::Xrgb8888(), 0xABCDEF, 0xABCDEF, 0xABCDEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(IsDrawableFormat(c.format));
        EXPECT_EQ(PackPixel(c.format, c.rgb), c.packed);
        EXPECT_EQ(UnpackPixel(c.format, c.packed), c.shown);
    }
    // The last entry has the same masks as the 555 format and is refused for its bit count of 15
    // alone. The 32-bit one is refused for a blue channel of four bits.
    const PixelFormat refused[] = {
        PixelFormat::Palette8(),
        {16, 0xF800, 0x0FE0, 0x001F},       // green overlaps red
        {16, 0xE000, 0x1FE0, 0x001F},       // three-bit red
        {16, 0xF800, 0x07C1, 0x003E},       // green not contiguous with itself? (overlaps blue)
        {24, 0x0000FF, 0x00FF00, 0xFF0000}, // 24 bits only as blue, green, red bytes
        {32, 0x00FF0000, 0x0000FF00, 0x0000000F},
        {15, 0x7C00, 0x03E0, 0x001F},
    };
    for (const PixelFormat& f : refused)
        EXPECT_FALSE(IsDrawableFormat(f)) << f.bitCount << " " << std::hex << f.redMask << " " << f.greenMask;
}

TEST_F(DrawTest, SurfacesOfEveryDrawableFormatShowTheirColours)
{
    Open();
    const PixelFormat formats[] = {PixelFormat::Rgb565(), PixelFormat::Rgb555(), PixelFormat::Rgb888(),
                                   PixelFormat::Xrgb8888()};
    for (const PixelFormat& f : formats) {
        // The green mask is part of the label because it tells 565 and 555 apart.
        SCOPED_TRACE(f.bitCount * 1000 + f.greenMask);
        auto picture = MakePicture(352, 288, &f);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->Format(), f);
        const Rect target = OnScreen(player, MakeRect(0, 0, 352, 288));
        ASSERT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawOk);
        const auto shown = Read(player, Rect{0, 0, 352, 288});
        int wrong = 0;
        for (int32_t y = 0; y < 288; ++y)
            for (int32_t x = 0; x < 352; ++x)
                wrong += shown[static_cast<size_t>(y) * 352 + x] != UnpackPixel(f, PackPixel(f, Pattern(x, y)));
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(DrawTest, SurfacesTakeTheDisplayFormatAndItsPitch)
{
    struct Case {
        PixelFormat format;
        int32_t padding;
        int32_t pitch;
    };
    // The pitch is the row's bytes plus the padding: 352 * 4 + 64 = 1472 and 352 * 2 + 36 = 740.
    // The palette format takes one byte per pixel.
    const Case cases[] = {
        {PixelFormat::Xrgb8888(), 0, 1408}, {PixelFormat::Xrgb8888(), 64, 1472}, {PixelFormat::Rgb888(), 0, 1056},
        {PixelFormat::Rgb565(), 36, 740},   {PixelFormat::Palette8(), 0, 352},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        Close();
        Open(c.format, c.padding);
        std::shared_ptr<DrawSurface> s;
        ASSERT_EQ(device->CreateSurface(352, 288, nullptr, &s), kDrawOk);
        LockedArea a;
        ASSERT_EQ(s->Lock(nullptr, kLockWait | kLockWriteOnly, &a), kDrawOk);
        EXPECT_EQ(a.format, c.format);
        EXPECT_EQ(a.pitch, c.pitch);
        EXPECT_EQ(a.width, 352u);
        EXPECT_EQ(a.height, 288u);
        std::memset(a.bits, 0x5A, static_cast<size_t>(a.pitch) * a.height); // the whole area is ours
        EXPECT_EQ(s->Unlock(), kDrawOk);
    }
}

TEST_F(DrawTest, ALockedSurfaceIsBusyForEveryoneElse)
{
    Open();
    auto picture = MakePicture();
    LockedArea a;
    ASSERT_EQ(picture->Lock(nullptr, kLockWait | kLockWriteOnly, &a), kDrawOk);
    int otherLock = -1, otherBlit = -1;
    std::thread other([&] {
        LockedArea b;
        // Despite kLockWait the call must answer busy at once. If it waited for the owner, the
        // join below would never return, because the owner unlocks only afterwards.
        otherLock = picture->Lock(nullptr, kLockWait, &b);
        const Rect target = OnScreen(player, MakeRect(0, 0, 352, 288));
        otherBlit = primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr);
    });
    other.join();
    EXPECT_EQ(otherLock, kDrawBusy);
    EXPECT_EQ(otherBlit, kDrawBusy);
    EXPECT_EQ(picture->Unlock(), kDrawOk);
    // The surface remembers a single lock, so a second Unlock is reported and not ignored.
    EXPECT_EQ(picture->Unlock(), kDrawNotLocked);
    const Rect target = OnScreen(player, MakeRect(0, 0, 352, 288));
    EXPECT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawOk);
    EXPECT_EQ(primary->Lock(nullptr, kLockWait, &a), kDrawUnsupported);
    // Reaches past the 352 x 288 surface on the right and at the bottom. Lock refuses such a
    // rectangle instead of cutting it down.
    const Rect outside{300, 200, 400, 300};
    EXPECT_EQ(picture->Lock(&outside, kLockWait, &a), kDrawInvalid);
}

TEST_F(DrawTest, LostSurfacesRefuseUntilRestoredAndLoseTheirPixels)
{
    Open();
    auto picture = MakePicture();
    const Rect target = OnScreen(player, MakeRect(0, 0, 352, 288));

    screen->LoseSurfaces();
    EXPECT_TRUE(picture->IsLost());
    EXPECT_TRUE(primary->IsLost());
    LockedArea a;
    EXPECT_EQ(picture->Lock(nullptr, kLockWait, &a), kDrawSurfaceLost);
    EXPECT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawSurfaceLost);
    EXPECT_EQ(device->RestoreAllSurfaces(), kDrawOk);
    EXPECT_FALSE(picture->IsLost());
    EXPECT_FALSE(primary->IsLost());
    ASSERT_EQ(picture->Lock(nullptr, kLockWait, &a), kDrawOk);
    uint32_t first;
    // The display is 32 bits deep, so the first four bytes of the locked area are the pixel at (0,
    // 0).
    std::memcpy(&first, a.bits, 4);
    picture->Unlock();
    EXPECT_NE(first, Pattern(0, 0)) << "a restored surface holds no old picture";

    // A new size of the window's top-level window loses the primary surface only.
    ASSERT_EQ(host.MoveWindow(MakeRect(100, 50, 900, 700)), 1);
    // The picture is not tied to the window, so after the resize restoring the primary surface
    // alone is enough. The host kept its corner at (100, 50), so target still names the same
    // place.
    EXPECT_TRUE(primary->IsLost());
    EXPECT_FALSE(picture->IsLost());
    EXPECT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawSurfaceLost);
    EXPECT_EQ(primary->Restore(), kDrawOk);
    EXPECT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawOk);
}

TEST_F(DrawTest, AClientSurfaceDrawsTheCallersPixelsAndNeverWritesThem)
{
    Open();
    // The caller's picture, with a gap after every row that must not be drawn.
    constexpr int32_t kW = 352, kH = 288, kPitchWords = kW + 8;
    // Rows are 360 words apart with 352 in use. The 8 words between them hold a value that would
    // stand out if the blit ignored the pitch.
    std::vector<uint32_t> pixels(static_cast<size_t>(kPitchWords) * kH, 0xDEADBEEF);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            pixels[static_cast<size_t>(y) * kPitchWords + x] = Pattern(x, y);
    // A copy taken before any call, compared at the end to show that the caller's memory was not
    // written.
    const std::vector<uint32_t> given = pixels;
    const auto* bits = reinterpret_cast<const uint8_t*>(pixels.data());

    std::shared_ptr<DrawSurface> view;
    ASSERT_EQ(device->CreateClientSurface(kW, kH, PixelFormat::Xrgb8888(), &view), kDrawOk);
    const Rect target = OnScreen(player, MakeRect(0, 0, 400, 300));
    EXPECT_EQ(primary->Blit(&target, view.get(), nullptr, kBlitWait, nullptr), kDrawInvalid) << "no memory yet";
    EXPECT_EQ(view->SetClientMemory(nullptr, kPitchWords * 4), kDrawInvalid);
    // One byte less than the 1408 a row needs, the largest pitch that must still be refused.
    EXPECT_EQ(view->SetClientMemory(bits, kW * 4 - 1), kDrawInvalid);
    ASSERT_EQ(view->SetClientMemory(bits, kPitchWords * 4), kDrawOk);

    // Stretched and clipped exactly as the same pixels staged in a surface of their own.
    ASSERT_EQ(primary->Blit(&target, view.get(), nullptr, kBlitWait, nullptr), kDrawOk);
    const auto direct = Read(player, Rect{0, 0, 400, 300});
    auto staged = MakePicture();
    ASSERT_EQ(primary->Blit(&target, staged.get(), nullptr, kBlitWait, nullptr), kDrawOk);
    EXPECT_TRUE(direct == Read(player, Rect{0, 0, 400, 300}));

    // Only a blit source: no lock, no drawing into it, and losing or restoring it
    // leaves the caller's memory alone.
    LockedArea a;
    EXPECT_EQ(view->Lock(nullptr, kLockWait, &a), kDrawUnsupported);
    EXPECT_EQ(view->Blit(nullptr, staged.get(), nullptr, kBlitWait, nullptr), kDrawUnsupported);
    BlitEffects fx;
    EXPECT_EQ(view->Blit(nullptr, nullptr, nullptr, kBlitColorFill, &fx), kDrawUnsupported);
    screen->LoseSurfaces();
    EXPECT_EQ(primary->Blit(&target, view.get(), nullptr, kBlitWait, nullptr), kDrawSurfaceLost);
    EXPECT_EQ(device->RestoreAllSurfaces(), kDrawOk);
    // Succeeds without a new SetClientMemory call: the view keeps its pointer and pitch through
    // loss and restoring.
    EXPECT_EQ(primary->Blit(&target, view.get(), nullptr, kBlitWait, nullptr), kDrawOk);
    EXPECT_TRUE(pixels == given);

    std::shared_ptr<DrawSurface> other;
    ASSERT_EQ(device->CreateSurface(16, 16, nullptr, &other), kDrawOk);
    EXPECT_EQ(other->SetClientMemory(bits, kPitchWords * 4), kDrawUnsupported);
}

TEST_F(DrawTest, InjectedStillDrawingAnswersDrawNothing)
{
    Open();
    auto picture = MakePicture();
    const Rect target = OnScreen(player, MakeRect(0, 0, 352, 288));
    screen->InjectStillDrawing(2);
    // Each blit uses up one of the two injected answers, and kBlitWait does not make it try again
    // by itself. Retrying is left to the caller.
    EXPECT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawStillDrawing);
    EXPECT_EQ(Read(player, MakeRect(0, 0, 1, 1))[0], kSentinel);
    EXPECT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawStillDrawing);
    EXPECT_EQ(screen->PendingStillDrawing(), 0);
    EXPECT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawOk);
    EXPECT_EQ(Read(player, MakeRect(0, 0, 1, 1))[0], Pattern(0, 0));
}

TEST_F(DrawTest, DevicesKeepTheirRules)
{
    Open();
    auto picture = MakePicture();
    const Rect target = OnScreen(player, MakeRect(0, 0, 352, 288));

    std::shared_ptr<DrawDevice> other;
    ASSERT_EQ(DrawDevice::Create(screen, &other), kDrawOk);
    std::shared_ptr<DrawSurface> s;
    // The new device shares the screen but not the first device's cooperation, so it has to be
    // given its own.
    EXPECT_EQ(other->CreatePrimarySurface(&s), kDrawNoCooperation);
    EXPECT_EQ(other->SetCooperation(WindowHandle{0xFFFFFFF0u}, Cooperation::Normal), kDrawInvalid);
    ASSERT_EQ(other->SetCooperation(player.GetSafeHwnd(), Cooperation::Normal), kDrawOk);
    ASSERT_EQ(other->CreatePrimarySurface(&s), kDrawOk);
    std::shared_ptr<DrawSurface> second;
    // The limit is one primary surface per device: the first device already had one when this
    // device's was created.
    EXPECT_EQ(other->CreatePrimarySurface(&second), kDrawPrimaryExists);
    EXPECT_EQ(s->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawInvalid) << "another device's surface";

    EXPECT_EQ(device->CreateSurface(0, 288, nullptr, &s), kDrawInvalid);
    const PixelFormat palette = PixelFormat::Palette8();
    std::shared_ptr<DrawSurface> indexed;
    // A palette surface can be created and locked, but its pixels carry no colour of their own, so
    // the blit below refuses it as a source.
    ASSERT_EQ(device->CreateSurface(16, 16, &palette, &indexed), kDrawOk);
    EXPECT_EQ(primary->Blit(&target, indexed.get(), nullptr, kBlitWait, nullptr), kDrawUnsupported);
    // One column more than the picture has. A source rectangle outside its surface is refused,
    // whereas a target rectangle is clipped.
    const Rect beyond{0, 0, 353, 288};
    EXPECT_EQ(primary->Blit(&target, picture.get(), &beyond, kBlitWait, nullptr), kDrawInvalid);

    // A clipper whose window is gone clips everything away, as an error.
    Window brief;
    ASSERT_EQ(brief.Create(nullptr, nullptr, kStyleChild | kStyleVisible, MakeRect(0, 0, 50, 50), &host, 9), 1);
    // The handle is taken while the window exists, so that it can still be tried after the window
    // is gone.
    const WindowHandle briefHandle = brief.GetSafeHwnd();
    ASSERT_EQ(clipper->SetWindow(briefHandle), kDrawOk);
    brief.DestroyWindow();
    EXPECT_EQ(primary->Blit(&target, picture.get(), nullptr, kBlitWait, nullptr), kDrawInvalid);
    // The dead handle is refused as a new window too, so the clipper does not take back what it
    // already failed with.
    EXPECT_EQ(clipper->SetWindow(briefHandle), kDrawInvalid);
}

} // namespace
