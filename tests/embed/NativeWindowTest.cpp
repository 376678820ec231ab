// Windows inside another program's X11 window, in one process under a private Xvfb:
// this test is the other program (an Xlib client with host windows painted with a
// known pattern); the screen puts windows into them, a frame renderer draws, and
// what the X server shows is read back. Also the player made inside a native window.
#include "platform/Display.h"
#include "platform/Draw.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"
#include "player/PlayerInternals.h"
#include "render/FrameRenderer.h"
#include "tests/embed/HostPattern.h"
#include "tests/support/Requirements.h"
#include "tests/support/WaitFor.h"
#include "tools/streamgen/FrameStamp.h"

#include <gtest/gtest.h>

#include "tests/embed/XTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Xlib has its own Window, Screen and Display; the layer's are named in full here.
using platform::MakeRect;
using platform::Rect;

namespace {

using embedtest::kPatienceMs;
using embedtest::Shot;
using embedtest::WrongOutside;

constexpr int32_t kW = FrameRenderer::kPictureWidth;
constexpr int32_t kH = FrameRenderer::kPictureHeight;

int g_xErrors = 0;
int CountXError(::Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

// The picture a renderer draws; `variant` tells the windows of one test apart.
uint32_t PicturePixel(int32_t x, int32_t y, int variant)
{
    const uint32_t r = static_cast<uint32_t>(x * 255 / (kW - 1));
    const uint32_t g = static_cast<uint32_t>(y * 255 / (kH - 1));
    const uint32_t b = (((x / 16) + (y / 16) + variant) & 1) ? 0xE0u : 0x20u;
    const uint32_t c = (r << 16) | (g << 8) | b;
    return variant == 0 ? c : (c ^ (0x400000u * static_cast<uint32_t>(variant)));
}

std::vector<uint8_t> MakePicture(int variant)
{
    std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 4);
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const uint32_t c = PicturePixel(x, y, variant);
            std::memcpy(&p[(static_cast<size_t>(y) * kW + x) * 4], &c, 4); // blue, green, red, 0
        }
    }
    return p;
}

// One window inside a host window: the top-level window, a view inside it filling it,
// and a renderer drawing into the view.
struct Embedded {
    platform::Window top;
    platform::Window view;
    FrameRenderer renderer;
};

class NativeWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_server.Start())
            MP4_SKIP_FOR_MISSING("an Xvfb that starts (package xvfb)");
        // The screen's connection finds the server where the host's windows are.
        ::setenv("DISPLAY", m_server.Display().c_str(), 1);
        platform::DisplayConfig config;
        config.kind = platform::DisplayKind::Headless;
        ASSERT_EQ(platform::StartDisplay(config), platform::kDisplayOk);
        platform::SoundConfig sound;
        sound.kind = platform::SoundKind::Null;
        ASSERT_EQ(platform::StartSoundOutput(sound), platform::kSoundOk);
        screen = platform::ActiveScreen();
        x = XOpenDisplay(m_server.Display().c_str());
        ASSERT_NE(x, nullptr);
        XSetErrorHandler(CountXError);
        g_xErrors = 0;
        host = MakeHostWindow(0, 0, 800, 640);
    }

    void TearDown() override
    {
        embedded.clear();
        screen.reset();
        platform::StopSoundOutput();
        platform::StopDisplay();
        if (x)
            XCloseDisplay(x);
        m_server.Stop();
    }

    // A top-level window of this host program, painted with the host pattern by the
    // X server itself (a background tile), mapped and on the screen.
    ::Window MakeHostWindow(int left, int top, int width, int height)
    {
        const int s = DefaultScreen(x);
        const ::Window root = RootWindow(x, s);
        const Pixmap tile = XCreatePixmap(x, root, kHostPatternTile, kHostPatternTile, 24);
        GC gc = XCreateGC(x, tile, 0, nullptr);
        for (int ty = 0; ty < kHostPatternTile; ++ty) {
            for (int tx = 0; tx < kHostPatternTile; ++tx) {
                XSetForeground(x, gc, HostPatternPixel(tx, ty));
                XDrawPoint(x, tile, gc, tx, ty);
            }
        }
        XFreeGC(x, gc);
        XSetWindowAttributes a{};
        a.background_pixmap = tile;
        const ::Window w =
            XCreateWindow(x, root, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 24,
                          InputOutput, DefaultVisual(x, s), CWBackPixmap, &a);
        XFreePixmap(x, tile);
        XMapWindow(x, w);
        XSync(x, False);
        return w;
    }

    Shot TakeShot(::Window window) { return embedtest::TakeShot(x, window); }

    // The host's event loop, once: the X server has what was asked before, events
    // are taken in, changed windows are shown, and the X server has those too.
    bool Show()
    {
        const bool before = screen->SyncNativeWindows();
        screen->PumpEvents();
        screen->Present();
        return before && screen->SyncNativeWindows();
    }

    Embedded& Embed(::Window parent, const Rect& rect, int* result = nullptr)
    {
        embedded.push_back(std::make_unique<Embedded>());
        Embedded& e = *embedded.back();
        if (e.top.CreateInNativeParent(parent, rect, nullptr, platform::kStyleVisible, result) != 1)
            return e;
        Rect inside;
        e.top.GetClientRect(&inside);
        EXPECT_EQ(e.view.Create(nullptr, "view", platform::kStyleChild | platform::kStyleVisible, inside, &e.top, 1),
                  1);
        EXPECT_EQ(e.renderer.Init(e.view.GetSafeHwnd(), kW, kH), 0);
        e.renderer.Clear(); // the one clear a new renderer owes, done before any picture
        return e;
    }

    // Draws a picture into `where` of the view; a primary surface lost to a resize is
    // restored by the first attempt.
    static void Draw(Embedded& e, const std::vector<uint8_t>& picture, const Rect& where)
    {
        if (e.renderer.Display(picture.data(), &where, 0) != 0) {
            ASSERT_EQ(e.renderer.Display(picture.data(), &where, 0), 0);
        }
    }

    // Pixels of the shot inside `rect` (host coordinates) that differ from what the
    // screen holds for the window `e`.
    int WrongInside(const Shot& shot, Embedded& e, const Rect& rect)
    {
        std::vector<uint32_t> held(static_cast<size_t>(rect.Width()) * rect.Height());
        EXPECT_TRUE(screen->ReadClientPixels(e.top.GetSafeHwnd(), MakeRect(0, 0, rect.Width(), rect.Height()),
                                             held.data(), rect.Width()));
        int wrong = 0;
        for (int32_t py = rect.top; py < rect.bottom; ++py)
            for (int32_t px = rect.left; px < rect.right; ++px)
                if (px >= 0 && py >= 0 && px < shot.width && py < shot.height)
                    wrong +=
                        shot.At(px, py) != held[static_cast<size_t>(py - rect.top) * rect.Width() + px - rect.left];
        return wrong;
    }
    static int WrongPicture(const Shot& shot, const Rect& rect, int variant)
    {
        int wrong = 0;
        for (int32_t py = rect.top; py < rect.bottom && py < shot.height; ++py)
            for (int32_t px = rect.left; px < rect.right && px < shot.width; ++px)
                wrong += shot.At(px, py) != PicturePixel(px - rect.left, py - rect.top, variant);
        return wrong;
    }

    embedtest::XTestServer m_server;
    std::shared_ptr<platform::Screen> screen;
    ::Display* x = nullptr;
    ::Window host = 0;
    std::vector<std::unique_ptr<Embedded>> embedded;
};

