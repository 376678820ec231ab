// G.723.1 speech-decoder binding: real frames decode to the tone they carry, every
// call gives 240 samples whatever the bytes, only the frame type's bytes are used,
// and state belongs to one decoder.
#include "audio/G7231Decoder.h"
#include "tests/audio/SpeechTestSignal.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Samples = std::array<int16_t, G7231Decoder::kFrameSamples>;

// Power of `hz` in the samples (Goertzel), for telling which tone came out.
double ToneEnergy(const std::vector<int16_t>& pcm, double hz)
{
    const double w = 2.0 * M_PI * hz / 8000.0;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t x : pcm) {
        const double s0 = double(x) + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

std::vector<int16_t> DecodeAll(G7231Decoder& dec, const std::vector<uint8_t>& frames)
{
    std::vector<int16_t> pcm;
    Samples out;
    for (size_t off = 0; off + 24 <= frames.size(); off += 24) {
        dec.Decode(frames.data() + off, out.data());
        pcm.insert(pcm.end(), out.begin(), out.end());
    }
    return pcm;
}

TEST(SpeechDecoder, RealFramesCarryTheirTone)
{
    struct Case {
        double hz, other;
    };
    for (const Case c : {Case{440, 1400}, Case{1400, 440}}) {
        SCOPED_TRACE(c.hz);
        const auto frames = speechtest::EncodeTone(c.hz, 8000, 40);
        ASSERT_EQ(frames.size(), 40u * 24u) << "libavcodec G.723.1 encoder missing or not 6.3 kbit/s";
        G7231Decoder dec;
        ASSERT_EQ(dec.Open(), 1);
        std::vector<int16_t> pcm;
        Samples out;
        for (size_t off = 0; off < frames.size(); off += 24) {
            EXPECT_EQ(dec.Decode(frames.data() + off, out.data()), G7231Decoder::kDecoded);
            pcm.insert(pcm.end(), out.begin(), out.end());
        }
        ASSERT_EQ(pcm.size(), 40u * 240u);
        const std::vector<int16_t> settled(pcm.begin() + 2400, pcm.end());
        EXPECT_GT(ToneEnergy(settled, c.hz), 20.0 * ToneEnergy(settled, c.other));
    }
}

// State carries from frame to frame: one decoder over a whole stream must match a
// plain libavcodec decoder fed the same frames in order, sample for sample.
TEST(SpeechDecoder, MatchesContinuousReferenceDecode)
{
    const auto frames = speechtest::EncodeTone(700, 6000, 30);
    ASSERT_EQ(frames.size(), 30u * 24u);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_G723_1);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<int16_t> reference;
    ASSERT_EQ(av_new_packet(pkt, int(frames.size())), 0);
    std::memcpy(pkt->data, frames.data(), frames.size());
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    while (avcodec_receive_frame(ctx, frame) == 0) {
        auto* s = reinterpret_cast<const int16_t*>(frame->data[0]);
        reference.insert(reference.end(), s, s + frame->nb_samples);
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);

    G7231Decoder dec;
    ASSERT_EQ(dec.Open(), 1);
    EXPECT_EQ(DecodeAll(dec, frames), reference);
}

// Any 24 bytes give 240 samples: two decoders given the same garbage, with output
// arrays poisoned differently, must agree on every sample (so all were written).
TEST(SpeechDecoder, GarbageAlwaysGivesFullFrames)
{
    std::mt19937 rng(12345);
    G7231Decoder a, b;
    ASSERT_EQ(a.Open(), 1);
    ASSERT_EQ(b.Open(), 1);
    uint8_t bytes[24];
    for (int i = 0; i < 3000; ++i) {
        for (uint8_t& x : bytes)
            x = uint8_t(rng());
        if (i % 7 == 0)
            std::memset(bytes, i % 14 == 0 ? 0x00 : 0xFF, sizeof bytes);
        Samples outA, outB;
        outA.fill(int16_t(0x5A5A));
        outB.fill(int16_t(-0x2323));
        ASSERT_EQ(a.Decode(bytes, outA.data()), G7231Decoder::kDecoded) << "frame " << i;
        b.Decode(bytes, outB.data());
        ASSERT_EQ(outA, outB) << "frame " << i;
    }
}

