// Throughput of the block intake and demultiplexer (MB/s of recorded stream) on a
// synthetic recording, beside a plain memcpy of the same bytes in the same pieces.
#include "bench/BenchSupport.h"
#include "stream/StreamDecoder.h"
#include "tests/stream/ProgramStreamBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using psbuild::Bytes;

// About `seconds` of a camera stream cut into 1024-byte blocks with block headers:
// per 40 ms picture a pack header and the picture in video packets of up to 4000
// bytes, and every 120 ms an audio packet of four speech frames.
Bytes MakeRecording(int seconds, bool speech)
{
    Bytes stream;
    for (int picture = 0; picture < seconds * 25; ++picture) {
        psbuild::Append(stream, psbuild::PackMpeg2(picture % 4));
        const Bytes vop = psbuild::Vop(picture % 25 == 0, picture % 25 == 0 ? 24000 : 5000, uint8_t(picture));
        for (size_t off = 0; off < vop.size(); off += 4000)
            psbuild::Append(stream,
                            psbuild::VideoPesMpeg2(
                                Bytes(vop.begin() + long(off), vop.begin() + long(std::min(vop.size(), off + 4000)))));
        if (speech && picture % 3 == 0)
            psbuild::Append(stream, psbuild::AudioPes(psbuild::Filler(96, uint8_t(picture)), 5));
    }
    return psbuild::Recording(stream);
}

const Bytes& Recording(bool speech)
{
    static const Bytes with = MakeRecording(30, true);
    static const Bytes without = MakeRecording(30, false);
    return speech ? with : without;
}

void RunIntake(benchmark::State& state, bool live, bool speech)
{
    const Bytes& rec = Recording(speech);
    auto dec = std::make_unique<StreamDecoder>();
    for (auto _ : state) {
        dec->Release();
        dec->Init();
        for (size_t off = 0; off + 1024 <= rec.size(); off += 1024) {
            if (live)
                dec->IntakeLive(rec.data() + off, 1024);
            else
                dec->IntakeFile(rec.data() + off, 1024);
            // The feeder and the sound thread empty the queues as the stream goes.
            dec->VideoQueue().Read(nullptr, StreamDecoder::kVideoQueueBytes);
            dec->AudioQueue().Read(nullptr, StreamDecoder::kAudioQueueBytes);
        }
        benchmark::DoNotOptimize(dec->GetFrameCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rec.size()));
}

void BM_MemcpyReference(benchmark::State& state)
{
    const Bytes& rec = Recording(true);
    std::vector<uint8_t> dst(2 * 1024 * 1024);
    for (auto _ : state) {
        size_t at = 0;
        for (size_t off = 0; off + 1024 <= rec.size(); off += 1024) {
            if (at + 1024 > dst.size())
                at = 0;
            std::memcpy(dst.data() + at, rec.data() + off, 1024);
            at += 1024;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rec.size()));
}

void BM_FileIntakeVideoOnly(benchmark::State& state) { RunIntake(state, false, false); }
void BM_FileIntakeWithSpeech(benchmark::State& state) { RunIntake(state, false, true); }
void BM_LiveIntakeWithSpeech(benchmark::State& state) { RunIntake(state, true, true); }

BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileIntakeVideoOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileIntakeWithSpeech)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveIntakeWithSpeech)->Unit(benchmark::kMillisecond);

// Each intake figure as MB/s and as a fraction of the memcpy reference.
void PrintRates(const bench::KeptRunsReporter& runs)
{
    bench::PrintAgainstReference(
        runs.LastOfEach("bytes_per_second"), "BM_MemcpyReference",
        [](double ref) { std::printf("\nreference memcpy: %.0f MB/s\n", ref / 1e6); },
        [](const std::string& name, double rate, double ref) {
            std::printf("%-28s %8.1f MB/s  = %.3f of memcpy (%.0f live streams of 1 Mbit/s)\n", name.c_str(),
                        rate / 1e6, rate / ref, rate * 8 / 1e6);
        });
}

} // namespace

int main(int argc, char** argv) { return bench::RunThenCompare(argc, argv, PrintRates); }
