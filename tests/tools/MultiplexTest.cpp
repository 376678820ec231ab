// The program stream and blocks the writer makes: layout, sizes, time stamps, the
// interleaving by time, and that the payloads are exactly what was encoded.
#include "ToolsTestSupport.h"

#include "tools/streamgen/BlockTimer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using streamgen::StreamSettings;
using streamtest::ParseRecording;
using streamtest::WrittenStream;

// Sets the duration alone. The tests below count on the defaults for the rest, among them speech
// and block headers switched on and a mux rate of 5,000,000 bytes per second.
StreamSettings ShortStream(uint64_t ms)
{
    StreamSettings s;
    s.durationMs = ms;
    return s;
}

TEST(Multiplex, BlocksCarryThePayloadsExactlyWithHeaderOrWithout)
{
    for (bool header : {true, false}) {
        StreamSettings settings = ShortStream(2000);
        settings.blockHeader = header;
        WrittenStream w(settings);
        ASSERT_EQ(w.result, streamgen::kWriterOk) << w.writer.Error();
        const auto parsed = ParseRecording(w.sink.bytes, header);
        ASSERT_EQ(parsed.error, "") << "header " << header;
        EXPECT_EQ(parsed.video, w.capture.es);
        EXPECT_EQ(parsed.audio, w.capture.speech);
        EXPECT_EQ(w.writer.Blocks() * 1024, w.sink.bytes.size());
        EXPECT_EQ(w.writer.Pictures(), 50u);
        EXPECT_EQ(w.writer.SpeechFrames(), 67u); // 66.67 frames of 30 ms
        if (header) {
            // Block numbers start at 0 and rise by one, so a lost, doubled or swapped block shows
            // here.
            for (size_t i = 0; i < parsed.sequence.size(); ++i)
                ASSERT_EQ(parsed.sequence[i], i);
            // The sink notes one due time per block, and the hint in that block's header must be
            // the same value.
            ASSERT_EQ(parsed.hints.size(), w.sink.due.size());
            for (size_t i = 0; i < parsed.hints.size(); ++i)
                ASSERT_EQ(parsed.hints[i], w.sink.due[i]) << "block " << i;
        }
    }
}

TEST(Multiplex, EveryPesPacketFollowsItsOwnPackWithASoundClockReference)
{
    WrittenStream w(ShortStream(3000));
    ASSERT_EQ(w.result, streamgen::kWriterOk);
    const auto parsed = ParseRecording(w.sink.bytes, true);
    ASSERT_EQ(parsed.error, "");
    const auto& units = parsed.units;
    uint64_t previousScr = 0;
    size_t previousPackBytes = 0;
    bool first = true;
    for (size_t i = 0; i < units.size(); ++i) {
        const auto& u = units[i];
        // The checks are made from each pack header, looking ahead to the unit behind it; other
        // units are passed over here.
        if (u.code != 0xBA)
            continue;
        // A pack header may not be the last unit, which also keeps units[i + 1] in range.
        ASSERT_LT(i + 1, units.size());
        const auto& pes = units[i + 1];
        // Video, speech or padding: the three kinds of packet a pack may carry.
        ASSERT_TRUE(pes.code == 0xE0 || pes.code == 0xC0 || pes.code == 0xBE) << i;
        // The header field counts in units of 50 bytes per second, so it holds 100,000 here.
        EXPECT_EQ(u.muxRate * 50u, 5'000'000u);
        // The first pack has no predecessor to wait for. For the others the division rounds up:
        // 2048 bytes take 36.864 ticks, so the next clock reference must be at least 37 later.
        if (!first) {
            // At the mux rate the previous pack needs bytes * 90000 / rate ticks to arrive.
            const uint64_t arrival = previousScr + (previousPackBytes * 90000 + 4'999'999) / 5'000'000;
            EXPECT_GE(u.scr, arrival) << "pack " << i;
        }
        if (pes.hasPts) {
            EXPECT_LE(u.scr, pes.pts) << "pack " << i << " arrives after its presentation time";
        }
        previousScr = u.scr;
        // Both the pack header and its packet take up time at the mux rate, so both count towards
        // the next arrival.
        previousPackBytes = u.size + pes.size;
        first = false;
    }
    // Fails if no pack was found at all, in which case the loop would have checked nothing.
    EXPECT_FALSE(first);
}

