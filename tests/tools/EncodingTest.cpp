// The encoded streams: the VOL and VOP coding the player needs, the frame stamp through
// a real encode and decode, and the speech signal and its G.723.1 frames.
#include "Mpeg4TestDecoder.h"
#include "ToolsTestSupport.h"

#include "tools/streamgen/Mpeg4Syntax.h"
#include "tools/streamgen/SpeechEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

using streamgen::StreamSettings;
using streamtest::WrittenStream;

// Speech is switched off, so a test that measures the captured stream sees video alone. At 40 ms a
// picture, `ms` = 1200 gives 30 pictures, and the default `gop` of 25 puts an I-VOP at the start
// of each second.
StreamSettings Video(uint64_t ms, int gop = 25, int quant = 4)
{
    StreamSettings s;
    s.durationMs = ms;
    s.audio = false;
    s.video.gop = gop;
    s.video.quant = quant;
    return s;
}

// ---- VOL header -------------------------------------------------------------------

TEST(VolHeader, WrittenResolutionNeedsExactlySixteenBits)
{
    WrittenStream w(Video(200));
    ASSERT_EQ(w.result, streamgen::kWriterOk);
    const auto& first = w.capture.vops.at(0);
    streamgen::VolInfo vol;
    ASSERT_TRUE(streamgen::ParseVolHeader(first.data(), first.size(), vol));
    // An increment runs from 0 to resolution - 1. At 32768 the largest is 32767, which still fits
    // 15 bits, while at 32769 it is 32768 and needs a sixteenth. The upper bound is what the
    // 16-bit resolution field can hold.
    EXPECT_GE(vol.timeIncrementResolution, 32769u);
    EXPECT_LE(vol.timeIncrementResolution, 65535u);
    EXPECT_EQ(vol.timeIncrementBits, 16);
    EXPECT_EQ(vol.videoObjectTypeIndication, 1) << "Simple Object";
    EXPECT_EQ(vol.width, 352);
    EXPECT_EQ(vol.height, 288);
    EXPECT_EQ(vol.shape, 0);
    EXPECT_FALSE(vol.interlaced);
    EXPECT_EQ(vol.spriteEnable, 0);
    EXPECT_EQ(vol.quantType, 0) << "H.263 quantisation";
    EXPECT_TRUE(vol.lowDelay) << "no B-VOPs";
    // The visual object sequence says Simple Profile (levels 0x01..0x08).
    ASSERT_GE(first.size(), 5u);
    // Bytes 0 to 2 are the 00 00 01 prefix, byte 3 is the visual object sequence's code and byte 4
    // its profile and level.
    ASSERT_EQ(first[3], 0xB0);
    EXPECT_GE(first[4], 0x01);
    EXPECT_LE(first[4], 0x08);

    // FFmpeg reads the same picture rate from it: 65526 / 2621, not reduced to 25 / 1.
    streamtest::Mpeg4TestDecoder decoder;
    // The rate comes out of the VOL, which lies in the first picture's data, so that picture has
    // to be decoded before the rate is asked for. 2621 * 25 is 65525, one short of 65526, so the
    // fraction has no common factor to lose.
    ASSERT_TRUE(decoder.Decode(first));
    EXPECT_EQ(decoder.FrameRate().num, 65526);
    EXPECT_EQ(decoder.FrameRate().den, 2621);
}

// Writes MPEG-4 syntax bit by bit for hand-made VOL headers.
struct BitWriter {
    // Starts with a complete VOL start code. `used` counts the bits taken in the last byte, so 8
    // means that byte is full and the first Put opens a new one behind the start code.
    std::vector<uint8_t> bytes{0, 0, 1, 0x20};
    int used = 8;
    void Put(uint32_t value, int count)
    {
        // The highest of the `count` bits goes first, into the top free bit of the byte: Put(5, 3)
        // on a fresh byte leaves 1010 0000. Bits of `value` above `count` are dropped.
        for (int i = count - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> i) & 1)
                bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80 >> used));
            ++used;
        }
    }
};

