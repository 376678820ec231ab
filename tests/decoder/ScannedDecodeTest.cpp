// Decoding a VOP whose macroblocks the completeness check has read as its bytes arrived
// (the low-latency live mode): the decoder takes them as read, so the syntax pass runs
// once fewer, and every answer (result, bytes used, picture type, picture) is the one a
// plain decode of the same bytes gives, video packets and their edits for xvidcore's
// copy included. A description that does not fit the VOP in any field is not taken, nor
// is there one for a VOP with more edits than the check keeps: the pass reads the
// macroblocks itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "StreamFixtures.h"
#include "tests/support/PatternStream.h"
#include "tests/support/Requirements.h"
#include "video/BitReader.h"
#include "video/Mpeg4Headers.h"
#include "video/VideoDecoder.h"
#include "video/VopCompleteness.h"

namespace decoder_test {
namespace {

using Bytes = std::vector<uint8_t>;

class Decoder {
public:
    Decoder()
    {
        InitVideoDecoderLibrary();
        VideoDecoderCreate create{kWidth, kHeight, nullptr};
        if (VideoDecoderCall(nullptr, kVideoDecoderCreate, &create) == kCreateDone)
            m_handle = create.handle;
    }
    ~Decoder() { VideoDecoderCall(m_handle, kVideoDecoderDestroy, nullptr); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    struct Answer {
        int result;
        int32_t used;
        int32_t codingType;
        Picture picture;
        bool operator==(const Answer&) const = default;
    };
    // `bytes` hold the 11 bytes of slack behind `length`.
    Answer Decode(const Bytes& bytes, int32_t length, const ScannedVop* scanned)
    {
        Answer a{0, 0, -1, Picture(kPictureBytes)};
        DecodeRequest r{bytes.data(), length, a.picture.data(), kWidth, 4, 128, 64, 0, 128, -1};
        a.result = scanned ? DecodeScannedVop(m_handle, r, *scanned) : VideoDecoderCall(m_handle, 0, &r);
        a.used = r.length;
        a.codingType = r.codingType;
        return a;
    }
    VideoDecoderCounters Counters() const { return GetVideoDecoderCounters(m_handle); }
    bool Ok() const { return m_handle != nullptr; }

private:
    VideoDecoder* m_handle = nullptr;
};

// The check fed `step` more bytes at a time, as an intake would; kWhole or the answer
// it settled on, and the bytes it found the VOP to take.
VopCompleteness::Result CheckAsItArrives(VopCompleteness& check, const Bytes& vop, uint32_t resolution,
                                         int32_t* wholeBytes)
{
    check.Reset();
    check.SetTimeResolution(resolution);
    const size_t step = 97;
    for (size_t arrived = std::min<size_t>(step, vop.size());; arrived = std::min(vop.size(), arrived + step)) {
        Bytes bytes(vop.begin(), vop.begin() + long(arrived));
        bytes.resize(arrived + 11, 0);
        const VopCompleteness::Result r = check.Check(bytes.data(), int32_t(arrived), wholeBytes);
        if (r != VopCompleteness::kIncomplete || arrived == vop.size())
            return r;
    }
}

// One way a description may not fit the VOP it is handed with.
struct Misfit {
    const char* field;
    void (*apply)(ScannedVop&);
};
const Misfit kMisfits[] = {
    {"coding type", [](ScannedVop& s) { s.codingType ^= 1; }},
    {"quantiser", [](ScannedVop& s) { s.quant = s.quant % 31 + 1; }},
    {"intra DC threshold", [](ScannedVop& s) { s.intraDcVlcThr ^= 1; }},
    {"fcode", [](ScannedVop& s) { s.fcodeForward ^= 2; }},
    {"time increment width", [](ScannedVop& s) { s.timeIncrementBits ^= 1; }},
    {"start of the macroblocks", [](ScannedVop& s) { s.macroblocksFrom += 1; }},
    {"more bytes than handed over", [](ScannedVop& s) { s.vopBytes += 64; }},
};

struct Tally {
    int scanned = 0;   // VOPs decoded with their macroblocks taken as read
    int withEdits = 0; // of them, with edits in their macroblocks (video packets)
    int unscanned = 0; // whole, but with more edits than the check keeps: read again
};

// Every VOP of the stream decoded three ways, from the same bytes as the low-latency
// feeder hands over (the headers before it, the VOP up to the end of its stuffing, an
// end code): plainly, with the check's description, and with a misfit description.
Tally DecodeThreeWays(const Bytes& stream)
{
    Tally tally;
    Decoder plain, taken, misfit;
    EXPECT_TRUE(plain.Ok() && taken.Ok() && misfit.Ok());
    const std::vector<size_t> vops = VopOffsets(stream);
    uint32_t resolution = FixedStreamParameters::kTimeResolution;
    VopCompleteness check;
    for (size_t k = 0; k < vops.size(); ++k) {
        const size_t from = k == 0 ? 0 : vops[k];
        const size_t next = k + 1 < vops.size() ? vops[k + 1] : stream.size();
        // The stream's own VOL sets the check's resolution, as the intake's sniffing does.
        {
            Bytes head(stream.begin() + long(from), stream.begin() + long(next));
            head.resize(head.size() + 11, 0);
            BitReader reader(head.data(), int64_t(next - from));
            VopHeader vop;
            SearchHeaders(reader, int64_t(next - from), resolution, vop);
        }
        const Bytes vop(stream.begin() + long(vops[k]), stream.begin() + long(next));
        int32_t wholeBytes = 0;
        if (CheckAsItArrives(check, vop, resolution, &wholeBytes) != VopCompleteness::kWhole)
            continue;
        ScannedVop scanned;
        const bool read = check.Scanned(&scanned);
        EXPECT_EQ(read ? scanned.vopBytes : wholeBytes, wholeBytes);
        Bytes bytes(stream.begin() + long(from), stream.begin() + long(vops[k] + size_t(wholeBytes)));
        const int32_t length = int32_t(bytes.size());
        bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xB1});
        bytes.resize(bytes.size() + 11, 0);

