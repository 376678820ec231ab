// Program-stream demultiplexer: structure handling, both PES layouts, window and
// fills, VOP counting across packets, speech frames, live resynchronisation, and the
// packets longer than the window.
#include "audio/G7231Decoder.h"
#include "stream/StreamDecoder.h"
#include "tests/audio/SpeechTestSignal.h"
#include "tests/stream/ProgramStreamBuilder.h"
#include "tests/stream/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using psbuild::Bytes;
using psbuild::Cat;
using streamtest::Drain;

constexpr size_t kLive = StreamDecoder::kLiveBlockBytes;

// Feeds a program stream through the live intake in header-less 1024-byte blocks.
void FeedLive(StreamDecoder& dec, const Bytes& stream)
{
    const Bytes blocks = psbuild::CutIntoBlocks(stream, kLive, false);
    for (size_t off = 0; off < blocks.size(); off += kLive)
        ASSERT_EQ(dec.IntakeLive(blocks.data() + off, uint32_t(kLive)), 0);
}

// Enough structure-free bytes behind a stream to push all of it through the window.
Bytes Flushed(const Bytes& stream)
{
    return Cat({stream, psbuild::Filler(StreamDecoder::kWindowBytes + 2 * kLive, 0x33)});
}

struct DemuxCase {
    const char* name;
    Bytes stream;
    Bytes video;    // expected video elementary stream
    int32_t frames; // expected VOP start codes counted
    int32_t speech; // expected speech frames decoded
};

void PrintTo(const DemuxCase& c, std::ostream* os) { *os << c.name; }

class Structures : public testing::TestWithParam<DemuxCase> {};

TEST_P(Structures, AreHandledByTheirCode)
{
    const DemuxCase& c = GetParam();
    StreamDecoder dec;
    FeedLive(dec, Flushed(c.stream));
    EXPECT_EQ(Drain(dec.VideoQueue()), c.video);
    EXPECT_EQ(dec.GetFrameCount(), c.frames);
    EXPECT_EQ(dec.AudioQueue().GetUsed(), c.speech * 480);
}

const Bytes kPayloadA = psbuild::Filler(300, 1);
const Bytes kPayloadB = psbuild::Filler(200, 2);

// An MPEG-2 pack header with three stuffing bytes that look like the start of a prefix:
// skipped as 17 bytes, the packet behind it is found; skipped short, it is not.
Bytes PackWithPrefixStuffing()
{
    Bytes p = psbuild::PackMpeg2(3, 0x00);
    p[16] = 0x01;
    return p;
}

Bytes VideoPesWithOffset(int headerData, const Bytes& payload) { return psbuild::VideoPesMpeg2(payload, headerData); }

