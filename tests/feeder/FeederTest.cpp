// The frame feeder step by step: results, the picture counter and the remaining count
// of both feeders, the bytes given back to the video queue, and what reaches the
// picture buffer, for queues of real coded pictures and hand-made VOPs; the last
// picture of a recording; and what a fetch copies.
#include "stream/StreamDecoder.h"
#include "tests/feeder/FeederTestSupport.h"
#include "video/ConvertPicture.h"
#include "video/VideoDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace {

using feedertest::Bytes;

// Queued units: a picture of the encoded sequence by its number (I-VOPs at 0 and 5),
// or one of these hand-made VOPs.
constexpr int kNotCoded = -1;      // vop_coded 0, then 30 filler bytes
constexpr int kRejected = -2;      // sprite VOP, then 40 filler bytes
constexpr int kRejectedShort = -3; // sprite VOP header alone
constexpr int kJunk = -4;          // a start code no stream may carry, then 20 filler bytes

constexpr int32_t kUntouched = -77; // the remaining count was not stored
constexpr int64_t kAnyStamp = -2;   // the picture is not looked at
constexpr int64_t kNoStamp = -1;    // the picture carries no readable stamp

struct Expect {
    int result;
    int32_t counter;
    int32_t remaining; // live feeder only
    int64_t stamp = kAnyStamp;
};

struct FeederCase {
    const char* name;
    std::vector<int> units;
    std::vector<Expect> live;
    std::vector<Expect> file;
};

void PrintTo(const FeederCase& c, std::ostream* os) { *os << c.name; }

const std::vector<feedertest::CodedPicture>& Pictures()
{
    static const std::vector<feedertest::CodedPicture> pictures = feedertest::EncodeStampedPictures(10, 5);
    return pictures;
}

Bytes UnitBytes(int unit)
{
    switch (unit) {
    case kNotCoded:
        return feedertest::NotCodedVop(30);
    case kRejected:
        return feedertest::RejectedVop(40);
    case kRejectedShort:
        return {0x00, 0x00, 0x01, 0xB6, 0xD0, 0x00, 0x0F};
    case kJunk:
        return feedertest::Cat({{0x00, 0x00, 0x01, 0xC5}, Bytes(20, 0x55)});
    default:
        return Pictures().at(size_t(unit)).bytes;
    }
}

constexpr int S = StreamDecoder::kPictureReady;
constexpr int R = StreamDecoder::kPictureRejected;
constexpr int N = StreamDecoder::kNotEnoughData;
constexpr int B = StreamDecoder::kBeforeFirstIntra;

