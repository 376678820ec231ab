// Speed of the code 1000 conversion with all four picture controls (each kernel
// path) beside libswscale's plain yuv420p -> bgra conversion, which applies no
// controls, and beside a memcpy of the output size as the memory-bandwidth bound.
// After the runs it prints each path's speed as a ratio to both references.
#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "video/ConvertPicture.h"

namespace {

// Planes and output of one picture size, 64-byte aligned like a decoder's planes.
struct Frame {
    int width;
    int height;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    uint8_t* out;
    uint8_t* copySource;

    Frame(int w, int h) : width(w), height(h)
    {
        y = Allocate(static_cast<size_t>(w) * h);
        u = Allocate(static_cast<size_t>(w / 2) * (h / 2));
        v = Allocate(static_cast<size_t>(w / 2) * (h / 2));
        out = Allocate(OutputBytes());
        copySource = Allocate(OutputBytes());
        std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
        std::uniform_int_distribution<int> byte(0, 255);
        for (uint8_t* plane : {y, u, v}) {
            const size_t n = plane == y ? static_cast<size_t>(w) * h : static_cast<size_t>(w / 2) * (h / 2);
            for (size_t i = 0; i < n; ++i)
                plane[i] = static_cast<uint8_t>(byte(rng));
        }
        std::memset(copySource, 0x5A, OutputBytes());
        std::memset(out, 0, OutputBytes());
    }
    ~Frame()
    {
        for (uint8_t* p : {y, u, v, out, copySource})
            std::free(p);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    size_t OutputBytes() const { return static_cast<size_t>(width) * height * 4; }

    static uint8_t* Allocate(size_t n) { return static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64)); }
};

Frame& FrameOf(int width, int height)
{
    static Frame small(352, 288);
    static Frame large(1920, 1088);
    return width == small.width && height == small.height ? small : large;
}

// The fastest single picture of a run: on a shared machine the mean carries whatever
// else ran meanwhile, the best picture much less of it.
class BestPicture {
public:
    void Start() { m_start = std::chrono::steady_clock::now(); }
    void Stop()
    {
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - m_start).count();
        m_best = std::min(m_best, us);
    }
    double Microseconds() const { return m_best; }

private:
    std::chrono::steady_clock::time_point m_start;
    double m_best = 1e30;
};

void SetPictureCounters(benchmark::State& state, const Frame& f, const BestPicture& best)
{
    state.counters["best_us"] = best.Microseconds();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.width) * f.height);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.OutputBytes()));
}

void Ours(benchmark::State& state, ConversionPath path)
{
    Frame& f = FrameOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!SetConversionPath(path)) {
        state.SkipWithError("path not supported by this processor");
        return;
    }
    const PlanarPicture picture{f.y, f.u, f.v};
    BestPicture best;
    for (auto _ : state) {
        best.Start();
        // Brightness 140, saturation 80, hue 20, contrast 150: all four controls at work.
        benchmark::DoNotOptimize(
            ConvertPicture(picture, f.width, f.height, f.width, f.out, f.width, 1000, 140, 80, 20, 150));
        benchmark::ClobberMemory();
        best.Stop();
    }
    SetConversionPath(ConversionPath::kAuto);
    SetPictureCounters(state, f, best);
}

void OursScalar(benchmark::State& state) { Ours(state, ConversionPath::kScalar); }
void OursSse2(benchmark::State& state) { Ours(state, ConversionPath::kSse2); }
void OursAvx2(benchmark::State& state) { Ours(state, ConversionPath::kAvx2); }