TEST(Multiplex, TimeStampsFollowThePictureAndSpeechClocksAndInterleave)
{
    WrittenStream w(ShortStream(3000));
    ASSERT_EQ(w.result, streamgen::kWriterOk);
    const auto parsed = ParseRecording(w.sink.bytes, true);
    ASSERT_EQ(parsed.error, "");
    std::vector<uint64_t> videoPts, audioPts;
    uint64_t lastPts = 0;
    size_t speechFramesSeen = 0;
    for (const auto& u : parsed.units) {
        // Continuation packets of a split picture carry no time stamp, and neither do pack
        // headers, so they take no part in the ordering.
        if (!u.hasPts)
            continue;
        // Equal times are allowed, as a picture and a speech packet may fall on the same tick.
        EXPECT_GE(u.pts, lastPts) << "packets out of time order at " << u.offset;
        lastPts = u.pts;
        if (u.code == 0xE0) {
            EXPECT_TRUE(u.aligned);
            videoPts.push_back(u.pts);
        } else {
            // A packet's time is that of its first frame: 2700 ticks per 30 ms frame.
            EXPECT_EQ(u.pts, 9000 + speechFramesSeen * 2700);
            // A speech frame is 24 bytes. After a packet of four frames the next one is therefore
            // expected 4 * 2700 = 10800 ticks later.
            speechFramesSeen += u.payload.size() / 24;
            EXPECT_LE(u.payload.size() / 24, 4u);
        }
    }
    ASSERT_EQ(videoPts.size(), 75u);
    // Each time is worked out from n and rounded once, so rounding errors don't add up. Picture 1
    // is due at 9000 + 3600 = 12600; picture 74 at 9000 + 266396 = 275396, where adding 3600 each
    // time would give 275400.
    for (size_t n = 0; n < videoPts.size(); ++n) {
        // 2621 / 65526 s per picture, after a presentation delay of 100 ms.
        const uint64_t expected = 9000 + (n * 90000 * 2621 + 65526 / 2) / 65526;
        EXPECT_EQ(videoPts[n], expected) << "picture " << n;
    }
    EXPECT_EQ(speechFramesSeen, w.capture.speechTimes.size());
}

TEST(Multiplex, LargePicturesSplitOverPacketsOfAtMost8186)
{
    // A fine quantiser makes I-VOPs far larger than one packet.
    StreamSettings settings = ShortStream(400);
    settings.video.quant = 1;
    WrittenStream w(settings);
    ASSERT_EQ(w.result, streamgen::kWriterOk);
    // Makes sure the case is really exercised: a first picture above 24558 bytes needs at least
    // four packets.
    ASSERT_GT(w.capture.vops[0].size(), 3 * 8186u);
    const auto parsed = ParseRecording(w.sink.bytes, true);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.video, w.capture.es);
    size_t picture = 0, collected = 0, maxLength = 0;
    for (const auto& u : parsed.units) {
        if (u.code != 0xE0)
            continue;
        maxLength = std::max(maxLength, u.pesLength);
        // A time stamp marks the first packet of a picture. At that point the bytes collected
        // since the previous stamp must add up to the whole previous picture, or to 0 before the
        // first. No stamp follows the last picture, so its size is covered only by the comparison
        // of the full payload above.
        if (u.hasPts) {
            ASSERT_EQ(collected, picture == 0 ? 0 : w.capture.vops[picture - 1].size()) << "picture " << picture;
            ++picture;
            collected = 0;
        } else {
            EXPECT_FALSE(u.aligned);
        }
        collected += u.payload.size();
    }
    EXPECT_EQ(picture, w.capture.vops.size());
    // Equality, not just a bound: at least one packet must use the full length.
    EXPECT_EQ(maxLength, 8186u);
}

TEST(Multiplex, WithoutSpeechOnlyVideoPacketsAreWritten)
{
    StreamSettings settings = ShortStream(1000);
    settings.audio = false;
    WrittenStream w(settings);
    ASSERT_EQ(w.result, streamgen::kWriterOk);
    const auto parsed = ParseRecording(w.sink.bytes, true);
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.audio.empty());
    EXPECT_EQ(w.writer.SpeechFrames(), 0u);
    EXPECT_EQ(parsed.video, w.capture.es);
}

TEST(Multiplex, ASinkErrorStopsTheWriterAndIsReported)
{
    streamtest::MemorySink failing;
    // The sink takes three blocks and then fails, which is why exactly three due times are
    // recorded below.
    failing.failAfter = 3;
    streamgen::StreamWriter writer;
    ASSERT_EQ(writer.Open(ShortStream(1000), failing), streamgen::kWriterOk);
    EXPECT_EQ(writer.WriteAll(), streamgen::kWriterSinkError);
    EXPECT_EQ(failing.due.size(), 3u);
    EXPECT_EQ(writer.Step(), streamgen::kWriterSinkError) << "the error is sticky";
}

