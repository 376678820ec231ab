// The cost of showing pictures in windows inside another program's X11 window, on a
// private Xvfb: the host's pump when nothing changed (what a host pays on every turn
// of its loop), and a changed picture drawn, presented and carried out by the X server
// (PutImage over the socket), beside the same picture presented in an SDL2 window on
// the same server (SDL's shared-memory framebuffer) as the reference.
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Display.h"
#include "platform/Window.h"
#include "render/FrameRenderer.h"
#include "tests/embed/XTestSupport.h"

namespace {

constexpr int kW = FrameRenderer::kPictureWidth;
constexpr int kH = FrameRenderer::kPictureHeight;

struct Shown {
    platform::Window top, view;
    FrameRenderer renderer;
};

// The X server, a host window, and for each size one embedded and one SDL window.
struct Stage {
    embedtest::XTestServer server;
    ::Display* x = nullptr;
    ::Window host = 0;
    std::shared_ptr<platform::Screen> screen;
    std::map<int, std::unique_ptr<Shown>> embedded, sdl; // by width
    std::vector<std::unique_ptr<platform::Window>> idle;
    std::shared_ptr<platform::Screen> idleScreen;
    std::vector<uint8_t> picture;
    std::string error;

    Stage()
    {
        if (!server.Start()) {
            error = "no Xvfb";
            return;
        }
        ::setenv("DISPLAY", server.Display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        x = XOpenDisplay(server.Display().c_str());
        if (!x) {
            error = "no connection to Xvfb";
            return;
        }
        host = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1280, 800, 0, 0, 0x808080);
        XMapWindow(x, host);
        XSync(x, False);
        platform::DisplayConfig config;
        config.kind = platform::DisplayKind::Sdl;
        if (platform::StartDisplay(config) != platform::kDisplayOk) {
            error = "no SDL2 screen";
            return;
        }
        screen = platform::ActiveScreen();
        picture.resize(static_cast<size_t>(kW) * kH * 4);
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
        for (int width : {kW, 2 * kW}) {
            const platform::Rect rect = platform::MakeRect(0, 0, width, width * kH / kW);
            auto e = std::make_unique<Shown>();
            auto s = std::make_unique<Shown>();
            if (!e->top.CreateInNativeParent(host, rect) || !s->top.CreateTopLevel("bench", rect) ||
                !Inside(*e, rect) || !Inside(*s, rect)) {
                error = "no windows";
                return;
            }
            embedded[width] = std::move(e);
            sdl[width] = std::move(s);
        }
        // Windows that never change, on a headless screen of their own: the pump a host
        // with only embedded players pays.
        config.kind = platform::DisplayKind::Headless;
        if (platform::Screen::Open(config, &idleScreen) != platform::kDisplayOk) {
            error = "no headless screen";
            return;
        }
        for (int i = 0; i < 16; ++i) {
            auto w = std::make_unique<platform::Window>();
            if (!w->CreateInNativeParent(host, platform::MakeRect((i % 4) * 320, (i / 4) * 200, 320, 200),
                                         idleScreen)) {
                error = "no idle windows";
                return;
            }
            idle.push_back(std::move(w));
        }
        for (int i = 0; i < 3; ++i) {
            screen->PumpEvents();
            screen->Present();
            idleScreen->PumpEvents();
            idleScreen->Present();
        }
        screen->SyncNativeWindows();
        idleScreen->SyncNativeWindows();
    }

    ~Stage()
    {
        embedded.clear();
        sdl.clear();
        idle.clear();
        screen.reset();
        platform::StopDisplay();
        if (x)
            XCloseDisplay(x);
    }

    static bool Inside(Shown& s, const platform::Rect& rect)
    {
        if (!s.view.Create(nullptr, "view", platform::kStyleChild | platform::kStyleVisible,
                           platform::MakeRect(0, 0, rect.Width(), rect.Height()), &s.top, 1) ||
            s.renderer.Init(s.view.GetSafeHwnd(), kW, kH) != 0)
            return false;
        s.renderer.Clear();
        return true;
    }
};

Stage& TheStage()
{
    static Stage stage;
    return stage;
}

// The host's pump of a screen whose 16 embedded windows are unchanged.
void PumpNothingChanged(benchmark::State& state)
{
    Stage& s = TheStage();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        s.idleScreen->PumpEvents();
        s.idleScreen->Present();
    }
}

// One changed picture: drawn 1:1 or doubled into the window, presented, and carried
// out by the X server (a round trip on the embedded connection; SDL's update waits
// for the server itself).
void PresentPicture(benchmark::State& state, bool embedded)
{
    Stage& s = TheStage();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const int width = static_cast<int>(state.range(0));
    Shown& w = embedded ? *s.embedded[width] : *s.sdl[width];
    const platform::Rect where = platform::MakeRect(0, 0, width, width * kH / kW);
    for (auto _ : state) {
        w.renderer.Display(s.picture.data(), &where, 0);
        s.screen->Present();
        if (embedded)
            s.screen->SyncNativeWindows();
    }
}

void EmbeddedPresent(benchmark::State& state) { PresentPicture(state, true); }
void SdlPresent(benchmark::State& state) { PresentPicture(state, false); }

BENCHMARK(PumpNothingChanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(EmbeddedPresent)->Arg(kW)->Arg(2 * kW)->Unit(benchmark::kMicrosecond);
BENCHMARK(SdlPresent)->Arg(kW)->Arg(2 * kW)->Unit(benchmark::kMicrosecond);

// The embedded path as a ratio to SDL's.
void PrintRatios(const bench::KeptRunsReporter& runs)
{
    for (int width : {kW, 2 * kW}) {
        const std::string suffix = "/" + std::to_string(width);
        const auto e = runs.Last("EmbeddedPresent" + suffix, "time");
        const auto s = runs.Last("SdlPresent" + suffix, "time");
        if (e && s && *s > 0)
            std::printf("embedded present %dx%d: %.0f us a picture, %.2f x SDL2's %.0f us\n", width, width * kH / kW,
                        *e, *e / *s, *s);
    }
}

} // namespace

int main(int argc, char** argv) { return bench::RunThenCompare(argc, argv, PrintRatios); }
