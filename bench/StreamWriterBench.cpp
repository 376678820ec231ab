// Speed of the stream writer (pattern, stamp, MPEG-4 and G.723.1 encoding, multiplex,
// blocks) in pictures per second, beside drawing and encoding the same pictures alone.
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
    streamgen::TestPattern pattern(1);
    streamgen::PlanarPicture picture;
    streamgen::VideoEncoder encoder;
    if (encoder.Open(streamgen::VideoSettings{}) != streamgen::kVideoOk) {
        state.SkipWithError("encoder");
        return;
    }
    uint32_t n = 0;
    for (auto _ : state) {
        pattern.Render(n++, picture);
        const uint8_t* data = nullptr;
        size_t size = 0;
        bool intra = false;
        encoder.Encode(picture, &data, &size, &intra);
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

// Prints each writer figure as pictures per second, as a fraction of the reference's
// rate and as a multiple of real time (25 pictures per second).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.counters.count("items_per_second"))
                m_rates[r.benchmark_name()] = r.counters.at("items_per_second").value;
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ref = m_rates.find("BM_PatternEncodeReference");
        if (ref == m_rates.end() || ref->second <= 0)
            return;
        std::printf("\nreference pattern + xvidcore encode: %.0f pictures/s\n", ref->second);
        for (const auto& [name, rate] : m_rates)
            if (name != ref->first)
                std::printf("%-26s %7.0f pictures/s  = %.3f of the reference, %.1f x real time\n", name.c_str(),
                            rate, rate / ref->second, rate / 25.0);
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
