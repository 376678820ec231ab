// The picture scan: every VOP of a generated recording found once, with its kind, its
// PTS and where it lies, however the bytes are cut into pieces and files.
#include "TimelineFixture.h"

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
            // The first byte after 00 00 01 B6 (a block header may lie inside the code).
            ASSERT_LT(m.vopOffset, static_cast<int64_t>(stream.size()));
            EXPECT_EQ(m.packetOffset % 512, 0);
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

TEST(StreamScanner, StartedAtAPacketsBlockItsFirstPictureIsThatPacketsVop)
{
    const std::vector<uint8_t> stream = MakeStream(4000, 10);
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
        // Only a whole VOP that ends in the block before may come first.
        size_t k = 0;
        while (k < from.marks.size() && from.marks[k].vopOffset != m.vopOffset)
            ++k;
        ASSERT_LT(k, from.marks.size()) << m.ordinal;
        EXPECT_LE(k, 1u) << m.ordinal;
        EXPECT_EQ(from.marks.size() - k, all.marks.size() - static_cast<size_t>(m.ordinal));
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
    scanner.Feed(junk.data(), 700, log); // a remainder of 188 bytes is dropped
    for (const PictureMark& m : log.marks)
        EXPECT_LT(m.vopOffset, static_cast<int64_t>(junk.size() + 512));
}

} // namespace
