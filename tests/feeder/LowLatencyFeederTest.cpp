// The low-latency live mode of the StreamDecoder: every block is taken apart as it
// arrives, and a picture is taken from the block that brings its last byte, also when
// it is cut into many PES packets and no start code follows it yet; a resync marker
// cut by a packet boundary does not make it whole early.
#include "stream/StreamDecoder.h"
#include "tests/decoder/CraftedStreams.h"
#include "tests/feeder/FeederTestSupport.h"
#include "tests/stream/ProgramStreamBuilder.h"
#include "tests/stream/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using feedertest::Bytes;
using feedertest::kPictureBytes;

constexpr size_t kBlockContent = 1024 - 16;

// A program stream of pictures, each cut into video PES packets of the sizes given in
// turn, with a speech packet between pictures; where each picture's last packet ends.
struct Multiplexed {
    Bytes stream;
    std::vector<size_t> pictureEnd;
};

Multiplexed Multiplex(const std::vector<Bytes>& pictures, const std::vector<size_t>& packetSizes)
{
    Multiplexed m;
    size_t nextSize = 0;
    for (const Bytes& picture : pictures) {
        for (size_t at = 0; at < picture.size();) {
            const size_t n = std::min(packetSizes[nextSize++ % packetSizes.size()], picture.size() - at);
            psbuild::Append(m.stream, psbuild::PackMpeg2());
            psbuild::Append(m.stream,
                            psbuild::VideoPesMpeg2(Bytes(picture.begin() + long(at), picture.begin() + long(at + n))));
            at += n;
        }
        m.pictureEnd.push_back(m.stream.size());
        psbuild::Append(m.stream, psbuild::AudioPes(psbuild::Filler(24, 0x31), 5));
    }
    return m;
}

// Fetches every picture that is whole; returns the stamps shown, in order.
std::vector<int64_t> FetchWhole(StreamDecoder& decoder, Bytes& picture)
{
    std::vector<int64_t> stamps;
    for (;;) {
        int32_t left = -1;
        const int r = decoder.FetchLiveWhole(picture.data(), &left);
        if (r == StreamDecoder::kNotEnoughData)
            return stamps;
        EXPECT_TRUE(r == StreamDecoder::kPictureReady || r == StreamDecoder::kBeforeFirstIntra) << r;
        EXPECT_EQ(left, decoder.GetWholePictureCount());
        stamps.push_back(feedertest::StampOf(picture.data()));
    }
}

// Takes `pictures`, cut into packets of `packetSizes`, through a low-latency intake
// block by block: each picture must be taken from the block that brings its last byte,
// the last one too, though no start code follows it.
void ExpectEachTakenFromItsLastBlock(const std::vector<Bytes>& pictures, const std::vector<size_t>& packetSizes)
{
    Bytes picture(kPictureBytes);
    StreamDecoder live;
    live.Init();
    live.SetLowLatency(true);
    const Multiplexed m = Multiplex(pictures, packetSizes);
    const Bytes blocks = psbuild::Recording(m.stream);
    std::vector<int64_t> shown;
    for (size_t b = 0; b * 1024 < blocks.size(); ++b) {
        ASSERT_EQ(live.IntakeLive(blocks.data() + b * 1024, 1024), 0);
        const std::vector<int64_t> taken = FetchWhole(live, picture);
        // Exactly the pictures whose last byte came in this block.
        std::vector<int64_t> expected;
        for (size_t n = 0; n < m.pictureEnd.size(); ++n)
            if ((m.pictureEnd[n] - 1) / kBlockContent == b)
                expected.push_back(int64_t(n));
        EXPECT_EQ(taken, expected) << "block " << b;
        shown.insert(shown.end(), taken.begin(), taken.end());
    }
    EXPECT_EQ(shown.size(), pictures.size()) << "the last picture too, with no start code behind it";
    // A picture the check found whole before the next one began (the last one at least)
    // has had its macroblocks read by the check: the decoder does not read them again.
    const VideoDecoderCounters counters = live.GetVideoDecoderCounters();
    EXPECT_LT(counters.passes, int64_t(shown.size()));
    EXPECT_EQ(counters.disagreements, 0);
}

