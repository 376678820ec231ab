// Speed of the stream writer (pattern, stamp, MPEG-4 and G.723.1 encoding, multiplex,
// blocks) in pictures per second, beside drawing and encoding the same pictures alone.
#include "bench/BenchSupport.h"
#include "tests/support/PatternStream.h"
#include "tools/streamgen/StreamWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct NullSink : streamgen::BlockSink {
    uint64_t blocks = 0;
    int WriteBlock(const uint8_t*, uint64_t) override
    {
        ++blocks;
        return 0;
    }
};

// Reference: the same moving pattern drawn and encoded, nothing else (no stamp, no
// speech, no multiplex).
void BM_PatternEncodeReference(benchmark::State& state)
{
    test_support::PatternEncoder encoder(1);
    if (!encoder.Open(streamgen::VideoSettings{})) {
        state.SkipWithError("encoder");
        return;
    }
    for (auto _ : state) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        bool intra = false;
        encoder.Next(&data, &size, &intra);
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void RunWriter(benchmark::State& state, bool audio, int quant)
{
    streamgen::StreamSettings settings;
    settings.endless = true;
    settings.audio = audio;
    settings.video.quant = quant;
    NullSink sink;
    streamgen::StreamWriter writer;
    if (writer.Open(settings, sink) != streamgen::kWriterOk) {
        state.SkipWithError("writer");
        return;
    }
    for (auto _ : state) {
        // Steps until one more picture is written (speech packets on the way).
        const uint64_t target = writer.Pictures() + 1;
        while (writer.Pictures() < target)
            writer.Step();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    benchmark::DoNotOptimize(sink.blocks);
}

void BM_WriterVideoOnly(benchmark::State& state) { RunWriter(state, false, 4); }
void BM_WriterWithSpeech(benchmark::State& state) { RunWriter(state, true, 4); }
void BM_WriterCoarseQuantiser(benchmark::State& state) { RunWriter(state, true, 31); }

BENCHMARK(BM_PatternEncodeReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterVideoOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterWithSpeech)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterCoarseQuantiser)->Unit(benchmark::kMillisecond);

// Each writer figure as pictures per second, as a fraction of the reference's rate and
// as a multiple of real time (25 pictures per second).
void PrintRates(const bench::KeptRunsReporter& runs)
{
    bench::PrintAgainstReference(
        runs.LastOfEach("items_per_second"), "BM_PatternEncodeReference",
        [](double ref) { std::printf("\nreference pattern + xvidcore encode: %.0f pictures/s\n", ref); },
        [](const std::string& name, double rate, double ref) {
            std::printf("%-26s %7.0f pictures/s  = %.3f of the reference, %.1f x real time\n", name.c_str(), rate,
                        rate / ref, rate / 25.0);
        });
}

} // namespace

int main(int argc, char** argv) { return bench::RunThenCompare(argc, argv, PrintRates); }
