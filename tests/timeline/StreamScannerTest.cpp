// The picture scan: every VOP of a generated recording found once, with its kind, its
// PTS, its VOP time and where it lies, however the bytes are cut into pieces and files
// and wherever the block headers lie (short answers recorded as they came, a header
// split by a file join), and the very VOPs the stream decoder's intake counts.
#include "TimelineFixture.h"

#include "stream/StreamDecoder.h"
#include "tests/decoder/CraftedStreams.h"
#include "video/BitWriter.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace timeline_test;
using timeline::PictureMark;
using timeline::StreamScanner;

// What the multiplexer wrote: each picture's PTS and kind.
struct Written final : streamgen::StreamObserver {
    std::vector<uint64_t> times;
    void OnVideoFrame(const uint8_t*, size_t, uint64_t time90k) override { times.push_back(time90k); }
    void OnSpeechFrame(const uint8_t*, uint64_t) override {}
};

TEST(StreamScanner, FindsEveryPictureOnceWithItsPtsAndKindHoweverTheBytesArePieced)
{
    for (const bool header : {true, false}) {
        streamgen::StreamSettings settings;
        settings.durationMs = 6000;
        settings.video.gop = 12;
        settings.video.quant = 8;
        settings.blockHeader = header;
        Written written;
        const std::vector<uint8_t> stream = test_support::WriteStream(settings, &written);
        ASSERT_FALSE(stream.empty());

        StreamScanner whole;
        MarkLog all;
        whole.Reset(0);
        whole.Feed(stream.data(), stream.size(), all);
        ASSERT_EQ(all.marks.size(), written.times.size()) << header;
        for (size_t i = 0; i < all.marks.size(); ++i) {
            const PictureMark& m = all.marks[i];
            EXPECT_EQ(m.ordinal, static_cast<int64_t>(i));
            EXPECT_EQ(m.intra, i % 12 == 0) << i;
            EXPECT_TRUE(m.hasPts) << i;
            // The first byte after 00 00 01 B6 (a block header may lie inside the code),
            // and a packet's first byte (one lying inside a header would be a 'q').
            ASSERT_LT(m.vopOffset, static_cast<int64_t>(stream.size()));
            EXPECT_EQ(stream[static_cast<size_t>(m.packetOffset)], 0) << i;
            EXPECT_LE(m.packetOffset, m.vopOffset);
            if (i > 0) {
                const int64_t step = static_cast<int64_t>(m.pts - all.marks[i - 1].pts);
                EXPECT_NEAR(step, 3600, 1) << i;
            }
        }
        EXPECT_EQ(stream[all.marks[3].vopOffset - 1], 0xB6);

        // Pieces of random whole blocks, in three "files" joined.
        std::mt19937 random(7);
        StreamScanner pieced;
        MarkLog log;
        pieced.Reset(0, 0);
        const size_t cuts[] = {stream.size() / 3 / 1024 * 1024, stream.size() * 2 / 3 / 1024 * 1024};
        size_t at = 0;
        int file = 0;
        size_t fileStart = 0;
        while (at < stream.size()) {
            const size_t end = file < 2 ? cuts[file] : stream.size();
            const size_t n = std::min<size_t>(512 * (1 + random() % 9), end - at);
            pieced.Feed(stream.data() + at, n, log);
            at += n;
            if (at == end && file < 2) {
                ++file;
                fileStart = at;
                pieced.SetFile(file, 0);
            }
        }
        (void)fileStart;
        ASSERT_EQ(log.marks.size(), all.marks.size());
        for (size_t i = 0; i < log.marks.size(); ++i) {
            const PictureMark& a = all.marks[i];
            const PictureMark& b = log.marks[i];
            EXPECT_EQ(a.pts, b.pts);
            EXPECT_EQ(a.intra, b.intra);
            const int64_t base = b.vopFile == 0 ? 0 : static_cast<int64_t>(cuts[b.vopFile - 1]);
            EXPECT_EQ(a.vopOffset, base + b.vopOffset) << i;
            const int64_t packetBase = b.packetFile == 0 ? 0 : static_cast<int64_t>(cuts[b.packetFile - 1]);
            EXPECT_EQ(a.packetOffset, packetBase + b.packetOffset) << i;
        }
    }
}

