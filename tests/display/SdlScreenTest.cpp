// The SDL2 window system for real: a private Xvfb server, a top-level SDL window
// with a player window inside, a picture drawn by the frame renderer, presented by
// the host's event loop, and read back from the X server. Resizing the window from
// outside loses the primary surface, and the next picture is drawn again.
#include "render/FrameRenderer.h"

#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/Window.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/Requirements.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// Leak checking: what system libraries loaded by SDL's X11 support keep for the life
// of the process (D-Bus) is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

// Xlib has its own Window, Screen and Display; the layer's are named in full here.
using platform::DisplayConfig;
using platform::DisplayKind;
using platform::MakeRect;
using platform::Point;
using platform::Rect;
using platform::SleepMs;
using platform::TickCount;
using platform::TicksSince;

namespace {

constexpr int32_t kW = FrameRenderer::kPictureWidth;
constexpr int32_t kH = FrameRenderer::kPictureHeight;
// The bound of a wait for the X server: a safety net only, generous for a sanitizer
// build on two busy processors.
constexpr uint32_t kPatienceMs = 30000;

int g_xErrors = 0;
int CountXError(::Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

uint32_t Pattern(int32_t x, int32_t y)
{
    const uint32_t r = static_cast<uint32_t>(x * 255 / (kW - 1));
    const uint32_t g = static_cast<uint32_t>(y * 255 / (kH - 1));
    const uint32_t b = (((x / 16) + (y / 16)) & 1) ? 0xE0u : 0x20u;
    return (r << 16) | (g << 8) | b;
}

std::vector<uint8_t> MakePicture()
{
    std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 4);
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const uint32_t c = Pattern(x, y);
            uint8_t* px = &p[(static_cast<size_t>(y) * kW + x) * 4];
            px[0] = static_cast<uint8_t>(c);
            px[1] = static_cast<uint8_t>(c >> 8);
            px[2] = static_cast<uint8_t>(c >> 16);
            px[3] = 0;
        }
    }
    return p;
}

class SdlScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_server.Start())
            MP4_SKIP_FOR_MISSING("an Xvfb that starts (package xvfb)");
        ::setenv("DISPLAY", m_server.Display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        DisplayConfig config;
        config.kind = DisplayKind::Sdl;
        ASSERT_EQ(platform::StartDisplay(config), platform::kDisplayOk);
        screen = platform::ActiveScreen();
        ASSERT_EQ(screen->Kind(), DisplayKind::Sdl);
        x = XOpenDisplay(m_server.Display().c_str());
        ASSERT_NE(x, nullptr);
        XSetErrorHandler(CountXError);
    }

    void TearDown() override
    {
        renderer.Release();
        player.DestroyWindow();
        host.DestroyWindow();
        screen.reset();
        platform::StopDisplay();
        if (x)
            XCloseDisplay(x);
        m_server.Stop();
    }

    // Pixels of the player's picture area that the X server does not show as drawn;
    // -1 when the area cannot be read.
    int MismatchesOnTheXServer(const Rect& where)
    {
        Point origin{where.left, where.top};
        player.ClientToScreen(&origin);
        Point hostOrigin{0, 0};
        host.ClientToScreen(&hostOrigin);
        const auto window = static_cast<::Window>(screen->NativeWindowId(host.GetSafeHwnd()));
        XSync(x, False);
        XImage* image =
            XGetImage(x, window, origin.x - hostOrigin.x, origin.y - hostOrigin.y, static_cast<unsigned>(where.Width()),
                      static_cast<unsigned>(where.Height()), AllPlanes, ZPixmap);
        if (!image)
            return -1;
        int wrong = 0;
        for (int32_t py = 0; py < where.Height(); ++py)
            for (int32_t px = 0; px < where.Width(); ++px)
                wrong += (XGetPixel(image, px, py) & 0xFFFFFF) != Pattern(px, py);
        XDestroyImage(image);
        return wrong;
    }

    // Runs the host's event loop until the X server shows the picture (bounded).
    bool ShowsPicture(const Rect& where)
    {
        const uint32_t start = TickCount();
        while (TicksSince(start) < kPatienceMs) {
            screen->PumpEvents();
            screen->Present();
            if (MismatchesOnTheXServer(where) == 0)
                return true;
            SleepMs(20);
        }
        return false;
    }

    test_support::PrivateXServer m_server;
    std::shared_ptr<platform::Screen> screen;
    ::Display* x = nullptr;
    platform::Window host, player;
    FrameRenderer renderer;
};

TEST_F(SdlScreenTest, APictureReachesTheXServerAndSurvivesAResizeFromOutside)
{
    ASSERT_EQ(host.CreateTopLevel("mp4player", MakeRect(60, 40, 640, 480)), 1);
    ASSERT_NE(screen->NativeWindowId(host.GetSafeHwnd()), 0u);
    ASSERT_EQ(player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                            MakeRect(30, 20, 400, 300), &host, 1),
              1);
    ASSERT_EQ(renderer.Init(player.GetSafeHwnd(), 400, 300), 0);
    EXPECT_EQ(renderer.BytesPerPixel(), 4);
    renderer.Clear();
    for (int i = 0; i < 5; ++i)
        screen->PumpEvents();

    const auto picture = MakePicture();
    const Rect where = MakeRect(10, 5, kW, kH);
    ASSERT_EQ(renderer.Display(picture.data(), &where, 0), 0);
    EXPECT_TRUE(ShowsPicture(where));

    // The window is resized behind the layer's back, as a window manager would.
    const auto window = static_cast<::Window>(screen->NativeWindowId(host.GetSafeHwnd()));
    XResizeWindow(x, window, 720, 560);
    XSync(x, False);
    Rect client;
    const uint32_t start = TickCount();
    do {
        screen->PumpEvents();
        SleepMs(10);
        host.GetClientRect(&client);
    } while (client.Width() != 720 && TicksSince(start) < kPatienceMs);
    ASSERT_EQ(client, (Rect{0, 0, 720, 560}));

    EXPECT_EQ(renderer.Display(picture.data(), &where, 0), 1) << "the primary surface was lost";
    ASSERT_EQ(renderer.Display(picture.data(), &where, 0), 0) << "and restored for the next picture";
    EXPECT_TRUE(ShowsPicture(where));
    EXPECT_EQ(g_xErrors, 0);
}

} // namespace
