// The decoder's edge cases over small hand-made bitstreams: what is accepted, what
// ends in a frame abort, how many bytes are reported used, and which picture is shown.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CraftedStreams.h"
#include "tests/support/DecoderFixture.h"
#include "video/VideoDecoder.h"

namespace decoder_test {
namespace {

constexpr int kW = 352, kH = 288, kLuma = kW * kH, kPicture = kLuma * 3 / 2;

struct Call {
    int result;
    int codingType;
    int length;
    std::vector<uint8_t> picture; // I420
};

class DecoderEdge : public test_support::DecoderFixture {
protected:
    Call Decode(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> buffer(bytes);
        buffer.resize(bytes.size() + 11, 0);
        Call c{0, -1, 0, std::vector<uint8_t>(kPicture, 0xEE)};
        DecodeRequest r{buffer.data(), int32_t(bytes.size()), c.picture.data(), kW, 4, 128, 64, 0, 128, -1};
        c.result = VideoDecoderCall(m_decoder, kVideoDecoderDecode, &r);
        c.codingType = r.codingType;
        c.length = r.length;
        return c;
    }
};

// Pictures the cases end on.
bool IsUniform(const std::vector<uint8_t>& p, int luma, int chroma)
{
    for (int i = 0; i < kLuma; ++i)
        if (p[size_t(i)] != luma)
            return false;
    for (int i = kLuma; i < kPicture; ++i)
        if (p[size_t(i)] != chroma)
            return false;
    return true;
}
bool IsInitial(const std::vector<uint8_t>& p) { return IsUniform(p, 0, 128); }
bool IsGrey(const std::vector<uint8_t>& p) { return IsUniform(p, 128, 128); }

std::vector<uint8_t> GreyIntraVop(int moduloOnes = 0, bool stuffing = true, uint32_t next = 0x1B6)
{
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{0, moduloOnes});
    WriteGreyIntraMacroblocks(b.w());
    if (stuffing)
        b.w().PutStuffing();
    b.w().PutStartCode(next);
    return b.Bytes();
}

std::vector<uint8_t> NotCodedPVop()
{
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{1});
    for (int i = 0; i < 396; ++i)
        WriteNotCodedMacroblock(b.w());
    b.w().PutStuffing();
    b.w().PutStartCode(0x1B6);
    return b.Bytes();
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> Vol(const VolFields& f)
{
    StreamBuilder b;
    WriteVol(b.w(), f);
    return b.Bytes();
}

TEST_F(DecoderEdge, BytesWithoutStartCodeAreRejectedAndSkippedPlusTen)
{
    const Call c = Decode(std::vector<uint8_t>(40, 0xA7));
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(c.length, 40 + 10);
    EXPECT_TRUE(IsInitial(c.picture)); // an abort before any picture shows the initial one
}

TEST_F(DecoderEdge, GreyIntraVopDecodesAndUsesBytesUpToItsLastMacroblock)
{
    const Call c = Decode(GreyIntraVop());
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.codingType, 0);
    EXPECT_EQ(c.length, (62 + 396 * 22) / 8);
    EXPECT_TRUE(IsGrey(c.picture));
}

TEST_F(DecoderEdge, IntraVopEndingOnAByteBoundaryWithoutStuffingIsRejected)
{
    // Two extra modulo_time_base bits put the end of the last macroblock on a byte boundary.
    const Call bare = Decode(GreyIntraVop(2, false));
    EXPECT_EQ(bare.result, 3);
    EXPECT_EQ(bare.length, (64 + 396 * 22) / 8 + 10);
    EXPECT_TRUE(IsInitial(bare.picture)); // the decoded picture is discarded
    const Call stuffed = Decode(GreyIntraVop(2, true));
    EXPECT_EQ(stuffed.result, 0);
    EXPECT_TRUE(IsGrey(stuffed.picture));
}

TEST_F(DecoderEdge, IntraVopFollowedByUserDataPassesTheEndCheck)
{
    EXPECT_EQ(Decode(GreyIntraVop(0, true, 0x1B2)).result, 0);
}

TEST_F(DecoderEdge, IntraVopFollowedByNoStartCodeIsRejected)
{
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{0});
    WriteGreyIntraMacroblocks(b.w());
    b.w().PutStuffing();
    b.w().Put(0xFFFFFFFF, 32);
    EXPECT_EQ(Decode(b.Bytes()).result, 3);
}