const FeederCase kCases[] = {
    {"OneStartCodeQueuedReadsNothing", {0}, {{N, 1, 0}}, {{N, 1, 0}}},
    {"IntraFirstThenPredicted",
     {0, 1, 2, 3},
     {{S, 3, 3, 0}, {S, 2, 2, 1}, {S, 1, 1, 2}, {N, 1, 0}},
     {{S, 3, 0, 0}, {S, 2, 0, 1}, {S, 1, 0, 2}, {N, 1, 0}}},
    {"PredictedFirstAfterInit", {1, 2}, {{B, 1, 1}, {N, 1, 0}}, {{B, 1, 0}, {N, 1, 0}}},
    {"LaterIntraGivesZeroFromThenOn",
     {1, 2, 5, 6, 7, 8},
     {{B, 5, 5}, {B, 4, 4}, {S, 3, 3, 5}, {S, 2, 2, 6}, {S, 1, 1, 7}, {N, 1, 0}},
     {{B, 5, 0}, {B, 4, 0}, {S, 3, 0, 5}, {S, 2, 0, 6}, {S, 1, 0, 7}, {N, 1, 0}}},
    {"NotCodedFirstAfterInit",
     {kNotCoded, 5, 6},
     {{B, 2, 2}, {S, 1, 1, 5}, {N, 1, 0}},
     {{B, 2, 0}, {S, 1, 0, 5}, {N, 1, 0}}},
    {"NotCodedAfterIntraRepeatsIt",
     {0, kNotCoded, 1, 2},
     {{S, 3, 3, 0}, {S, 2, 2, 0}, {S, 1, 1, 1}, {N, 1, 0}},
     {{S, 3, 0, 0}, {S, 2, 0, 0}, {S, 1, 0, 1}, {N, 1, 0}}},
    // A rejected picture is taken out of the count like a decoded one, by both feeders,
    // so that the last picture is still never taken before its end is seen.
    {"RejectedPictureKeepsTheLastGoodOne",
     {0, kRejected, 5, 6, 7},
     {{S, 4, 4, 0}, {R, 3, kUntouched, 0}, {S, 2, 2, 5}, {S, 1, 1, 6}, {N, 1, 0}},
     {{S, 4, 0, 0}, {R, 3, 0, 0}, {S, 2, 0, 5}, {S, 1, 0, 6}, {N, 1, 0}}},
    {"RejectedBeforeAnyIntra",
     {kRejected, 0, 1},
     {{R, 2, kUntouched, kNoStamp}, {S, 1, 1, 0}, {N, 1, 0}},
     {{R, 2, 0, kNoStamp}, {S, 1, 0, 0}, {N, 1, 0}}},
    // A frame abort before the VOP's start code leaves that VOP queued and counted.
    {"AbortBeforeTheVopKeepsIt",
     {0, kJunk, 1, 2},
     {{S, 2, 2, 0}, {R, 2, kUntouched, 0}, {S, 1, 1, 1}, {N, 1, 0}},
     {{S, 2, 0, 0}, {R, 2, 0, 0}, {S, 1, 0, 1}, {N, 1, 0}}},
    // The ten bytes skipped behind the point of failure would reach into the next VOP's
    // start code: the skip ends there, and that picture, which came whole, is decoded.
    {"AbortSkippingIntoTheNextVopKeepsIt",
     {0, kRejectedShort, 1, 2, 3},
     {{S, 4, 4, 0}, {R, 3, kUntouched, 0}, {S, 2, 2, 1}, {S, 1, 1, 2}, {N, 1, 0}},
     {{S, 4, 0, 0}, {R, 3, 0, 0}, {S, 2, 0, 1}, {S, 1, 0, 2}, {N, 1, 0}}},
    // The decoder reports more bytes used than it was given: all of them count as used,
    // up to the next VOP.
    {"MoreUsedThanTakenKeepsTheNextVop",
     {kRejectedShort, kRejectedShort},
     {{R, 1, kUntouched}, {N, 1, 0}},
     {{R, 1, 0}, {N, 1, 0}}},
};

// VOP start codes with their header byte, as the demultiplexer counts them.
int32_t CountVops(const Bytes& es)
{
    int32_t n = 0;
    for (size_t i = 0; i + 4 < es.size(); ++i)
        n += es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6;
    return n;
}

class FeederSteps : public testing::TestWithParam<std::tuple<FeederCase, bool>> {};