// Builds each header field by field in syntax order, with the optional parts switched by the case.
// A parser that skips an optional part by the wrong number of bits reads everything after it
// shifted, which shows in the width, height and quantiser type.
TEST(VolHeader, ParserReadsHandMadeHeaders)
{
    struct Case {
        uint32_t resolution;
        int bits;
        bool layerId, vbv, extendedPar, fixedRate;
        int quantType;
    };
    // The resolutions sit on both sides of a change in bit count: 25 has increments up to 24 and
    // takes 5 bits, 32768 takes 15, 32769 takes 16, and 2 takes a single bit.
    const Case cases[] = {
        {25, 5, false, false, false, true, 0},    {30000, 15, true, false, false, false, 1},
        {32768, 15, false, true, false, true, 0}, {32769, 16, false, false, true, true, 0},
        {65535, 16, true, true, true, false, 1},  {2, 1, false, false, false, true, 0},
    };
    for (const auto& c : cases) {
        BitWriter w;
        w.Put(0, 1); // random_accessible_vol
        w.Put(1, 8); // Simple Object
        w.Put(c.layerId, 1);
        if (c.layerId)
            w.Put(0x2 << 3 | 1, 7); // verid 2, priority 1
        // Aspect ratio code 15 announces an extended ratio, whose width and height follow in 8
        // bits each. Code 1 has nothing after it.
        w.Put(c.extendedPar ? 15 : 1, 4);
        if (c.extendedPar)
            w.Put(0x0B0A, 16);
        w.Put(1, 1); // vol_control_parameters
        w.Put(1, 2);
        w.Put(1, 1); // low_delay
        w.Put(c.vbv, 1);
        // The optional buffer parameters come to 79 bits with their marker bits, all of which the
        // parser has to step over to reach the shape.
        if (c.vbv)
            w.Put(0x5555, 15), w.Put(1, 1), w.Put(0x1234, 15), w.Put(1, 1), w.Put(0x7FFF, 15), w.Put(1, 1), w.Put(5, 3),
                w.Put(0x3FF, 11), w.Put(1, 1), w.Put(0x4321, 15), w.Put(1, 1);
        w.Put(0, 2); // rectangular
        w.Put(1, 1);
        w.Put(c.resolution, 16);
        w.Put(1, 1);
        // When the rate is fixed, an increment follows whose length is not written anywhere. It
        // has to be derived from the resolution, so a wrong bit count there also spoils the width
        // and height.
        w.Put(c.fixedRate, 1);
        if (c.fixedRate)
            w.Put(1, c.bits);
        w.Put(1, 1), w.Put(352, 13), w.Put(1, 1), w.Put(288, 13), w.Put(1, 1);
        w.Put(0, 1); // interlaced
        w.Put(1, 1); // obmc_disable
        // sprite_enable is one bit in version 1 and two bits from version 2 on. The cases with a
        // layer identifier declare version 2 above, so they need the wider field.
        w.Put(0, c.layerId ? 2 : 1);
        w.Put(0, 1); // not_8_bit
        w.Put(c.quantType, 1);
        w.Put(0xFF, 8);
        std::vector<uint8_t> data{0x12, 0x34}; // leading bytes before the start code
        // The last four bytes hold the 8 filler bits, up to 7 padding bits and the 6 or 7 bits
        // after the height. At least 10 bits of the height go with them, so the shortened copy
        // tested below lacks a needed field in every case.
        data.insert(data.end(), w.bytes.begin(), w.bytes.end());

        streamgen::VolInfo vol;
        ASSERT_TRUE(streamgen::ParseVolHeader(data.data(), data.size(), vol)) << c.resolution;
        EXPECT_EQ(vol.timeIncrementResolution, c.resolution);
        EXPECT_EQ(vol.timeIncrementBits, c.bits) << c.resolution;
        EXPECT_EQ(vol.fixedVopRate, c.fixedRate);
        EXPECT_EQ(vol.width, 352) << c.resolution;
        EXPECT_EQ(vol.height, 288) << c.resolution;
        EXPECT_EQ(vol.quantType, c.quantType) << c.resolution;
        EXPECT_TRUE(vol.lowDelay);
        // Cut short, the header is refused rather than read past its end.
        EXPECT_FALSE(streamgen::ParseVolHeader(data.data(), data.size() - 4, vol)) << c.resolution;
    }
    // Holds a VOP and a sequence start code but none of a VOL, so finding a start code prefix
    // alone must not be enough.
    const uint8_t noVol[] = {0, 0, 1, 0xB6, 0x10, 0, 0, 1, 0xB0, 3};
    streamgen::VolInfo vol;
    EXPECT_FALSE(streamgen::ParseVolHeader(noVol, sizeof noVol, vol));
}