        const int64_t passesBefore = taken.Counters().passes;
        const Decoder::Answer expected = plain.Decode(bytes, length, nullptr);
        const Decoder::Answer got = taken.Decode(bytes, length, read ? &scanned : nullptr);
        EXPECT_TRUE(got == expected) << "VOP " << k << ": result " << got.result << " vs " << expected.result
                                     << ", used " << got.used << " vs " << expected.used;
        EXPECT_EQ(taken.Counters().passes - passesBefore, read ? 0 : 1) << "VOP " << k;
        // The misfit decoder decodes every VOP too, so that its pictures stay the others'.
        const Misfit& m = kMisfits[k % std::size(kMisfits)];
        ScannedVop wrong = scanned;
        m.apply(wrong);
        const int64_t misfitPasses = misfit.Counters().passes;
        EXPECT_TRUE(misfit.Decode(bytes, length, read ? &wrong : nullptr) == expected)
            << "VOP " << k << ", misfit " << m.field;
        EXPECT_EQ(misfit.Counters().passes - misfitPasses, 1) << "VOP " << k << ", misfit " << m.field;
        if (!read) {
            ++tally.unscanned;
            continue;
        }
        ++tally.scanned;
        tally.withEdits += scanned.editCount > 0;
    }
    EXPECT_EQ(taken.Counters().disagreements, 0);
    EXPECT_EQ(misfit.Counters().disagreements, 0);
    return tally;
}

Bytes Seed(const char* name)
{
    std::ifstream in(std::filesystem::path(MP4_SOURCE_DIR) / "fuzz/corpus/fuzz_decoder" / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(ScannedDecode, WriterStreamsDecodeAlikeWithTheirMacroblocksReadOnce)
{
    streamgen::VideoSettings settings;
    settings.quant = 4;
    settings.gop = 6;
    const Tally t = DecodeThreeWays(test_support::EncodePatternStream(settings, 5, 24));
    EXPECT_EQ(t.scanned, 24);
}

TEST(ScannedDecode, NarrowTimeIncrementsDecodeAlikeWithTheirMacroblocksReadOnce)
{
    if (!HaveFfmpeg())
        MP4_SKIP_FOR_MISSING("the ffmpeg tool (package ffmpeg)");
    // A time base of 1/25: 5-bit time increments, which xvidcore's copy gets 16 bits wide.
    const Bytes stream = MakeStream("scanned_narrow_increments", "-f lavfi -i testsrc2=s=352x288:r=25 -frames:v 8 "
                                                                 "-c:v mpeg4 -bf 0 -qscale:v 4 -g 4 -flags +mv4+aic");
    ASSERT_FALSE(stream.empty());
    const Tally t = DecodeThreeWays(stream);
    EXPECT_EQ(t.scanned, 8);
}

TEST(ScannedDecode, VideoPacketsDecodeAlikeWithTheEditsTheCheckFound)
{
    for (const char* name : {"ffmpeg_packets_mv4_acpred.m4v", "ffmpeg_motion_packets.m4v", "ffmpeg_dquant.m4v"}) {
        const Bytes stream = Seed(name);
        ASSERT_FALSE(stream.empty()) << name;
        const Tally t = DecodeThreeWays(stream);
        EXPECT_EQ(size_t(t.scanned), VopOffsets(stream).size()) << name;
        EXPECT_GT(t.withEdits, 0) << name;
    }
}

TEST(ScannedDecode, AVopWithMoreEditsThanTheCheckKeepsIsReadByThePassAgain)
{
    if (!HaveFfmpeg())
        MP4_SKIP_FOR_MISSING("the ffmpeg tool (package ffmpeg)");
    // Packets of a few bytes: hundreds in each VOP, each with edits.
    const Bytes stream = MakeStream("scanned_tiny_packets", "-f lavfi -i testsrc2=s=352x288:r=25 -frames:v 3 "
                                                            "-c:v mpeg4 -bf 0 -qscale:v 2 -g 3 -ps 8");
    ASSERT_FALSE(stream.empty());
    const Tally t = DecodeThreeWays(stream);
    EXPECT_GT(t.unscanned, 0);
}

} // namespace
} // namespace decoder_test
