// The way back from a VOP that xvidcore read differently from the syntax pass: the frame
// is rejected, the picture before it stays the reference and is what every frame shows
// until the next I-VOP that xvidcore reads alike, even after xvidcore has cycled the
// buffer that held that picture back into use, and from there on the pictures are
// exactly those of a decoder that never disagreed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CraftedStreams.h"
#include "StreamFixtures.h"
#include "tests/support/DecoderFixture.h"
#include "tests/support/PatternStream.h"
#include "video/VideoDecoder.h"

namespace decoder_test {
namespace {

constexpr int kGop = 5;
constexpr int kFrames = 20; // I-VOPs at 0, 5, 10 and 15

struct Units {
    std::vector<uint8_t> bytes; // the whole stream, with slack behind it
    std::vector<size_t> begin;  // each picture's bytes (headers in front of an I-VOP)
    std::vector<size_t> end;
};

const Units& WriterUnits()
{
    static const Units units = [] {
        Units u;
        streamgen::VideoSettings settings;
        settings.gop = kGop;
        settings.quant = 5;
        const std::vector<test_support::CodedPicture> pictures = test_support::EncodePattern(settings, 7, kFrames);
        if (pictures.size() != size_t(kFrames))
            return u;
        for (const test_support::CodedPicture& picture : pictures) {
            u.begin.push_back(u.bytes.size());
            u.bytes.insert(u.bytes.end(), picture.bytes.begin(), picture.bytes.end());
            u.end.push_back(u.bytes.size());
        }
        // An end code after the last picture, so that its I-VOP end check has a start
        // code to find, and slack for the reader.
        static constexpr uint8_t kEnd[4] = {0, 0, 1, 0xB1};
        u.bytes.insert(u.bytes.end(), kEnd, kEnd + 4);
        u.bytes.resize(u.bytes.size() + 16, 0);
        return u;
    }();
    return units;
}

class DecoderDisagreement : public test_support::DecoderFixture {
protected:
    void SetUp() override
    {
        ASSERT_EQ(WriterUnits().begin.size(), size_t(kFrames));
        DecoderFixture::SetUp();
    }

    // Picture f as the feeder gives it, up to and including the next start code.
    int Decode(int f, Picture& picture)
    {
        const Units& u = WriterUnits();
        DecodeRequest r{u.bytes.data() + u.begin[size_t(f)],
                        int32_t(u.end[size_t(f)] - u.begin[size_t(f)] + 4),
                        picture.data(),
                        kWidth,
                        4,
                        128,
                        64,
                        0,
                        128,
                        -1};
        return VideoDecoderCall(m_decoder, kVideoDecoderDecode, &r);
    }