// Only the bytes the frame type needs reach the decoder: whatever follows them in
// the 24-byte slot changes neither this frame's samples nor the next frame's.
TEST(SpeechDecoder, UsesOnlyTheFrameTypesBytes)
{
    const auto real = speechtest::EncodeTone(500, 7000, 12);
    ASSERT_EQ(real.size(), 12u * 24u);
    struct Case {
        uint8_t type;
        int bytes;
    };
    for (const Case c : {Case{0, 24}, Case{1, 20}, Case{2, 4}, Case{3, 1}}) {
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(G7231Decoder::PayloadBytes(uint8_t(0xF0 | c.type)), c.bytes);
        std::mt19937 rng(c.type + 1u);
        std::array<uint8_t, 24> probe;
        for (uint8_t& x : probe)
            x = uint8_t(rng());
        probe[0] = uint8_t((probe[0] & ~3) | c.type);
        std::array<uint8_t, 24> other = probe;
        for (int i = c.bytes; i < 24; ++i)
            other[size_t(i)] = uint8_t(~other[size_t(i)]);

        auto run = [&](const std::array<uint8_t, 24>& slot) {
            G7231Decoder dec;
            EXPECT_EQ(dec.Open(), 1);
            std::vector<uint8_t> stream(real.begin(), real.begin() + 6 * 24);
            stream.insert(stream.end(), slot.begin(), slot.end());
            stream.insert(stream.end(), real.begin() + 6 * 24, real.end());
            return DecodeAll(dec, stream);
        };
        const auto first = run(probe);
        const auto second = run(other);
        ASSERT_EQ(first.size(), 13u * 240u);
        EXPECT_EQ(first, second);
    }
}

TEST(SpeechDecoder, DecodersKeepSeparateState)
{
    const auto low = speechtest::EncodeTone(300, 8000, 20);
    const auto high = speechtest::EncodeTone(1800, 8000, 20);
    ASSERT_EQ(low.size(), 20u * 24u);
    ASSERT_EQ(high.size(), 20u * 24u);
    G7231Decoder alone;
    ASSERT_EQ(alone.Open(), 1);
    const auto lowAlone = DecodeAll(alone, low);

    G7231Decoder x, y;
    ASSERT_EQ(x.Open(), 1);
    ASSERT_EQ(y.Open(), 1);
    std::vector<int16_t> lowInterleaved;
    Samples out;
    for (size_t off = 0; off < low.size(); off += 24) {
        x.Decode(low.data() + off, out.data());
        lowInterleaved.insert(lowInterleaved.end(), out.begin(), out.end());
        y.Decode(high.data() + off, out.data());
    }
    EXPECT_EQ(lowInterleaved, lowAlone);
}

TEST(SpeechDecoder, ClosedOrNeverOpenedGivesSilence)
{
    const auto frames = speechtest::EncodeTone(440, 8000, 2);
    ASSERT_EQ(frames.size(), 48u);
    G7231Decoder never;
    Samples out;
    out.fill(123);
    EXPECT_EQ(never.Decode(frames.data(), out.data()), G7231Decoder::kSilence);
    EXPECT_EQ(out, Samples{});

    G7231Decoder closed;
    ASSERT_EQ(closed.Open(), 1);
    closed.Close();
    closed.Close();
    out.fill(123);
    EXPECT_EQ(closed.Decode(frames.data(), out.data()), G7231Decoder::kSilence);
    EXPECT_EQ(out, Samples{});
    EXPECT_EQ(closed.Open(), 1);
    EXPECT_EQ(closed.Decode(frames.data(), out.data()), G7231Decoder::kDecoded);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MP4_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MP4_SANITIZER_HEAP 1
#endif
#endif

#ifdef MP4_SANITIZER_HEAP
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the program holds on the heap. The sanitizers' allocators replace malloc's and
// keep their own count; mallinfo2 would see nothing of them.
size_t HeapBytesInUse()
{
#ifdef MP4_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Decoding for a long time must not make the heap grow: whatever libavcodec takes
// per call it gives back.
TEST(SpeechDecoder, HeapDoesNotGrowWithFrames)
{
    const auto frames = speechtest::EncodeTone(440, 8000, 50);
    ASSERT_EQ(frames.size(), 50u * 24u);
    G7231Decoder dec;
    ASSERT_EQ(dec.Open(), 1);
    Samples out;
    for (size_t off = 0; off < frames.size(); off += 24)
        dec.Decode(frames.data() + off, out.data());
    const size_t before = HeapBytesInUse();
    for (int round = 0; round < 200; ++round)
        for (size_t off = 0; off < frames.size(); off += 24)
            dec.Decode(frames.data() + off, out.data());
    const size_t after = HeapBytesInUse();
    EXPECT_LT(after, before + 4096) << "heap grew by " << (after - before) << " bytes over 10000 frames";
}

} // namespace