TEST_F(DecoderEdge, NotCodedVopRepeatsTheReferenceAndEndsAtItsHeader)
{
    ASSERT_EQ(Decode(GreyIntraVop()).result, 0);
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{1, 0, 16, 0});
    b.w().PutStuffing();
    b.w().PutStartCode(0x1B6);
    const Call c = Decode(b.Bytes());
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.codingType, 4);
    EXPECT_EQ(c.length, 54 / 8);
    EXPECT_TRUE(IsGrey(c.picture));
}

TEST_F(DecoderEdge, BVopRepeatsTheReferenceAndLeavesItsMacroblocksUnread)
{
    ASSERT_EQ(Decode(GreyIntraVop()).result, 0);
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{2});
    b.w().Put(0x123456, 24); // macroblock data that is never read
    b.w().PutStartCode(0x1B6);
    const Call c = Decode(b.Bytes());
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.codingType, 2);
    EXPECT_EQ(c.length, 68 / 8);
    EXPECT_TRUE(IsGrey(c.picture));
}

TEST_F(DecoderEdge, SpriteVopIsRejected)
{
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{3});
    b.w().PutStartCode(0x1B6);
    EXPECT_EQ(Decode(b.Bytes()).result, 3);
}

TEST_F(DecoderEdge, PVopAsFirstFramePredictsFromTheInitialPicture)
{
    const Call c = Decode(NotCodedPVop());
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.codingType, 1);
    EXPECT_TRUE(IsInitial(c.picture));
}

TEST_F(DecoderEdge, InvalidCbpyInsideAPVopShowsAndKeepsThePictureBeforeIt)
{
    ASSERT_EQ(Decode(GreyIntraVop()).result, 0);
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{1});
    for (int i = 0; i < 200; ++i)
        WriteNotCodedMacroblock(b.w());
    b.w().Put(0, 1);        // coded
    b.w().Put(1, 1);        // mcbpc: inter, cbpc 0
    b.w().Put(0b000001, 6); // not a CBPY code
    b.w().PutStuffing();
    b.w().PutStartCode(0x1B6);
    const Call bad = Decode(b.Bytes());
    EXPECT_EQ(bad.result, 3);
    EXPECT_EQ(bad.length, (66 + 200 + 2) / 8 + 10);
    EXPECT_TRUE(IsGrey(bad.picture));
    const Call next = Decode(NotCodedPVop());
    EXPECT_EQ(next.result, 0);
    EXPECT_TRUE(IsGrey(next.picture));
}

TEST_F(DecoderEdge, PackHeaderBeforeTheVopIsRejected)
{
    const std::vector<uint8_t> pack = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00};
    const Call c = Decode(Concat(pack, GreyIntraVop()));
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(c.length, 10);
}

TEST_F(DecoderEdge, TimeResolutionZeroRejectsEveryVopUntilANewVol)
{
    VolFields zero;
    zero.timeResolution = 0;
    EXPECT_EQ(Decode(Concat(Vol(zero), GreyIntraVop())).result, 3);
    EXPECT_EQ(Decode(GreyIntraVop()).result, 3);
    StreamBuilder notCoded;
    WriteVopHeader(notCoded.w(), VopFields{1, 0, 16, 0});
    notCoded.w().PutStartCode(0x1B6);
    EXPECT_EQ(Decode(notCoded.Bytes()).result, 3);
    const Call after = Decode(Concat(Vol(VolFields{}), GreyIntraVop()));
    EXPECT_EQ(after.result, 0);
    EXPECT_TRUE(IsGrey(after.picture));
}

// VOL headers: which are accepted (the VOP behind them decodes in the same call) and
// which make the call fail.
struct VolCase {
    const char* name;
    std::function<void(VolFields&)> change;
    bool accepted;
};

class DecoderVol : public DecoderEdge, public ::testing::WithParamInterface<VolCase> {};

TEST_P(DecoderVol, AcceptsOrRejectsTheVopBehindIt)
{
    VolFields f;
    GetParam().change(f);
    const Call c = Decode(Concat(Vol(f), GreyIntraVop()));
    EXPECT_EQ(c.result, GetParam().accepted ? 0 : 3);
    EXPECT_TRUE(GetParam().accepted ? IsGrey(c.picture) : IsInitial(c.picture));
}