TEST_F(NativeWindowTest, APictureShowsAtItsRectangleAndTheRestOfTheHostWindowIsUntouched)
{
    struct Case {
        const char* what;
        Rect rect;
    };
    const Case cases[] = {
        {"the host window's top-left corner", MakeRect(0, 0, kW, kH)},
        {"inside the host window", MakeRect(210, 130, kW, kH)},
        {"partly beyond the host window's corner", MakeRect(600, 500, kW, kH)},
    };
    const auto picture = MakePicture(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int result = -1;
        Embedded& e = Embed(host, c.rect, &result);
        ASSERT_EQ(result, platform::kDisplayOk);
        Draw(e, picture, MakeRect(0, 0, kW, kH));
        ASSERT_TRUE(Show());
        Shot shot = TakeShot(host);
        ASSERT_EQ(shot.width, 800);
        EXPECT_EQ(WrongPicture(shot, c.rect, 0), 0);
        EXPECT_EQ(WrongOutside(shot, {c.rect}), 0);

        // Gone with its window: the host's own pixels are back.
        embedded.clear();
        ASSERT_TRUE(Show());
        shot = TakeShot(host);
        EXPECT_EQ(WrongOutside(shot, {}), 0);
    }
    EXPECT_EQ(g_xErrors, 0);
}

TEST_F(NativeWindowTest, WindowsShareOneHostWindowOrUseOneEach)
{
    const ::Window other = MakeHostWindow(850, 0, 400, 340);
    const Rect first = MakeRect(0, 0, kW, kH), second = MakeRect(400, 300, kW, kH), third = MakeRect(20, 30, kW, kH);
    Embedded& a = Embed(host, first);
    Embedded& b = Embed(host, second);
    Embedded& c = Embed(other, third);
    Draw(a, MakePicture(0), MakeRect(0, 0, kW, kH));
    Draw(b, MakePicture(1), MakeRect(0, 0, kW, kH));
    Draw(c, MakePicture(2), MakeRect(0, 0, kW, kH));
    ASSERT_TRUE(Show());

    const Shot one = TakeShot(host);
    EXPECT_EQ(WrongPicture(one, first, 0), 0);
    EXPECT_EQ(WrongPicture(one, second, 1), 0);
    EXPECT_EQ(WrongOutside(one, {first, second}), 0);
    const Shot two = TakeShot(other);
    EXPECT_EQ(WrongPicture(two, third, 2), 0);
    EXPECT_EQ(WrongOutside(two, {third}), 0);
    EXPECT_EQ(g_xErrors, 0);
}

TEST_F(NativeWindowTest, AHostWindowWithAnAlphaVisualTakesOurWindowToo)
{
    // Toolkits give translucent windows a 32-bit visual; ours keeps its own.
    XVisualInfo info{};
    if (!XMatchVisualInfo(x, DefaultScreen(x), 32, TrueColor, &info))
        MP4_SKIP_FOR_MISSING("a 32-bit TrueColor visual on Xvfb");
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(x, DefaultRootWindow(x), info.visual, AllocNone);
    a.border_pixel = 0;
    a.background_pixel = 0xFF102030u;
    const ::Window deep = XCreateWindow(x, DefaultRootWindow(x), 0, 0, 500, 400, 0, 32, InputOutput, info.visual,
                                        CWColormap | CWBorderPixel | CWBackPixel, &a);
    XMapWindow(x, deep);
    XSync(x, False);

    const Rect rect = MakeRect(30, 40, kW, kH);
    int result = -1;
    Embedded& e = Embed(deep, rect, &result);
    ASSERT_EQ(result, platform::kDisplayOk);
    Draw(e, MakePicture(0), MakeRect(0, 0, kW, kH));
    ASSERT_TRUE(Show());
    // Read through the root: a window's image of an inferior of another depth is undefined.
    const Shot shot = TakeShot(DefaultRootWindow(x));
    EXPECT_EQ(WrongPicture(shot, rect, 0), 0);
    EXPECT_EQ(shot.At(rect.left - 1, rect.top), 0x102030u) << "the host window's own pixels beside ours";
    EXPECT_EQ(shot.At(rect.right, rect.bottom), 0x102030u);
    XDestroyWindow(x, deep);
    XFreeColormap(x, a.colormap);
    EXPECT_EQ(g_xErrors, 0);
}