// ---- VOP coding ---------------------------------------------------------------------

TEST(VopCoding, IntraAtTheIntervalOnlyAndHeadersBeforeEachIntra)
{
    // With 7 the I-VOPs are pictures 0, 7, 14, 21 and 28 of the 30, an interval that does not
    // divide the length. With 1 there are no P-VOPs at all.
    for (int gop : {25, 7, 1}) {
        WrittenStream w(Video(1200, gop));
        ASSERT_EQ(w.result, streamgen::kWriterOk);
        ASSERT_EQ(w.capture.vops.size(), 30u);
        for (size_t n = 0; n < w.capture.vops.size(); ++n) {
            const auto& vop = w.capture.vops[n];
            const bool intra = n % gop == 0;
            EXPECT_EQ(streamgen::FirstVopCodingType(vop.data(), vop.size()), intra ? 0 : 1)
                << "gop " << gop << " picture " << n;
            // A late joiner (and FFmpeg) can start at any I-VOP: VOS, VO and VOL come first.
            const bool headers = vop.size() > 4 && vop[3] == 0xB0;
            // Compared both ways: an I-VOP without headers fails, and so does a P-VOP that repeats
            // them.
            EXPECT_EQ(headers, intra) << "gop " << gop << " picture " << n;
            if (intra) {
                streamgen::VolInfo vol;
                EXPECT_TRUE(streamgen::ParseVolHeader(vop.data(), vop.size(), vol));
            }
        }
    }
}

// One decoder takes all the pictures in order, because each P-VOP is predicted from the picture
// decoded before it. Skipping one or opening a new decoder midway would leave the next without its
// reference.
TEST(VopCoding, PredictedPicturesCarryMotionAndDecode)
{
    // P-VOPs of a moving picture are much smaller than I-VOPs but are not empty.
    WrittenStream w(Video(1000));
    ASSERT_EQ(w.result, streamgen::kWriterOk);
    streamtest::Mpeg4TestDecoder decoder;
    for (size_t n = 0; n < w.capture.vops.size(); ++n) {
        ASSERT_TRUE(decoder.Decode(w.capture.vops[n])) << n;
        EXPECT_EQ(decoder.LastType(), n % 25 == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P) << n;
        if (n % 25 != 0) {
            EXPECT_LT(w.capture.vops[n].size(), w.capture.vops[0].size() / 2) << n;
            EXPECT_GT(w.capture.vops[n].size(), 1000u) << "a moving picture changes every macroblock row " << n;
        }
    }
}

TEST(VopCoding, BitRateModeFollowsItsTarget)
{
    for (int kbps : {300, 1200}) {
        StreamSettings s = Video(4000);
        s.video.kbps = kbps;
        WrittenStream w(s);
        ASSERT_EQ(w.result, streamgen::kWriterOk);
        // Bytes to kilobits per second over the 4 s recorded: 150000 bytes give 300. The accepted
        // ranges are 180 to 450 and 720 to 1800. They do not overlap, so an encoder that ignored
        // its target could not pass both.
        const double kbit = w.capture.es.size() * 8.0 / 1000 / 4.0;
        EXPECT_GT(kbit, kbps * 0.6) << kbps;
        EXPECT_LT(kbit, kbps * 1.5) << kbps;
    }
}