const VolCase kVolCases[] = {
    {"plain", [](VolFields&) {}, true},
    {"interlaced", [](VolFields& f) { f.interlaced = 1; }, true},
    {"mpeg_quant_with_matrices",
     [](VolFields& f) {
         f.quantType = 1;
         f.intraMatrix = f.interMatrix = true;
     },
     true},
    {"type_indication_4", [](VolFields& f) { f.typeIndication = 4; }, true},
    {"type_indication_17", [](VolFields& f) { f.typeIndication = 17; }, false},
    {"size_320x240",
     [](VolFields& f) {
         f.width = 320;
         f.height = 240;
     },
     false},
    {"verid_2_quarter_sample_field", [](VolFields& f) { f.verid = 2; }, false},
    {"obmc", [](VolFields& f) { f.obmcDisable = 0; }, false},
    {"complexity_estimation", [](VolFields& f) { f.complexityDisable = 0; }, false},
    {"data_partitioned", [](VolFields& f) { f.dataPartitioned = 1; }, false},
    {"scalability", [](VolFields& f) { f.scalability = 1; }, false},
};

INSTANTIATE_TEST_SUITE_P(Vol, DecoderVol, ::testing::ValuesIn(kVolCases),
                         [](const ::testing::TestParamInfo<VolCase>& p) { return std::string(p.param.name); });

TEST_F(DecoderEdge, Vol320x240FailsAtItsSizeAndTheVopIsNotDecoded)
{
    VolFields f;
    f.width = 320;
    f.height = 240;
    const std::vector<uint8_t> vol = Vol(f);
    const Call c = Decode(Concat(vol, GreyIntraVop()));
    EXPECT_EQ(c.result, 3);
    // Start code, 1 + 8 + 1 + 4 + 1 + 2 + 1 + 16 + 1 + 1 bits, then marker, 13, marker, 13, marker.
    EXPECT_EQ(c.length, (32 + 36 + 29) / 8 + 10);
}

// The macroblock and block checks: the first macroblock of an I-VOP (or P-VOP) made
// bad in each way, with the bit at which the decoder must notice it.
struct MacroblockCase {
    const char* name;
    int codingType;
    std::function<void(BitWriter&)> macroblock;
    int detectedAtBit; // from the VOP start code
};

class DecoderMacroblock : public DecoderEdge, public ::testing::WithParamInterface<MacroblockCase> {};

TEST_P(DecoderMacroblock, EndsTheFrameWhereTheBadCodeIs)
{
    const MacroblockCase& m = GetParam();
    ASSERT_EQ(Decode(GreyIntraVop()).result, 0);
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{m.codingType});
    m.macroblock(b.w());
    b.w().Put(0xFFFF, 16);
    b.w().PutStuffing();
    b.w().PutStartCode(0x1B6);
    const Call c = Decode(b.Bytes());
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(c.length, m.detectedAtBit / 8 + 10);
    EXPECT_TRUE(IsGrey(c.picture));
}

// The same with the bad macroblock far from the end of the bytes, where the decoder
// loads the bits straight from the bytes instead of through the bound that keeps it
// inside them near their end: the same bit must be found.
TEST_P(DecoderMacroblock, EndsTheFrameWhereTheBadCodeIsFarFromTheEndOfTheBytes)
{
    const MacroblockCase& m = GetParam();
    ASSERT_EQ(Decode(GreyIntraVop()).result, 0);
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{m.codingType});
    m.macroblock(b.w());
    b.w().Put(0xFFFF, 16);
    for (int i = 0; i < 600; ++i)
        b.w().Put(0xFF, 8); // never read
    b.w().PutStuffing();
    b.w().PutStartCode(0x1B6);
    const Call c = Decode(b.Bytes());
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(c.length, m.detectedAtBit / 8 + 10);
    EXPECT_TRUE(IsGrey(c.picture));
}

constexpr int kI = 62; // bits of an I-VOP header from its start code
constexpr int kP = 66;
void IntraStart(BitWriter& w, uint32_t cbpyCode, int cbpyBits)
{
    w.Put(1, 1); // mcbpc intra cbpc 0
    w.Put(0, 1); // ac_pred_flag
    w.Put(cbpyCode, cbpyBits);
}
void AllLumaCodedDcZero(BitWriter& w)
{
    IntraStart(w, 0b11, 2); // cbpy 15
    w.Put(0b011, 3);        // dc size 0 for block 0
}