TEST_F(NativeWindowTest, AMoveAndAResizeOfTheRectangleAreFollowed)
{
    const Rect start = MakeRect(0, 0, kW, kH);
    Embedded& e = Embed(host, start);
    const auto picture = MakePicture(0);
    Draw(e, picture, MakeRect(0, 0, kW, kH));
    ASSERT_TRUE(Show());
    const ::Window ours = static_cast<::Window>(screen->NativeWindowId(e.top.GetSafeHwnd()));
    ASSERT_NE(ours, 0u);

    struct Step {
        const char* what;
        Rect rect;
    };
    const Step steps[] = {
        {"moved", MakeRect(300, 200, kW, kH)},
        {"moved and made twice as large", MakeRect(40, 30, 2 * kW, 2 * kH)},
        {"made smaller than the picture", MakeRect(500, 400, 200, 150)},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(e.top.MoveWindow(s.rect), 1);
        ASSERT_EQ(e.view.MoveWindow(MakeRect(0, 0, s.rect.Width(), s.rect.Height())), 1);
        // The picture stretched over the whole window, as SetMovieSize(3) does.
        Draw(e, picture, MakeRect(0, 0, s.rect.Width(), s.rect.Height()));
        ASSERT_TRUE(Show());

        ::Window root = 0;
        int gx = 0, gy = 0;
        unsigned gw = 0, gh = 0, border = 0, depth = 0;
        ASSERT_TRUE(XGetGeometry(x, ours, &root, &gx, &gy, &gw, &gh, &border, &depth));
        EXPECT_EQ(MakeRect(gx, gy, static_cast<int32_t>(gw), static_cast<int32_t>(gh)), s.rect);
        const Shot shot = TakeShot(host);
        EXPECT_EQ(WrongInside(shot, e, s.rect), 0);
        EXPECT_EQ(WrongOutside(shot, {s.rect}), 0) << "what the window left is the host's again";
    }
    EXPECT_EQ(g_xErrors, 0);
}

TEST_F(NativeWindowTest, AnUnchangedWindowIsNotSentAgainAndAnExposureBringsItBack)
{
    const Rect rect = MakeRect(100, 100, kW, kH);
    Embedded& e = Embed(host, rect);
    Draw(e, MakePicture(0), MakeRect(0, 0, kW, kH));
    ASSERT_TRUE(Show());
    const ::Window ours = static_cast<::Window>(screen->NativeWindowId(e.top.GetSafeHwnd()));

    // Paint over our window from outside: a pump with nothing changed must leave it.
    GC gc = XCreateGC(x, ours, 0, nullptr);
    XSetForeground(x, gc, 0xFF00FFu);
    XFillRectangle(x, ours, gc, 0, 0, kW, kH);
    XFreeGC(x, gc);
    XSync(x, False);
    ASSERT_TRUE(Show());
    Shot shot = TakeShot(host);
    EXPECT_EQ(shot.At(rect.left + 5, rect.top + 5), 0xFF00FFu) << "nothing is sent when nothing changed";

    // An exposure (the window cleared, as when something covered it) shows it again.
    XClearArea(x, ours, 0, 0, 0, 0, True);
    XSync(x, False);
    ASSERT_TRUE(Show());
    shot = TakeShot(host);
    EXPECT_EQ(WrongPicture(shot, rect, 0), 0);
    EXPECT_EQ(g_xErrors, 0);
}

