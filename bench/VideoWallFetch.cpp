// The cost of taking one live picture out of the stream decoder as its queue grows: a
// player that has fallen behind pays for every picture still queued on each fetch. The
// two-picture queue (the least FetchLive decodes with) is the reference in the same run.
#include "player/Mp4Player.h"
#include "stream/StreamDecoder.h"
#include "tests/support/MemorySink.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// One minute of the wall's stream (1000 kbit/s asked), made once.
const std::vector<uint8_t>& Stream()
{
    static const std::vector<uint8_t> bytes = [] {
        streamgen::StreamSettings settings;
        settings.durationMs = 60000;
        settings.video.kbps = 1000;
        return test_support::WriteStream(settings);
    }();
    return bytes;
}

// Keeps `depth` pictures queued behind the one fetched: before each timed fetch the
// intake (not timed) is fed blocks until depth + 1 start codes are queued.
void BM_FetchLiveAtQueueDepth(benchmark::State& state)
{
    const std::vector<uint8_t>& stream = Stream();
    const int32_t depth = static_cast<int32_t>(state.range(0));
    auto decoder = std::make_unique<StreamDecoder>();
    decoder->Init();
    std::vector<uint8_t> picture(Mp4Player::kPictureBufferBytes);
    size_t offset = 0;
    uint64_t fetched = 0, decoded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        while (decoder->GetFrameCount() < depth + 1 && offset + 1024 <= stream.size()) {
            decoder->IntakeLive(stream.data() + offset, 1024);
            offset += 1024;
        }
        const bool enough = decoder->GetFrameCount() >= depth + 1;
        state.ResumeTiming();
        if (!enough) {
            state.SkipWithError("the stream ended before the iterations did");
            break;
        }
        int32_t left = 0;
        const int r = decoder->FetchLive(picture.data(), &left);
        benchmark::DoNotOptimize(r);
        ++fetched;
        decoded += r == StreamDecoder::kPictureReady ? 1 : 0;
    }
    state.counters["fetched"] = static_cast<double>(fetched);
    state.counters["decoded"] = static_cast<double>(decoded);
}

// 1000 fetches need about 1000 pictures of the 1500 in the stream.
BENCHMARK(BM_FetchLiveAtQueueDepth)
    ->Arg(1)
    ->Arg(4)
    ->Arg(9)
    ->Arg(20)
    ->Arg(40)
    ->Arg(55)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
