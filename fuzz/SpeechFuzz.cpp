// Fuzz target for the G.723.1 binding (G7231Decoder) on its own: arbitrary 24-byte
// frame slots, each copied to an allocation of exactly 24 bytes and decoded into one
// of exactly 240 samples. Two decoders run in step and must give the same samples, a
// reopened decoder must start afresh (as a new one does), a closed one or a null frame
// gives 240 zero samples, and every result is one of the two documented ones.
#include "fuzz/FuzzInput.h"
#include "audio/G7231Decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using fuzzinput::Check;

bool AllZero(const int16_t* samples)
{
    return std::all_of(samples, samples + G7231Decoder::kFrameSamples, [](int16_t s) { return s == 0; });
}

// Decodes into a fresh allocation of exactly one frame's samples, poisoned first.
int DecodeInto(G7231Decoder& decoder, const uint8_t* frame, std::unique_ptr<int16_t[]>& samples)
{
    samples.reset(new int16_t[G7231Decoder::kFrameSamples]);
    std::fill_n(samples.get(), G7231Decoder::kFrameSamples, int16_t{0x5A5A});
    const int r = decoder.Decode(frame, samples.get());
    Check(r == G7231Decoder::kDecoded || r == G7231Decoder::kSilence);
    if (r == G7231Decoder::kSilence)
        Check(AllZero(samples.get()));
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t control = data[0];
    const uint32_t reopenEvery = control & 15; // frames between reopenings; 0 never
    const bool closedDecode = control & 16;    // decode once while closed at a reopening
    const bool nullFrames = control & 32;      // every seventh slot is a null frame
    ++data;
    --size;

    for (int b = 0; b < 256; ++b) {
        const int bytes = G7231Decoder::PayloadBytes(static_cast<uint8_t>(b));
        static constexpr int kBytes[4] = {24, 20, 4, 1};
        Check(bytes == kBytes[b & 3]);
    }

    auto a = std::make_unique<G7231Decoder>();
    auto b = std::make_unique<G7231Decoder>();
    if (a->Open() != 1 || b->Open() != 1)
        std::abort(); // libavcodec has a G.723.1 decoder on every build we make
    std::unique_ptr<int16_t[]> sa, sb;
    const size_t frames = (size + G7231Decoder::kFrameBytes - 1) / G7231Decoder::kFrameBytes;
    for (size_t i = 0; i < frames && i < 4096; ++i) {
        if (reopenEvery != 0 && i > 0 && i % reopenEvery == 0) {
            if (closedDecode) {
                a->Close();
                a->Close(); // safe twice
                Check(!a->IsOpen());
                static const uint8_t kAny[G7231Decoder::kFrameBytes] = {};
                Check(DecodeInto(*a, kAny, sa) == G7231Decoder::kSilence);
            }
            // Opening again starts a fresh state: the same as a decoder made now.
            Check(a->Open() == 1);
            b = std::make_unique<G7231Decoder>();
            Check(b->Open() == 1);
        }
        const size_t at = i * G7231Decoder::kFrameBytes;
        const size_t n = std::min<size_t>(G7231Decoder::kFrameBytes, size - at);
        std::unique_ptr<uint8_t[]> frame(new uint8_t[G7231Decoder::kFrameBytes]);
        std::memset(frame.get(), 0, G7231Decoder::kFrameBytes);
        std::memcpy(frame.get(), data + at, n);
        const bool null = nullFrames && i % 7 == 6;
        const int ra = DecodeInto(*a, null ? nullptr : frame.get(), sa);
        const int rb = DecodeInto(*b, null ? nullptr : frame.get(), sb);
        if (null)
            Check(ra == G7231Decoder::kSilence);
        Check(ra == rb);
        Check(std::memcmp(sa.get(), sb.get(), G7231Decoder::kFrameSamples * sizeof(int16_t)) == 0);
    }
    return 0;
}