TEST(VopCoding, BadSettingsAreRefused)
{
    struct Case {
        int gop, quant, kbps, fbase, fincr;
    };
    // Each row spoils one value of an otherwise usable set (25, 4, 0, 65526, 2621). The quantiser
    // is tried just outside 1 to 31 on both sides, and 65536 is the first resolution that no
    // longer fits the VOL's 16 bits.
    const Case cases[] = {{0, 4, 0, 65526, 2621},   {25, 0, 0, 65526, 2621}, {25, 32, 0, 65526, 2621},
                          {25, 4, -1, 65526, 2621}, {25, 4, 0, 65536, 2621}, {25, 4, 0, 65526, 0}};
    for (const auto& c : cases) {
        streamgen::VideoSettings v;
        v.gop = c.gop, v.quant = c.quant, v.kbps = c.kbps, v.fbase = c.fbase, v.fincr = c.fincr;
        streamgen::VideoEncoder encoder;
        EXPECT_EQ(encoder.Open(v), streamgen::kVideoBadSettings) << c.gop << " " << c.quant << " " << c.kbps;
    }
}

// ---- Frame stamp ---------------------------------------------------------------------

// BT.601 limited-range YUV to BGRX, the conversion a player applies.
std::vector<uint8_t> ToBgrx(const streamgen::PlanarPicture& p)
{
    std::vector<uint8_t> out(352 * 288 * 4);
    for (int y = 0; y < 288; ++y) {
        for (int x = 0; x < 352; ++x) {
            const double Y = 1.164 * (p.Y()[y * 352 + x] - 16);
            // Chroma has half the luma's width and height, so four pixels share one sample: pixel
            // x = 5, y = 3 takes index 1 * 176 + 2 = 178.
            const double U = p.U()[(y / 2) * 176 + x / 2] - 128.0, V = p.V()[(y / 2) * 176 + x / 2] - 128.0;
            // The limits are applied before the cast, since a value such as 300 would otherwise
            // wrap to 44 and turn a bright pixel dark.
            auto clamp = [](double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); };
            uint8_t* px = &out[(y * 352 + x) * 4];
            px[0] = clamp(Y + 2.018 * U);
            px[1] = clamp(Y - 0.391 * U - 0.813 * V);
            px[2] = clamp(Y + 1.596 * V);
            px[3] = 0;
        }
    }
    return out;
}