class LowLatencyFeeder : public testing::Test {
protected:
    void SetUp() override
    {
        decoder.Init();
        decoder.SetLowLatency(true);
    }
    StreamDecoder decoder;
    Bytes picture = Bytes(kPictureBytes);
};

TEST_F(LowLatencyFeeder, APictureCutIntoManyPacketsIsTakenFromTheBlockThatBringsItsLastByte)
{
    const std::vector<feedertest::CodedPicture> coded = feedertest::EncodeStampedPictures(9, 4);
    ASSERT_EQ(coded.size(), 9u);
    std::vector<Bytes> pictures;
    for (const auto& c : coded)
        pictures.push_back(c.bytes);
    struct Cut {
        const char* name;
        std::vector<size_t> sizes;
    };
    const Cut cuts[] = {
        {"mixed packets", {97, 300, 511, 1200, 64, 2000, 7}},
        {"tiny packets", {1, 2, 3, 5, 8, 13}},
        {"one packet per picture", {8000}},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        ExpectEachTakenFromItsLastBlock(pictures, cut.sizes);
    }
}

// The check reads each VOP header with the time-increment width of the stream's VOL
// (5, 10, 15 or 16 bits here), which arrives before the first VOP.
TEST(LowLatencyIntake, EveryTimeResolutionIsTakenFromTheBlockThatBringsThePicturesLastByte)
{
    struct Resolution {
        const char* name;
        int fbase, fincr;
    };
    const Resolution resolutions[] = {
        {"25", 25, 1}, {"1000", 1000, 40}, {"30000", 30000, 1200}, {"65535", 65535, 2621}};
    for (const Resolution& res : resolutions) {
        SCOPED_TRACE(res.name);
        streamgen::VideoSettings settings;
        settings.gop = 4;
        settings.fbase = res.fbase;
        settings.fincr = res.fincr;
        std::vector<Bytes> pictures;
        for (const auto& c : test_support::EncodePattern(settings, 1, 9, true))
            pictures.push_back(c.bytes);
        ASSERT_EQ(pictures.size(), 9u);
        ExpectEachTakenFromItsLastBlock(pictures, {97, 300, 511, 1200, 64, 2000, 7});
    }
}

TEST_F(LowLatencyFeeder, ThePacketBoundaryInsideAResyncMarkerBeforeTheLastMacroblockDoesNotEndThePicture)
{
    // A grey I-VOP, then a P-VOP whose last macroblock opens a video packet; the P-VOP is
    // cut into two PES packets at every byte of its last 12, each in blocks of its own.
    decoder_test::StreamBuilder intra;
    decoder_test::VopFields f;
    decoder_test::WriteVopHeader(intra.w(), f);
    decoder_test::WriteGreyIntraMacroblocks(intra.w());
    intra.w().PutStuffing();
    const Bytes iVop = intra.Bytes();

    // modulo_time_base moves every later bit: the marker's stuffing comes in each length.
    auto pVopShifted = [](int moduloOnes) {
        decoder_test::StreamBuilder inter;
        decoder_test::VopFields p;
        p.codingType = 1;
        p.moduloOnes = moduloOnes;
        decoder_test::WriteVopHeader(inter.w(), p);
        for (int mb = 0; mb < 396; ++mb) {
            if (mb == 395) {
                inter.w().PutStuffing();
                inter.w().Put(1, 17); // resync marker
                inter.w().Put(395, 9);
                inter.w().Put(uint32_t(p.quant), 5);
                inter.w().Put(0, 1);
            }
            decoder_test::WriteNotCodedMacroblock(inter.w());
        }
        inter.w().PutStuffing();
        return inter.Bytes();
    };

    // The packet in blocks of its own, the last one filled up with bytes that hold no
    // start code.
    auto blocks = [](const Bytes& payload) {
        Bytes b = psbuild::Cat({psbuild::PackMpeg2(), psbuild::VideoPesMpeg2(payload)});
        b.resize((b.size() + kBlockContent - 1) / kBlockContent * kBlockContent, 0xFF);
        return psbuild::Recording(b);
    };
    auto feed = [](StreamDecoder& d, const Bytes& b) {
        for (size_t at = 0; at < b.size(); at += 1024)
            ASSERT_EQ(d.IntakeLive(b.data() + at, 1024), 0);
    };
    for (int shift = 0; shift < 8; ++shift) {
        const Bytes pVop = pVopShifted(shift);
        for (size_t cut = pVop.size() - 12; cut < pVop.size(); ++cut) {
            SCOPED_TRACE("shift " + std::to_string(shift) + ", cut at " + std::to_string(cut));
            StreamDecoder live;
            live.Init();
            live.SetLowLatency(true);
            feed(live, blocks(iVop));
            ASSERT_EQ(live.FetchLiveWhole(picture.data(), nullptr), StreamDecoder::kPictureReady);
            feed(live, blocks(Bytes(pVop.begin(), pVop.begin() + long(cut))));
            EXPECT_EQ(live.GetWholePictureCount(), 0);
            EXPECT_EQ(live.FetchLiveWhole(picture.data(), nullptr), StreamDecoder::kNotEnoughData);
            feed(live, blocks(Bytes(pVop.begin() + long(cut), pVop.end())));
            EXPECT_EQ(live.GetWholePictureCount(), 1);
            EXPECT_EQ(live.FetchLiveWhole(picture.data(), nullptr), StreamDecoder::kPictureReady);
            EXPECT_EQ(live.GetFrameCount(), 0);
        }
    }
}

