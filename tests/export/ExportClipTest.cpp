// The export library on generated recordings: every picture of the range once and in
// order across a rotation join, with its speech; a copy that keeps each VOP's bytes;
// gaps cut out with their real start times recorded; the index first in an MP4; the
// refusals and the cancellation.
#include "export/ClipExport.h"
#include "export/RecordingFileSource.h"
#include "tests/export/ClipProbe.h"
#include "tests/export/ExportTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace exporttest {
namespace {

using clip::Container;
using clip::ExportResult;
using clip::ExportSettings;
using clip::SourceSpan;

struct Exported {
    ExportResult result = ExportResult::Failed;
    std::string error;
    clip::ExportSummary summary;
    ClipContents clip;
};

Exported Export(clip::ClipSource& source, const ExportSettings& settings, const std::string& path,
                const clip::ProgressFn& progress = {})
{
    Exported e;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    e.result = clip::ExportClip(source, settings, fd, true, progress, &e.summary, e.error);
    close(fd);
    if (e.result == ExportResult::Done)
        e.clip = ProbeClip(path);
    return e;
}

std::vector<int64_t> Stamps(const ClipContents& clip)
{
    std::vector<int64_t> s;
    for (const auto& p : clip.pictures)
        s.push_back(p.stamp);
    return s;
}

std::vector<int64_t> Range(int64_t first, int64_t last)
{
    std::vector<int64_t> r;
    for (int64_t i = first; i <= last; ++i)
        r.push_back(i);
    return r;
}

// The pictures 40 ms apart from the first. MP4 starts it at 0; Matroska, which has no
// edit list, moves every track by the AAC encoder's priming (1024 samples) instead.
void ExpectSpacedFromTheStart(const ClipContents& clip)
{
    ASSERT_FALSE(clip.pictures.empty());
    const int64_t start = clip.pictures[0].ms;
    EXPECT_EQ(start, clip.format == "mov,mp4,m4a,3gp,3g2,mj2" ? 0 : 128);
    for (size_t i = 0; i < clip.pictures.size(); ++i)
        ASSERT_EQ(clip.pictures[i].ms - start, int64_t(i) * 40) << "picture " << i;
}

class ExportClipTest : public ::testing::Test {
protected:
    test_support::ScratchFolder folder{"mp4export-test-"};

    // The recording cut in two where rotation would cut it: mid-picture, at a byte
    // that is no block boundary, the second file carrying on the first.
    SourceSpan CutRecording(const std::vector<uint8_t>& bytes, size_t cut)
    {
        const std::string a = folder / "a.dat", b = folder / "b.dat";
        EXPECT_TRUE(streamtest::WriteBytes(a, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut))));
        EXPECT_TRUE(streamtest::WriteBytes(b, std::vector<uint8_t>(bytes.begin() + long(cut), bytes.end())));
        SourceSpan span;
        span.startMs = kStartMs;
        span.endMs = kStartMs + 20000;
        span.pieces = {{a, 0, cut}, {b, 0, bytes.size() - cut}};
        return span;
    }
};

struct JoinCase {
    const char* name;
    bool copy;
    Container container;
    int64_t firstStamp; // the copy begins at the I-VOP before the range
};

TEST_F(ExportClipTest, AClipAcrossARotationJoinHoldsEveryPictureOnceInOrderWithItsSpeech)
{
    const auto stream = MakeStream(20);
    ASSERT_EQ(stream->result, streamgen::kWriterOk);
    const auto& bytes = stream->sink.bytes;
    const size_t cut = bytes.size() / 2 + 517;
    ScriptedSource source({CutRecording(bytes, cut)});
    const JoinCase cases[] = {
        {"H.264 in MP4", false, Container::Mp4, 101},
        {"H.264 in Matroska", false, Container::Matroska, 101},
        {"copy in MP4", true, Container::Mp4, 100},
        {"copy in Matroska", true, Container::Matroska, 100},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSettings settings;
        settings.fromMs = kStartMs + 4020; // picture 101 is the first at or after it
        settings.toMs = kStartMs + 16001;  // picture 400 the last before it
        settings.copy = c.copy;
        settings.container = c.container;
        const Exported e = Export(source, settings, folder / "clip");
        ASSERT_EQ(e.result, ExportResult::Done) << e.error;
        ASSERT_EQ(e.clip.error, "");
        EXPECT_EQ(e.clip.videoCodec, c.copy ? "mpeg4" : "h264");
        EXPECT_EQ(e.clip.audioCodec, "aac");
        EXPECT_EQ(e.clip.width, 352);
        EXPECT_EQ(e.clip.height, 288);
        EXPECT_EQ(Stamps(e.clip), Range(c.firstStamp, 400));
        ExpectSpacedFromTheStart(e.clip);
        EXPECT_EQ(e.summary.firstMs, kStartMs + c.firstStamp * 40);
        EXPECT_EQ(e.summary.lastMs, kStartMs + 400 * 40);
        // The speech of the same stretch: as long as the pictures (to an AAC frame and
        // the encoder's delay) and not silence.
        const int64_t pictureSamples = int64_t(e.clip.pictures.size()) * 40 * 8;
        EXPECT_NEAR(double(e.clip.speechSamples), double(pictureSamples), 2 * 1024 + 400);
        EXPECT_GT(e.clip.speechRms, 0.01);
    }
}

