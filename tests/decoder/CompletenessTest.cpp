// The completeness check of a VOP that is still arriving: on encoded streams (with and
// without video packets) and on hand-made VOPs whose resync marker comes just before the
// last macroblock, a VOP fed byte by byte is whole exactly when the byte holding the end
// of its last macroblock has arrived, never earlier, and it then takes the bytes the
// decoder reads of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CraftedStreams.h"
#include "StreamFixtures.h"
#include "tests/support/PatternStream.h"
#include "tests/support/Requirements.h"
#include "video/VideoDecoder.h"
#include "video/VopCompleteness.h"

namespace decoder_test {
namespace {

using Bytes = std::vector<uint8_t>;

// One VOP of a stream: its bytes from its start code up to the next start code (or the
// end), and the bytes the check must find: those the decoder read of it plus the byte
// of stuffing behind them.
struct VopSpan {
    Bytes bytes;
    int32_t wholeBytes;
    int codingType;
};

// The decoder, fed VOP by VOP as the feeder does (each call ends at the next VOP's
// start code), gives where each VOP ends.
std::vector<VopSpan> SpansOf(const Bytes& stream)
{
    std::vector<VopSpan> spans;
    const std::vector<size_t> vops = VopOffsets(stream);
    VideoDecoderCreate create{kWidth, kHeight, nullptr};
    InitVideoDecoderLibrary();
    if (VideoDecoderCall(nullptr, kVideoDecoderCreate, &create) != kCreateDone)
        return spans;
    Bytes buffer;
    for (size_t k = 0; k < vops.size(); ++k) {
        // Whatever headers lie before a VOP go in with it; the span starts at the VOP.
        const size_t from = k == 0 ? 0 : vops[k];
        const size_t next = k + 1 < vops.size() ? vops[k + 1] : stream.size();
        const size_t end = std::min(stream.size(), next + 4);
        buffer.assign(stream.begin() + long(from), stream.begin() + long(end));
        if (next == stream.size())
            buffer.insert(buffer.end(), {0x00, 0x00, 0x01, 0xB1});
        const int32_t length = int32_t(buffer.size());
        buffer.resize(buffer.size() + 16, 0);
        DecodeRequest request{};
        request.bitstream = buffer.data();
        request.length = length;
        const int r = VideoDecoderCall(create.handle, kVideoDecoderDecode, &request);
        if (r != kDecodeDone)
            continue;
        const int32_t usedInVop = request.length - int32_t(vops[k] - from);
        spans.push_back(VopSpan{Bytes(stream.begin() + long(vops[k]), stream.begin() + long(next)), usedInVop + 1,
                                request.codingType});
    }
    VideoDecoderCall(create.handle, kVideoDecoderDestroy, nullptr);
    return spans;
}

// Feeds the VOP one byte more at a time (and, in `fresh`, with a new check at every
// length), the bytes not yet arrived reading as `slack`. Returns a description of the
// first wrong answer, empty when all were right.
std::string FeedByteByByte(const VopSpan& span, uint8_t slack, bool fresh)
{
    Bytes buffer(span.bytes.size() + 16, slack);
    std::copy(span.bytes.begin(), span.bytes.begin() + 4, buffer.begin());
    VopCompleteness check;
    check.Reset();
    for (size_t length = 5; length <= span.bytes.size(); ++length) {
        buffer[length - 1] = span.bytes[length - 1];
        if (fresh)
            check.Reset();
        int32_t bytes = -1;
        const VopCompleteness::Result r = check.Check(buffer.data(), int32_t(length), &bytes);
        const bool shouldBeWhole = int32_t(length) >= span.wholeBytes;
        if (r == VopCompleteness::kWhole && !shouldBeWhole)
            return "whole at " + std::to_string(length) + " of " + std::to_string(span.wholeBytes) + " bytes";
        if (r != VopCompleteness::kWhole && shouldBeWhole)
            return "answer " + std::to_string(int(r)) + " at " + std::to_string(length) + " bytes, whole at " +
                   std::to_string(span.wholeBytes);
        if (r == VopCompleteness::kWhole && bytes != span.wholeBytes)
            return "whole with " + std::to_string(bytes) + " bytes instead of " + std::to_string(span.wholeBytes);
    }
    return {};
}

void CheckEveryVop(const Bytes& stream, bool freshAlso)
{
    const std::vector<VopSpan> spans = SpansOf(stream);
    ASSERT_GT(spans.size(), 5u);
    size_t index = 0;
    for (const VopSpan& span : spans) {
        for (uint8_t slack : {uint8_t(0x00), uint8_t(0xFF)}) {
            EXPECT_EQ(FeedByteByByte(span, slack, false), "") << "VOP " << index << " type " << span.codingType;
            // Starting afresh at every length costs a whole pass each: only on short VOPs.
            if (freshAlso && span.bytes.size() < 3000) {
                EXPECT_EQ(FeedByteByByte(span, slack, true), "") << "VOP " << index << " (fresh checks)";
            }
        }
        ++index;
    }
}

Bytes WriterStream(int quant, int gop)
{
    streamgen::VideoSettings settings;
    settings.quant = quant;
    settings.gop = gop;
    return test_support::EncodePatternStream(settings, 5, 12);
}

TEST(VopCompleteness, WriterStreamsAreWholeExactlyAtTheirLastByte)
{
    CheckEveryVop(WriterStream(4, 5), true);
    CheckEveryVop(WriterStream(20, 4), true);
}

struct FfmpegCase {
    const char* name;
    const char* arguments;
};

class VopCompletenessFfmpeg : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(VopCompletenessFfmpeg, VopsAreWholeExactlyAtTheirLastByte)
{
    if (!HaveFfmpeg())
        MP4_SKIP_FOR_MISSING("the ffmpeg tool (package ffmpeg)");
    const Bytes stream = MakeStream(GetParam().name, std::string("-f lavfi -i testsrc2=s=352x288:r=25 -frames:v 8 ") +
                                                         GetParam().arguments + " -enc_time_base 1/50000");
    ASSERT_FALSE(stream.empty());
    CheckEveryVop(stream, true);
}

INSTANTIATE_TEST_SUITE_P(Streams, VopCompletenessFfmpeg,
                         ::testing::Values(FfmpegCase{"whole_packets_150",
                                                      "-c:v mpeg4 -bf 0 -g 4 -qscale:v 3 -ps 150 -flags +mv4+aic"},
                                           FfmpegCase{"whole_packets_40", "-c:v mpeg4 -bf 0 -g 3 -qscale:v 8 -ps 40"},
                                           FfmpegCase{"whole_bframes", "-c:v mpeg4 -bf 1 -g 6 -qscale:v 5"},
                                           FfmpegCase{"whole_xvid", "-c:v libxvid -g 4 -qscale:v 4 -flags +mv4"}),
                         [](const ::testing::TestParamInfo<FfmpegCase>& p) { return std::string(p.param.name); });

// Hand-made VOPs with a video packet before macroblock `packetAt`, so that a VOP cut
// inside the resync marker leaves stuffing that a pass reading on would take for a
// short last macroblock. `moduloOnes` moves every later bit, so that the marker's
// stuffing comes in each of its lengths.
struct PacketCase {
    bool intra;
    int packetAt;
    int moduloOnes;
};

void WriteVideoPacketHeader(BitWriter& w, int macroblock, int quant)
{
    w.PutStuffing();
    w.Put(1, 17); // resync marker: 16 zeros and a 1 (fcode 1 and intra alike)
    w.Put(uint32_t(macroblock), 9);
    w.Put(uint32_t(quant), 5);
    w.Put(0, 1); // header_extension_code
}

Bytes PacketVop(const PacketCase& c)
{
    StreamBuilder b;
    VopFields f;
    f.codingType = c.intra ? 0 : 1;
    f.moduloOnes = c.moduloOnes;
    WriteVopHeader(b.w(), f);
    for (int mb = 0; mb < 396; ++mb) {
        if (mb == c.packetAt)
            WriteVideoPacketHeader(b.w(), mb, f.quant);
        if (c.intra)
            WriteGreyIntraMacroblock(b.w());
        else
            WriteNotCodedMacroblock(b.w());
    }
    b.w().PutStuffing();
    b.w().PutStartCode(0x1B1);
    return b.Bytes();
}

class VopCompletenessPackets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(VopCompletenessPackets, AResyncMarkerCutShortIsNotTakenForTheEnd)
{
    // A VOL first: the decoder's reference for the P-VOP comes from the black start.
    const Bytes vop = PacketVop(GetParam());
    const std::vector<VopSpan> spans = SpansOf(vop);
    ASSERT_EQ(spans.size(), 1u) << "the decoder must take the hand-made VOP";
    ASSERT_GT(spans[0].wholeBytes, 0);
    for (uint8_t slack : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F)}) {
        EXPECT_EQ(FeedByteByByte(spans[0], slack, false), "") << "slack " << int(slack);
        EXPECT_EQ(FeedByteByByte(spans[0], slack, true), "") << "slack " << int(slack) << ", fresh checks";
    }
}

