// Conformance: streams from FFmpeg's MPEG-4 encoder and from xvidcore's (through
// ffmpeg), decoded frame by frame by our decoder and by FFmpeg's own decoder with
// xvidcore's IDCT. Every I-VOP and P-VOP picture must be bit-exact or at least 45 dB.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "StreamFixtures.h"
#include "tests/support/Requirements.h"
#include "tests/support/PatternStream.h"

namespace decoder_test {
namespace {

// The source: a moving test pattern, 2 seconds at 25 pictures per second.
const std::string kPattern = "-f lavfi -i testsrc2=s=352x288:r=25 -frames:v 50 ";
// Fast, detailed motion: the pattern turning and with noise.
const std::string kMotion =
    "-f lavfi -i testsrc2=s=352x288:r=25 -frames:v 50 -vf rotate=a=0.15*t*PI:c=black,noise=alls=12:allf=t ";
// 16-bit time increments: a time base of 1/50000 gives vop_time_increment_resolution 50000.
const std::string kTime = " -enc_time_base 1/50000 ";

struct StreamCase {
    const char* name;
    std::string arguments;
    bool headersApart; // the VOL of such streams is refused, so headers go in their own call
};

std::string Mpeg4(const std::string& options) { return kPattern + "-c:v mpeg4 -bf 0 " + options + kTime; }
std::string Xvid(const std::string& options) { return kPattern + "-c:v libxvid " + options + kTime; }

const StreamCase kStreams[] = {
    {"mpeg4_q5_gop12", Mpeg4("-qscale:v 5 -g 12"), false},
    {"mpeg4_mv4_acpred", Mpeg4("-qscale:v 4 -g 30 -flags +mv4+aic"), false},
    {"mpeg4_video_packets", Mpeg4("-qscale:v 6 -g 25 -ps 300"), false},
    {"mpeg4_packets_mv4_acpred", Mpeg4("-qscale:v 3 -g 25 -ps 150 -flags +mv4+aic"), false},
    {"mpeg4_q2_long_gop", Mpeg4("-qscale:v 2 -g 250"), false},
    {"mpeg4_q31_short_gop", Mpeg4("-qscale:v 31 -g 3"), false},
    {"mpeg4_high_motion", kMotion + "-c:v mpeg4 -bf 0 -qscale:v 4 -g 50 -flags +mv4 -me_range 64" + kTime, false},
    {"mpeg4_bitrate_dquant", Mpeg4("-b:v 400k -g 25 -flags +mv4+aic"), false},
    {"mpeg4_bframes", Mpeg4("-qscale:v 5 -g 12 -bf 2"), true},
    {"xvid_q4_gop12", Xvid("-qscale:v 4 -g 12"), false},
    {"xvid_mv4_q2", Xvid("-qscale:v 2 -g 60 -flags +mv4"), false},
    {"xvid_q20_short_gop", Xvid("-qscale:v 20 -g 5"), false},
    {"xvid_high_motion", kMotion + "-c:v libxvid -qscale:v 3 -g 50 -flags +mv4" + kTime, false},
};

// Decodes the stream both ways and checks every picture; prints the figures.
void CheckConformance(const char* name, const std::vector<uint8_t>& stream, bool headersApart)
{
    const size_t vopCount = VopOffsets(stream).size();
    const std::map<int, Picture> reference = ReferenceDecode(stream);
    int64_t disagreements = -1;
    const std::vector<DecodedVop> ours = DecodeStream(stream, headersApart, &disagreements);
    EXPECT_EQ(disagreements, 0) << "xvidcore read a VOP differently from the syntax pass";
    ASSERT_EQ(ours.size(), vopCount);

    int compared = 0, exact = 0, bPictures = 0;
    double minPsnr = 999;
    const Picture* lastReference = nullptr;
    for (const DecodedVop& v : ours) {
        ASSERT_EQ(v.result, 0) << "VOP " << v.vopIndex;
        if (v.codingType == 2) {
            ASSERT_NE(lastReference, nullptr);
            EXPECT_EQ(v.picture, *lastReference) << "B-VOP " << v.vopIndex << " must repeat the reference";
            ++bPictures;
            continue;
        }
        ASSERT_TRUE(v.codingType == 0 || v.codingType == 1) << "VOP " << v.vopIndex;
        lastReference = &v.picture;
        const auto it = reference.find(v.vopIndex);
        ASSERT_NE(it, reference.end()) << "FFmpeg gave no picture for VOP " << v.vopIndex;
        const double psnr = Psnr(v.picture, it->second);
        EXPECT_GE(psnr, 45.0) << "VOP " << v.vopIndex << " type " << v.codingType;
        minPsnr = std::min(minPsnr, psnr);
        exact += psnr == 999;
        ++compared;
    }
    std::printf("[conformance] %-26s VOPs %3zu  I/P compared %3d  exact %3d  min PSNR %s  B %d\n", name, vopCount,
                compared, exact, minPsnr == 999 ? "exact" : std::to_string(minPsnr).c_str(), bPictures);
    EXPECT_GT(compared, 0);
}

class Conformance : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Conformance, IAndPPicturesMatchFfmpegAndBPicturesRepeatTheReference)
{
    if (!HaveFfmpeg())
        MP4_SKIP_FOR_MISSING("the ffmpeg tool (package ffmpeg)");
    const StreamCase& c = GetParam();
    const std::vector<uint8_t> stream = MakeStream(c.name, c.arguments);
    ASSERT_FALSE(stream.empty()) << "ffmpeg could not make " << c.name;
    CheckConformance(c.name, stream, c.headersApart);
}

// Streams from our own stream writer (xvidcore's encoder with the camera-like settings).
struct WriterCase {
    const char* name;
    int quant;
    int gop;
    int kbps;
};

class WriterConformance : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterConformance, PicturesMatchFfmpeg)
{
    const WriterCase& c = GetParam();
    streamgen::VideoSettings settings;
    settings.quant = c.quant;
    settings.gop = c.gop;
    settings.kbps = c.kbps;
    const std::vector<uint8_t> stream = test_support::EncodePatternStream(settings, 7, 50);
    ASSERT_FALSE(stream.empty());
    CheckConformance(c.name, stream, false);
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterConformance,
                         ::testing::Values(WriterCase{"writer_q2_gop25", 2, 25, 0},
                                           WriterCase{"writer_q8_gop5", 8, 5, 0},
                                           WriterCase{"writer_q20_gop50", 20, 50, 0},
                                           WriterCase{"writer_400kbps_gop25", 4, 25, 400}),
                         [](const ::testing::TestParamInfo<WriterCase>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Streams, Conformance, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace decoder_test
