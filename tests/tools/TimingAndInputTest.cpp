// The block timer that paces recordings from their clock references, and the readers
// that take existing elementary streams apart.
#include "ToolRun.h"
#include "ToolsTestSupport.h"

#include "tools/streamgen/BlockTimer.h"
#include "tools/streamgen/InputStreams.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using streamgen::BlockTimer;

// Builds a 14-byte pack header around a clock reference counted in 90 kHz ticks, so 90 ticks are
// one millisecond and 9000 stand for 100 ms.
std::vector<uint8_t> Pack(uint64_t scr90k)
{
    std::vector<uint8_t> p(14);
    streamgen::WritePackHeaderBytes(p.data(), scr90k, 5'000'000);
    return p;
}

// MPEG-1 pack header: '0010' SCR[32..30] 1 SCR[29..15] 1 SCR[14..0] 1, then mux rate.
std::vector<uint8_t> Mpeg1Pack(uint64_t scr)
{
    // The 33 clock bits are spread over five bytes, with marker bits set between the groups. For
    // 45000 those bytes are 21 00 03 5F 91 in hex: bits 21 to 15 hold 1, which gives 03 once
    // shifted left beside its marker, and the low 15 bits fill the last two bytes.
    return {0,
            0,
            1,
            0xBA,
            static_cast<uint8_t>(0x21 | ((scr >> 29) & 0x0E)),
            static_cast<uint8_t>(scr >> 22),
            static_cast<uint8_t>(((scr >> 14) & 0xFE) | 1),
            static_cast<uint8_t>(scr >> 7),
            static_cast<uint8_t>(((scr << 1) & 0xFE) | 1),
            0x80,
            0x00,
            0x01};
}

// Blocks of filler with pack headers placed at chosen program-stream offsets.
std::vector<std::vector<uint8_t>> Blocks(size_t count, bool header,
                                         const std::vector<std::pair<size_t, std::vector<uint8_t>>>& packs)
{
    // With the 16-byte block header a block carries 1008 stream bytes instead of 1024. Offsets in
    // `packs` count stream bytes only, so a pack may run across a block boundary with a header
    // between its two halves.
    const size_t payload = header ? 1008 : 1024;
    // The 0xFF filler contains no zero byte, so it cannot form a start code; the packs are the
    // only ones in the stream.
    std::vector<uint8_t> ps(count * payload, 0xFF);
    // Nothing checks the range here: each offset plus its pack's length must stay within count *
    // payload.
    for (const auto& [offset, bytes] : packs)
        std::copy(bytes.begin(), bytes.end(), ps.begin() + static_cast<std::ptrdiff_t>(offset));
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t b = 0; b < count; ++b) {
        std::vector<uint8_t> block(1024, 0);
        const size_t skip = header ? 16 : 0;
        if (header)
            std::memcpy(block.data(), "qomet", 5);
        std::memcpy(block.data() + skip, ps.data() + b * payload, payload);
        blocks.push_back(block);
    }
    return blocks;
}

// One timer sees all blocks in order, because a block's due time depends on the blocks before it:
// one without a complete clock reference repeats the last time, and a pack may begin in one block
// and end in the next.
std::vector<uint64_t> Dues(const std::vector<std::vector<uint8_t>>& blocks)
{
    BlockTimer timer;
    std::vector<uint64_t> dues;
    for (const auto& b : blocks)
        dues.push_back(timer.DueMs(b.data(), b.size()));
    return dues;
}

TEST(BlockTiming, FollowsTheClockReferencesOfThePacksInEachBlock)
{
    for (bool header : {true, false}) {
        // Offsets are written relative to the payload size so that both layouts split the packs at
        // the same bytes. With 1008, the fourth pack starts at 4026 and block 4 at 4032, so block
        // 3 gets the start code and only two bytes of the clock reference.
        const size_t p = header ? 1008 : 1024;
        // Packs at 0 ms in block 0, 100 ms and 200 ms in block 1 (the later counts),
        // none in block 2, 1 s straddling blocks 3 and 4 (counted where its clock
        // reference is complete), 1.5 s split inside its start code (counted in block 5).
        const auto blocks = Blocks(6, header,
                                   {{10, Pack(0)},
                                    {p + 5, Pack(9000)},
                                    {p + 600, Pack(18000)},
                                    {4 * p - 6, Pack(90000)},
                                    {5 * p - 2, Pack(135000)}});
        // Block 2 has no pack and block 3 only an unfinished one, so both repeat 200. The two
        // layouts must give identical times.
        EXPECT_EQ(Dues(blocks), (std::vector<uint64_t>{0, 200, 200, 200, 1000, 1500})) << header;
    }
    // The clock starts at the first pack, wherever it starts.
    const auto later = Blocks(2, false, {{0, Pack(900000)}, {1024, Pack(990000)}});
    EXPECT_EQ(Dues(later), (std::vector<uint64_t>{0, 1000}));
    // MPEG-1 packs count the same way.
    const auto mpeg1 = Blocks(2, false, {{0, Mpeg1Pack(45000)}, {1100, Mpeg1Pack(45000 + 27000)}});
    // 27000 ticks are 300 ms; offset 1100 lies inside the second block.
    EXPECT_EQ(Dues(mpeg1), (std::vector<uint64_t>{0, 300}));
}