    static Picture ReferenceAsPicture(VideoDecoder* decoder)
    {
        const VideoDecoderPlanes ref = GetVideoDecoderReference(decoder);
        Picture p(kPictureBytes);
        std::memcpy(p.data(), ref.y, size_t(kWidth) * kHeight);
        std::memcpy(p.data() + kWidth * kHeight, ref.u, size_t(kWidth / 2) * (kHeight / 2));
        std::memcpy(p.data() + kWidth * kHeight * 5 / 4, ref.v, size_t(kWidth / 2) * (kHeight / 2));
        return p;
    }
};

// The pictures of a decoder that never disagreed.
const std::vector<Picture>& CleanPictures()
{
    static const std::vector<Picture> clean = [] {
        std::vector<Picture> pictures;
        InitVideoDecoderLibrary();
        VideoDecoderCreate create{kWidth, kHeight, nullptr};
        if (VideoDecoderCall(nullptr, kVideoDecoderCreate, &create) != 0)
            return pictures;
        const Units& u = WriterUnits();
        for (int f = 0; f < kFrames; ++f) {
            Picture p(kPictureBytes);
            DecodeRequest r{u.bytes.data() + u.begin[size_t(f)],
                            int32_t(u.end[size_t(f)] - u.begin[size_t(f)] + 4),
                            p.data(),
                            kWidth,
                            4,
                            128,
                            64,
                            0,
                            128,
                            -1};
            if (VideoDecoderCall(create.handle, kVideoDecoderDecode, &r) != 0)
                break;
            pictures.push_back(std::move(p));
        }
        VideoDecoderCall(create.handle, kVideoDecoderDestroy, nullptr);
        return pictures;
    }();
    return clean;
}

struct DisagreementCase {
    const char* name;
    int firstFaulty; // the first picture whose VOP xvidcore reads differently
    int count;       // how many VOPs handed to xvidcore in a row disagree
    int recovered;   // the first picture decoded exactly again: the next I-VOP read alike
    int handed;      // VOPs handed to xvidcore for the whole stream, creation included
};

class DecoderDisagreementCases : public DecoderDisagreement, public ::testing::WithParamInterface<DisagreementCase> {};

TEST_P(DecoderDisagreementCases, ShowsThePictureBeforeUntilAnIVopIsReadAlike)
{
    const DisagreementCase c = GetParam();
    const std::vector<Picture>& clean = CleanPictures();
    ASSERT_EQ(clean.size(), size_t(kFrames));
    // Sanity of the stream: without a kept copy the faulty pictures would differ from
    // the one shown instead of them.
    ASSERT_NE(clean[size_t(c.firstFaulty - 1)], clean[size_t(c.recovered - 1)]);

    Picture picture(kPictureBytes);
    for (int f = 0; f < kFrames; ++f) {
        if (f == c.firstFaulty)
            InjectVideoDecoderDisagreements(m_decoder, c.count);
        std::fill(picture.begin(), picture.end(), uint8_t(0x5A));
        const int result = Decode(f, picture);
        if (f >= c.firstFaulty && f < c.recovered) {
            EXPECT_EQ(result, 3) << "picture " << f;
            EXPECT_EQ(picture, clean[size_t(c.firstFaulty - 1)]) << "picture " << f << " is not the one before";
            EXPECT_EQ(ReferenceAsPicture(m_decoder), clean[size_t(c.firstFaulty - 1)]) << "picture " << f;
        } else {
            EXPECT_EQ(result, 0) << "picture " << f;
            EXPECT_EQ(picture, clean[size_t(f)]) << "picture " << f << " is not exact";
        }
    }
    const VideoDecoderCounters counters = GetVideoDecoderCounters(m_decoder);
    EXPECT_EQ(counters.disagreements, c.count);
    // P-VOPs after a disagreement are refused without reaching xvidcore.
    EXPECT_EQ(counters.handedToXvid, c.handed);
}

// xvidcore keeps the picture it returned as its reference, moves it on when it decodes
// the next VOP and writes into it again when it decodes the third: three disagreements
// in a row reach that point while the picture is still the one to show.
const DisagreementCase kDisagreementCases[] = {
    {"OnAPVop", 3, 1, 5, 1 + kFrames - 1},
    {"OnAnIVop", 5, 1, 10, 1 + kFrames - 4},
    {"OnAPVopAndTheIVopAfterIt", 2, 2, 10, 1 + kFrames - 6},
    {"ThreeInARowOutlastXvidcoresBuffers", 1, 3, 15, 1 + kFrames - 11},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecoderDisagreementCases, ::testing::ValuesIn(kDisagreementCases),
                         [](const ::testing::TestParamInfo<DisagreementCase>& p) { return std::string(p.param.name); });

// A B-VOP and a not-coded VOP during the time xvidcore's reference is not ours repeat
// our kept copy as well.
TEST_F(DecoderDisagreement, RepeatsDuringTheDisagreementShowTheKeptPicture)
{
    const std::vector<Picture>& clean = CleanPictures();
    ASSERT_EQ(clean.size(), size_t(kFrames));
    Picture picture(kPictureBytes);
    for (int f = 0; f < 3; ++f)
        ASSERT_EQ(Decode(f, picture), 0);
    InjectVideoDecoderDisagreements(m_decoder, 3);
    for (int f : {3, 5, 10})
        EXPECT_EQ(Decode(f, picture), 3) << f; // P, then two I-VOPs
    // A not-coded VOP and a B-VOP, each followed by a start code.
    for (const VopFields& fields : {VopFields{1, 0, 16, 0}, VopFields{2}}) {
        StreamBuilder b;
        WriteVopHeader(b.w(), fields);
        b.w().Put(0x123456, 24); // never read
        b.w().PutStartCode(0x1B6);
        std::vector<uint8_t> bytes = b.Bytes();
        const int32_t length = int32_t(bytes.size());
        bytes.resize(bytes.size() + 11, 0);
        std::fill(picture.begin(), picture.end(), uint8_t(0x5A));
        DecodeRequest r{bytes.data(), length, picture.data(), kWidth, 4, 128, 64, 0, 128, -1};
        ASSERT_EQ(VideoDecoderCall(m_decoder, kVideoDecoderDecode, &r), 0);
        EXPECT_EQ(r.codingType, fields.vopCoded ? 2 : 4);
        EXPECT_EQ(picture, clean[2]);
    }
    EXPECT_EQ(GetVideoDecoderCounters(m_decoder).disagreements, 3);
}

} // namespace
} // namespace decoder_test