TEST_P(FeederSteps, ResultsCountersAndGivenBackBytes)
{
    const auto& [c, live] = GetParam();
    ASSERT_EQ(Pictures().size(), 10u);
    Bytes es;
    for (int unit : c.units) {
        const Bytes b = UnitBytes(unit);
        es.insert(es.end(), b.begin(), b.end());
    }
    StreamDecoder dec;
    ASSERT_EQ(dec.Init(), 1);
    ASSERT_NE(dec.GetVideoDecoder(), nullptr);
    feedertest::QueueVideo(dec, es);
    ASSERT_EQ(dec.GetFrameCount(), CountVops(es));

    // A second decoder given the same bytes in the same order says how many the
    // feeder's decoder used, hence what must be left in the queue.
    StreamDecoder reference;
    reference.Init();
    Bytes expectedQueue = es;

    std::vector<uint8_t> picture(feedertest::kPictureBytes, 0xEE);
    const std::vector<Expect>& steps = live ? c.live : c.file;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Expect& e = steps[i];
        int32_t remaining = kUntouched;
        const int r = live ? dec.FetchLive(picture.data(), &remaining) : dec.DecodeFilePicture(picture.data());
        ASSERT_EQ(r, e.result);
        EXPECT_EQ(dec.GetFrameCount(), e.counter);
        if (live) {
            EXPECT_EQ(remaining, e.remaining);
        }
        if (r != N) {
            const int32_t got = int32_t(std::min<size_t>(expectedQueue.size(), StreamDecoder::kFetchBytes));
            Bytes in(expectedQueue.begin(), expectedQueue.begin() + got);
            in.resize(size_t(got) + StreamDecoder::kFetchSlack, 0);
            int32_t used = -1;
            const int rr = reference.DecodeOne(in.data(), got, nullptr, &used);
            ASSERT_GE(used, 0);
            // A frame abort's skip ends at the start code of the VOP behind the rejected one.
            for (int32_t at = 0, vops = 0; rr == R && at + 4 <= std::min(used, got); ++at)
                if (in[size_t(at)] == 0 && in[size_t(at) + 1] == 0 && in[size_t(at) + 2] == 1 &&
                    in[size_t(at) + 3] == 0xB6 && ++vops == 2)
                    used = at;
            expectedQueue.erase(expectedQueue.begin(), expectedQueue.begin() + std::min(used, got));
        }
        EXPECT_EQ(feedertest::Peek(dec.VideoQueue()), expectedQueue);
        EXPECT_EQ(dec.GetFrameCount(), CountVops(expectedQueue)) << "the counter counts what is queued";
        if (e.stamp != kAnyStamp) {
            EXPECT_EQ(feedertest::StampOf(picture.data()), e.stamp);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FeederSteps, testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const auto& param) {
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) ? "_Live" : "_File");
                         });

// The unused bytes are found by the next fetch, also when the decoder left many: a
// not-coded VOP uses only its header, and its filler is passed over on the next call.
TEST(Feeder, NextFetchStartsWithTheBytesTheDecoderLeft)
{
    StreamDecoder dec;
    dec.Init();
    const Bytes notCoded = feedertest::NotCodedVop(30);
    const Bytes es = feedertest::Cat({notCoded, Pictures()[5].bytes, Pictures()[6].bytes});
    feedertest::QueueVideo(dec, es);
    std::vector<uint8_t> picture(feedertest::kPictureBytes);
    int32_t remaining = 0;
    ASSERT_EQ(dec.FetchLive(picture.data(), &remaining), B);
    // Start code and three header bytes; the last holds both header and stuffing bits.
    const Bytes left = feedertest::Peek(dec.VideoQueue());
    ASSERT_EQ(left.size(), es.size() - 6);
    EXPECT_TRUE(std::equal(left.begin(), left.end(), es.begin() + 6));
    ASSERT_EQ(dec.FetchLive(picture.data(), &remaining), S);
    EXPECT_EQ(feedertest::StampOf(picture.data()), 5);
}