TEST(StreamScanner, StartedAtAPicturesPacketItsFirstPictureIsThatOne)
{
    for (const bool answered : {false, true}) {
        const std::vector<uint8_t> plain = MakeStream(4000, 10, 1, !answered);
        const std::vector<uint8_t> stream = answered ? AnswerInShortReads(plain, 11).bytes : plain;
        StreamScanner scanner;
        MarkLog all;
        scanner.Reset(0);
        scanner.Feed(stream.data(), stream.size(), all);
        for (const PictureMark& m : all.marks) {
            if (!m.intra)
                continue;
            MarkLog from;
            scanner.Reset(m.packetOffset);
            scanner.Feed(stream.data() + m.packetOffset, stream.size() - static_cast<size_t>(m.packetOffset), from);
            ASSERT_FALSE(from.marks.empty());
            // The packet begins with the picture's sequence headers: no VOP comes before it.
            ASSERT_EQ(from.marks.front().vopOffset, m.vopOffset) << m.ordinal << " " << answered;
            EXPECT_TRUE(from.marks.front().hasVopTime) << m.ordinal;
            EXPECT_EQ(from.marks.size(), all.marks.size() - static_cast<size_t>(m.ordinal));
        }
    }
}

TEST(StreamScanner, GarbageAndTruncatedInputNeverReadOutOfBounds)
{
    std::mt19937 random(3);
    std::vector<uint8_t> junk(64 * 1024);
    for (uint8_t& b : junk)
        b = static_cast<uint8_t>(random() % 4 == 0 ? random() : (random() % 3 == 0 ? 1 : 0));
    // Prefixes and overlong packet lengths sprinkled through.
    for (size_t i = 0; i + 6 < junk.size(); i += 97) {
        junk[i] = 0, junk[i + 1] = 0, junk[i + 2] = 1, junk[i + 3] = i % 2 ? 0xE0 : 0xBA;
        junk[i + 4] = 0xFF;
    }
    StreamScanner scanner;
    MarkLog log;
    scanner.Reset(0);
    scanner.Feed(junk.data(), junk.size(), log);
    scanner.Feed(junk.data(), 700, log);
    scanner.End(log);
    for (const PictureMark& m : log.marks)
        EXPECT_LT(m.vopOffset, static_cast<int64_t>(junk.size() + 700));
}

