// A folder of recordings as one stream in time: generated streams cut at arbitrary reads
// into joined files, a gap, a file that holds no program stream, and a foreign file;
// picture times 40 ms apart across the joins; times found before, inside, in the gap and
// after, each at the last picture at or before it, from the I-VOP before it; a seek that
// reads a small part of its file.
#include "TimelineFixture.h"

#include "timeline/FolderTimeline.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace {

using namespace timeline_test;
using timeline::FolderTimeline;
using timeline::PictureMark;
using timeline::SeekPoint;
using timeline::StreamScanner;

constexpr int64_t kStart = 1719820800; // 1 July 2024, 08:00 UTC
constexpr int64_t kSecondRun = kStart + 60;

// One generated stream in the folder: its files, where each begins in the stream, and
// every picture as the whole stream's scan found it.
struct CutRun {
    std::vector<uint8_t> stream;
    std::vector<std::string> paths;
    std::vector<size_t> fileStarts;
    std::vector<PictureMark> marks;
    int64_t startMs = 0;

    void Write(const std::string& folder, uint64_t ms, const std::vector<size_t>& reads, int64_t startSeconds,
               uint32_t seed)
    {
        stream = MakeStream(ms, 25, seed);
        const double rate = static_cast<double>(stream.size()) * 1000.0 / static_cast<double>(ms);
        WriteFiles(folder, CutIntoFolder(folder, stream, reads, startSeconds, rate), startSeconds, rate);
    }
    // A stream recorded from short answers (its block headers anywhere), cut into files
    // inside headers.
    void WriteAnswered(const std::string& folder, uint64_t ms, int64_t startSeconds, uint32_t seed)
    {
        const Answered answered = AnswerInShortReads(MakeStream(ms, 25, seed, false), seed);
        stream = answered.bytes;
        const std::vector<size_t> cuts = CutsInsideHeaders(answered);
        const double rate = static_cast<double>(stream.size()) * 1000.0 / static_cast<double>(ms);
        WriteFiles(folder, CutBytesIntoFolder(folder, stream, cuts, startSeconds, rate), startSeconds, rate);
    }
    void WriteFiles(const std::string&, const std::vector<std::string>& written, int64_t startSeconds, double rate)
    {
        paths = written;
        size_t at = 0;
        for (size_t i = 0; i < paths.size(); ++i) {
            fileStarts.push_back(at);
            struct stat st {};
            ::stat(paths[i].c_str(), &st);
            at += static_cast<size_t>(st.st_size);
            SetModified(paths[i], startSeconds * 1000 + static_cast<int64_t>(static_cast<double>(at) * 1000.0 / rate));
        }
        StreamScanner scanner;
        MarkLog log;
        scanner.Reset(0);
        scanner.Feed(stream.data(), stream.size(), log);
        marks = log.marks;
        startMs = startSeconds * 1000;
    }
    // The picture a seek point's target names, by its number in the stream; -1 if none.
    int64_t Ordinal(size_t firstFile, size_t file, int64_t vopOffset) const
    {
        const int64_t at = static_cast<int64_t>(fileStarts[file - firstFile]) + vopOffset;
        for (const PictureMark& m : marks)
            if (m.vopOffset == at)
                return m.ordinal;
        return -1;
    }
};

// The pictures the intake meets when it starts at the point, on through the files of
// the run up to `lastFile`, or only up to the first picture (`firstOnly`).
std::vector<PictureMark> ScanFromPoint(const FolderTimeline& timeline, const SeekPoint& p, size_t lastFile,
                                       bool firstOnly)
{
    StreamScanner scanner;
    MarkLog log;
    scanner.Reset(p.offset, static_cast<int32_t>(p.file));
    for (size_t f = p.file; f <= lastFile && f < timeline.Files() && !(firstOnly && !log.marks.empty()); ++f) {
        std::ifstream in(timeline.File(f).path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t from = f == p.file ? static_cast<size_t>(p.offset) : 0;
        if (f != p.file)
            scanner.SetFile(static_cast<int32_t>(f), 0);
        scanner.Feed(bytes.data() + from, bytes.size() - from, log);
    }
    return log.marks;
}

class FolderTimelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.Made());
        first.Write(m_folder.Path(), 20000, {37, 301, 5, 400}, kStart, 1);
        // A recording that is no program stream, then a gap, then a second camera run.
        const std::string broken = recordings::RecordFileName(m_folder.Path(), kStart + 40);
        std::ofstream(broken) << std::string(40000, 'x');
        SetModified(broken, (kStart + 45) * 1000);
        std::ofstream(m_folder / "notes.txt") << "not a recording";
        second.Write(m_folder.Path(), 6000, {50}, kSecondRun, 2);
        ASSERT_EQ(timeline.Load(m_folder.Path()), 0);
        ASSERT_EQ(timeline.Files(), first.paths.size() + 1 + second.paths.size());
    }

    test_support::ScratchFolder m_folder;
    CutRun first, second;
    FolderTimeline timeline;
};