TEST_F(NativeWindowTest, AFillOfTheWholeDesktopLeavesWindowsInsideOtherProgramsAlone)
{
    const Rect rect = MakeRect(0, 0, kW, kH);
    Embedded& e = Embed(host, rect);
    Draw(e, MakePicture(0), MakeRect(0, 0, kW, kH));
    platform::Window onDesktop;
    ASSERT_EQ(onDesktop.CreateTopLevel("desktop", rect), 1);

    // A primary surface without a clipper draws on every window of this screen's desktop.
    std::shared_ptr<platform::DrawDevice> device;
    std::shared_ptr<platform::DrawSurface> primary;
    ASSERT_EQ(platform::DrawDevice::Create(screen, &device), platform::kDrawOk);
    ASSERT_EQ(device->SetCooperation(onDesktop.GetSafeHwnd(), platform::Cooperation::Normal), platform::kDrawOk);
    ASSERT_EQ(device->CreatePrimarySurface(&primary), platform::kDrawOk);
    platform::BlitEffects fill;
    fill.fillColor = 0x123456u;
    ASSERT_EQ(primary->Blit(nullptr, nullptr, nullptr, platform::kBlitColorFill, &fill), platform::kDrawOk);

    uint32_t desktop = 0, inside = 0;
    ASSERT_TRUE(screen->ReadClientPixels(onDesktop.GetSafeHwnd(), MakeRect(5, 5, 1, 1), &desktop, 1));
    ASSERT_TRUE(screen->ReadClientPixels(e.top.GetSafeHwnd(), MakeRect(5, 5, 1, 1), &inside, 1));
    EXPECT_EQ(desktop, 0x123456u);
    EXPECT_EQ(inside, PicturePixel(5, 5, 0));
}

TEST_F(NativeWindowTest, ABadParentIsRefusedAndTheScreenCarriesOn)
{
    const ::Window gone = MakeHostWindow(0, 0, 50, 50);
    XDestroyWindow(x, gone);
    XSync(x, False);
    const Pixmap pixmap = XCreatePixmap(x, host, 8, 8, 24);
    XSync(x, False);
    struct Case {
        const char* what;
        uint64_t parent;
    };
    const Case cases[] = {
        {"no window", 0},
        {"beyond every X window id", 0xFFFFFFFFull},
        {"a window destroyed before", gone},
        {"a pixmap, not a window", pixmap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Window w;
        int result = -1;
        EXPECT_EQ(w.CreateInNativeParent(c.parent, MakeRect(0, 0, kW, kH), nullptr, platform::kStyleVisible, &result),
                  0);
        EXPECT_EQ(result, platform::kDisplayInvalid);
        EXPECT_FALSE(w.IsWindow());
    }
    XFreePixmap(x, pixmap);

    const Rect rect = MakeRect(10, 10, kW, kH);
    Embedded& e = Embed(host, rect);
    Draw(e, MakePicture(0), MakeRect(0, 0, kW, kH));
    ASSERT_TRUE(Show());
    EXPECT_EQ(WrongPicture(TakeShot(host), rect, 0), 0);
}

TEST_F(NativeWindowTest, WhenTheHostDestroysItsWindowOursGoesQuietly)
{
    Embedded& e = Embed(host, MakeRect(0, 0, kW, kH));
    const auto picture = MakePicture(0);
    Draw(e, picture, MakeRect(0, 0, kW, kH));
    ASSERT_TRUE(Show());
    XDestroyWindow(x, host);
    XSync(x, False);

    // Drawn, shown, moved and destroyed after the X window went.
    Draw(e, picture, MakeRect(0, 0, kW, kH));
    EXPECT_TRUE(Show());
    EXPECT_EQ(e.top.MoveWindow(MakeRect(5, 5, kW, kH)), 1);
    Draw(e, picture, MakeRect(0, 0, kW, kH));
    EXPECT_TRUE(Show());
    embedded.clear();
    EXPECT_TRUE(Show());

    // The connection still serves a new host window.
    const ::Window again = MakeHostWindow(0, 0, 400, 300);
    Embedded& f = Embed(again, MakeRect(0, 0, kW, kH));
    Draw(f, picture, MakeRect(0, 0, kW, kH));
    ASSERT_TRUE(Show());
    EXPECT_EQ(WrongPicture(TakeShot(again), MakeRect(0, 0, kW, kH), 0), 0);
}

TEST(NativeWindowDepthTest, AnXServerThatCannotShowThePicturesAsTheyAreIsRefusedWithItsReason)
{
    embedtest::XTestServer server;
    if (!server.Start(16))
        MP4_SKIP_FOR_MISSING("an Xvfb that starts (package xvfb)");
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    std::shared_ptr<platform::Screen> screen;
    platform::DisplayConfig config;
    config.kind = platform::DisplayKind::Headless;
    ASSERT_EQ(platform::Screen::Open(config, &screen), platform::kDisplayOk);
    ::Display* x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    const ::Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(x, parent);
    XSync(x, False);

    platform::Window w;
    int result = -1;
    EXPECT_EQ(w.CreateInNativeParent(parent, MakeRect(0, 0, kW, kH), screen, platform::kStyleVisible, &result), 0);
    EXPECT_EQ(result, platform::kDisplayUnsupported);
    EXPECT_NE(std::strstr(platform::DisplayResultText(result), "24-bit TrueColor"), nullptr);
    XCloseDisplay(x);
}

// ---------------------------------------------------------------- the player

// Counts the pictures a player shows, and lets a test wait for a number of them.
class ShownCounter {
public:
    static void Hook(void* context, const uint8_t*)
    {
        auto* self = static_cast<ShownCounter*>(context);
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            ++self->m_count;
        }
        self->m_cond.notify_all();
    }
    bool WaitFor(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return m_count >= count; });
    }
    uint64_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    uint64_t m_count = 0;
};

