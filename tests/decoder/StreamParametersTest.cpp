// Real streams outside the fixed stream parameters: quarter-sample and data
// partitioning end in frame aborts, a VOL that says interlaced or MPEG quantisation is
// accepted and its VOPs decoded progressive with H.263 quantisation, and streams of
// every time resolution (time increments of 1 to 16 bits) are decoded.
#include <gtest/gtest.h>

#include <algorithm>

#include "CraftedStreams.h"
#include "StreamFixtures.h"
#include "tests/support/Requirements.h"
#include "video/BitReader.h"
#include "video/Mpeg4Headers.h"
#include "video/VideoDecoder.h"

namespace decoder_test {
namespace {

// Checks the decoder with streams made by ffmpeg and with one bitstream written field by field.
// The refusal tests call the decoder directly at each VOL header; the VOL-change and
// time-resolution tests decode whole streams through DecodeStream and hold each picture against
// ReferenceDecode by PSNR, matched by VOP index. Direct calls share an order: library
// initialisation, a create call that fills in the handle, decode calls over a buffer with 11 zero
// bytes behind the data, then a destroy call.
const std::string kSource = "-f lavfi -i testsrc2=s=352x288:r=25 -frames:v 30 -c:v mpeg4 -bf 0 -g 10 -qscale:v 5 ";
// Starts with a space because it is appended to option strings that do not end in one. Its 50000
// has to stay equal to the timeResolution written into the replaced VOL headers.
const std::string kTime = " -enc_time_base 1/50000";

// The low four bits of the code byte are ignored, so 00 00 01 20 to 00 00 01 2F match and 00 00 01
// B6 does not. A code cut off by the end of the data is no match.
bool IsVolStart(const std::vector<uint8_t>& s, size_t i)
{
    return i + 3 < s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0xF0) == 0x20;
}

// The stream with every VOL header replaced by one written with `fields`.
std::vector<uint8_t> ReplaceVols(const std::vector<uint8_t>& s, const VolFields& fields, int* replaced)
{
    std::vector<uint8_t> out;
    *replaced = 0;
    for (size_t i = 0; i < s.size();) {
        if (!IsVolStart(s, i)) {
            out.push_back(s[i++]);
            continue;
        }
        // The search begins after the header's own four bytes, or it would stop at once on its own
        // prefix. With no later prefix it stops at most two bytes short of the end, and those
        // bytes are then copied unchanged.
        size_t end = i + 4;
        while (end + 2 < s.size() && !(s[end] == 0 && s[end + 1] == 0 && s[end + 2] == 1))
            ++end;
        StreamBuilder b;
        WriteVol(b.w(), fields);
        const std::vector<uint8_t> vol = b.Bytes();
        out.insert(out.end(), vol.begin(), vol.end());
        ++*replaced;
        i = end;
    }
    return out;
}

// Every call that begins at one of the stream's VOL headers ends in a frame abort.
void ExpectAbortAtEveryVol(const std::string& name, const std::string& arguments)
{
    if (!HaveFfmpeg())
        MP4_SKIP_FOR_MISSING("the ffmpeg tool (package ffmpeg)");
    const std::vector<uint8_t> stream = MakeStream(name, arguments);
    ASSERT_FALSE(stream.empty());
    std::vector<uint8_t> buffer(stream);
    // The requests count their length from stream, so these zeros can be read ahead but are not
    // announced as data.
    buffer.resize(stream.size() + 11, 0);
    InitVideoDecoderLibrary();
    VideoDecoderCreate create{352, 288, nullptr};
    ASSERT_EQ(VideoDecoderCall(nullptr, kVideoDecoderCreate, &create), 0);
    int vols = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (!IsVolStart(stream, i))
            continue;
        ++vols;
        Picture picture(kPictureBytes);
        // One handle serves the whole loop, so an abort must also leave the decoder able to answer
        // the next call. The request runs to the end of the stream, not just to the next header.
        DecodeRequest r{buffer.data() + i, int32_t(stream.size() - i), picture.data(), 352, 4, 128, 64, 0, 128, -1};
        EXPECT_EQ(VideoDecoderCall(create.handle, kVideoDecoderDecode, &r), 3) << "VOL at byte " << i;
    }
    // Without this the test would pass on a stream with no VOL header at all.
    EXPECT_GT(vols, 1);
    VideoDecoderCall(create.handle, kVideoDecoderDestroy, nullptr);
}

TEST(StreamParameters, QuarterSampleStreamsEndInFrameAborts)
{
    ExpectAbortAtEveryVol("mpeg4_qpel", kSource + "-flags +qpel" + kTime);
}

TEST(StreamParameters, DataPartitionedStreamsEndInFrameAborts)
{
    ExpectAbortAtEveryVol("mpeg4_data_partitioned", kSource + "-data_partitioning 1 -ps 500" + kTime);
}