// The end of a stream: whatever is left in the last block, it is padded to a whole
// block and closed by the end code.
TEST(Multiplex, FinishPadsEveryRemainderToAWholeBlock)
{
    for (bool header : {true, false}) {
        // A block is 1024 bytes, of which the optional header takes 16.
        const size_t payload = header ? 1008 : 1024;
        // The remainders sit around two limits: the end code needs 4 bytes, and a padding packet
        // needs 6 more for its header. With 10 bytes left an empty padding packet and the end code
        // just fit, and with 4 left the end code alone does. With 5 to 9 left the padding has to
        // run on into another block: without headers, 1019 pending bytes give a tail of 5 + 1024 =
        // 1029 and a padding length of 1019.
        for (size_t pending :
             {size_t{0}, size_t{1}, payload - 10, payload - 9, payload - 5, payload - 4, payload - 3, payload - 1}) {
            streamtest::MemorySink sink;
            streamgen::BlockCutter cutter(sink, header);
            streamgen::ProgramStreamMux mux(cutter);
            // Filler that leaves `pending` bytes in the block being filled.
            std::vector<uint8_t> bytes(pending + payload, 0xFF);
            const size_t body = bytes.size();
            ASSERT_EQ(cutter.Append(bytes.data(), body), 0);
            // One full block has gone to the sink by now, even when nothing is pending: a block
            // leaves as soon as it is full, not on the next Append.
            ASSERT_EQ(cutter.Pending(), pending);
            ASSERT_EQ(mux.Finish(), 0);
            ASSERT_EQ(cutter.Pending(), 0u) << "pending " << pending;
            ASSERT_EQ(sink.bytes.size() % 1024, 0u);
            const uint8_t* last = sink.bytes.data() + sink.bytes.size() - 4;
            EXPECT_EQ(std::vector<uint8_t>(last, last + 4), (std::vector<uint8_t>{0, 0, 1, 0xB9}));
            // The padding (if any) starts right after the written bytes and spans to the end code.
            std::vector<uint8_t> ps;
            // Dropping the block headers joins the payloads into one run, so that offset `body` is
            // the first byte Finish() added, even when the padding crosses blocks.
            for (size_t b = 0; b < sink.bytes.size(); b += 1024)
                ps.insert(ps.end(), sink.bytes.begin() + b + (header ? 16 : 0), sink.bytes.begin() + b + 1024);
            const size_t tail = ps.size() - body;
            if (tail > 4) {
                ASSERT_EQ(ps[body + 3], 0xBE) << "pending " << pending;
                // The length field is stored high byte first and leaves out the 6 bytes up to its
                // own end; the other 4 are the end code. One pending byte without headers gives a
                // tail of 1023 and a length of 1013.
                EXPECT_EQ((size_t{ps[body + 4]} << 8 | ps[body + 5]) + 6 + 4, tail);
            } else {
                EXPECT_EQ(tail, 4u);
            }
        }
    }
}

TEST(Multiplex, SpeechRunsBeyondOnePacketSplitIntoWholeFrames)
{
    streamtest::MemorySink sink;
    streamgen::BlockCutter cutter(sink, false);
    streamgen::ProgramStreamMux mux(cutter);
    // Three frames over the limit, so the second packet is a short one.
    const size_t frames = streamgen::ProgramStreamMux::kMaxSpeechFramesPerPacket + 3;
    std::vector<uint8_t> speech(frames * 24);
    // Neighbouring frames differ (they start with 0, 168, 80), so a dropped or swapped frame
    // changes the result.
    for (size_t i = 0; i < speech.size(); ++i)
        speech[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(mux.WriteSpeechFrames(speech.data(), frames, 0), 0);
    ASSERT_EQ(mux.Finish(), 0);
    const auto parsed = ParseRecording(sink.bytes, false);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.audio, speech);
    std::vector<uint64_t> pts;
    for (const auto& u : parsed.units)
        if (u.code == 0xC0)
            pts.push_back(u.pts);
    ASSERT_EQ(pts.size(), 2u);
    // Only the difference is compared, which keeps the test independent of the presentation delay
    // added to both.
    EXPECT_EQ(pts[1] - pts[0], streamgen::ProgramStreamMux::kMaxSpeechFramesPerPacket * 2700);
}

TEST(Multiplex, TimeStampsKeep33BitsAcrossTheirWrap)
{
    // 2^33 ticks are 26.5 hours; a live stream keeps going past that.
    struct Case {
        uint64_t time;
        uint64_t expected;
    };
    // The expected value is the time modulo 2^33. The cases take the last tick before the wrap,
    // the wrap itself and a time beyond it; the final one has bit 32 set along with mixed lower
    // bits, so a stamp cut to 32 bits would fail.
    const Case cases[] = {
        {0, 0},
        {1, 1},
        {(uint64_t{1} << 33) - 1, (uint64_t{1} << 33) - 1},
        {uint64_t{1} << 33, 0},
        {(uint64_t{1} << 33) + 12345, 12345},
        {0x1'2345'6789u, 0x1'2345'6789u},
    };
    for (const auto& c : cases) {
        uint8_t pts[5];
        // The 2 is the four-bit mark in front of a PTS that has no DTS behind it; the reader is
        // given the same value to check.
        streamgen::WriteTimeStamp(pts, 2, c.time);
        bool ok = false;
        EXPECT_EQ(streamtest::ReadStamp5(pts, 2, ok), c.expected) << c.time;
        EXPECT_TRUE(ok);
        uint8_t pack[14];
        streamgen::WritePackHeaderBytes(pack, c.time, 5'000'000);
        uint64_t scr = 0;
        // The clock reference starts after the 4-byte pack start code. It is laid out differently
        // from a PTS, so its wrap is tested separately.
        ASSERT_TRUE(streamgen::BlockTimer::ParseScr(pack + 4, scr));
        EXPECT_EQ(scr, c.expected) << c.time;
    }
}

} // namespace
