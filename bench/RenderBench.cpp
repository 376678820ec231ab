// The picture path of the frame renderer (lock, the picture blitted, stretched when
// asked, into a headless window) beside libswscale's bilinear scaling of the same
// 32-bit picture to the same size, and beside a memcpy of the target's bytes as the
// memory-bandwidth bound. After the runs it prints the renderer's time as ratios
// to both references.
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/Display.h"
#include "platform/Window.h"
#include "render/FrameRenderer.h"

namespace {

constexpr int kW = FrameRenderer::kPictureWidth;
constexpr int kH = FrameRenderer::kPictureHeight;

std::vector<uint8_t> Picture()
{
    std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 4);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    return p;
}

// One headless screen with a window big enough for every size measured.
struct Stage {
    platform::Window host, player;
    FrameRenderer renderer;
    std::vector<uint8_t> picture = Picture();
    bool ready = false;

    Stage()
    {
        platform::DisplayConfig config;
        config.kind = platform::DisplayKind::Headless;
        if (platform::StartDisplay(config) != platform::kDisplayOk)
            return;
        if (!host.CreateTopLevel("bench", platform::MakeRect(0, 0, 1600, 1000)))
            return;
        if (!player.Create(nullptr, nullptr, platform::kStyleChild | platform::kStyleVisible,
                           platform::MakeRect(0, 0, 1440, 900), &host, 1))
            return;
        ready = renderer.Init(player.GetSafeHwnd(), 1440, 900) == 0;
        renderer.Clear();
    }
};

Stage& TheStage()
{
    static Stage stage;
    return stage;
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({352, 288})->Args({704, 576})->Args({1408, 864})->Unit(benchmark::kMicrosecond);
}

void Renderer(benchmark::State& state)
{
    Stage& s = TheStage();
    if (!s.ready) {
        state.SkipWithError("no headless screen");
        return;
    }
    const platform::Rect where =
        platform::MakeRect(0, 0, static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(s.renderer.Display(s.picture.data(), &where, 0));
}

void SwscaleBilinear(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    SwsContext* sws =
        sws_getContext(kW, kH, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) {
        state.SkipWithError("no swscale context");
        return;
    }
    const std::vector<uint8_t> picture = Picture();
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    const uint8_t* src[1] = {picture.data()};
    const int srcStride[1] = {kW * 4};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {w * 4};
    for (auto _ : state)
        benchmark::DoNotOptimize(sws_scale(sws, src, srcStride, 0, kH, dst, dstStride));
    sws_freeContext(sws);
}

void Memcpy(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * state.range(1) * 4;
    // The destination starts 256 bytes into its buffer: two page-aligned buffers would
    // share their low address bits, and the copy would stall on 4K aliasing, a slower
    // reference than a real copy meets.
    constexpr size_t kSkew = 256;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes + kSkew);
    for (auto _ : state) {
        std::memcpy(to.data() + kSkew, from.data(), bytes);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(Renderer)->Apply(Sizes);
BENCHMARK(SwscaleBilinear)->Apply(Sizes);
BENCHMARK(Memcpy)->Apply(Sizes);

// Per picture against the references, from the fastest run of each benchmark.
void PrintRatios(const bench::KeptRunsReporter& runs)
{
    std::printf("\nFrame renderer per picture against the references. Goals: a stretched picture no\n"
                "slower than libswscale's bilinear scaling alone (which leaves out the lock, the copy and\n"
                "the clipping); a picture of its own size within 4x one memcpy of it (on this 32-bit\n"
                "screen it is blitted straight from the picture; a flipped picture or another screen\n"
                "format is first copied into the renderer's surface):\n");
    std::printf("  %-9s | %10s | %10s %8s | %10s %8s\n", "target", "ours us", "sws us", "vs sws", "memcpy us",
                "/memcpy");
    for (const char* size : {"352/288", "704/576", "1408/864"}) {
        const auto ours = runs.Lowest(std::string("Renderer/") + size, "time");
        const auto sws = runs.Lowest(std::string("SwscaleBilinear/") + size, "time");
        const auto copy = runs.Lowest(std::string("Memcpy/") + size, "time");
        if (!ours || !sws || !copy)
            continue;
        std::printf("  %-9s | %10.1f | %10.1f %7.2fx | %10.1f %7.2fx\n", size, *ours, *sws, *sws / *ours, *copy,
                    *ours / *copy);
    }
}

} // namespace

int main(int argc, char** argv) { return bench::RunThenCompare(argc, argv, PrintRatios); }