struct VolChange {
    const char* name;
    VolFields fields;
};

VolFields Interlaced()
{
    VolFields f;
    f.interlaced = 1;
    return f;
}
VolFields MpegQuant()
{
    VolFields f;
    f.quantType = 1;
    f.intraMatrix = f.interMatrix = true;
    return f;
}

class StreamVolChange : public ::testing::TestWithParam<VolChange> {};

TEST_P(StreamVolChange, VopsAreStillDecodedProgressiveWithH263Quantisation)
{
    if (!HaveFfmpeg())
        MP4_SKIP_FOR_MISSING("the ffmpeg tool (package ffmpeg)");
    const std::vector<uint8_t> original = MakeStream("mpeg4_vol_source", kSource + kTime);
    ASSERT_FALSE(original.empty());
    int replaced = 0;
    VolFields fields = GetParam().fields;
    // The VOPs keep the increments ffmpeg wrote, 16 bits wide for values 0 to 49999. A resolution
    // that needs another width would shift every field read after the increment.
    fields.timeResolution = 50000;
    const std::vector<uint8_t> changed = ReplaceVols(original, fields, &replaced);
    ASSERT_GT(replaced, 0);
    // The reference comes from the original stream, whose header matches its VOPs. A decoder that
    // obeyed the changed header would misread the same VOPs and drift away from it.
    const std::map<int, Picture> reference = ReferenceDecode(original);
    const std::vector<DecodedVop> ours = DecodeStream(changed, false);
    ASSERT_EQ(ours.size(), VopOffsets(original).size());
    for (const DecodedVop& v : ours) {
        ASSERT_EQ(v.result, 0) << "VOP " << v.vopIndex;
        const auto it = reference.find(v.vopIndex);
        ASSERT_NE(it, reference.end());
        // With a peak of 255, 45 dB is a mean squared error of about 2, so the two decoders may
        // round differently but may not lose a block.
        EXPECT_GE(Psnr(v.picture, it->second), 45.0) << "VOP " << v.vopIndex;
    }
}

INSTANTIATE_TEST_SUITE_P(Vol, StreamVolChange,
                         ::testing::Values(VolChange{"interlaced", Interlaced()}, VolChange{"mpeg_quant", MpegQuant()}),
                         [](const ::testing::TestParamInfo<VolChange>& p) { return std::string(p.param.name); });

// Streams of other encoders' time resolutions: every vop_time_increment is as wide as
// the VOL's vop_time_increment_resolution asks (1 to 16 bits).
struct TimeResolutionCase {
    const char* name;
    uint32_t resolution;
    const char* arguments; // what makes ffmpeg write that resolution
};

// A non-empty arguments string starts with a space because it follows "-ps 700" directly. The
// largest increments are 24, 999, 29999 and 65534, which take 5, 10, 15 and 16 bits.
const TimeResolutionCase kTimeResolutions[] = {
    {"r25", 25, ""}, // -r 25 alone: 5-bit increments
    {"r1000", 1000, " -enc_time_base 1/1000"},
    {"r30000", 30000, " -enc_time_base 1/30000"},
    {"r65535", 65535, " -enc_time_base 1/65535"},
};

// The resolution of the stream's first VOL header, as the decoder reads it.
uint32_t VolResolution(const std::vector<uint8_t>& stream)
{
    for (size_t i = 0; i < stream.size(); ++i) {
        if (!IsVolStart(stream, i))
            continue;
        std::vector<uint8_t> vol(stream.begin() + long(i) + 4, stream.end());
        vol.resize(vol.size() + 16, 0);
        BitReader reader(vol.data(), int64_t(vol.size()));
        uint32_t resolution = 0;
        ParseVolHeader(reader, resolution);
        return resolution;
    }
    // Zero matches no entry of the table, so a stream without a VOL header fails the caller's
    // comparison.
    return 0;
}

class TimeResolution : public ::testing::TestWithParam<TimeResolutionCase> {};

TEST_P(TimeResolution, EveryVopOfAnFfmpegStreamIsDecodedAsFfmpegDecodesIt)
{
    if (!HaveFfmpeg())
        MP4_SKIP_FOR_MISSING("the ffmpeg tool (package ffmpeg)");
    const TimeResolutionCase& c = GetParam();
    // Video packets too, so that the decoder's copy for xvidcore is edited around them.
    const std::vector<uint8_t> stream =
        MakeStream(std::string("mpeg4_time_") + c.name, kSource + "-ps 700" + c.arguments);
    ASSERT_FALSE(stream.empty());
    // Settles the premise first: with another resolution the pictures could still match without
    // the intended width being tried.
    ASSERT_EQ(VolResolution(stream), c.resolution);
    const std::map<int, Picture> reference = ReferenceDecode(stream);
    // Starts at -1 so that a count that is never written cannot pass as 0.
    int64_t disagreements = -1;
    const std::vector<DecodedVop> ours = DecodeStream(stream, false, &disagreements);
    ASSERT_EQ(ours.size(), VopOffsets(stream).size());
    for (const DecodedVop& v : ours) {
        ASSERT_EQ(v.result, 0) << "VOP " << v.vopIndex;
        const auto it = reference.find(v.vopIndex);
        ASSERT_NE(it, reference.end());
        EXPECT_GE(Psnr(v.picture, it->second), 45.0) << "VOP " << v.vopIndex;
    }
    EXPECT_EQ(disagreements, 0);
}

