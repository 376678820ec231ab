// Block intake: "qomet" header stripping wherever the header lies, pieces of any size,
// bad input, room test.
#include "stream/StreamDecoder.h"
#include "tests/stream/ProgramStreamBuilder.h"
#include "tests/stream/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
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
    const char* name;
    bool live;
    std::vector<Bytes> blocks; // concatenated into one call
    size_t extra;              // trailing bytes that make no whole block, queued too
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
        const bool header = std::memcmp(b.data(), "qomet", 5) == 0;
        expected.insert(expected.end(), b.begin() + (header ? 16 : 0), b.end());
    }
    psbuild::Append(in, psbuild::Filler(c.extra, 9));
    psbuild::Append(expected, psbuild::Filler(c.extra, 9));
    const int r =
        c.live ? dec.IntakeLive(in.data(), uint32_t(in.size())) : dec.IntakeFile(in.data(), uint32_t(in.size()));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(dec.BlockQueue().GetUsed(), c.queued);
    EXPECT_EQ(streamtest::Drain(dec.BlockQueue()), expected);
}

// A piece that is not a whole block is queued too: a short answer, a block split by
// TCP, the end of a file.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeBlocks,
    testing::Values(IntakeCase{"Live700IsQueued", true, {}, 700, 700},
                    IntakeCase{"LiveWithHeader", true, {Block(1024, true)}, 0, 1008},
                    IntakeCase{"LiveWithoutHeader", true, {Block(1024, false)}, 0, 1024},
                    IntakeCase{"LiveRemainderQueued", true, {Block(1024, false), Block(1024, true)}, 100, 2132},
                    IntakeCase{"LiveShortBlockThenWhole", true, {Block(600, true), Block(1024, true)}, 0, 584 + 1008},
                    IntakeCase{"FileHeaderThenPlain", false, {Block(512, true), Block(512, false)}, 0, 496 + 512},
                    IntakeCase{"FilePlainThenHeader", false, {Block(512, false), Block(512, true)}, 0, 512 + 496},
                    IntakeCase{"File1024WithOneHeaderIsTwoBlocks", false, {Block(512, true), Block(512, true)}, 0, 992},
                    IntakeCase{"FileRemainderQueued", false, {Block(512, false)}, 300, 812},
                    IntakeCase{"FileHeaderOffTheGrid", false, {Block(88, false), Block(1024, true)}, 0, 88 + 1008}),
    [](const testing::TestParamInfo<IntakeCase>& p) { return std::string(p.param.name); });

// Block headers are found by their content wherever they lie, also split between
// pieces, and only a whole tag counts: whichever way a stream is cut into pieces, the
// same bytes are queued.
TEST(Intake, HeadersAreFoundWhereverThePiecesEnd)
{
    Bytes stream;
    Bytes expected;
    const size_t sizes[] = {1024, 600, 1024, 1024, 424, 1024, 5, 1024};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        Bytes b = psbuild::Filler(sizes[i], uint8_t(i + 1));
        if (sizes[i] >= 16)
            std::memcpy(b.data(), "qomet", 5);
        psbuild::Append(stream, b);
        expected.insert(expected.end(), b.begin() + (sizes[i] >= 16 ? 16 : 0), b.end());
    }
    // Stream bytes that begin the tag but do not finish it, at the end of a piece.
    const Bytes almost = {'x', 'q', 'o', 'm', 'e', 'x', 'q'};
    psbuild::Append(stream, almost);
    psbuild::Append(expected, almost);
    for (const uint32_t piece : {1u, 3u, 7u, 16u, 17u, 600u, 1024u, 5000u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        for (const bool live : {true, false}) {
            StreamDecoder dec;
            for (size_t off = 0; off < stream.size(); off += piece) {
                const uint32_t n = uint32_t(std::min<size_t>(piece, stream.size() - off));
                ASSERT_EQ(live ? dec.IntakeLive(stream.data() + off, n) : dec.IntakeFile(stream.data() + off, n), 0);
            }
            // The last byte may begin a tag until the end of the stream says otherwise.
            Bytes queued = streamtest::Drain(dec.BlockQueue());
            EXPECT_EQ(queued, Bytes(expected.begin(), expected.end() - 1));
            dec.DemultiplexRemaining(false);
            dec.VideoQueue().Reset();
        }
    }
}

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