TEST_F(ExportClipTest, ACopyKeepsEachVopsBytesFromTheIntraBeforeTheStart)
{
    const auto stream = MakeStream(12, 30);
    ASSERT_EQ(stream->result, streamgen::kWriterOk);
    const auto& vops = stream->capture.vops;
    ScriptedSource source({CutRecording(stream->sink.bytes, stream->sink.bytes.size() / 3 + 1000)});
    for (const int64_t fromPicture : {0, 30, 47, 89, 90}) {
        SCOPED_TRACE(fromPicture);
        ExportSettings settings;
        settings.fromMs = kStartMs + fromPicture * 40;
        settings.toMs = kStartMs + 250 * 40;
        settings.copy = true;
        const Exported e = Export(source, settings, folder / "copy.mp4");
        ASSERT_EQ(e.result, ExportResult::Done) << e.error;
        const size_t first = size_t(fromPicture / 30 * 30);
        ASSERT_EQ(e.clip.packets.size(), 250 - first);
        for (size_t i = 0; i < e.clip.packets.size(); ++i)
            ASSERT_EQ(e.clip.packets[i], vops[first + i]) << "picture " << first + i;
        EXPECT_EQ(Stamps(e.clip), Range(int64_t(first), 249));
    }
}

TEST_F(ExportClipTest, AGapInsideTheRangeIsCutOutAndEachSpansStartIsRecorded)
{
    const auto morning = MakeStream(10, 25, 1), later = MakeStream(10, 25, 2);
    ASSERT_EQ(morning->result, streamgen::kWriterOk);
    ASSERT_EQ(later->result, streamgen::kWriterOk);
    ASSERT_TRUE(streamtest::WriteBytes(folder / "1.dat", morning->sink.bytes));
    ASSERT_TRUE(streamtest::WriteBytes(folder / "2.dat", later->sink.bytes));
    const int64_t laterStart = kStartMs + 60000; // the camera was down for 50 s
    ScriptedSource source({{kStartMs, kStartMs + 10000, {{folder / "1.dat", 0, morning->sink.bytes.size()}}},
                           {laterStart, laterStart + 10000, {{folder / "2.dat", 0, later->sink.bytes.size()}}}});
    for (const Container container : {Container::Mp4, Container::Matroska}) {
        ExportSettings settings;
        settings.fromMs = kStartMs + 5000;
        settings.toMs = laterStart + 5000;
        settings.container = container;
        const Exported e = Export(source, settings, folder / "gap");
        ASSERT_EQ(e.result, ExportResult::Done) << e.error;
        std::vector<int64_t> expected = Range(125, 249);
        const auto second = Range(0, 124);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(Stamps(e.clip), expected);
        // No hole where the gap was: the later span follows the last picture before it.
        ExpectSpacedFromTheStart(e.clip);
        EXPECT_EQ(e.summary.spans, 2);
        EXPECT_EQ(e.clip.metadata.at("creation_time").substr(0, 19), "2027-01-03T10:00:05");
        const std::string first = clip::LocalTimeText(kStartMs + 5000), next = clip::LocalTimeText(laterStart);
        if (container == Container::Matroska) {
            EXPECT_EQ(e.clip.chapters, (std::vector<std::string>{first, next}));
        } else {
            const std::string& comment = e.clip.metadata.at("comment");
            EXPECT_NE(comment.find("0.000 s = " + first), std::string::npos) << comment;
            EXPECT_NE(comment.find("5.000 s = " + next), std::string::npos) << comment;
            // The index first, so that a browser plays the clip as it downloads.
            EXPECT_GE(e.clip.moovOffset, 0);
            EXPECT_LT(e.clip.moovOffset, e.clip.mdatOffset);
        }
    }
    // A range that begins in the gap begins with the later span.
    ExportSettings inGap;
    inGap.fromMs = kStartMs + 30000;
    const Exported e = Export(source, inGap, folder / "ingap.mp4");
    ASSERT_EQ(e.result, ExportResult::Done) << e.error;
    EXPECT_EQ(Stamps(e.clip), Range(0, 249));
    EXPECT_EQ(e.clip.metadata.at("creation_time").substr(0, 19), "2027-01-03T10:01:00");
}