TEST(FrameStampBarcode, ReadsBackWhatWasDrawn)
{
    const streamgen::FrameStamp stamps[] = {
        {0, 0}, {1, 40}, {0xFFFFFFFFu, 0xFFFFFFFFFFFFull}, {123456, 1734870000123ull}, {0x80000001u, 0x800000000001ull},
    };
    streamgen::TestPattern pattern(7);
    streamgen::PlanarPicture picture;
    for (const auto& s : stamps) {
        // The remainder only chooses the background; the stamp carries the full number. Rendering
        // fills the picture, so the stamp has to be drawn afterwards.
        pattern.Render(s.frameNumber % 1000, picture);
        streamgen::DrawFrameStamp(s, picture.Y(), 352, picture.U(), picture.V(), 176);
        const auto bgrx = ToBgrx(picture);
        streamgen::FrameStamp read;
        ASSERT_TRUE(streamgen::ReadFrameStamp(bgrx.data(), read)) << s.frameNumber;
        EXPECT_EQ(read.frameNumber, s.frameNumber);
        EXPECT_EQ(read.timestampMs, s.timestampMs);
    }
    // Only 48 bits of time are carried.
    pattern.Render(0, picture);
    streamgen::DrawFrameStamp({5, 0x1234'5678'9ABC'DEF0ull}, picture.Y(), 352, picture.U(), picture.V(), 176);
    streamgen::FrameStamp read;
    ASSERT_TRUE(streamgen::ReadFrameStamp(ToBgrx(picture).data(), read));
    EXPECT_EQ(read.timestampMs, 0x5678'9ABC'DEF0ull);
}

TEST(FrameStampBarcode, RefusesPicturesWithoutAnIntactStamp)
{
    streamgen::TestPattern pattern(3);
    streamgen::PlanarPicture picture;
    // Draws a fresh picture with an intact stamp. It is called before each kind of damage, so that
    // a refusal comes from that damage and not from an earlier one.
    auto stamped = [&] {
        pattern.Render(10, picture);
        streamgen::DrawFrameStamp({77, 3080}, picture.Y(), 352, picture.U(), picture.V(), 176);
    };
    // The stamp's cells are 8 by 8 pixels, 16 to a row, starting at pixel 16, 16. Row 1, column 0
    // thus begins at luma index 24 * 352 + 16 = 8464.
    auto cell = [&](int row, int column) { return picture.Y() + (16 + row * 8) * 352 + 16 + column * 8; };
    auto flip = [&](int row, int column) {
        uint8_t* p = cell(row, column);
        const uint8_t level = *p > 128 ? 16 : 235;
        for (int y = 0; y < 8; ++y)
            std::memset(p + y * 352, level, 8);
    };
    streamgen::FrameStamp read;
    // One data cell changed: the check bits catch it, wherever it is.
    for (int index : {0, 31, 32, 79, 80, 95}) {
        stamped();
        // Row 0 holds the reference cells, so data cells count from row 1: index 31 is row 2,
        // column 15, and index 80 is row 6, column 0. The indices tried are the ends of the runs 0
        // to 31, 32 to 79 and 80 to 95, the first two as long as the 32-bit number and the 48-bit
        // time.
        flip(1 + index / 16, index % 16);
        EXPECT_FALSE(streamgen::ReadFrameStamp(ToBgrx(picture).data(), read)) << "cell " << index;
    }
    // A reference cell changed.
    stamped();
    flip(0, 3);
    EXPECT_FALSE(streamgen::ReadFrameStamp(ToBgrx(picture).data(), read));
    // No stamp at all: the bare pattern, or a flat picture.
    pattern.Render(10, picture);
    EXPECT_FALSE(streamgen::ReadFrameStamp(ToBgrx(picture).data(), read));
    std::vector<uint8_t> grey(352 * 288 * 4, 128);
    EXPECT_FALSE(streamgen::ReadFrameStamp(grey.data(), read));
    // Contrast too low to tell the cells apart.
    stamped();
    // Squeezes all eight rows of cells towards grey: 16 becomes 110 and 235 becomes 110 + 219 / 16
    // = 123. The pattern of lighter and darker cells stays intact, so only the small difference of
    // 13 can be the ground for refusing it.
    for (int y = 16; y < 80; ++y)
        for (int x = 16; x < 144; ++x)
            picture.Y()[y * 352 + x] = static_cast<uint8_t>(110 + (picture.Y()[y * 352 + x] - 16) / 16);
    EXPECT_FALSE(streamgen::ReadFrameStamp(ToBgrx(picture).data(), read));
    EXPECT_FALSE(streamgen::ReadFrameStamp(nullptr, read));
}

TEST(FrameStampBarcode, SurvivesRealEncodingAndDecoding)
{
    // The default quantiser, the coarsest one, and a low bit rate, over I- and P-VOPs.
    struct Case {
        int quant, kbps;
    };
    for (const Case c : {Case{4, 0}, Case{31, 0}, Case{0, 150}}) {
        // The case with a bit rate has quantiser 0, which the encoder refuses as a setting, so 4
        // is passed in its place. The 2400 ms make 60 pictures, with I-VOPs at 0, 25 and 50.
        StreamSettings s = Video(2400, 25, c.quant > 0 ? c.quant : 4);
        s.video.kbps = c.kbps;
        WrittenStream w(s);
        ASSERT_EQ(w.result, streamgen::kWriterOk);
        streamtest::Mpeg4TestDecoder decoder;
        ASSERT_TRUE(decoder.Opened());
        for (size_t n = 0; n < w.capture.vops.size(); ++n) {
            ASSERT_TRUE(decoder.Decode(w.capture.vops[n])) << n;
            streamgen::FrameStamp read;
            ASSERT_TRUE(streamgen::ReadFrameStamp(decoder.Bgrx(), read)) << "quant " << c.quant << " picture " << n;
            EXPECT_EQ(read.frameNumber, n);
            // Captured times are in 90 kHz units, so dividing by 90 gives the stamp's
            // milliseconds: 3600 becomes 40.
            EXPECT_EQ(read.timestampMs, w.capture.videoTimes[n] / 90);
        }
    }
}

TEST(FrameStampBarcode, WallClockStampsTellTheEncodingTime)
{
    StreamSettings s = Video(400);
    s.wallClockStamps = true;
    // The stream is written while `w` is constructed, so the two clock readings around it bound
    // every stamp. Decoding happens later and does not affect them.
    const uint64_t before = streamgen::WallClockMs();
    WrittenStream w(s);
    const uint64_t after = streamgen::WallClockMs();
    ASSERT_EQ(w.result, streamgen::kWriterOk);
    streamtest::Mpeg4TestDecoder decoder;
    uint64_t previous = 0;
    for (const auto& vop : w.capture.vops) {
        ASSERT_TRUE(decoder.Decode(vop));
        streamgen::FrameStamp read;
        ASSERT_TRUE(streamgen::ReadFrameStamp(decoder.Bgrx(), read));
        EXPECT_GE(read.timestampMs, before);
        EXPECT_LE(read.timestampMs, after);
        // Equal times are accepted, as two pictures can be encoded within the same millisecond.
        EXPECT_GE(read.timestampMs, previous);
        previous = read.timestampMs;
    }
}

// ---- Test pattern ----------------------------------------------------------------------

TEST(Pattern, MovesFromPictureToPictureAndDependsOnTheSeed)
{
    streamgen::TestPattern a(1), b(1), c(2);
    streamgen::PlanarPicture pa, pb, pc, next;
    a.Render(5, pa);
    b.Render(5, pb);
    c.Render(5, pc);
    a.Render(6, next);
    auto luma = [](const streamgen::PlanarPicture& p) { return std::vector<uint8_t>(p.Y(), p.Y() + 352 * 288); };
    EXPECT_EQ(luma(pa), luma(pb)) << "same seed and picture number, same picture";
    EXPECT_NE(luma(pa), luma(pc));
    size_t changed = 0, total = 0;
    double sum = 0, sumSquares = 0;
    for (int i = 0; i < 352 * 256; ++i) { // above the static colour bars
        changed += pa.Y()[i] != next.Y()[i];
        sum += pa.Y()[i];
        sumSquares += static_cast<double>(pa.Y()[i]) * pa.Y()[i];
        ++total;
    }
    EXPECT_GT(changed, total / 2) << "the background pans";
    // The deviation is the root of the mean square less the squared mean. Were half the pixels 50
    // and half 150, it would be sqrt(12500 - 10000) = 50; a flat picture gives 0.
    const double mean = sum / total, deviation = std::sqrt(sumSquares / total - mean * mean);
    EXPECT_GT(deviation, 25) << "the picture has detail";
}

// ---- Speech -----------------------------------------------------------------------------

double Rms(const int16_t* s, int n)
{
    // Summed as double because two squares of full-scale samples already exceed a 32-bit int. `n`
    // must be above 0, as it divides the sum.
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / n);
}

TEST(Speech, SignalHasPausesLoudnessAndMovingPitch)
{
    streamgen::SpeechSignal signal(1);
    constexpr int kFrames = 1000; // 30 s
    std::vector<int16_t> samples(kFrames * 240);
    signal.Generate(samples.data(), static_cast<int>(samples.size()));
    int quiet = 0, loud = 0;
    std::vector<double> pitches;
    for (int f = 0; f < kFrames; ++f) {
        const int16_t* s = &samples[f * 240];
        const double rms = Rms(s, 240);
        // Frames with a level from 100 to 1500 count as neither quiet nor loud, so the two counts
        // need not add up to the total.
        quiet += rms < 100;
        if (rms > 1500) {
            ++loud;
            // Strongest autocorrelation lag between 80 Hz and 320 Hz gives the pitch.
            int bestLag = 0;
            double best = 0;
            // At 8000 samples a second, lag 25 is 320 Hz and lag 100 is 80 Hz; a best lag of 50
            // would mean 160 Hz. Even the longest lag leaves 140 products to sum in a frame of
            // 240.
            for (int lag = 25; lag <= 100; ++lag) {
                double c = 0;
                for (int i = 0; i + lag < 240; ++i)
                    c += static_cast<double>(s[i]) * s[i + lag];
                if (c > best)
                    best = c, bestLag = lag;
            }
            // The lag stays 0 when no correlation is positive. Dividing by it would add an
            // infinite pitch and ruin the mean and the variance.
            if (bestLag > 0)
                pitches.push_back(8000.0 / bestLag);
        }
    }
    EXPECT_GT(quiet, kFrames / 10) << "pauses";
    EXPECT_LT(quiet, kFrames * 6 / 10);
    EXPECT_GT(loud, kFrames / 5);
    ASSERT_FALSE(pitches.empty());
    const double mean = std::accumulate(pitches.begin(), pitches.end(), 0.0) / pitches.size();
    double var = 0;
    for (double p : pitches)
        var += (p - mean) * (p - mean);
    EXPECT_GT(std::sqrt(var / pitches.size()), 15.0) << "the pitch moves";

    // Deterministic for a seed; another seed speaks differently.
    streamgen::SpeechSignal again(1), other(2);
    std::vector<int16_t> a(2400), b(2400);
    // These 2400 samples are compared with the start of the 240000 generated in one call above, so
    // the signal must not depend on how many samples a call asks for.
    again.Generate(a.data(), 2400);
    other.Generate(b.data(), 2400);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), samples.begin()));
    EXPECT_NE(a, b);
}