// The end of a recording: with one start code left, the last picture (whose end is
// the end of the stream) is decoded too, an I-VOP as well as a P-VOP, but only when
// the intake holds nothing unfinished that may still belong to it.
TEST(Feeder, LastPictureOfARecording)
{
    struct Case {
        const char* name;
        std::vector<int> units;
        Bytes unfinished; // program-stream bytes left unfinished behind the units
        std::vector<int> results;
        int64_t lastStamp;
        int32_t counterAfter;
    };
    const Bytes cutPacket = {0x00, 0x00, 0x01, 0xE0, 0x01, 0x00, 0x80, 0x00, 0x00, 0x55, 0x55};
    const Case cases[] = {
        {"LastIsPredicted", {0, 1, 2}, {}, {S, S, S, N}, 2, 0},
        {"LastIsIntra", {0, 1, 5}, {}, {S, S, S, N}, 5, 0},
        {"OnlyOnePicture", {0}, {}, {S, N}, 0, 0},
        {"UnfinishedPacketBehindIt", {0, 1, 2}, cutPacket, {S, S, N, N}, 1, 1},
        {"NothingQueued", {}, {}, {N}, kAnyStamp, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes es;
        for (int unit : c.units) {
            const Bytes b = UnitBytes(unit);
            es.insert(es.end(), b.begin(), b.end());
        }
        StreamDecoder dec;
        ASSERT_EQ(dec.Init(), 1);
        feedertest::QueueVideo(dec, es);
        dec.BlockQueue().Write(c.unfinished.data(), int32_t(c.unfinished.size()));
        EXPECT_EQ(dec.DemultiplexQueued(false), c.unfinished.empty());
        std::vector<uint8_t> picture(feedertest::kPictureBytes);
        int64_t stamp = kAnyStamp;
        for (size_t i = 0; i < c.results.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const int r = dec.DecodeLastPicture(picture.data());
            ASSERT_EQ(r, c.results[i]);
            if (r == S)
                stamp = feedertest::StampOf(picture.data());
        }
        EXPECT_EQ(stamp, c.lastStamp);
        EXPECT_EQ(dec.GetFrameCount(), c.counterAfter);
    }
}

// The last picture is decoded by the file feeder only: without a decoder the video is
// dropped as at any other picture.
TEST(Feeder, LastPictureWithoutADecoderIsDropped)
{
    StreamDecoder dec;
    feedertest::QueueVideo(dec, Pictures()[0].bytes);
    ASSERT_EQ(dec.GetFrameCount(), 1);
    std::vector<uint8_t> picture(feedertest::kPictureBytes, 0xEE);
    EXPECT_EQ(dec.DecodeLastPicture(picture.data()), StreamDecoder::kUnexpectedResult);
    EXPECT_EQ(dec.VideoQueue().GetUsed(), 0);
    EXPECT_EQ(dec.GetFrameCount(), 0);
    EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](uint8_t b) { return b == 0xEE; }));
}

// A fetch copies the picture it takes and a few bytes of the next one, never the
// queue behind it: a stream of thousands of tiny VOPs costs what its bytes cost.
TEST(Feeder, AFetchCopiesThePictureItTakesNotTheQueueBehindIt)
{
    constexpr int kTiny = 3000;
    const Bytes tiny = feedertest::NotCodedVop(8);
    std::vector<Bytes> parts = {Pictures()[0].bytes};
    for (int i = 0; i < kTiny; ++i)
        parts.push_back(tiny);
    const Bytes es = feedertest::Cat(parts);
    for (bool live : {true, false}) {
        SCOPED_TRACE(live ? "live" : "file");
        StreamDecoder dec;
        dec.Init();
        feedertest::QueueVideo(dec, es);
        ASSERT_EQ(dec.GetFrameCount(), kTiny + 1);
        std::vector<uint8_t> picture(feedertest::kPictureBytes);
        int shown = 0;
        for (int i = 0; i < kTiny; ++i) {
            int32_t remaining = 0;
            const int r = live ? dec.FetchLive(picture.data(), &remaining) : dec.DecodeFilePicture(picture.data());
            shown += r == S;
        }
        EXPECT_EQ(shown, kTiny);
        EXPECT_EQ(dec.GetFrameCount(), 1);
        EXPECT_EQ(feedertest::StampOf(picture.data()), 0) << "not-coded VOPs repeat the I-VOP";
        // Each fetch: what the last decode left unused (a not-coded VOP's filler), its
        // picture, then the margin into the next one. So no byte is read more than
        // twice, beside the margins.
        const uint64_t bound = 2 * es.size() + uint64_t(kTiny) * StreamDecoder::kFetchMargin;
        EXPECT_LE(dec.GetFetchedBytes(), bound);
        EXPECT_GE(dec.GetFetchedBytes(), es.size() - tiny.size());
    }
}