TEST_F(ExportClipTest, ARangeWithoutPicturesAndABackwardRangeAreRefused)
{
    const auto stream = MakeStream(4);
    ASSERT_TRUE(streamtest::WriteBytes(folder / "r.dat", stream->sink.bytes));
    ScriptedSource source({{kStartMs, kStartMs + 4000, {{folder / "r.dat", 0, stream->sink.bytes.size()}}}});
    struct Case {
        int64_t from, to;
        ExportResult result;
    };
    const Case cases[] = {
        {kStartMs + 5000, kStartMs + 9000, ExportResult::NoPictures}, // after the recording
        {kStartMs - 9000, kStartMs - 5000, ExportResult::NoPictures}, // before it
        {kStartMs + 2000, kStartMs + 2000, ExportResult::Failed},     // empty
        {kStartMs + 3000, kStartMs + 2000, ExportResult::Failed},     // backwards
    };
    for (const Case& c : cases) {
        ExportSettings settings;
        settings.fromMs = c.from;
        settings.toMs = c.to;
        const Exported e = Export(source, settings, folder / "none.mp4");
        EXPECT_EQ(e.result, c.result) << c.from - kStartMs << ".." << c.to - kStartMs;
    }
    // A piece that cannot be read is the source's failure, said in one line.
    ScriptedSource missing({{kStartMs, kStartMs + 4000, {{folder / "gone.dat", 0, 100000}}}});
    const Exported e = Export(missing, ExportSettings{}, folder / "none.mp4");
    EXPECT_EQ(e.result, ExportResult::Failed);
    EXPECT_NE(e.error.find("gone.dat"), std::string::npos) << e.error;
}

TEST_F(ExportClipTest, ProgressRisesToTheTotalAndAFalseAnswerCancels)
{
    const auto stream = MakeStream(8);
    ASSERT_TRUE(streamtest::WriteBytes(folder / "p.dat", stream->sink.bytes));
    ScriptedSource source({{kStartMs, kStartMs + 8000, {{folder / "p.dat", 0, stream->sink.bytes.size()}}}});
    std::vector<clip::ExportProgress> seen;
    const Exported done = Export(source, ExportSettings{}, folder / "p.mp4", [&](const clip::ExportProgress& p) {
        seen.push_back(p);
        return true;
    });
    ASSERT_EQ(done.result, ExportResult::Done) << done.error;
    ASSERT_GE(seen.size(), 2u);
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].doneMs, seen[i - 1].doneMs);
        EXPECT_GE(seen[i].pictures, seen[i - 1].pictures);
        EXPECT_LE(seen[i].doneMs, seen[i].totalMs);
    }
    EXPECT_EQ(seen.back().pictures, 200u);
    EXPECT_EQ(seen.back().doneMs, 8000);

    int calls = 0;
    const Exported cancelled = Export(source, ExportSettings{}, folder / "c.mp4", [&](const clip::ExportProgress&) {
        ++calls;
        return false;
    });
    EXPECT_EQ(cancelled.result, ExportResult::Cancelled);
    EXPECT_EQ(calls, 1);
}

TEST_F(ExportClipTest, TheStampIsBurnedInBesideTheFrameStamp)
{
    const auto stream = MakeStream(2);
    ASSERT_TRUE(streamtest::WriteBytes(folder / "s.dat", stream->sink.bytes));
    ScriptedSource source({{kStartMs, kStartMs + 2000, {{folder / "s.dat", 0, stream->sink.bytes.size()}}}});
    ExportSettings plain, stamped;
    stamped.stamp = true;
    const Exported a = Export(source, plain, folder / "plain.mp4");
    const Exported b = Export(source, stamped, folder / "stamped.mp4");
    ASSERT_EQ(a.result, ExportResult::Done) << a.error;
    ASSERT_EQ(b.result, ExportResult::Done) << b.error;
    ASSERT_EQ(a.clip.pictures.size(), 50u);
    ASSERT_EQ(b.clip.pictures.size(), 50u);
    EXPECT_EQ(Stamps(b.clip), Range(0, 49)); // the frame stamp untouched
    for (size_t i = 0; i < 50; ++i) {
        // The dark box with the light text over the picture's bottom-left corner.
        EXPECT_LT(b.clip.pictures[i].meanLuma, 90) << i;
        EXPECT_GT(std::abs(int(a.clip.pictures[i].meanLuma) - int(b.clip.pictures[i].meanLuma)), 20) << i;
    }
}

TEST(RecordingNameTime, TheNameGivesTheStartInLocalTime)
{
    int64_t ms = 0;
    ASSERT_TRUE(clip::RecordingNameTime("/x/202701031000000_Z000000_1F.dat", ms));
    EXPECT_EQ(clip::LocalTimeText(ms), "2027-01-03 10:00:00.000");
    for (const char* bad : {"202701031000000_Z000000_1F.da", "2027010310000x0_Z000000_1F.dat",
                            "202713031000000_Z000000_1F.dat", "clip.dat"})
        EXPECT_FALSE(clip::RecordingNameTime(bad, ms)) << bad;
}

} // namespace
} // namespace exporttest