TEST(BlockTiming, JumpsAndWrapsOfTheClockKeepTheTimeGoingForward)
{
    // One clock reference per block: expected[i] is the due time in milliseconds of the block that
    // holds scrs[i].
    struct Case {
        const char* name;
        std::vector<uint64_t> scrs;
        std::vector<uint64_t> expected;
    };
    const uint64_t wrap = uint64_t{1} << 33;
    // Through the wrap, 9000 ticks before it and 9000 after make 18000, or 200 ms. After the small
    // step back the time holds at 0, and 180000 is still measured from the first 90000, giving
    // 1000. The large jumps count as a 40 ms step instead, and the new clock runs on from there:
    // 1000, 1040, 2040.
    const Case cases[] = {
        {"steady", {0, 90000, 180000}, {0, 1000, 2000}},
        {"through the 33-bit wrap", {wrap - 9000, 9000, 99000}, {0, 200, 1200}},
        {"small step back is waited out", {90000, 81000, 180000}, {0, 0, 1000}},
        {"jump forward of a minute", {0, 90000, 90000 + 60 * 90000ull, 90000 + 61 * 90000ull}, {0, 1000, 1040, 2040}},
        {"jump back of ten seconds", {900000, 0, 90000}, {0, 40, 1040}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<size_t, std::vector<uint8_t>>> packs;
        // At offset 100 of its own block each pack lies whole inside it, so no case depends on
        // straddling.
        for (size_t i = 0; i < c.scrs.size(); ++i)
            packs.push_back({i * 1024 + 100, Pack(c.scrs[i])});
        EXPECT_EQ(Dues(Blocks(c.scrs.size(), false, packs)), c.expected) << c.name;
    }
    // After a discontinuity (the next file, a loop) the new clock continues the old time.
    BlockTimer timer;
    const auto first = Blocks(2, false, {{0, Pack(0)}, {1024, Pack(45000)}});
    const auto second = Blocks(2, false, {{0, Pack(5'000'000)}, {1024, Pack(5'090'000)}});
    std::vector<uint64_t> dues;
    for (const auto& b : first)
        dues.push_back(timer.DueMs(b.data(), b.size()));
    // The last time was 500; the first pack after the call comes 40 ms later whatever its clock
    // says, and the next, 90000 ticks on, gives 1540.
    timer.Discontinuity();
    for (const auto& b : second)
        dues.push_back(timer.DueMs(b.data(), b.size()));
    EXPECT_EQ(dues, (std::vector<uint64_t>{0, 500, 540, 1540}));
}

TEST(BlockTiming, AGeneratedRecordingIsPacedAsItsWriterTimedIt)
{
    streamgen::StreamSettings settings;
    settings.durationMs = 3000;
    streamtest::WrittenStream w(settings);
    ASSERT_EQ(w.result, streamgen::kWriterOk);
    BlockTimer timer;
    const auto& bytes = w.sink.bytes;
    // A pack whose clock reference ends in the next block is counted there: a block is
    // never due before the writer's time for it, and at most one block later.
    for (size_t i = 0; i < w.sink.due.size(); ++i) {
        // The sink notes one due time per 1024-byte block. The timer's answer must lie between the
        // writer's time for the previous block and its time for this one.
        const uint64_t due = timer.DueMs(bytes.data() + i * 1024, 1024);
        EXPECT_LE(due, w.sink.due[i]) << "block " << i;
        if (i > 0) {
            EXPECT_GE(due, w.sink.due[i - 1]) << "block " << i;
        }
    }
    // Keeps the bounds above from being met by times that hardly advance: the last block of a 3000
    // ms recording must be due near its end.
    EXPECT_GE(w.sink.due.back(), 2900u);
}

// ---- Elementary stream input -----------------------------------------------------------

std::vector<uint8_t> Code(uint8_t code, std::initializer_list<uint8_t> body)
{
    std::vector<uint8_t> v{0, 0, 1, code};
    for (uint8_t b : body)
        v.push_back(b);
    return v;
}

TEST(ElementaryStreamInput, CutsPicturesWithTheHeadersBeforeThem)
{
    // Each element is one unit the reader must cut out of the joined file. Headers go with the
    // picture that follows them, while user data (B2) goes by its place: before the first picture
    // it leads that unit, after a picture it ends it. The last unit has no start code behind it
    // and is closed by the end of the file.
    const std::vector<std::vector<uint8_t>> units = {
        streamtest::Cat({Code(0xB0, {3}), Code(0xB5, {9}), Code(0x00, {}), Code(0x20, {0x08, 0x84}), Code(0xB2, {'x'}),
                         Code(0xB6, {0x10, 1, 2, 3})}),
        Code(0xB6, {0x50, 4, 5}),
        streamtest::Cat({Code(0xB3, {0, 1}), Code(0xB6, {0x10, 6})}),
        // User data after a picture stays with it.
        streamtest::Cat({Code(0xB6, {0x50, 7}), Code(0xB2, {'y', 'z'})}),
        Code(0xB6, {0x50}),
    };
    const std::string path = streamtest::ScratchDir() + "/units.m4v";
    ASSERT_TRUE(streamtest::WriteBytes(path, streamtest::Cat(units)));
    streamgen::ElementaryStreamReader reader;
    ASSERT_EQ(reader.Open(path), streamgen::kInputOk) << reader.Error();
    for (size_t i = 0; i < units.size(); ++i) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(reader.Next(&data, &size), streamgen::kInputOk) << i;
        EXPECT_EQ(std::vector<uint8_t>(data, data + size), units[i]) << "unit " << i;
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(reader.Next(&data, &size), streamgen::kInputEnd);
    // The end is lasting: asking again gives the same answer.
    EXPECT_EQ(reader.Next(&data, &size), streamgen::kInputEnd);
}

TEST(ElementaryStreamInput, RefusesWhatIsNoStreamOrTooLarge)
{
    const std::string dir = streamtest::ScratchDir();
    // The same reader is opened again after each failure, so a failed Open must not spoil the next
    // one.
    streamgen::ElementaryStreamReader reader;
    EXPECT_EQ(reader.Open(dir + "/missing.m4v"), streamgen::kInputError);
    EXPECT_NE(reader.Error().find("missing.m4v"), std::string::npos);

    ASSERT_TRUE(streamtest::WriteBytes(dir + "/text.m4v", std::vector<uint8_t>(5000, 'a')));
    EXPECT_EQ(reader.Open(dir + "/text.m4v"), streamgen::kInputError);
    ASSERT_TRUE(streamtest::WriteBytes(dir + "/empty.m4v", {}));
    EXPECT_EQ(reader.Open(dir + "/empty.m4v"), streamgen::kInputError);

    // One picture larger than the reader takes: an error, not a cut picture.
    std::vector<uint8_t> huge = Code(0xB6, {0x10});
    // The filler holds no start code, so the picture runs on past kMaxUnit until the small one
    // appended below begins.
    huge.resize(streamgen::ElementaryStreamReader::kMaxUnit + 10, 0x55);
    const auto tail = Code(0xB6, {0x50});
    huge.insert(huge.end(), tail.begin(), tail.end());
    ASSERT_TRUE(streamtest::WriteBytes(dir + "/huge.m4v", huge));
    // Open accepts the file, since it does start with a picture; the size only shows when Next
    // looks for that picture's end.
    ASSERT_EQ(reader.Open(dir + "/huge.m4v"), streamgen::kInputOk);
    const uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(reader.Next(&data, &size), streamgen::kInputError);
}

TEST(ElementaryStreamInput, TakesThePicturePeriodFromAFixedRateVol)
{
    // The writer's own stream: 2621 / 65526 s per picture.
    streamgen::StreamSettings settings;
    settings.durationMs = 400;
    settings.audio = false;
    streamtest::WrittenStream w(settings);
    ASSERT_EQ(w.result, streamgen::kWriterOk);
    const std::string path = streamtest::ScratchDir() + "/own.m4v";
    ASSERT_TRUE(streamtest::WriteBytes(path, w.capture.es));
    streamgen::ElementaryStreamReader reader;
    ASSERT_EQ(reader.Open(path), streamgen::kInputOk);
    ASSERT_TRUE(reader.HasVol());
    // The period is about 3599.945 ticks. The tight tolerance rejects one rounded to 3600, which
    // would drift from the stream's own rate.
    EXPECT_NEAR(reader.Period90k(), 90000.0 * 2621 / 65526, 1e-9);
    // The reader hands out headers together with the picture after them, so the captured entries
    // must be cut the same way for the comparison to hold.
    for (const auto& vop : w.capture.vops) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(reader.Next(&data, &size), streamgen::kInputOk);
        EXPECT_EQ(std::vector<uint8_t>(data, data + size), vop);
    }
}

TEST(SpeechInput, ReadsWholeFramesAndIgnoresAShortTail)
{
    // Three frames of 24 bytes and 7 left over. Each byte holds its own index, so the frames must
    // begin with 0, 24 and 48, which shows that no byte was skipped or read twice.
    std::vector<uint8_t> bytes(24 * 3 + 7);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    const std::string path = streamtest::ScratchDir() + "/frames.g723";
    ASSERT_TRUE(streamtest::WriteBytes(path, bytes));
    streamgen::SpeechFrameReader reader;
    ASSERT_EQ(reader.Open(path), streamgen::kInputOk);
    uint8_t frame[24];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reader.Next(frame), streamgen::kInputOk);
        EXPECT_EQ(frame[0], 24 * i);
    }
    // The 7 leftover bytes count as the end of the input, not as an error or a partly filled
    // frame.
    EXPECT_EQ(reader.Next(frame), streamgen::kInputEnd);
    EXPECT_EQ(reader.Open(path + ".none"), streamgen::kInputError);
}

} // namespace