void Swscale(benchmark::State& state)
{
    Frame& f = FrameOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Same size in and out: whatever the scaler flag, libswscale then takes its special
    // unscaled yuv420p -> bgra converter (its SSSE3 form here); SWS_ACCURATE_RND would
    // turn that off and is not set.
    SwsContext* context = sws_getContext(f.width, f.height, AV_PIX_FMT_YUV420P, f.width, f.height, AV_PIX_FMT_BGRA,
                                         SWS_POINT, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const uint8_t* const source[3] = {f.y, f.u, f.v};
    const int sourceStrides[3] = {f.width, f.width / 2, f.width / 2};
    uint8_t* const destination[1] = {f.out};
    const int destinationStrides[1] = {f.width * 4};
    BestPicture best;
    for (auto _ : state) {
        best.Start();
        benchmark::DoNotOptimize(
            sws_scale(context, source, sourceStrides, 0, f.height, destination, destinationStrides));
        benchmark::ClobberMemory();
        best.Stop();
    }
    sws_freeContext(context);
    SetPictureCounters(state, f, best);
}

void Memcpy(benchmark::State& state)
{
    Frame& f = FrameOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    BestPicture best;
    for (auto _ : state) {
        best.Start();
        std::memcpy(f.out, f.copySource, f.OutputBytes());
        benchmark::ClobberMemory();
        best.Stop();
    }
    SetPictureCounters(state, f, best);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({352, 288})->Args({1920, 1088})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(OursScalar)->Apply(Sizes);
BENCHMARK(OursSse2)->Apply(Sizes);
BENCHMARK(OursAvx2)->Apply(Sizes);
BENCHMARK(Swscale)->Apply(Sizes);
BENCHMARK(Memcpy)->Apply(Sizes);

const char* PathName(ConversionPath path)
{
    switch (path) {
    case ConversionPath::kAuto:
        return "auto";
    case ConversionPath::kScalar:
        return "scalar";
    case ConversionPath::kSse2:
        return "SSE2";
    case ConversionPath::kAvx2:
        return "AVX2";
    }
    return "?";
}

// The time per picture against the references. With --benchmark_repetitions the ratios
// come from the medians of the repetitions (the machine is shared and noisy); without,
// from the fastest run of each benchmark.
void PrintRatios(const bench::KeptRunsReporter& runs)
{
    const bool medians = runs.HasMedians();
    const auto figure = [&](const std::string& name, const char* what) {
        return medians ? runs.Median(name, what) : runs.Lowest(name, what);
    };
    std::printf("\nCode 1000 with all four controls against the references (goals: >= 1.5x as fast as\n"
                "libswscale's plain conversion, <= 3x the time of memcpy of the output); %s.\n"
                "Automatic path on this processor: %s.\n",
                medians ? "medians of the repetitions" : "single runs", PathName(ActiveConversionPath()));
    std::printf("  %-10s %-9s | %10s %8s %8s | %10s %8s %8s\n", "path", "size", "us/picture", "vs sws", "/memcpy",
                "best us", "vs sws", "/memcpy");
    for (const char* size : {"352/288", "1920/1088"}) {
        const auto swscale = figure(std::string("Swscale/") + size, "time");
        const auto copy = figure(std::string("Memcpy/") + size, "time");
        const auto swscaleBest = figure(std::string("Swscale/") + size, "best_us");
        const auto copyBest = figure(std::string("Memcpy/") + size, "best_us");
        for (const char* path : {"OursScalar", "OursSse2", "OursAvx2"}) {
            const std::string name = std::string(path) + "/" + size;
            const auto ours = figure(name, "time");
            if (!ours || !swscale || !copy)
                continue;
            std::printf("  %-10s %-9s | %10.1f %7.2fx %7.2fx |", path, size, *ours, *swscale / *ours, *ours / *copy);
            const auto oursBest = figure(name, "best_us");
            if (oursBest && swscaleBest && copyBest)
                std::printf(" %10.1f %7.2fx %7.2fx", *oursBest, *swscaleBest / *oursBest, *oursBest / *copyBest);
            std::printf("\n");
        }
        if (swscale && copy)
            std::printf("  %-10s %-9s | %10.1f %8s %7.2fx |\n  %-10s %-9s | %10.1f\n", "libswscale", size, *swscale, "",
                        *swscale / *copy, "memcpy", size, *copy);
    }
}

} // namespace

int main(int argc, char** argv) { return bench::RunThenCompare(argc, argv, PrintRatios); }