TEST_F(NativeWindowTest, APlayerMadeInANativeWindowShowsItsFileThereAndFollowsItsRectangle)
{
    Mp4Player player;
    int result = -1;
    EXPECT_EQ(player.CreateInNativeWindow(0, MakeRect(0, 0, kW, kH), 1, &result), 0) << "no parent window";
    EXPECT_EQ(result, platform::kDisplayInvalid);
    EXPECT_FALSE(player.IsWindow());
    EXPECT_EQ(player.MoveInNativeWindow(MakeRect(0, 0, kW, kH)), 0) << "not in a native window";

    const Rect start = MakeRect(0, 0, kW, kH);
    ASSERT_EQ(player.CreateInNativeWindow(host, start, 7, &result), 1);
    EXPECT_EQ(result, platform::kDisplayOk);
    EXPECT_EQ(player.GetDlgCtrlID(), 7u);
    EXPECT_EQ(player.GetPictureRect(), MakeRect(0, 0, kW, kH));
    platform::Window* parent = player.GetParent();
    ASSERT_NE(parent, nullptr);
    std::atomic<int> positions{0};
    ASSERT_EQ(parent->SetMessageHandler([&](platform::WindowHandle, uint32_t message, uintptr_t, intptr_t) {
        if (message == WM_PLAYER_POSITION)
            ++positions;
        return intptr_t{0};
    }),
              1);

    ShownCounter shown;
    ASSERT_EQ(player.SetPictureShownHook(&ShownCounter::Hook, &shown), 1);
    ASSERT_GT(player.LoadFile(MP4_SAMPLE_RECORDING), 0u);
    ASSERT_TRUE(shown.WaitFor(3));
    ASSERT_TRUE(Show());
    // The player's thread has gone on drawing meanwhile: the stamp of some picture is
    // read where the picture is, at the host window's top-left.
    const Shot shot = TakeShot(host);
    streamgen::FrameStamp stamp;
    EXPECT_TRUE(streamgen::ReadFrameStamp(reinterpret_cast<const uint8_t*>(shot.pixels.data()),
                                          static_cast<size_t>(shot.width) * 4, stamp));
    EXPECT_EQ(WrongOutside(shot, {start}), 0);
    EXPECT_GT(positions.load(), 0) << "the parent messages reach the host's handler";

    // Each move lays the picture out again as the last SetMovieSize asked.
    struct Step {
        int mode; // 0: no SetMovieSize before the move
        Rect rect;
        Rect picture; // in the player's window
    };
    const Step steps[] = {
        {0, MakeRect(100, 50, 400, 300), MakeRect(0, 0, 400, 300)},
        {1, MakeRect(0, 0, 2 * kW, 2 * kH), MakeRect(kW / 2, kH / 2, kW, kH)},
        {2, MakeRect(10, 10, 2 * kW + 20, 2 * kH + 10), MakeRect(10, 5, 2 * kW, 2 * kH)},
        {3, MakeRect(300, 200, 200, 100), MakeRect(0, 0, 200, 100)},
    };
    const ::Window ours = static_cast<::Window>(screen->NativeWindowId(parent->GetSafeHwnd()));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.mode);
        if (s.mode != 0)
            player.SetMovieSize(s.mode);
        ASSERT_EQ(player.MoveInNativeWindow(s.rect), 1);
        EXPECT_EQ(player.GetPictureRect(), s.picture);
        ASSERT_TRUE(screen->SyncNativeWindows());
        ::Window root = 0;
        int gx = 0, gy = 0;
        unsigned gw = 0, gh = 0, border = 0, depth = 0;
        ASSERT_TRUE(XGetGeometry(x, ours, &root, &gx, &gy, &gw, &gh, &border, &depth));
        EXPECT_EQ(MakeRect(gx, gy, static_cast<int32_t>(gw), static_cast<int32_t>(gh)), s.rect);
    }
    player.Stop();
}

