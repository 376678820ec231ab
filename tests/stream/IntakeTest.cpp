// Block intake: block sizes, "qomet" header stripping, remainders, bad input, room test.
#include "stream/StreamDecoder.h"
#include "tests/stream/ProgramStreamBuilder.h"
#include "tests/stream/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using psbuild::Bytes;

// The marker overwrites the first five filler bytes instead of being put in front, so the block
// keeps its size n and the 16 header bytes count towards it: a 512-byte block with a header
// carries 496 bytes of content. With a header, n must be at least 5.
Bytes Block(size_t n, bool header)
{
    Bytes b = psbuild::Filler(n, 3);
    if (header)
        std::memcpy(b.data(), "qomet", 5);
    return b;
}

struct IntakeCase {
    // Becomes the suffix of the generated test name, so it has to be unique and made of letters,
    // digits or underscores.
    const char* name;
    bool live;
    std::vector<Bytes> blocks; // concatenated into one call
    // Stays below one block, 1024 bytes live or 512 from a file; otherwise the tail would be
    // queued as well.
    size_t extra;              // trailing bytes that make no whole block
    int32_t queued;            // bytes expected in the block queue
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the bytes.
void PrintTo(const IntakeCase& c, std::ostream* os) { *os << c.name; }

class IntakeBlocks : public testing::TestWithParam<IntakeCase> {};

TEST_P(IntakeBlocks, QueuesTheBlockContents)
{
    const IntakeCase& c = GetParam();
    StreamDecoder dec;
    Bytes in;
    Bytes expected;
    for (const Bytes& b : c.blocks) {
        psbuild::Append(in, b);
        // Decided from the bytes, not from a flag in the case, so a block with the marker one byte
        // late counts as plain and is expected whole.
        const bool header = std::memcmp(b.data(), "qomet", 5) == 0;
        expected.insert(expected.end(), b.begin() + (header ? 16 : 0), b.end());
    }
    psbuild::Append(in, psbuild::Filler(c.extra, 9));
    const int r =
        c.live ? dec.IntakeLive(in.data(), uint32_t(in.size())) : dec.IntakeFile(in.data(), uint32_t(in.size()));
    EXPECT_EQ(r, 0);
    // Has to come before Drain, which empties the queue. The totals stay below the 8192-byte
    // window, so the demultiplexer has not yet taken anything out.
    EXPECT_EQ(dec.BlockQueue().GetUsed(), c.queued);
    EXPECT_EQ(streamtest::Drain(dec.BlockQueue()), expected);
}

// The counts are sums over blocks: 1024 + 1008 = 2032 for the live pair, and 496 + 496 = 992 for a
// 1024-byte file call, which is cut at 512 and loses both headers.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeBlocks,
    testing::Values(IntakeCase{"Live700QueuesNothing", true, {}, 700, 0},
                    IntakeCase{"LiveWithHeader", true, {Block(1024, true)}, 0, 1008},
                    IntakeCase{"LiveWithoutHeader", true, {Block(1024, false)}, 0, 1024},
                    IntakeCase{"LiveRemainderIgnored", true, {Block(1024, false), Block(1024, true)}, 100, 2032},
                    IntakeCase{"FileHeaderThenPlain", false, {Block(512, true), Block(512, false)}, 0, 496 + 512},
                    IntakeCase{"FilePlainThenHeader", false, {Block(512, false), Block(512, true)}, 0, 512 + 496},
                    IntakeCase{"File1024WithOneHeaderIsTwoBlocks", false, {Block(512, true), Block(512, true)}, 0, 992},
                    IntakeCase{"FileRemainderIgnored", false, {Block(512, false)}, 300, 512},
                    IntakeCase{"HeaderMustBeAtBlockStart",
                               true,
                               {[] {
                                   Bytes b = Block(1024, false);
                                   std::memcpy(b.data() + 1, "qomet", 5);
                                   return b;
                               }()},
                               0,
                               1024}),
    [](const testing::TestParamInfo<IntakeCase>& p) { return std::string(p.param.name); });

TEST(Intake, NullOrEmptyInputIsRefused)
{
    StreamDecoder dec;
    const Bytes b = Block(1024, false);
    EXPECT_EQ(dec.IntakeLive(nullptr, 1024), StreamDecoder::kBadInput);
    EXPECT_EQ(dec.IntakeLive(b.data(), 0), StreamDecoder::kBadInput);
    EXPECT_EQ(dec.IntakeFile(nullptr, 1024), StreamDecoder::kBadInput);
    EXPECT_EQ(dec.IntakeFile(b.data(), 0), StreamDecoder::kBadInput);
    EXPECT_EQ(dec.IntakeFileAndDecode(nullptr, 1024, nullptr), StreamDecoder::kBadInput);
    EXPECT_EQ(dec.IntakeFileAndDecode(b.data(), 0, nullptr), StreamDecoder::kBadInput);
    EXPECT_EQ(dec.BlockQueue().GetUsed(), 0);
}

// The room test is against the video queue and unsigned: a count that would be
// negative as a signed value must still be refused, before any byte is read.
TEST(Intake, NoRoomInVideoQueueDropsTheBytes)
{
    StreamDecoder dec;
    // Leaves 1000 bytes free, 24 too few for the 1024-byte block.
    const Bytes fill(size_t(StreamDecoder::kVideoQueueBytes - 1000), 0x55);
    dec.VideoQueue().Write(fill.data(), int32_t(fill.size()));
    const Bytes b = Block(1024, false);
    EXPECT_EQ(dec.IntakeLive(b.data(), 1024), StreamDecoder::kNoRoom);
    EXPECT_EQ(dec.IntakeFile(b.data(), 1024), StreamDecoder::kNoRoom);
    EXPECT_EQ(dec.IntakeFileAndDecode(b.data(), 1024, nullptr), StreamDecoder::kNoRoom);
    EXPECT_EQ(dec.BlockQueue().GetUsed(), 0);
    // Being shorter than a live block, these bytes pass the room test without adding anything to
    // the block queue.
    EXPECT_EQ(dec.IntakeLive(b.data(), 1000), StreamDecoder::kPictureReady); // exactly the free count fits

    StreamDecoder empty;
    // As signed 32-bit values these sizes are -2147483648 and -1, which would pass as smaller than
    // the free count.
    EXPECT_EQ(empty.IntakeLive(b.data(), 0x80000000u), StreamDecoder::kNoRoom);
    EXPECT_EQ(empty.IntakeLive(b.data(), 0xFFFFFFFFu), StreamDecoder::kNoRoom);
    EXPECT_EQ(empty.BlockQueue().GetUsed(), 0);
}

} // namespace