TEST_F(FolderTimelineTest, TheJoinedFilesAreOneRunAndTheGapSplitsTheSpans)
{
    for (size_t i = 0; i + 1 < first.paths.size(); ++i)
        EXPECT_TRUE(timeline.ContinuesInto(i)) << i;
    EXPECT_FALSE(timeline.ContinuesInto(first.paths.size() - 1));
    EXPECT_FALSE(timeline.ContinuesInto(first.paths.size()));
    const std::vector<timeline::Span> spans = timeline.Spans();
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].startMs, kStart * 1000);
    EXPECT_NEAR(static_cast<double>(spans[0].endMs), kStart * 1000 + 20000, 100);
    EXPECT_EQ(spans[2].startMs, kSecondRun * 1000);
}

TEST_F(FolderTimelineTest, PictureTimesRunFortyMillisecondsApartFromTheNameAcrossEveryJoin)
{
    // The files scanned one after the other, as playback reads them.
    StreamScanner scanner;
    MarkLog log;
    scanner.Reset(0, 0);
    for (size_t f = 0; f < first.paths.size(); ++f) {
        std::ifstream in(first.paths[f], std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (f > 0)
            scanner.SetFile(static_cast<int32_t>(f), 0);
        scanner.Feed(bytes.data(), bytes.size(), log);
    }
    ASSERT_EQ(log.marks.size(), first.marks.size());
    for (size_t i = 0; i < log.marks.size(); ++i) {
        int64_t t = 0;
        ASSERT_TRUE(timeline.TimeOfPts(static_cast<size_t>(log.marks[i].vopFile), log.marks[i].pts, &t)) << i;
        // The stream's own stamps, 40 ms apart to within their rounding.
        EXPECT_NEAR(static_cast<double>(t), static_cast<double>(first.startMs + 40 * static_cast<int64_t>(i)), 5.0)
            << i;
        if (i == 0) {
            EXPECT_EQ(t, first.startMs);
        }
        int64_t before = 0;
        if (i > 0 && timeline.TimeOfPts(static_cast<size_t>(log.marks[i - 1].vopFile), log.marks[i - 1].pts, &before)) {
            EXPECT_NEAR(static_cast<double>(t - before), 40.0, 2.0) << i;
        }
    }
}

TEST_F(FolderTimelineTest, ATimeIsFoundAtItsPictureFromTheIntraBeforeIt)
{
    const size_t secondFile = first.paths.size() + 1;
    const int64_t lastOfSecond = static_cast<int64_t>(second.marks.size()) - 1;
    struct Case {
        const char* what;
        int64_t timeMs;
        const CutRun* run;
        int64_t ordinal; // the picture shown
    } cases[] = {
        {"before the first recording", first.startMs - 3600000, &first, 0},
        {"the first picture", first.startMs, &first, 0},
        {"between two pictures", first.startMs + 10, &first, 0},
        {"the second picture", first.startMs + 40, &first, 1},
        {"the last before an intra", first.startMs + 24 * 40 + 20, &first, 24},
        {"an intra", first.startMs + 25 * 40, &first, 25},
        {"the first after an intra", first.startMs + 26 * 40 + 5, &first, 26},
        {"deep inside", first.startMs + 13 * 1000 + 333, &first, 13 * 25 + 8},
        {"the run's last picture", first.startMs + 19960, &first, 499},
        {"in the broken file's span", (kStart + 41) * 1000, &second, 0},
        {"in the gap", (kStart + 50) * 1000, &second, 0},
        {"the second run", second.startMs + 1000, &second, 25},
        {"after the end", second.startMs + 3600000, &second, lastOfSecond},
    };
    for (const Case& c : cases) {
        const SeekPoint p = timeline.Locate(c.timeMs);
        ASSERT_TRUE(p.found) << c.what;
        const size_t firstFile = c.run == &first ? 0 : secondFile;
        ASSERT_GE(p.targetFile, firstFile) << c.what;
        EXPECT_EQ(c.run->Ordinal(firstFile, p.targetFile, p.targetVopOffset), c.ordinal) << c.what;
        EXPECT_NEAR(static_cast<double>(p.timeMs), static_cast<double>(c.run->startMs + 40 * c.ordinal), 5.0) << c.what;
        EXPECT_LE(p.timeMs, std::max(c.timeMs, c.run->startMs)) << c.what;
        // Read from the point, the pictures begin with an I-VOP (at most one whole
        // picture ending in the same packet before it), and reach the target.
        MarkLog log;
        log.marks = ScanFromPoint(timeline, p, p.targetFile, false);
        size_t k = 0;
        while (k < log.marks.size() && !log.marks[k].intra)
            ++k;
        ASSERT_LT(k, log.marks.size()) << c.what;
        EXPECT_LE(k, 1u) << c.what;
        bool reached = false;
        for (size_t i = k; i < log.marks.size(); ++i)
            reached = reached || (static_cast<size_t>(log.marks[i].vopFile) == p.targetFile &&
                                  log.marks[i].vopOffset == p.targetVopOffset);
        EXPECT_TRUE(reached) << c.what;
        // No I-VOP lies between the point's and the target.
        const bool intraIsTarget =
            static_cast<size_t>(log.marks[k].vopFile) == p.targetFile && log.marks[k].vopOffset == p.targetVopOffset;
        for (size_t i = k + 1; !intraIsTarget && i < log.marks.size(); ++i) {
            if (static_cast<size_t>(log.marks[i].vopFile) == p.targetFile &&
                log.marks[i].vopOffset == p.targetVopOffset)
                break;
            EXPECT_FALSE(log.marks[i].intra) << c.what << " at " << i;
        }
    }
}

// A folder recorded from short answers and cut inside block headers: each time is found
// at its picture, and the intake started at the point meets that picture's I-VOP first.
TEST(FolderTimeline, ShortAnswersCutInsideHeadersFindEachTimeAtItsPicture)
{
    test_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    CutRun run;
    run.WriteAnswered(folder.Path(), 12000, kStart, 4);
    FolderTimeline timeline;
    ASSERT_EQ(timeline.Load(folder.Path()), 0);
    ASSERT_EQ(timeline.Files(), 4u);
    ASSERT_EQ(run.marks.size(), 300u);
    for (const int64_t ordinal : {0, 1, 24, 25, 26, 99, 100, 101, 150, 199, 200, 201, 249, 250, 251, 299}) {
        for (const int64_t into : {0, 30}) {
            const SeekPoint p = timeline.Locate(run.startMs + 40 * ordinal + into);
            ASSERT_TRUE(p.found) << ordinal;
            EXPECT_EQ(run.Ordinal(0, p.targetFile, p.targetVopOffset), ordinal) << into;
            EXPECT_NEAR(static_cast<double>(p.timeMs), static_cast<double>(run.startMs + 40 * ordinal), 5.0);
            EXPECT_EQ(run.Ordinal(0, p.intraFile, p.intraVopOffset), ordinal / 25 * 25) << ordinal;
            // From the point, across the joins, the first picture is that I-VOP.
            MarkLog log;
            log.marks = ScanFromPoint(timeline, p, timeline.Files(), true);
            ASSERT_FALSE(log.marks.empty()) << ordinal;
            EXPECT_TRUE(log.marks.front().intra) << ordinal;
            EXPECT_EQ(static_cast<size_t>(log.marks.front().vopFile), p.intraFile) << ordinal;
            EXPECT_EQ(log.marks.front().vopOffset, p.intraVopOffset) << ordinal;
        }
    }
}

// A seek into the broken file's span is taken to the next run and says it passed that
// file, which is known never to be shown; so is a file removed after the listing (its
// errno), and a seek into it goes on in the file its run continues with.
TEST_F(FolderTimelineTest, ASeekSaysWhichFilesItPassedAndWhichOfThemCanNeverBeShown)
{
    const size_t broken = first.paths.size();
    const size_t secondFile = broken + 1;
    ASSERT_EQ(::unlink(second.paths[0].c_str()), 0);
    struct Case {
        const char* what;
        int64_t timeMs;
        size_t fromFile, passed; // the files from fromFile on that were passed over
    } cases[] = {
        {"inside the first run, from an intra in the file before", first.startMs + 5000, 2, 0},
        {"in the broken file's span", (kStart + 41) * 1000, broken, 2},
        {"in the removed file's span", second.startMs + 100, secondFile, 1},
    };
    for (const Case& c : cases) {
        const SeekPoint p = timeline.Locate(c.timeMs);
        ASSERT_TRUE(p.found) << c.what;
        EXPECT_EQ(p.fromFile, c.fromFile) << c.what;
        EXPECT_EQ(std::max(p.file, p.fromFile) - p.fromFile, c.passed) << c.what;
    }
    EXPECT_LT(timeline.Locate(first.startMs + 5000).file, 2u) << "the intra before the time lies in the file before";
    for (size_t i = 0; i < timeline.Files(); ++i) {
        int error = -1;
        const bool unplayable = timeline.Unplayable(i, &error);
        const int expected = i == broken ? 0 : (i == secondFile ? ENOENT : -1);
        EXPECT_EQ(unplayable, expected != -1) << i;
        EXPECT_EQ(error, expected) << i;
    }
    EXPECT_FALSE(timeline.Unplayable(timeline.Files(), nullptr)) << "no such file";
}

// What holds no program stream, as the only file after a recording and as a file
// between two: the newest one (perhaps still being written) only once enough of it is
// there to tell; any stretch of a real stream has its packets.
TEST(FolderTimeline, AFileHoldsNoProgramStreamOnlyWhenEnoughOfItSaysSo)
{
    const std::vector<uint8_t> stream = MakeStream(3000, 25, 5);
    const std::vector<uint8_t> garbage(200000, 'x');
    const std::vector<uint8_t> zeros(256 * 1024, 0);
    ASSERT_GT(stream.size(), 100000u);
    struct Case {
        const char* what;
        const uint8_t* bytes;
        size_t count;
        bool newestUnplayable, betweenUnplayable;
    } cases[] = {
        {"empty", stream.data(), 0, false, true},
        {"a first partial block", garbage.data(), 300, false, true},
        {"four KiB of garbage", garbage.data(), 4096, false, true},
        {"less garbage than a packet may be long", garbage.data(), 60000, false, true},
        {"garbage", garbage.data(), garbage.size(), true, true},
        {"zeros, as a crash leaves a file", zeros.data(), zeros.size(), true, true},
        {"a stream's first blocks", stream.data(), 2048, false, false},
        {"a stream from the middle of a packet on", stream.data() + 20 * 1024, 80000, false, false},
    };
    for (const Case& c : cases) {
        for (const bool newest : {true, false}) {
            test_support::ScratchFolder folder;
            ASSERT_TRUE(folder.Made());
            CutRun before;
            before.Write(folder.Path(), 1000, {}, kStart, 6);
            const std::string path = recordings::RecordFileName(folder.Path(), kStart + 30);
            ASSERT_TRUE(WriteBytes(path, c.bytes, c.count));
            SetModified(path, (kStart + 31) * 1000);
            if (!newest)
                CutRun().Write(folder.Path(), 1000, {}, kStart + 60, 7);
            FolderTimeline timeline;
            ASSERT_EQ(timeline.Load(folder.Path()), 0);
            ASSERT_EQ(timeline.Files(), newest ? 2u : 3u);
            int error = -1;
            EXPECT_EQ(timeline.Unplayable(1, &error), newest ? c.newestUnplayable : c.betweenUnplayable)
                << c.what << (newest ? ", newest" : ", between");
            EXPECT_FALSE(timeline.Unplayable(0, &error)) << c.what;
        }
    }
}

// Streams timed by their VOP headers alone (no PTS), in three joined files: a stall of
// 3 s keeps its length, and the times after it are where the stream puts them; an
// encoder that starts its times again, or a leap beyond a minute, goes on 40 ms later.
// Each time is found at its picture, in a timeline that knows nothing yet (the clock
// of a later file comes through the files before it) and in one that has learnt.
TEST(FolderTimeline, WithoutPtsTheVopTimesPlaceEachPictureAcrossAStallAndTheJoins)
{
    std::vector<int> stall(100, 1), leap(100, 1);
    stall[40] = 76;  // 3.04 s
    leap[40] = 2250; // 90 s
    struct Case {
        const char* what;
        std::vector<std::vector<int>> encodes; // the durations of each encoder run
        int64_t stallAfter40;                  // ms the pictures after picture 40 come late
    } cases[] = {
        {"a stall of 3 s", {stall}, 3000},
        {"the encoder starts its times again", {{}, {}}, 0},
        {"a leap of 90 s", {leap}, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> stream;
        for (size_t e = 0; e < c.encodes.size(); ++e) {
            const std::vector<uint8_t> part =
                MakeVopTimedStream(4000 / c.encodes.size(), 25, 1, c.encodes[e], false, true, uint32_t(e + 1));
            stream.insert(stream.end(), part.begin(), part.end());
        }
        MarkLog whole;
        whole.marks = ScanWhole(stream);
        ASSERT_EQ(whole.marks.size(), 100u) << c.what;
        const int64_t startMs = kStart * 1000;
        auto timeOf = [&](int64_t k) { return startMs + 40 * k + (k > 40 ? c.stallAfter40 : 0); };
        auto timeAtByte = [&](size_t at) {
            int64_t k = 0;
            while (k + 1 < 100 && whole.marks[size_t(k + 1)].vopOffset <= int64_t(at))
                ++k;
            return timeOf(k);
        };
        test_support::ScratchFolder folder;
        ASSERT_TRUE(folder.Made());
        const std::vector<size_t> cuts = {stream.size() / 3, stream.size() * 2 / 3};
        WriteTimedFiles(folder.Path(), stream, cuts, timeAtByte);
        const size_t fileStarts[3] = {0, cuts[0], cuts[1]};
        FolderTimeline learnt;
        ASSERT_EQ(learnt.Load(folder.Path()), 0);
        ASSERT_EQ(learnt.Files(), 3u);
        ASSERT_TRUE(learnt.ContinuesInto(0) && learnt.ContinuesInto(1)) << c.what;
        for (const int64_t k : {99, 0, 10, 24, 25, 39, 40, 41, 42, 50, 51, 60, 75, 76, 98}) {
            for (const int64_t into : {int64_t{0}, int64_t{25}, k == 40 ? c.stallAfter40 : 0}) {
                FolderTimeline fresh;
                ASSERT_EQ(fresh.Load(folder.Path()), 0);
                for (FolderTimeline* t : {&fresh, &learnt}) {
                    const SeekPoint p = t->Locate(timeOf(k) + into);
                    ASSERT_TRUE(p.found) << c.what << " " << k;
                    const int64_t at = int64_t(fileStarts[p.targetFile]) + p.targetVopOffset;
                    int64_t ordinal = -1;
                    for (const PictureMark& m : whole.marks)
                        if (m.vopOffset == at)
                            ordinal = m.ordinal;
                    EXPECT_EQ(ordinal, k) << c.what << " +" << into << (t == &fresh ? " fresh" : " learnt");
                    EXPECT_EQ(p.timeMs, timeOf(k)) << c.what << " " << k;
                }
            }
        }
    }
}

TEST(FolderTimeline, ASeekReadsASmallPartOfALongRecording)
{
    test_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    CutRun run;
    run.Write(folder.Path(), 120000, {}, kStart, 3);
    FolderTimeline timeline;
    ASSERT_EQ(timeline.Load(folder.Path()), 0);
    const SeekPoint p = timeline.Locate(run.startMs + 77 * 1000 + 500);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(run.Ordinal(0, p.targetFile, p.targetVopOffset), 77 * 25 + 12);
    EXPECT_LT(timeline.BytesRead(), run.stream.size() / 3) << run.stream.size();
}

TEST(FolderTimeline, AFolderWithoutRecordingsOrThatIsNotThereGivesAnError)
{
    test_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    FolderTimeline timeline;
    EXPECT_EQ(timeline.Load(folder.Path()), ENOENT);
    std::ofstream(folder / "x.dat") << "x";
    EXPECT_EQ(timeline.Load(folder.Path()), ENOENT);
    EXPECT_EQ(timeline.Load(folder / "missing"), ENOENT);
    EXPECT_FALSE(timeline.Locate(0).found);
}

} // namespace