// Each VOP's time from its header, as the VOL's resolution has it (time increments of 5
// to 16 bits), at a fixed rate (fixed_vop_rate 1, its fixed_vop_time_increment read
// past) and at a variable one (25ths of a second) with a stall of 3 s; no PTS.
TEST(StreamScanner, VopTimesFollowTheVolsResolutionAndKeepAStall)
{
    std::vector<int> stall(40, 1);
    stall[20] = 76; // picture 20 stays 3.04 s: the next one comes 3 s late
    struct Case {
        const char* what;
        int fbase, fincr; // the time of picture n is the sum of the durations before it
        std::vector<int> durations;
    } cases[] = {
        {"25 per second, 5-bit increments", 25, 1, {}},
        {"30000/1001, 15 bits", 30000, 1001, {}},
        {"1000ths, 10 bits", 1000, 41, {}},
        {"16 bits", 65526, 2621, {}},
        {"a variable rate with a stall", 25, 1, stall},
        {"a variable rate", 25, 1, {1, 2, 1, 3, 1, 1, 5, 1, 2}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> stream = MakeVopTimedStream(2400, c.fbase, c.fincr, c.durations);
        ASSERT_FALSE(stream.empty()) << c.what;
        MarkLog log;
        log.marks = ScanWhole(stream);
        ASSERT_GE(log.marks.size(), 40u) << c.what;
        int64_t ticks = 0; // picture i's time in 1/fbase s
        for (size_t i = 0; i < log.marks.size(); ++i) {
            const PictureMark& m = log.marks[i];
            EXPECT_FALSE(m.hasPts) << c.what;
            ASSERT_TRUE(m.hasVopTime) << c.what << " " << i;
            EXPECT_EQ(m.vopTimeUs, ticks * 1000000 / c.fbase) << c.what << " " << i;
            ticks += i < c.durations.size() ? c.durations[i] : c.fincr;
        }
    }
}

// A hand-made elementary stream in one video packet without PTS: a VOL of resolution 25
// (5-bit increments, variable rate), then VOPs and GOVs with the times given, each VOP
// followed by a few bytes of no start code.
struct HandVop {
    int type;       // 0 I, 1 P, 2 B; -1: a GOV of `increment` seconds
    int seconds;    // 1-bits of modulo_time_base
    int increment;  // vop_time_increment
    int marker = 1; // the marker bit after it
};

std::vector<uint8_t> HandMadeStream(const std::vector<HandVop>& vops)
{
    std::vector<uint8_t> es(128 + 64 * vops.size());
    BitWriter w(es.data(), es.size());
    decoder_test::VolFields vol;
    vol.timeResolution = 25;
    decoder_test::WriteVol(w, vol);
    for (const HandVop& v : vops) {
        if (v.type < 0) {
            w.PutStartCode(0x1B3);
            w.Put(uint32_t(v.increment / 3600), 5);
            w.Put(uint32_t(v.increment / 60 % 60), 6);
            w.Put(1, 1);
            w.Put(uint32_t(v.increment % 60), 6);
            w.Put(1, 1); // closed_gov
            w.Put(0, 1); // broken_link
            w.PutStuffing();
            continue;
        }
        decoder_test::VopFields vop;
        vop.codingType = v.type;
        vop.moduloOnes = v.seconds;
        vop.timeIncrementBits = 5;
        vop.timeIncrement = uint32_t(v.increment);
        vop.markerAfterIncrement = v.marker;
        decoder_test::WriteVopHeader(w, vop);
        for (int i = 0; i < 4; ++i)
            w.Put(0x55, 8);
        w.PutStuffing();
    }
    w.Flush();
    es.resize(w.ByteCount());
    std::vector<uint8_t> packet = {0, 0, 1, 0xE0, uint8_t((es.size() + 3) >> 8), uint8_t(es.size() + 3), 0x80, 0, 0};
    packet.insert(packet.end(), es.begin(), es.end());
    packet.insert(packet.end(), {0, 0, 1, 0xB9});
    return packet;
}

// The time rules of the syntax: seconds that add up, a GOV's time code, a B-VOP counted
// from the time base of the I- or P-VOP before, and fields that are damage: a marker
// bit 0, an increment not below the resolution, more than a minute of modulo_time_base.
TEST(StreamScanner, VopTimesAddTheirSecondsTakeGovTimeCodesAndPassDamageOver)
{
    const std::vector<HandVop> vops = {
        {0, 0, 0}, {1, 0, 5},    {1, 1, 5},  {-1, 0, 10}, {0, 0, 0},  {1, 0, 10}, {2, 0, 5},
        {1, 2, 0}, {1, 0, 3, 0}, {1, 0, 31}, {1, 61, 0},  {1, 60, 1}, {2, 1, 1},
    };
    // In ms; -1: no VOP time.
    const int64_t expected[] = {0, 200, 1200, 10000, 10400, 10200, 12000, -1, -1, -1, 72040, 13040};
    const std::vector<PictureMark> marks = ScanWhole(HandMadeStream(vops));
    ASSERT_EQ(marks.size(), std::size(expected));
    for (size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(marks[i].hasVopTime, expected[i] >= 0) << i;
        if (expected[i] >= 0) {
            EXPECT_EQ(marks[i].vopTimeUs, expected[i] * 1000) << i;
        }
    }
    EXPECT_TRUE(marks[0].intra);
    EXPECT_FALSE(marks[1].intra);
}

// The pieces a stream is fed in: where each file ends and the sizes of the reads.
struct Piecing {
    const char* what;
    std::vector<size_t> fileEnds; // offsets in the stream where a file join lies
    size_t minRead, maxRead;
};

// Feeds `bytes` to the scanner and to a stream decoder's intake in the same pieces,
// files joined at `fileEnds`; the marks come with offsets in their own files.
size_t FeedPieces(const std::vector<uint8_t>& bytes, const Piecing& p, uint32_t seed, StreamScanner& scanner,
                  MarkLog& log, std::vector<size_t>& fileStarts)
{
    std::mt19937 random(seed);
    StreamDecoder intake(platform::Clock{}, StreamDecoder::Speech::kCounted);
    intake.Init();
    scanner.Reset(0, 0);
    fileStarts.assign(1, 0);
    size_t at = 0;
    for (size_t file = 0; at < bytes.size(); ++file) {
        const size_t end = file < p.fileEnds.size() ? p.fileEnds[file] : bytes.size();
        if (file > 0) {
            scanner.SetFile(static_cast<int32_t>(file), 0);
            fileStarts.push_back(at);
        }
        while (at < end) {
            const size_t n = std::min(end - at, p.minRead + random() % (p.maxRead - p.minRead + 1));
            scanner.Feed(bytes.data() + at, n, log);
            EXPECT_EQ(intake.IntakeFile(bytes.data() + at, static_cast<uint32_t>(n)), StreamDecoder::kIntakeDone);
            at += n;
        }
    }
    scanner.End(log);
    intake.DemultiplexRemaining(false);
    return static_cast<size_t>(intake.GetFrameCount());
}

// A recording made from short answers holds its block headers anywhere; read in pieces
// of any size across file joins (one cut inside a header's tag, one inside its other
// bytes), the scan finds each picture once, where it lies, as the header-less stream
// has it, and counts exactly the VOPs the intake counts.
TEST(StreamScanner, ShortAnswersRecordedAsTheyCameGiveEveryPictureOnceWhereItLies)
{
    streamgen::StreamSettings settings;
    settings.durationMs = 5000;
    settings.video.gop = 12;
    settings.video.quant = 8;
    settings.blockHeader = false;
    const std::vector<uint8_t> plain = test_support::WriteStream(settings);
    ASSERT_FALSE(plain.empty());
    StreamScanner scanner;
    MarkLog reference;
    scanner.Reset(0);
    scanner.Feed(plain.data(), plain.size(), reference);
    scanner.End(reference);
    ASSERT_EQ(reference.marks.size(), 125u);

    const Answered answered = AnswerInShortReads(plain, 5);
    const size_t third = answered.headers.size() / 3;
    const std::vector<size_t> joins = {answered.headers[third] + 3, answered.headers[2 * third] + 9,
                                       answered.bytes.size() * 5 / 6};
    const Piecing cases[] = {
        {"one piece", {}, answered.bytes.size(), answered.bytes.size()},
        {"reads of 1 to 7 bytes", {}, 1, 7},
        {"reads of 1 to 3000 bytes across joins", joins, 1, 3000},
        {"reads of 1024 bytes across joins", joins, 1024, 1024},
    };
    for (const Piecing& c : cases) {
        MarkLog log;
        std::vector<size_t> fileStarts;
        const size_t counted = FeedPieces(answered.bytes, c, 9, scanner, log, fileStarts);
        ASSERT_EQ(log.marks.size(), reference.marks.size()) << c.what;
        EXPECT_EQ(counted, log.marks.size()) << c.what << ": the intake's count";
        for (size_t i = 0; i < log.marks.size(); ++i) {
            const PictureMark& r = reference.marks[i];
            const PictureMark& m = log.marks[i];
            EXPECT_EQ(m.ordinal, r.ordinal);
            EXPECT_EQ(m.intra, r.intra) << c.what << " " << i;
            EXPECT_EQ(m.hasPts, r.hasPts) << c.what << " " << i;
            EXPECT_EQ(m.pts, r.pts) << c.what << " " << i;
            EXPECT_EQ(m.hasVopTime, r.hasVopTime) << c.what << " " << i;
            EXPECT_EQ(m.vopTimeUs, r.vopTimeUs) << c.what << " " << i;
            const size_t vopAt = fileStarts[static_cast<size_t>(m.vopFile)] + static_cast<size_t>(m.vopOffset);
            const size_t packetAt = fileStarts[static_cast<size_t>(m.packetFile)] + static_cast<size_t>(m.packetOffset);
            EXPECT_EQ(vopAt, answered.at[static_cast<size_t>(r.vopOffset)]) << c.what << " " << i;
            EXPECT_EQ(packetAt, answered.at[static_cast<size_t>(r.packetOffset)]) << c.what << " " << i;
        }
    }
}

} // namespace