// A host that resizes its widget while the player is paused (or at the end of its file)
// moves the player there: the paused picture is drawn again at the new place and size,
// never left black.
TEST_F(NativeWindowTest, APausedPlayerKeepsItsPictureWhenMovedAndResized)
{
    Mp4Player player;
    ASSERT_EQ(player.CreateInNativeWindow(host, MakeRect(0, 0, kW, kH)), 1);
    ShownCounter shown;
    ASSERT_EQ(player.SetPictureShownHook(&ShownCounter::Hook, &shown), 1);
    ASSERT_GT(player.LoadFile(MP4_SAMPLE_RECORDING), 0u);
    ASSERT_TRUE(shown.WaitFor(3));
    player.SetPause(1);
    player.PlayOneFrame(); // one more picture, then paused on it
    ASSERT_TRUE(test_support::WaitFor([&] { return Mp4Player::Internals::Paused(player); }, kPatienceMs));
    streamgen::FrameStamp paused;
    ASSERT_TRUE(streamgen::ReadFrameStamp(player.GetPicture(), paused));

    player.SetMovieSize(1);
    for (const Rect& rect : {MakeRect(20, 10, 500, 400), MakeRect(100, 60, 600, 500)}) {
        SCOPED_TRACE(rect.Width());
        ASSERT_EQ(player.MoveInNativeWindow(rect), 1);
        ASSERT_TRUE(Show());
        const Shot shot = TakeShot(host);
        const Rect picture = player.GetPictureRect();
        ASSERT_EQ(picture, MakeRect((rect.Width() - kW) / 2, (rect.Height() - kH) / 2, kW, kH));
        streamgen::FrameStamp stamp;
        ASSERT_TRUE(streamgen::ReadFrameStamp(shot.BytesAt(rect.left + picture.left, rect.top + picture.top),
                                              static_cast<size_t>(shot.width) * 4, stamp))
            << "the paused picture at its new place";
        EXPECT_EQ(stamp.frameNumber, paused.frameNumber);
    }
    player.Stop();
}

} // namespace