const MacroblockCase kMacroblockCases[] = {
    {"mcbpc_intra_six_zeros", 0, [](BitWriter& w) { w.Put(0b000000010, 9); }, kI},
    {"mcbpc_inter_nine_zeros", 1,
     [](BitWriter& w) {
         w.Put(0, 1);
         w.Put(0, 9);
     },
     kP + 1},
    {"cbpy_five_zeros", 0, [](BitWriter& w) { IntraStart(w, 0b000001, 6); }, kI + 2},
    {"dc_size_luma_eleven_zeros", 0,
     [](BitWriter& w) {
         IntraStart(w, 0b0011, 4);
         w.Put(0, 11);
     },
     kI + 6},
    {"dc_size_chroma_twelve_zeros", 0,
     [](BitWriter& w) {
         IntraStart(w, 0b0011, 4);
         for (int i = 0; i < 4; ++i)
             w.Put(0b011, 3);
         w.Put(0, 12);
     },
     kI + 18},
    {"tcoef_no_code", 0,
     [](BitWriter& w) {
         AllLumaCodedDcZero(w);
         w.Put(0, 12);
     },
     kI + 7},
    {"tcoef_escape_then_no_code", 0,
     [](BitWriter& w) {
         AllLumaCodedDcZero(w);
         w.Put(0b0000011, 7);
         w.Put(0, 1); // escape type 1
         w.Put(0, 12);
     },
     kI + 7 + 8},
    {"tcoef_escape_then_escape", 0,
     [](BitWriter& w) {
         AllLumaCodedDcZero(w);
         w.Put(0b0000011, 7);
         w.Put(0b10, 2); // escape type 2
         w.Put(0b0000011, 7);
     },
     kI + 7 + 9},
    {"tcoef_run_past_63", 0,
     [](BitWriter& w) {
         AllLumaCodedDcZero(w);
         w.Put(0b0000011, 7);
         w.Put(0b11, 2); // escape type 3
         w.Put(0, 1);    // last 0
         w.Put(63, 6);   // run 63 from index 1
         w.Put(1, 1);
         w.Put(1, 12);
         w.Put(1, 1);
     },
     kI + 7 + 30},
    {"tcoef_escape2_run_past_63", 1,
     [](BitWriter& w) {
         w.Put(0, 1);      // coded
         w.Put(0b0011, 4); // mcbpc inter, cbpc 01: block 5 coded
         w.Put(0b11, 2);   // cbpy (inter) 0
         w.Put(1, 1);      // mvd x 0
         w.Put(1, 1);      // mvd y 0
         for (int i = 0; i < 60; ++i)
             w.Put(0b110, 3); // run 0 level 1 events up to index 60
         w.Put(0b0000011, 7);
         w.Put(0b10, 2);  // escape type 2: run + 26 + 1
         w.Put(0b110, 3); // inner: last 0 run 0 level 1 -> index 60 + 27
     },
     kP + 1 + 4 + 2 + 2 + 180 + 12},
    {"tcoef_level_minus_2048", 0,
     [](BitWriter& w) {
         AllLumaCodedDcZero(w);
         w.Put(0b0000011, 7);
         w.Put(0b11, 2);
         w.Put(1, 1);
         w.Put(0, 6);
         w.Put(1, 1);
         w.Put(0x800, 12);
         w.Put(1, 1);
     },
     kI + 7 + 29},
};

INSTANTIATE_TEST_SUITE_P(Checks, DecoderMacroblock, ::testing::ValuesIn(kMacroblockCases),
                         [](const ::testing::TestParamInfo<MacroblockCase>& p) { return std::string(p.param.name); });

TEST_F(DecoderEdge, StuffingCodesBetweenMacroblocksAreSkipped)
{
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{0});
    for (int i = 0; i < 396; ++i) {
        if (i % 7 == 0)
            b.w().Put(1, 9); // mcbpc stuffing
        WriteGreyIntraMacroblock(b.w());
    }
    b.w().PutStuffing();
    b.w().PutStartCode(0x1B6);
    const Call c = Decode(b.Bytes());
    EXPECT_EQ(c.result, 0);
    EXPECT_TRUE(IsGrey(c.picture));
}