std::vector<PacketCase> PacketCases()
{
    std::vector<PacketCase> cases;
    for (bool intra : {false, true})
        for (int at : {395, 394, 1})
            for (int ones = 0; ones < 8; ++ones)
                cases.push_back(PacketCase{intra, at, ones});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Crafted, VopCompletenessPackets, ::testing::ValuesIn(PacketCases()),
                         [](const ::testing::TestParamInfo<PacketCase>& p) {
                             return std::string(p.param.intra ? "I" : "P") + "_packet_before_" +
                                    std::to_string(p.param.packetAt) + "_shift_" + std::to_string(p.param.moduloOnes);
                         });

// VOPs the check cannot call whole before the next start code, by a table.
struct UndecidedCase {
    const char* name;
    Bytes vop;
};

Bytes WithFaultyCbpy()
{
    StreamBuilder b;
    VopFields f;
    f.codingType = 0;
    WriteVopHeader(b.w(), f);
    for (int mb = 0; mb < 10; ++mb)
        WriteGreyIntraMacroblock(b.w());
    b.w().Put(1, 1); // mcbpc
    b.w().Put(0, 1); // ac_pred_flag
    b.w().Put(0, 6); // no cbpy code begins with five zeros
    for (int i = 0; i < 80; ++i)
        b.w().Put(0x5A, 8);
    return b.Bytes();
}