// A video packet header with its header extension repeats the time increment, as wide
// as the VOP header's.
TEST_P(TimeResolution, AVideoPacketHeaderExtensionIsReadAtTheSameWidth)
{
    const TimeResolutionCase& c = GetParam();
    const int bits = TimeIncrementBits(c.resolution);
    StreamBuilder b;
    VolFields vol;
    vol.timeResolution = int(c.resolution);
    WriteVol(b.w(), vol);
    VopFields intra;
    intra.timeIncrementBits = bits;
    WriteVopHeader(b.w(), intra);
    WriteGreyIntraMacroblocks(b.w());
    b.w().PutStuffing();
    const int64_t predictedStart = b.BitPosition() / 8;
    VopFields predicted = intra;
    predicted.codingType = kVopP;
    WriteVopHeader(b.w(), predicted);
    // At 22 macroblocks to a row, 100 is column 12 of row 4, so the second packet starts in the
    // middle of a row.
    constexpr int kPacketAt = 100;
    for (int mb = 0; mb < kPacketAt; ++mb)
        WriteNotCodedMacroblock(b.w());
    // Gives 1 to 8 bits. Three bits into a byte it is 5 bits, 01111; on a byte boundary it is a
    // whole byte, 01111111, so the stuffing is never empty.
    const int stuffing = 8 - int(b.BitPosition() % 8);
    b.w().Put((1u << (stuffing - 1)) - 1, stuffing); // a 0, then 1s to the byte boundary
    b.w().Put(1, 17);                                // resync_marker for fcode 1
    b.w().Put(kPacketAt, 9);                         // macroblock_number
    b.w().Put(4, 5);                                 // quant_scale
    b.w().Put(1, 1);                                 // header_extension_code
    b.w().Put(0, 1);                                 // modulo_time_base
    b.w().Put(1, 1);
    // A 1 stands on either side of the increment, so a reader using the wrong width finds its
    // marker bit in the wrong place and misreads the fields that follow.
    b.w().Put(c.resolution - 1, bits); // vop_time_increment: the largest
    b.w().Put(1, 1);
    b.w().Put(kVopP, 2);
    b.w().Put(0, 3); // intra_dc_vlc_thr
    b.w().Put(1, 3); // vop_fcode_forward
    for (int mb = kPacketAt; mb < FixedStreamParameters::kMacroblocks; ++mb)
        WriteNotCodedMacroblock(b.w());
    b.w().PutStuffing();
    const int64_t predictedEnd = b.BitPosition() / 8;
    b.w().PutStartCode(start_code::kVisualObjectSequenceEnd);
    std::vector<uint8_t> stream = b.Bytes();
    const int32_t length = int32_t(stream.size());
    stream.resize(stream.size() + 11, 0);

    InitVideoDecoderLibrary();
    VideoDecoderCreate create{352, 288, nullptr};
    ASSERT_EQ(VideoDecoderCall(nullptr, kVideoDecoderCreate, &create), 0);
    Picture picture(kPictureBytes);
    DecodeRequest first{stream.data(), length, picture.data(), 352, 4, 128, 64, 0, 128, -1};
    EXPECT_EQ(VideoDecoderCall(create.handle, kVideoDecoderDecode, &first), 0);
    EXPECT_EQ(first.codingType, kVopI);
    EXPECT_EQ(first.length, predictedStart - 1) << "the I-VOP ends before its stuffing byte";
    // This request starts at the P-VOP and holds no VOL, so the increment width has to come from
    // what the first call left in the decoder.
    const int32_t at = int32_t(predictedStart);
    DecodeRequest second{stream.data() + at, length - at, picture.data(), 352, 4, 128, 64, 0, 128, -1};
    EXPECT_EQ(VideoDecoderCall(create.handle, kVideoDecoderDecode, &second), 0);
    EXPECT_EQ(second.codingType, kVopP);
    EXPECT_EQ(at + second.length, predictedEnd - 1) << "the P-VOP ends at its last macroblock";
    EXPECT_EQ(GetVideoDecoderCounters(create.handle).disagreements, 0);
    VideoDecoderCall(create.handle, kVideoDecoderDestroy, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Streams, TimeResolution, ::testing::ValuesIn(kTimeResolutions),
                         [](const ::testing::TestParamInfo<TimeResolutionCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
} // namespace decoder_test