std::vector<DemuxCase> StructureCases()
{
    using namespace psbuild;
    const Bytes pesA = VideoPesMpeg2(kPayloadA);
    const Bytes frames80 = Filler(72 + 0, 5);
    return {
        {"VideoPesMpeg2", Cat({PackMpeg2(), pesA}), kPayloadA, 0, 0},
        {"VideoPesMpeg2NoHeaderData", Cat({VideoPesWithOffset(0, kPayloadA)}), kPayloadA, 0, 0},
        {"VideoPesMpeg2HeaderDataBeyondPacket", Packet(0xE0, {0x81, 0x80, 0x20, 0x21, 0x00}), {}, 0, 0},
        {"Mpeg2PackStuffing3SkippedAs17", Cat({PackWithPrefixStuffing(), pesA}), kPayloadA, 0, 0},
        {"Mpeg1PackSkippedAs12", Cat({PackMpeg1(), pesA}), kPayloadA, 0, 0},
        {"PackOfNeitherLayoutSkipsItsStartCode", Cat({Bytes{0x00, 0x00, 0x01, 0xBA}, pesA}), kPayloadA, 0, 0},
        {"ProgramEndSkippedAs4", Cat({ProgramEnd(), pesA}), kPayloadA, 0, 0},
        {"OtherCodeSkipsSixAndSearchesTheRest", Packet(0xBB, Cat({Filler(10), pesA, Filler(10)})), kPayloadA, 0, 0},
        {"OtherStreamIdIsNotVideo", Cat({Packet(0xE1, Cat({Mpeg2PesHeader(0), kPayloadB})), pesA}), kPayloadA, 0, 0},
        {"GarbageBetweenStructures",
         Cat({Filler(33), pesA, Bytes{0x00, 0x00, 0x00}, Filler(5), VideoPesMpeg2(kPayloadB)}),
         Cat({kPayloadA, kPayloadB}), 0, 0},
        {"EmptyVideoPayload", Cat({VideoPesMpeg2({}), pesA}), kPayloadA, 0, 0},
        // MPEG-1 layout: stuffing (at most 16), STD buffer fields, time stamps.
        {"Mpeg1NoStamp", VideoPesMpeg1(kPayloadA), kPayloadA, 0, 0},
        {"Mpeg1Pts", VideoPesMpeg1(kPayloadA, 0, false, Stamp::Pts), kPayloadA, 0, 0},
        {"Mpeg1PtsDts", VideoPesMpeg1(kPayloadA, 0, false, Stamp::PtsDts), kPayloadA, 0, 0},
        {"Mpeg1StdBufferThenPts", VideoPesMpeg1(kPayloadA, 0, true, Stamp::Pts), kPayloadA, 0, 0},
        {"Mpeg1Stuffing16", VideoPesMpeg1(kPayloadA, 16, true, Stamp::PtsDts), kPayloadA, 0, 0},
        // Byte 22 is never stuffing: 0xFF there is an unusable time-stamp field.
        {"Mpeg1Stuffing17HasNoPayload", Cat({VideoPesMpeg1(kPayloadB, 17), pesA}), kPayloadA, 0, 0},
        {"Mpeg1UnusableStampHasNoPayload",
         Cat({Packet(0xE0, Cat({Bytes{0x1F}, kPayloadB})), Packet(0xE0, Cat({Bytes{0x4F, 0x00, 0xFF}, kPayloadB})),
              pesA}),
         kPayloadA, 0, 0},
        {"Mpeg1FieldsBeyondShortPacket",
         Cat({Packet(0xE0, Bytes(16, 0xFF)), Packet(0xE0, {0x60}), Packet(0xE0, {0x21, 0x00}), pesA}), kPayloadA, 0, 0},
        // Speech: (PES_packet_length - 3 - H) / 24 frames.
        {"AudioLength80Header5GivesThree", Packet(0xC0, Cat({Mpeg2PesHeader(5), Filler(72, 5)})), {}, 0, 3},
        {"AudioLength79Header5GivesTwo", Packet(0xC0, Cat({Mpeg2PesHeader(5), Filler(71, 5)})), {}, 0, 2},
        {"AudioHeaderLongerThanPacketGivesNone", Packet(0xC0, {0x81, 0x80, 0x40, 0x11}), {}, 0, 0},
        {"AudioTooShortForHeaderGivesNone", Cat({Packet(0xC0, {0x81}), Packet(0xC0, {})}), {}, 0, 0},
        {"AudioAndVideoInterleaved",
         Cat({PackMpeg2(), AudioPes(Filler(48, 7)), pesA, PackMpeg2(2), AudioPes(Filler(24, 8), 5)}), kPayloadA, 0, 3},
        // VOP start codes, counted across packet boundaries.
        {"VopsInOnePayload", VideoPesMpeg2(Cat({Vop(true, 40), Vop(false, 40), Vop(false, 40)})),
         Cat({Vop(true, 40), Vop(false, 40), Vop(false, 40)}), 3, 0},
        {"StartCodeSplitInsideIt",
         Cat({VideoPesMpeg2({0x00, 0x00}), VideoPesMpeg2(Cat({Bytes{0x01, 0xB6, 0x52}, Filler(20)}))}),
         Cat({Bytes{0x00, 0x00, 0x01, 0xB6, 0x52}, Filler(20)}), 1, 0},
        {"StartCodeSplitBeforeHeaderByte",
         Cat({VideoPesMpeg2({0x00, 0x00, 0x01, 0xB6}), VideoPesMpeg2(Cat({Bytes{0x12}, Filler(20)}))}),
         Cat({Bytes{0x00, 0x00, 0x01, 0xB6, 0x12}, Filler(20)}), 1, 0},
        {"StartCodeWithoutHeaderByteYetIsNotCounted",
         VideoPesMpeg2({0x44, 0x00, 0x00, 0x01, 0xB6}),
         {0x44, 0x00, 0x00, 0x01, 0xB6},
         0,
         0},
        {"OtherStartCodesAreNotVops",
         VideoPesMpeg2({0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09}),
         {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09},
         0,
         0},
        // Packets longer than the window are taken whole (other muxers write one packet
        // per picture): what they carry is never taken for structures of its own.
        {"VideoPesOverTheWindowIsTakenWhole",
         Cat({Packet(0xE0, Cat({Mpeg2PesHeader(0), VideoPesMpeg2(kPayloadB), Filler(9000), VideoPesMpeg2(kPayloadB)})),
              pesA}),
         Cat({VideoPesMpeg2(kPayloadB), Filler(9000), VideoPesMpeg2(kPayloadB), kPayloadA}), 0, 0},
        {"AudioPesOverTheWindowIsTakenWhole",
         Cat({Packet(0xC0, Cat({Mpeg2PesHeader(0), Filler(8208), AudioPes(Filler(48)), VideoPesMpeg2(kPayloadB)})),
              pesA}),
         kPayloadA, 0, (8208 + 6 + 3 + 48 + 6 + 3 + 5 + 200) / 24},
        {"LargestPesIsTakenWhole", Cat({VideoPesMpeg2(Filler(65535 - 3 - 5, 6)), pesA}),
         Cat({Filler(65535 - 3 - 5, 6), kPayloadA}), 0, 0},
        {"LargestPesHoldingStructuresIsTakenWhole",
         Cat({Packet(0xE0, Cat({Mpeg2PesHeader(0), Filler(30000), VideoPesMpeg2(kPayloadB), Filler(30000),
                                AudioPes(Filler(24)), Filler(65535 - 3 - 60000 - 214 - 33)})),
              pesA}),
         Cat({Filler(30000), VideoPesMpeg2(kPayloadB), Filler(30000), AudioPes(Filler(24)),
              Filler(65535 - 3 - 60000 - 214 - 33), kPayloadA}),
         0, 0},
        {"LongestPesThatFitsIsTaken", VideoPesMpeg2(Filler(8186 - 3 - 5, 4)), Filler(8186 - 3 - 5, 4), 0, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, Structures, testing::ValuesIn(StructureCases()),
                         [](const testing::TestParamInfo<DemuxCase>& p) { return std::string(p.param.name); });

// Packets placed so that they straddle window fills: nothing is parsed until more
// than one window is queued, and a packet split by a fill is queued once, whole.
TEST(Demultiplex, WindowFillsAndSplitPackets)
{
    Bytes stream;
    Bytes payloads;
    Bytes inFirstWindow;
    for (int i = 0; i < 40; ++i) {
        const Bytes payload = psbuild::Filler(size_t(311 + 37 * i), uint8_t(i));
        const Bytes pes = psbuild::VideoPesMpeg2(payload);
        psbuild::Append(stream, pes);
        psbuild::Append(payloads, payload);
        if (stream.size() <= StreamDecoder::kWindowBytes)
            inFirstWindow = payloads;
    }
    ASSERT_LT(inFirstWindow.size(), payloads.size());
    const Bytes blocks = psbuild::CutIntoBlocks(Flushed(stream), kLive, false);
    StreamDecoder dec;
    for (size_t i = 0; i < 8; ++i)
        ASSERT_EQ(dec.IntakeLive(blocks.data() + i * kLive, uint32_t(kLive)), 0);
    EXPECT_EQ(dec.BlockQueue().GetUsed(), 8192);
    EXPECT_EQ(dec.VideoQueue().GetUsed(), 0);

    ASSERT_EQ(dec.IntakeLive(blocks.data() + 8 * kLive, uint32_t(kLive)), 0);
    EXPECT_EQ(dec.BlockQueue().GetUsed(), 1024); // the window took 8192 at once
    Bytes got = Drain(dec.VideoQueue());
    EXPECT_EQ(got, inFirstWindow);

    for (size_t off = 9 * kLive; off < blocks.size(); off += kLive) {
        ASSERT_EQ(dec.IntakeLive(blocks.data() + off, uint32_t(kLive)), 0);
        psbuild::Append(got, Drain(dec.VideoQueue()));
    }
    EXPECT_EQ(got, payloads);
}

// The same stream, cut with and without block headers, read live or from a file,
// gives the same elementary stream.
TEST(Demultiplex, AllBlockCuttingsGiveTheSameStream)
{
    Bytes stream, video;
    for (int i = 0; i < 60; ++i) {
        const Bytes vop = psbuild::Vop(i % 10 == 0, size_t(100 + 13 * i), uint8_t(i));
        psbuild::Append(stream, psbuild::PackMpeg2(i % 8));
        psbuild::Append(stream, psbuild::AudioPes(psbuild::Filler(48, uint8_t(i)), 5));
        psbuild::Append(stream, psbuild::VideoPesMpeg2(vop));
        psbuild::Append(video, vop);
    }
    const Bytes flushed = Flushed(stream);
    struct Way {
        const char* name;
        size_t block;
        bool header;
        bool live;
    };
    for (const Way w : {Way{"live plain", 1024, false, true}, Way{"live headers", 1024, true, true},
                        Way{"file plain", 512, false, false}, Way{"recorded live read from file", 1024, true, false}}) {
        SCOPED_TRACE(w.name);
        const Bytes in = psbuild::CutIntoBlocks(flushed, w.block, w.header);
        StreamDecoder dec;
        Bytes got;
        for (size_t off = 0; off + 1024 <= in.size(); off += 1024) {
            const int r = w.live ? dec.IntakeLive(in.data() + off, 1024) : dec.IntakeFile(in.data() + off, 1024);
            ASSERT_EQ(r, 0);
            psbuild::Append(got, Drain(dec.VideoQueue()));
        }
        EXPECT_EQ(got, video);
        EXPECT_EQ(dec.GetFrameCount(), 60);
        EXPECT_EQ(dec.AudioQueue().GetUsed(), 60 * 2 * 480);
    }
}

// Real speech frames split over several packets decode as one continuous stream.
TEST(Demultiplex, SpeechIsDecodedInOrderWithCarriedState)
{
    const Bytes frames = speechtest::EncodeTone(600, 7000, 20);
    ASSERT_EQ(frames.size(), 20u * 24u);
    Bytes stream;
    for (size_t off = 0; off < frames.size(); off += 4 * 24)
        psbuild::Append(stream,
                        psbuild::AudioPes(Bytes(frames.begin() + long(off), frames.begin() + long(off + 4 * 24)), 5));
    StreamDecoder dec;
    FeedLive(dec, Flushed(stream));

    G7231Decoder reference;
    ASSERT_EQ(reference.Open(), 1);
    Bytes expected;
    int16_t pcm[240];
    for (size_t off = 0; off < frames.size(); off += 24) {
        reference.Decode(frames.data() + off, pcm);
        const auto* b = reinterpret_cast<const uint8_t*>(pcm);
        expected.insert(expected.end(), b, b + sizeof pcm);
    }
    EXPECT_EQ(Drain(dec.AudioQueue()), expected);
}

// Speech that is only counted: the same frames are counted as a decoding intake takes
// out, nothing reaches the audio queue, and the video is untouched.
TEST(Demultiplex, CountedSpeechIsNotQueued)
{
    const Bytes frames = speechtest::EncodeTone(600, 7000, 12);
    Bytes stream;
    for (size_t off = 0; off < frames.size(); off += 4 * 24)
        psbuild::Append(stream,
                        psbuild::AudioPes(Bytes(frames.begin() + long(off), frames.begin() + long(off + 4 * 24)), 5));
    psbuild::Append(stream, psbuild::VideoPesMpeg2(kPayloadA));
    StreamDecoder counting({}, StreamDecoder::Speech::kCounted);
    StreamDecoder decoding;
    FeedLive(counting, Flushed(stream));
    FeedLive(decoding, Flushed(stream));
    EXPECT_EQ(counting.GetSpeechFrames(), 12u);
    EXPECT_EQ(decoding.GetSpeechFrames(), 12u);
    EXPECT_EQ(counting.AudioQueue().GetUsed(), 0);
    EXPECT_EQ(decoding.AudioQueue().GetUsed(), 12 * 480);
    EXPECT_EQ(Drain(counting.VideoQueue()), Drain(decoding.VideoQueue()));
}

TEST(Demultiplex, WithoutAudioSpeechPacketsAreSkipped)
{
    const Bytes stream = Flushed(Cat({psbuild::AudioPes(psbuild::Filler(72), 5), psbuild::VideoPesMpeg2(kPayloadA)}));
    StreamDecoder dec;
    dec.BlockQueue().Write(stream.data(), int32_t(stream.size()));
    dec.Demultiplex(false, false);
    EXPECT_EQ(dec.AudioQueue().GetUsed(), 0);
    EXPECT_EQ(Drain(dec.VideoQueue()), kPayloadA);
}

// While the video queue has 8192 free bytes or fewer, program-stream bytes wait in the
// block queue; once the feeder has made room, parsing goes on where it stopped.
TEST(Demultiplex, PausesWhileVideoQueueIsNearlyFull)
{
    Bytes stream, payloads;
    for (int i = 0; i < 30; ++i) {
        const Bytes payload = psbuild::Filler(900, uint8_t(i));
        psbuild::Append(stream, psbuild::VideoPesMpeg2(payload));
        psbuild::Append(payloads, payload);
    }
    const Bytes blocks = psbuild::CutIntoBlocks(Flushed(stream), kLive, false);
    StreamDecoder dec;
    const int32_t held = StreamDecoder::kVideoQueueBytes - StreamDecoder::kWindowBytes;
    const Bytes fill(size_t(held), 0x77);
    dec.VideoQueue().Write(fill.data(), held);
    for (size_t i = 0; i < 12; ++i)
        ASSERT_EQ(dec.IntakeLive(blocks.data() + i * kLive, uint32_t(kLive)), 0);
    EXPECT_EQ(dec.BlockQueue().GetUsed(), 12 * 1024);
    EXPECT_EQ(dec.VideoQueue().GetUsed(), held);

    dec.VideoQueue().Read(nullptr, held);
    Bytes got;
    for (size_t off = 12 * kLive; off < blocks.size(); off += kLive) {
        ASSERT_EQ(dec.IntakeLive(blocks.data() + off, uint32_t(kLive)), 0);
        psbuild::Append(got, Drain(dec.VideoQueue()));
    }
    EXPECT_EQ(got, payloads);
}

// A stream shorter than the window only comes out at the end of the recording.
TEST(Demultiplex, RemainingBytesAtEndOfRecording)
{
    const Bytes vop1 = psbuild::Vop(true, 500), vop2 = psbuild::Vop(false, 300);
    const Bytes stream =
        Cat({psbuild::PackMpeg1(), psbuild::VideoPesMpeg2(vop1), psbuild::AudioPes(psbuild::Filler(48), 0),
             psbuild::VideoPesMpeg1(vop2), psbuild::ProgramEnd(),
             psbuild::VideoPesMpeg2(psbuild::Filler(100)) /* cut short below */});
    const Bytes cut(stream.begin(), stream.end() - 40);
    StreamDecoder dec;
    dec.BlockQueue().Write(cut.data(), int32_t(cut.size()));
    dec.Demultiplex(false, true);
    EXPECT_EQ(dec.VideoQueue().GetUsed(), 0);
    dec.DemultiplexRemaining(true);
    EXPECT_EQ(Drain(dec.VideoQueue()), Cat({vop1, vop2}));
    EXPECT_EQ(dec.GetFrameCount(), 2);
    EXPECT_EQ(dec.AudioQueue().GetUsed(), 2 * 480);
    EXPECT_EQ(dec.BlockQueue().GetUsed(), 0);

    // The cut packet is gone: a new stream starts clean.
    const Bytes next = psbuild::VideoPesMpeg2(kPayloadB);
    dec.BlockQueue().Write(next.data(), int32_t(next.size()));
    dec.DemultiplexRemaining(true);
    EXPECT_EQ(Drain(dec.VideoQueue()), kPayloadB);
}

// Release forgets a packet half in the window and empties every queue.
TEST(Demultiplex, ReleaseEmptiesQueuesAndWindow)
{
    Bytes stream;
    while (stream.size() < 7000)
        psbuild::Append(stream, psbuild::VideoPesMpeg2(psbuild::Vop(false, 600)));
    psbuild::Append(stream, psbuild::AudioPes(psbuild::Filler(24)));
    const Bytes straddling = psbuild::VideoPesMpeg2(psbuild::Vop(true, 3000));
    const size_t straddlingStart = stream.size();
    psbuild::Append(stream, straddling);
    const Bytes blocks = psbuild::CutIntoBlocks(stream, kLive, false);
    // The packet begins inside the first window and goes on beyond the blocks fed
    // before Release: part of it is in the window, the rest still to come.
    constexpr size_t kBlocksBefore = 9;
    ASSERT_LT(straddlingStart, size_t{StreamDecoder::kWindowBytes});
    ASSERT_GT(stream.size(), kBlocksBefore * kLive);
    StreamDecoder dec;
    for (size_t i = 0; i < kBlocksBefore; ++i)
        ASSERT_EQ(dec.IntakeLive(blocks.data() + i * kLive, uint32_t(kLive)), 0);
    ASSERT_GT(dec.GetFrameCount(), 0);
    ASSERT_GT(dec.AudioQueue().GetUsed(), 0);

    dec.Release();
    EXPECT_EQ(dec.GetFrameCount(), 0);
    EXPECT_EQ(dec.VideoQueue().GetUsed(), 0);
    EXPECT_EQ(dec.BlockQueue().GetUsed(), 0);
    EXPECT_EQ(dec.AudioQueue().GetUsed(), 0);

    // The rest of the straddling packet arrives; it holds no structure of its own.
    Bytes rest(blocks.begin() + long(kBlocksBefore * kLive), blocks.end());
    FeedLive(dec, Flushed(rest));
    EXPECT_EQ(dec.VideoQueue().GetUsed(), 0);
    EXPECT_EQ(dec.GetFrameCount(), 0);
}

TEST(Demultiplex, InitEmptiesWindowAndCounterButKeepsQueues)
{
    StreamDecoder dec;
    FeedLive(dec, Flushed(psbuild::VideoPesMpeg2(Cat({psbuild::Vop(true, 50), psbuild::Vop(false, 50)}))));
    ASSERT_EQ(dec.GetFrameCount(), 2);
    const int32_t queued = dec.VideoQueue().GetUsed();
    EXPECT_EQ(dec.Init(), 1);
    EXPECT_EQ(dec.GetFrameCount(), 0);
    EXPECT_EQ(dec.VideoQueue().GetUsed(), queued);
}

// A video payload that ends on a whole VOP start code leaves it in the start-code
// register. Whatever ends the stream (Stop, seek, LoadFile) must forget it: else the
// next stream's first payload byte counts a picture that is not there, the counter
// stays one too high and every later picture is taken before its end has arrived.
TEST(Demultiplex, AStartCodeThatEndedTheLastStreamIsForgotten)
{
    struct Case {
        const char* name;
        bool release, init;
    };
    const Case cases[] = {{"Release then Init", true, true}, {"Init", false, true}, {"Release", true, false}};
    const Bytes vopStart = {0x00, 0x00, 0x01, 0xB6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamDecoder dec;
        const Bytes old = psbuild::VideoPesMpeg2(Cat({psbuild::Vop(true, 80), vopStart}));
        dec.BlockQueue().Write(old.data(), int32_t(old.size()));
        dec.DemultiplexRemaining(true);
        ASSERT_EQ(dec.GetFrameCount(), 1) << "the start code at the very end waits for its header byte";
        if (c.release)
            dec.Release();
        if (c.init)
            dec.Init();
        // The new stream's first payload: two whole VOPs.
        const Bytes es = Cat({psbuild::Vop(true, 60), psbuild::Vop(false, 40)});
        const Bytes next = psbuild::VideoPesMpeg2(es);
        dec.BlockQueue().Write(next.data(), int32_t(next.size()));
        dec.DemultiplexRemaining(true);
        EXPECT_EQ(dec.GetFrameCount(), 2);
        if (c.release) {
            EXPECT_EQ(Drain(dec.VideoQueue()), es);
        }
        dec.Release();
    }
}

// The end of a recording that may still grow: DemultiplexQueued takes apart every whole
// structure queued, says whether one is still unfinished, and keeps that one, so that
// the bytes that come later complete it: nothing lost, nothing repeated.
TEST(Demultiplex, HeldEndOfARecordingGoesOnWhenItGrows)
{
    const Bytes vop1 = psbuild::Vop(true, 500), vop2 = psbuild::Vop(false, 300);
    const Bytes whole =
        Cat({psbuild::PackMpeg2(), psbuild::VideoPesMpeg2(vop1), psbuild::AudioPes(psbuild::Filler(48), 0),
             psbuild::PackMpeg1(), psbuild::VideoPesMpeg1(vop2)});
    const Bytes lastPacket = psbuild::VideoPesMpeg1(vop2);
    const Bytes prefix = {0x00, 0x00, 0x01};
    struct Case {
        const char* name;
        Bytes first, rest;
        bool firstComplete;
        Bytes firstVideo;
    };
    const Case cases[] = {
        {"EndsBehindAWholeStructure", whole, {}, true, Cat({vop1, vop2})},
        {"CutInsideTheLastVideoPacket", Bytes(whole.begin(), whole.end() - 40), Bytes(whole.end() - 40, whole.end()),
         false, vop1},
        {"CutInsideItsHeader", Bytes(whole.begin(), whole.end() - long(lastPacket.size()) + 5),
         Bytes(whole.end() - long(lastPacket.size()) + 5, whole.end()), false, vop1},
        {"CutInsideAPackHeader", Bytes(whole.begin(), whole.end() - long(lastPacket.size()) - 6),
         Bytes(whole.end() - long(lastPacket.size()) - 6, whole.end()), false, vop1},
        {"PaddingBehindTheLastStructure", Cat({whole, Bytes(20, 0xFF)}), {}, true, Cat({vop1, vop2})},
        {"APrefixWithoutItsCode", Cat({whole, prefix}), Bytes{0xB9}, false, Cat({vop1, vop2})},
        {"OnlyTheFirstBytesOfAPrefix", Cat({whole, Bytes{0x00, 0x00}}), {}, true, Cat({vop1, vop2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamDecoder dec;
        dec.BlockQueue().Write(c.first.data(), int32_t(c.first.size()));
        EXPECT_EQ(dec.DemultiplexQueued(true), c.firstComplete);
        EXPECT_EQ(Drain(dec.VideoQueue()), c.firstVideo);
        EXPECT_EQ(dec.BlockQueue().GetUsed(), 0);
        EXPECT_EQ(dec.AudioQueue().GetUsed(), 2 * 480);
        // Asked again with nothing new, it says the same and adds nothing.
        EXPECT_EQ(dec.DemultiplexQueued(true), c.firstComplete);
        EXPECT_EQ(dec.VideoQueue().GetUsed(), 0);
        if (c.rest.empty())
            continue;
        dec.BlockQueue().Write(c.rest.data(), int32_t(c.rest.size()));
        EXPECT_TRUE(dec.DemultiplexQueued(true));
        EXPECT_EQ(Cat({c.firstVideo, Drain(dec.VideoQueue())}), Cat({vop1, vop2}));
        EXPECT_EQ(dec.GetFrameCount(), 2);
    }
}

TEST(StreamDecoder, PictureControlDefaultsAndSetters)
{
    StreamDecoder dec;
    EXPECT_EQ(dec.GetBrightness(), 128);
    EXPECT_EQ(dec.GetContrast(), 128);
    EXPECT_EQ(dec.GetSaturation(), 64);
    EXPECT_EQ(dec.GetHue(), 0);
    dec.SetBrightness(10);
    dec.SetContrast(20);
    dec.SetSaturation(30);
    dec.SetHue(-40);
    dec.Release();
    dec.Init();
    EXPECT_EQ(dec.GetBrightness(), 10);
    EXPECT_EQ(dec.GetContrast(), 20);
    EXPECT_EQ(dec.GetSaturation(), 30);
    EXPECT_EQ(dec.GetHue(), -40);
}

} // namespace