Bytes IntraFollowedBy(uint8_t next)
{
    StreamBuilder b;
    VopFields f;
    f.codingType = 0;
    WriteVopHeader(b.w(), f);
    WriteGreyIntraMacroblocks(b.w());
    b.w().PutStuffing();
    b.w().Put(next, 8);
    return b.Bytes();
}

Bytes SpriteVop()
{
    StreamBuilder b;
    VopFields f;
    f.codingType = 3;
    WriteVopHeader(b.w(), f);
    for (int i = 0; i < 40; ++i)
        b.w().Put(0x5A, 8);
    return b.Bytes();
}

TEST(VopCompleteness, FaultsAndEndsThatOnlyTheNextStartCodeCanSettleAreUndecided)
{
    const UndecidedCase cases[] = {
        {"invalid cbpy", WithFaultyCbpy()},
        {"I-VOP followed by a byte no start code begins with", IntraFollowedBy(0x47)},
        {"sprite VOP", SpriteVop()},
    };
    for (const UndecidedCase& c : cases) {
        Bytes buffer = c.vop;
        buffer.resize(buffer.size() + 16, 0);
        VopCompleteness check;
        check.Reset();
        int32_t bytes = 0;
        EXPECT_EQ(check.Check(buffer.data(), int32_t(c.vop.size()), &bytes), VopCompleteness::kUndecided) << c.name;
    }
}

TEST(VopCompleteness, AnIntraVopIsWholeWhileWhatFollowsCanStillBecomeAStartCode)
{
    for (uint8_t next : {uint8_t(0x00)}) {
        const Bytes vop = IntraFollowedBy(next);
        Bytes buffer = vop;
        buffer.resize(buffer.size() + 16, 0);
        VopCompleteness check;
        check.Reset();
        int32_t bytes = 0;
        EXPECT_EQ(check.Check(buffer.data(), int32_t(vop.size()), &bytes), VopCompleteness::kWhole);
        EXPECT_EQ(bytes, int32_t(vop.size()) - 1);
    }
}

TEST(VopCompleteness, ANotCodedVopIsWholeOnceItsHeaderAndStuffingAreThere)
{
    StreamBuilder b;
    VopFields f;
    f.codingType = 1;
    f.vopCoded = 0;
    WriteVopHeader(b.w(), f);
    const int64_t headerBits = b.BitPosition();
    b.w().PutStuffing();
    const Bytes vop = b.Bytes();
    Bytes buffer = vop;
    buffer.resize(buffer.size() + 16, 0);
    VopCompleteness check;
    check.Reset();
    int32_t bytes = 0;
    EXPECT_EQ(check.Check(buffer.data(), int32_t(vop.size()) - 1, &bytes), VopCompleteness::kIncomplete);
    EXPECT_EQ(check.Check(buffer.data(), int32_t(vop.size()), &bytes), VopCompleteness::kWhole);
    EXPECT_EQ(bytes, int32_t(headerBits / 8 + 1));
}

} // namespace
} // namespace decoder_test
