// Real streams outside the fixed stream parameters: quarter-sample and data
// partitioning end in frame aborts, a VOL that says interlaced or MPEG quantisation is
// accepted and its VOPs decoded progressive with H.263 quantisation, and VOPs whose
// time increment is not 16 bits wide are misread.
#include <gtest/gtest.h>

#include <algorithm>

#include "CraftedStreams.h"
#include "StreamFixtures.h"
#include "tests/support/Requirements.h"
#include "video/VideoDecoder.h"

namespace decoder_test {
namespace {

// Without B-frames, output order equals stream order. An intra frame at least every ten frames
// makes the encoder repeat its VOL header within the 30 frames, and the trailing space lets tests
// append further options.
const std::string kSource = "-f lavfi -i testsrc2=s=352x288:r=25 -frames:v 30 -c:v mpeg4 -bf 0 -g 10 -qscale:v 5 ";
// Increments run from 0 to 49999, which takes 16 bits, the width the decoder expects.
const std::string kTime = " -enc_time_base 1/50000";

bool IsVolStart(const std::vector<uint8_t>& s, size_t i)
{
    // The low four bits of the last byte number the layer, so 0x20 to 0x2F all count as VOL start
    // codes.
    return i + 3 < s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0xF0) == 0x20;
}

// The stream with every VOL header replaced by one written with `fields`.
std::vector<uint8_t> ReplaceVols(const std::vector<uint8_t>& s, const VolFields& fields, int* replaced)
{
    std::vector<uint8_t> out;
    *replaced = 0;
    // Bytes outside a VOL are copied unchanged. A new header may differ in length from the old
    // one, so byte offsets in the result can shift while the order and number of VOPs stay.
    for (size_t i = 0; i < s.size();) {
        if (!IsVolStart(s, i)) {
            out.push_back(s[i++]);
            continue;
        }
        size_t end = i + 4;
        // The old header reaches up to the next start code, whatever that code introduces.
        while (end + 2 < s.size() && !(s[end] == 0 && s[end + 1] == 0 && s[end + 2] == 1))
            ++end;
        // A new builder per header starts from an empty bit stream, so no bits carry over from the
        // one before.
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
    buffer.resize(stream.size() + 11, 0);
    InitVideoDecoderLibrary();
    VideoDecoderCreate create{352, 288, nullptr};
    ASSERT_EQ(VideoDecoderCall(nullptr, kVideoDecoderCreate, &create), 0);
    int vols = 0;
    // One decoder takes all the calls, so a call that aborts must leave it able to answer the
    // next. Each request runs from its VOL to the stream's end, and the expected answer 3 is the
    // frame abort.
    for (size_t i = 0; i < stream.size(); ++i) {
        if (!IsVolStart(stream, i))
            continue;
        ++vols;
        Picture picture(kPictureBytes);
        DecodeRequest r{buffer.data() + i, int32_t(stream.size() - i), picture.data(), 352, 4, 128, 64, 0, 128, -1};
        EXPECT_EQ(VideoDecoderCall(create.handle, kVideoDecoderDecode, &r), 3) << "VOL at byte " << i;
    }
    // Without this check a stream with no VOL headers would pass, since the loop would have tested
    // nothing.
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
    // This becomes the end of the test's name, where googletest accepts letters, digits and
    // underscores.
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

// The VOP data was encoded progressive with H.263 quantisation and just the VOL header is altered.
// FFmpeg's decode of the unaltered stream is therefore the right answer, and a decoder that obeyed
// the altered header would read the macroblocks wrongly.
TEST_P(StreamVolChange, VopsAreStillDecodedProgressiveWithH263Quantisation)
{
    if (!HaveFfmpeg())
        MP4_SKIP_FOR_MISSING("the ffmpeg tool (package ffmpeg)");
    const std::vector<uint8_t> original = MakeStream("mpeg4_vol_source", kSource + kTime);
    ASSERT_FALSE(original.empty());
    int replaced = 0;
    VolFields fields = GetParam().fields;
    // This must equal the denominator in kTime: the width of the time increment in the untouched
    // VOP headers follows from it.
    fields.timeResolution = 50000;
    const std::vector<uint8_t> changed = ReplaceVols(original, fields, &replaced);
    ASSERT_GT(replaced, 0);
    const std::map<int, Picture> reference = ReferenceDecode(original);
    const std::vector<DecodedVop> ours = DecodeStream(changed, false);
    // One call per VOP: none was skipped and none needed a second call.
    ASSERT_EQ(ours.size(), VopOffsets(original).size());
    for (const DecodedVop& v : ours) {
        ASSERT_EQ(v.result, 0) << "VOP " << v.vopIndex;
        const auto it = reference.find(v.vopIndex);
        ASSERT_NE(it, reference.end());
        // 45 dB allows a mean squared error of about 2.06, enough for small rounding differences
        // but not for misread coefficients.
        EXPECT_GE(Psnr(v.picture, it->second), 45.0) << "VOP " << v.vopIndex;
    }
}

INSTANTIATE_TEST_SUITE_P(Vol, StreamVolChange,
                         ::testing::Values(VolChange{"interlaced", Interlaced()}, VolChange{"mpeg_quant", MpegQuant()}),
                         [](const ::testing::TestParamInfo<VolChange>& p) { return std::string(p.param.name); });

// Leaving out kTime is the sole change from the source stream that decodes well above.
TEST(StreamParameters, TimeIncrementsOtherThanSixteenBitsAreMisread)
{
    if (!HaveFfmpeg())
        MP4_SKIP_FOR_MISSING("the ffmpeg tool (package ffmpeg)");
    // -r 25 alone gives vop_time_increment_resolution 25: 5-bit increments.
    const std::vector<uint8_t> stream = MakeStream("mpeg4_time_25", kSource);
    ASSERT_FALSE(stream.empty());
    const std::map<int, Picture> reference = ReferenceDecode(stream);
    const std::vector<DecodedVop> ours = DecodeStream(stream, false);
    int matching = 0;
    for (const DecodedVop& v : ours) {
        const auto it = reference.find(v.vopIndex);
        if (v.result == 0 && it != reference.end() && Psnr(v.picture, it->second) >= 45.0)
            ++matching;
    }
    // A few VOPs may match by chance, so the limit is half: of 30 results at most 14 may match. An
    // empty result also fails, because 0 is not less than 0.
    EXPECT_LT(matching, int(ours.size()) / 2);
}

} // namespace
} // namespace decoder_test