// A video packet header whose macroblock number is wrong and whose header extension
// carries an fcode inside an I-VOP, with stuffing right after it: the decoder goes on
// with the macroblock it is at, and xvidcore (given an adjusted copy) reads it alike.
TEST_F(DecoderEdge, VideoPacketHeaderIsReadAndItsMacroblockNumberNotExamined)
{
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{0});
    for (int i = 0; i < 396; ++i) {
        if (i == 150) {
            b.w().PutStuffing();
            b.w().Put(1, 17); // resync marker
            b.w().Put(3, 9);  // macroblock_number, wrong on purpose
            b.w().Put(0, 5);  // quant_scale 0, taken as 1
            b.w().Put(1, 1);  // header_extension_code
            b.w().Put(0, 1);  // modulo_time_base
            b.w().Put(1, 1);
            b.w().Put(0, 16);
            b.w().Put(1, 1);
            b.w().Put(1, 2); // vop_coding_type P in the extension
            b.w().Put(0, 3); // intra_dc_vlc_thr
            b.w().Put(2, 3); // vop_fcode_forward
            b.w().Put(1, 9); // mcbpc stuffing right after the header
        }
        WriteGreyIntraMacroblock(b.w());
    }
    b.w().PutStuffing();
    b.w().PutStartCode(0x1B6);
    const Call c = Decode(b.Bytes());
    EXPECT_EQ(c.result, 0);
    EXPECT_TRUE(IsGrey(c.picture));
    EXPECT_EQ(GetVideoDecoderCounters(m_decoder).disagreements, 0);
}

TEST_F(DecoderEdge, MotionCodesAreNeverACauseOfRejection)
{
    ASSERT_EQ(Decode(GreyIntraVop()).result, 0);
    StreamBuilder b;
    WriteVopHeader(b.w(), VopFields{1, 0, 16, 1, 0, 4, 7}); // fcode 7: long residuals
    for (int i = 0; i < 396; ++i) {
        b.w().Put(0, 1);      // coded
        b.w().Put(1, 1);      // mcbpc inter, cbpc 0
        b.w().Put(0b0011, 4); // cbpy code for 0: all four luma blocks coded in an inter macroblock
        // Motion vector, then one last event per luma block.
        if (i % 3 == 0) {
            b.w().Put(0, 11); // not a motion code: taken as 0
            b.w().Put(0, 11);
        } else {
            b.w().Put(0b000011, 6);       // magnitude 4 ...
            b.w().Put(i & 1, 1);          // ... sign
            b.w().Put(0x3F, 6);           // residual
            b.w().Put(0b00000000010, 11); // magnitude 30: points far outside the picture
            b.w().Put(1, 1);
            b.w().Put(0x2A, 6);
        }
        for (int blk = 0; blk < 4; ++blk)
            b.w().Put(0b01110, 5); // last 1 run 0 level 1, sign 0
    }
    b.w().PutStuffing();
    b.w().PutStartCode(0x1B6);
    const Call c = Decode(b.Bytes());
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.codingType, 1);
    EXPECT_EQ(GetVideoDecoderCounters(m_decoder).disagreements, 0);
}

TEST_F(DecoderEdge, EntryPointRefusesUnknownOperationsAndMissingRecords)
{
    int dummy = 0;
    EXPECT_EQ(VideoDecoderCall(m_decoder, 3, &dummy), -1);
    EXPECT_EQ(VideoDecoderCall(m_decoder, -1, &dummy), -1);
    EXPECT_EQ(VideoDecoderCall(m_decoder, kVideoDecoderDecode, nullptr), -1);
    EXPECT_EQ(VideoDecoderCall(nullptr, kVideoDecoderDecode, &dummy), -1);
    EXPECT_EQ(VideoDecoderCall(nullptr, kVideoDecoderCreate, nullptr), -1);
    EXPECT_EQ(VideoDecoderCall(nullptr, kVideoDecoderDestroy, nullptr), 0);
}

TEST_F(DecoderEdge, RequestWithoutImageDecodesWithoutOutput)
{
    std::vector<uint8_t> bytes = GreyIntraVop();
    bytes.resize(bytes.size() + 11, 0);
    DecodeRequest r{bytes.data(), int32_t(bytes.size() - 11), nullptr, kW, 1000, 128, 64, 0, 128, -1};
    EXPECT_EQ(VideoDecoderCall(m_decoder, kVideoDecoderDecode, &r), 0);
    const VideoDecoderPlanes ref = GetVideoDecoderReference(m_decoder);
    EXPECT_EQ(ref.y[1000], 128);
}

} // namespace
} // namespace decoder_test