// Runs 300 consecutive frames of 240 samples, 30 ms each, through one encoder and one decoder.
// Both carry state from frame to frame, so the order matters. The codec is lossy, so loudness per
// frame is compared instead of samples.
TEST(Speech, EncodedFramesAreSixPointThreeKbitAndDecodeToTheSignal)
{
    streamgen::SpeechSignal signal(4);
    streamgen::SpeechEncoder encoder;
    ASSERT_EQ(encoder.Open(), streamgen::kSpeechOk);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_G723_1);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    dec->sample_rate = 8000;
    av_channel_layout_default(&dec->ch_layout, 1);
    ASSERT_EQ(avcodec_open2(dec, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<double> sourceLevel, decodedLevel;
    for (int f = 0; f < 300; ++f) {
        int16_t pcm[240];
        signal.Generate(pcm, 240);
        uint8_t coded[24];
        ASSERT_EQ(encoder.Encode(pcm, coded), streamgen::kSpeechOk);
        EXPECT_EQ(coded[0] & 3, 0) << "frame type bits: 6.3 kbit/s active speech";
        // The packet gets a new buffer for each frame and is released once sent; the frame is
        // likewise released after its level is taken, so both can be used again in the next round.
        ASSERT_EQ(av_new_packet(packet, 24), 0);
        std::memcpy(packet->data, coded, 24);
        ASSERT_EQ(avcodec_send_packet(dec, packet), 0);
        av_packet_unref(packet);
        ASSERT_EQ(avcodec_receive_frame(dec, frame), 0);
        ASSERT_EQ(frame->nb_samples, 240);
        sourceLevel.push_back(Rms(pcm, 240));
        decodedLevel.push_back(Rms(reinterpret_cast<const int16_t*>(frame->data[0]), 240));
        av_frame_unref(frame);
    }
    // The decoded loudness follows the source's, a frame or so behind at most.
    auto correlation = [&](size_t shift) {
        // Source frame i is paired with decoded frame i + shift, so a shift of 1 leaves 299 pairs
        // of the 300.
        const size_t n = sourceLevel.size() - shift;
        double ma = 0, mb = 0;
        for (size_t i = 0; i < n; ++i)
            ma += sourceLevel[i], mb += decodedLevel[i + shift];
        ma /= n, mb /= n;
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < n; ++i) {
            const double a = sourceLevel[i] - ma, b = decodedLevel[i + shift] - mb;
            ab += a * b, aa += a * a, bb += b * b;
        }
        // Dividing by both spreads makes the result independent of overall gain: a decoder that is
        // uniformly quieter still gives 1 if its level rises and falls with the source.
        return ab / std::sqrt(aa * bb);
    };
    EXPECT_GT(std::max(correlation(0), correlation(1)), 0.8);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
}

} // namespace