TEST(Feeder, ReleaseKeepsTheControlsAndInitForgetsTheIntraPicture)
{
    StreamDecoder dec;
    feedertest::SetColors(dec, 140, 120, 100, 50);
    dec.Init();
    feedertest::QueueVideo(dec, feedertest::Cat({Pictures()[0].bytes, Pictures()[1].bytes, Pictures()[2].bytes}));
    std::vector<uint8_t> picture(feedertest::kPictureBytes);
    int32_t remaining = 0;
    ASSERT_EQ(dec.FetchLive(picture.data(), &remaining), S);
    ASSERT_EQ(dec.FetchLive(picture.data(), &remaining), S); // a P-VOP after the I-VOP

    dec.AudioQueue().Write("speech", 6);
    dec.Release();
    EXPECT_EQ(dec.GetVideoDecoder(), nullptr);
    EXPECT_EQ(dec.VideoQueue().GetUsed(), 0);
    EXPECT_EQ(dec.BlockQueue().GetUsed(), 0);
    EXPECT_EQ(dec.AudioQueue().GetUsed(), 0);
    EXPECT_EQ(dec.GetFrameCount(), 0);
    EXPECT_EQ(dec.GetBrightness(), 140);
    EXPECT_EQ(dec.GetContrast(), 120);
    EXPECT_EQ(dec.GetHue(), 100 - 128);
    EXPECT_EQ(dec.GetSaturation(), 50);

    ASSERT_EQ(dec.Init(), 1);
    EXPECT_NE(dec.GetVideoDecoder(), nullptr);
    feedertest::QueueVideo(dec, feedertest::Cat({Pictures()[1].bytes, Pictures()[2].bytes}));
    EXPECT_EQ(dec.FetchLive(picture.data(), &remaining), B) << "no I-VOP seen since Init";
}

TEST(Feeder, InitAndReleaseAreSafeRepeated)
{
    StreamDecoder dec;
    dec.Release();
    dec.Release();
    EXPECT_EQ(dec.GetVideoDecoder(), nullptr);
    dec.Init();
    dec.Init(); // a decoder left over is replaced, not leaked
    EXPECT_NE(dec.GetVideoDecoder(), nullptr);
    dec.Release();
    dec.Release();
    EXPECT_EQ(dec.GetVideoDecoder(), nullptr);
}