namespace {

// A recording that lost bytes inside its packets (short answers of a server that
// dropped the rest) is scanned alike however it is pieced: whole, in reads of 1024
// bytes as playback reads it and of 64 KiB as a seek's scan reads it, and byte by byte.
TEST(StreamScanner, ADamagedRecordingGivesTheSamePicturesHoweverItIsPieced)
{
    std::vector<uint8_t> stream = MakeStream(4000, 12, 3);
    std::mt19937 random(17);
    for (int cut = 0; cut < 40; ++cut) {
        const size_t at = random() % (stream.size() - 2000);
        stream.erase(stream.begin() + long(at), stream.begin() + long(at + 1 + random() % 900));
    }
    const std::vector<PictureMark> whole = ScanWhole(stream);
    ASSERT_GT(whole.size(), 50u);
    for (const size_t read : {size_t{1}, size_t{1024}, size_t{65536}, size_t{777}}) {
        StreamScanner scanner;
        MarkLog log;
        scanner.Reset(0);
        for (size_t at = 0; at < stream.size(); at += read)
            scanner.Feed(stream.data() + at, std::min(read, stream.size() - at), log);
        scanner.End(log);
        ASSERT_EQ(log.marks.size(), whole.size()) << read;
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(log.marks[i].vopOffset, whole[i].vopOffset) << read << " " << i;
            EXPECT_EQ(log.marks[i].packetOffset, whole[i].packetOffset) << read << " " << i;
            EXPECT_EQ(log.marks[i].pts, whole[i].pts) << read << " " << i;
        }
    }
}

} // namespace
