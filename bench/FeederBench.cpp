// What a backlog costs the frame feeder by the size of its pictures: taking every picture
// of a queued stream out of the video queue and decoding it (no output picture), for a
// stream of tiny VOPs (an idle camera: one I-VOP, then pictures that repeat it) beside a
// normal stream of the same byte size. Each fetch reads only the picture it takes, so
// the two cost about the same per byte; the bytes copied per picture are shown beside.
#include "stream/StreamDecoder.h"
#include "tests/stream/ProgramStreamBuilder.h"
#include "tests/support/PatternStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using psbuild::Bytes;

// Elementary-stream bytes of each stream: three quarters of the 2 MiB video queue, a
// player far behind.
constexpr size_t kStreamBytes = 1536 * 1024;

struct Streams {
    Bytes normal, tiny;
    size_t normalPictures = 0, tinyPictures = 0;
};

// A P-VOP header with vop_coded 0 (the picture repeated), padded to 16 bytes.
Bytes NotCodedVop()
{
    Bytes vop = {0x00, 0x00, 0x01, 0xB6, 0x50, 0x00, 0x09};
    vop.resize(16, 0x55);
    return vop;
}

const Streams& MakeStreams()
{
    static const Streams streams = [] {
        Streams s;
        test_support::PatternEncoder encoder(1);
        if (!encoder.Open(streamgen::VideoSettings{}))
            return s;
        for (uint32_t n = 0; s.normal.size() < kStreamBytes; ++n) {
            const uint8_t* data = nullptr;
            size_t size = 0;
            bool intra = false;
            if (!encoder.Next(&data, &size, &intra))
                return Streams{};
            if (n == 0)
                s.tiny.assign(data, data + size);
            s.normal.insert(s.normal.end(), data, data + size);
            ++s.normalPictures;
        }
        const Bytes vop = NotCodedVop();
        for (s.tinyPictures = 1; s.tiny.size() + vop.size() <= s.normal.size(); ++s.tinyPictures)
            psbuild::Append(s.tiny, vop);
        s.tiny.resize(s.normal.size(), 0x55); // the same size, the last VOP's filler longer
        return s;
    }();
    return streams;
}

// The stream in video packets of up to 4000 bytes, as the intake finds it.
Bytes ProgramStream(const Bytes& es)
{
    Bytes ps;
    for (size_t at = 0; at < es.size(); at += 4000)
        psbuild::Append(ps, psbuild::VideoPesMpeg2(
                                Bytes(es.begin() + long(at), es.begin() + long(std::min(es.size(), at + 4000)))));
    return ps;
}

void TakeBacklog(benchmark::State& state, bool tiny)
{
    const Streams& streams = MakeStreams();
    const Bytes& es = tiny ? streams.tiny : streams.normal;
    if (es.empty()) {
        state.SkipWithError("the encoder failed");
        return;
    }
    const Bytes ps = ProgramStream(es);
    auto decoder = std::make_unique<StreamDecoder>();
    uint64_t pictures = 0, copied = 0;
    for (auto _ : state) {
        state.PauseTiming();
        decoder->Release();
        decoder->Init();
        decoder->BlockQueue().Write(ps.data(), int32_t(ps.size()));
        decoder->DemultiplexRemaining(false);
        const uint64_t fetchedBefore = decoder->GetFetchedBytes();
        state.ResumeTiming();
        while (decoder->GetFrameCount() >= 2) {
            benchmark::DoNotOptimize(decoder->DecodeFilePicture(nullptr));
            ++pictures;
        }
        state.PauseTiming();
        copied += decoder->GetFetchedBytes() - fetchedBefore;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(es.size()));
    state.counters["pictures"] = double(pictures) / double(state.iterations());
    state.counters["copied_per_picture"] = pictures ? double(copied) / double(pictures) : 0.0;
}

void BM_BacklogOfNormalPictures(benchmark::State& state) { TakeBacklog(state, false); }
void BM_BacklogOfTinyVops(benchmark::State& state) { TakeBacklog(state, true); }

BENCHMARK(BM_BacklogOfNormalPictures)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_BacklogOfTinyVops)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