// A stream that begins with the last bytes of a start code counts no picture for them,
// however the stream before it ended: the start-code register starts empty.
TEST(Feeder, ANewStreamCountsOnlyTheStartCodesItHolds)
{
    struct Case {
        const char* name;
        Bytes before;  // the stream before Release and Init (none: a new StreamDecoder)
        Bytes opening; // the new stream's first bytes
    };
    const Bytes kPrefixEnd = {0x00, 0x00, 0x01};
    const Case cases[] = {
        {"new decoder, 01 B6", {}, {0x01, 0xB6, 0x00}},
        {"new decoder, 00 01 B6", {}, {0x00, 0x01, 0xB6, 0x0C}},
        {"after a stream, 01 B6", {0x55, 0x55}, {0x01, 0xB6, 0x00}},
        {"after a stream cut in a prefix", kPrefixEnd, {0xB6, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamDecoder dec;
        if (!c.before.empty()) {
            ASSERT_EQ(dec.Init(), 1);
            feedertest::QueueVideo(dec, c.before);
            dec.Release();
        }
        ASSERT_EQ(dec.Init(), 1);
        feedertest::QueueVideo(dec, c.opening);
        EXPECT_EQ(dec.GetFrameCount(), 0);
        // A whole start code after them still counts.
        feedertest::QueueVideo(dec, {0x00, 0x00, 0x01, 0xB6, 0x10});
        EXPECT_EQ(dec.GetFrameCount(), 1);
    }
}

struct NoDecoderCase {
    const char* name;
    bool live;
    bool initThenRelease; // else never initialised
};

class WithoutDecoder : public testing::TestWithParam<NoDecoderCase> {};

TEST_P(WithoutDecoder, NothingIsDecodedAndTheVideoIsDropped)
{
    const NoDecoderCase& c = GetParam();
    StreamDecoder dec;
    if (c.initThenRelease) {
        dec.Init();
        dec.Release();
    }
    ASSERT_EQ(dec.GetVideoDecoder(), nullptr);
    std::vector<uint8_t> picture(feedertest::kPictureBytes, 0xEE);
    const auto feed = [&](int32_t* remaining) {
        return c.live ? dec.FetchLive(picture.data(), remaining) : dec.DecodeFilePicture(picture.data());
    };

    // One start code: not a whole picture yet, so nothing is taken.
    feedertest::QueueVideo(dec, Pictures()[0].bytes);
    int32_t remaining = kUntouched;
    EXPECT_EQ(feed(&remaining), N);
    EXPECT_EQ(dec.VideoQueue().GetUsed(), int32_t(Pictures()[0].bytes.size()));

    feedertest::QueueVideo(dec, feedertest::Cat({Pictures()[1].bytes, Pictures()[2].bytes}));
    remaining = kUntouched;
    EXPECT_EQ(feed(&remaining), StreamDecoder::kUnexpectedResult);
    if (c.live) {
        EXPECT_EQ(remaining, 0);
    }
    EXPECT_EQ(dec.VideoQueue().GetUsed(), 0);
    EXPECT_EQ(dec.GetFrameCount(), 0);
    EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](uint8_t b) { return b == 0xEE; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, WithoutDecoder,
                         testing::Values(NoDecoderCase{"LiveNeverInitialised", true, false},
                                         NoDecoderCase{"FileNeverInitialised", false, false},
                                         NoDecoderCase{"LiveAfterRelease", true, true},
                                         NoDecoderCase{"FileAfterRelease", false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// The four controls reach the conversion, each in its own place of the request.
TEST(Feeder, ControlsReachTheConversionOfTheDecodedPicture)
{
    StreamDecoder dec;
    feedertest::SetColors(dec, 150, 100, 158, 90); // hue 30
    dec.Init();
    feedertest::QueueVideo(dec, feedertest::Cat({Pictures()[0].bytes, Pictures()[1].bytes}));
    std::vector<uint8_t> picture(feedertest::kPictureBytes);
    int32_t remaining = 0;
    ASSERT_EQ(dec.FetchLive(picture.data(), &remaining), S);

    const VideoDecoderPlanes planes = GetVideoDecoderReference(dec.GetVideoDecoder());
    std::vector<uint8_t> expected(feedertest::kPictureBytes);
    ASSERT_EQ(ConvertPicture(PlanarPicture{planes.y, planes.u, planes.v}, 352, 288, 352, expected.data(), 352,
                             kColorSpaceRgb32, 150, 90, 30, 100),
              0);
    EXPECT_EQ(picture, expected);
}

TEST(Feeder, NeutralSetColorsGivesTheDefaultPicture)
{
    std::vector<uint8_t> byDefault(feedertest::kPictureBytes);
    {
        StreamDecoder dec;
        dec.Init();
        feedertest::QueueVideo(dec, feedertest::Cat({Pictures()[0].bytes, Pictures()[1].bytes}));
        int32_t remaining = 0;
        ASSERT_EQ(dec.FetchLive(byDefault.data(), &remaining), S);
    }
    StreamDecoder fresh;
    StreamDecoder dec;
    feedertest::SetColors(dec, 10, 200, 88, 5);
    dec.Init();
    feedertest::QueueVideo(dec, feedertest::Cat({Pictures()[0].bytes, Pictures()[0].bytes, Pictures()[1].bytes}));
    std::vector<uint8_t> picture(feedertest::kPictureBytes);
    int32_t remaining = 0;
    ASSERT_EQ(dec.FetchLive(picture.data(), &remaining), S);
    EXPECT_NE(picture, byDefault);

    feedertest::SetColors(dec, 128, 128, 128, 64);
    EXPECT_EQ(dec.GetBrightness(), fresh.GetBrightness());
    EXPECT_EQ(dec.GetContrast(), fresh.GetContrast());
    EXPECT_EQ(dec.GetHue(), fresh.GetHue());
    EXPECT_EQ(dec.GetSaturation(), fresh.GetSaturation());
    ASSERT_EQ(dec.FetchLive(picture.data(), &remaining), S);
    EXPECT_EQ(picture, byDefault);
}

} // namespace