// The VOP ends with its packet, and the next packet has begun in the same block but is
// not whole yet: when that packet's payload begins with a start code, the VOP is whole
// at once; when it goes on with more of the VOP, it is not.
TEST_F(LowLatencyFeeder, APacketStillArrivingThatBeginsWithAStartCodeEndsThePictureBeforeIt)
{
    // A VOP the completeness check leaves to the next start code (a sprite VOP).
    const Bytes vop = feedertest::RejectedVop(300);
    struct Case {
        const char* name;
        Bytes nextPayload;
        int32_t whole;
    };
    const Case cases[] = {
        {"the next VOP begins", psbuild::Vop(false, 3000, 0x44), 1},
        {"a VOL header begins", psbuild::Cat({{0x00, 0x00, 0x01, 0x20}, psbuild::Filler(3000, 0x45)}), 1},
        {"more of the same VOP", psbuild::Filler(3000, 0x46), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamDecoder live;
        live.Init();
        live.SetLowLatency(true);
        const Bytes stream = psbuild::Cat({psbuild::VideoPesMpeg2(vop), psbuild::VideoPesMpeg2(c.nextPayload)});
        const Bytes first = psbuild::Recording(Bytes(stream.begin(), stream.begin() + long(kBlockContent)));
        ASSERT_EQ(live.IntakeLive(first.data(), 1024), 0);
        EXPECT_EQ(live.GetFrameCount(), 1);
        EXPECT_EQ(live.GetWholePictureCount(), c.whole);
    }
}

TEST_F(LowLatencyFeeder, EachBlockIsTakenApartAsItArrivesWhileTheDefaultModeWaitsForAWindow)
{
    const Bytes vop = psbuild::Vop(true, 300);
    const Bytes speech = psbuild::Filler(48, 0x52);
    Bytes stream = psbuild::Cat({psbuild::VideoPesMpeg2(vop), psbuild::AudioPes(speech, 5)});
    stream.resize(kBlockContent, 0xFF);
    const Bytes one = psbuild::Recording(stream);

    StreamDecoder standard;
    standard.Init();
    for (StreamDecoder* d : {&decoder, &standard})
        ASSERT_EQ(d->IntakeLive(one.data(), 1024), 0);
    EXPECT_EQ(decoder.GetFrameCount(), 1);
    EXPECT_EQ(decoder.AudioQueue().GetUsed(), 2 * 480);
    EXPECT_EQ(decoder.VideoQueue().GetUsed(), int32_t(vop.size()));
    EXPECT_EQ(standard.GetFrameCount(), 0);
    EXPECT_EQ(standard.AudioQueue().GetUsed(), 0);
}

// The pacing asks how long the oldest whole picture has waited: from the block that
// made it whole, on the clock given for it, and for the next one once it is
// taken; a pile longer than the stamps remember has waited long.
TEST(LowLatencyIntake, TheOldestWholePictureSaysHowLongItHasBeenWhole)
{
    std::vector<Bytes> pictures;
    for (const auto& c : feedertest::EncodeStampedPictures(4, 4))
        pictures.push_back(c.bytes);
    ASSERT_EQ(pictures.size(), 4u);
    const Multiplexed m = Multiplex(pictures, {8000});
    const Bytes blocks = psbuild::Recording(m.stream);
    streamtest::FakeClock clock;
    StreamDecoder live;
    live.Init();
    live.SetLowLatency(true);
    live.SetWholeClock(clock.Get());
    uint32_t waited = 1;
    EXPECT_EQ(live.GetWholePictureCount(&waited), 0);
    EXPECT_EQ(waited, 0u);
    // Block b arrives at 5000 + 10 b ms.
    const size_t count = blocks.size() / 1024;
    for (size_t b = 0; b < count; ++b) {
        clock.now = 5000 + 10 * uint32_t(b);
        ASSERT_EQ(live.IntakeLive(blocks.data() + b * 1024, 1024), 0);
    }
    const uint32_t now = 5000 + 10 * uint32_t(count) + 7;
    clock.now = now;
    auto wholeAt = [&](size_t n) { return 5000 + 10 * uint32_t((m.pictureEnd[n] - 1) / kBlockContent); };
    Bytes picture(kPictureBytes);
    for (size_t n = 0; n < pictures.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(live.GetWholePictureCount(&waited), int32_t(pictures.size() - n));
        EXPECT_EQ(waited, now - wholeAt(n));
        ASSERT_EQ(live.FetchLiveWhole(picture.data(), nullptr), StreamDecoder::kPictureReady);
    }
    EXPECT_EQ(live.GetWholePictureCount(&waited), 0);
    EXPECT_EQ(waited, 0u);

    // 71 start codes: 70 pictures whole, more than the stamps hold.
    StreamDecoder pile;
    pile.Init();
    pile.SetLowLatency(true);
    pile.SetWholeClock(clock.Get());
    Bytes vops;
    for (int i = 0; i < 71; ++i)
        psbuild::Append(vops, psbuild::Vop(false, 4, uint8_t(0x30 + i)));
    Bytes stream = psbuild::VideoPesMpeg2(vops);
    stream.resize(kBlockContent, 0xFF);
    const Bytes block = psbuild::Recording(stream);
    ASSERT_EQ(pile.IntakeLive(block.data(), 1024), 0);
    EXPECT_EQ(pile.GetWholePictureCount(&waited), 70);
    EXPECT_EQ(waited, StreamDecoder::kLongWait);
}

TEST(LowLatencyIntake, LeavesOutTheResynchronisationAndEndsWithRelease)
{
    streamtest::FakeClock clock;
    StreamDecoder live{clock.Get()};
    live.Init();
    live.SetLowLatency(true);
    auto feed = [&](const Bytes& vop) {
        Bytes stream = psbuild::VideoPesMpeg2(vop);
        stream.resize(kBlockContent, 0xFF);
        const Bytes block = psbuild::Recording(stream);
        ASSERT_EQ(live.IntakeLive(block.data(), 1024), 0);
    };
    feed(psbuild::Vop(true, 100, 1));
    feed(psbuild::Vop(false, 100, 2));
    clock.now = 61000;
    feed(psbuild::Vop(true, 100, 3));
    EXPECT_EQ(live.GetFrameCount(), 3) << "nothing queued is dropped";

    live.Release();
    EXPECT_FALSE(live.IsLowLatency());
}

} // namespace
