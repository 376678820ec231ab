// A single recording's picture times from any byte position: after a seek to any 10 KB
// unit, forwards or back, every picture has exactly the time it has when the file is
// played from its start (its name's time, then its PTS or 40 ms a picture), for streams
// with a PTS on every picture, on every fifth and on none; a seek reads a small part of a
// long recording with PTS, and one without reads it once, the index serving the next.
#include "TimelineFixture.h"

#include "timeline/RecordingTimes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using namespace timeline_test;
using timeline::RecordingTimes;

constexpr int64_t kStart = 1719820800; // 1 July 2024, 08:00 UTC
constexpr size_t kUnit = 10 * 1024;

std::vector<timeline::PictureMark> MarksFrom(const std::vector<uint8_t>& file, size_t offset)
{
    timeline::StreamScanner scanner;
    MarkLog log;
    scanner.Reset(static_cast<int64_t>(offset));
    scanner.Feed(file.data() + offset, file.size() - offset, log);
    return log.marks;
}

// Feeds `file` from `offset` on as the file thread reads it (1024 bytes at a time), and
// takes each picture found: its time, or -1 for none.
std::vector<int64_t> TimesFrom(RecordingTimes& times, const std::vector<uint8_t>& file, size_t offset)
{
    times.StartAt(static_cast<int64_t>(offset));
    for (size_t at = offset; at < file.size(); at += 1024)
        times.Feed(file.data() + at, std::min<size_t>(1024, file.size() - at));
    std::vector<int64_t> out(MarksFrom(file, offset).size(), -1);
    for (int64_t& t : out)
        if (!times.Take(1, &t))
            t = -1;
    return out;
}

struct Recording {
    std::vector<uint8_t> bytes;
    std::string path;
};

Recording WriteRecording(const test_support::ScratchFolder& folder, std::vector<uint8_t> bytes)
{
    Recording r;
    r.bytes = std::move(bytes);
    r.path = recordings::RecordFileName(folder.Path(), kStart);
    EXPECT_TRUE(WriteBytes(r.path, r.bytes.data(), r.bytes.size()));
    return r;
}

Recording WriteRecording(const test_support::ScratchFolder& folder, uint64_t ms, uint32_t ptsEvery)
{
    return WriteRecording(folder, MakeStream(ms, 25, 3, true, ptsEvery));
}

TEST(RecordingTimes, APictureAfterAnySeekHasTheTimeItHasWhenPlayedFromTheStart)
{
    std::vector<int> stall(100, 1);
    stall[99] = 76; // picture 99 stays 3.04 s
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool regular; // 40 ms a picture from the name's time
    } cases[] = {
        {"a PTS on every picture", MakeStream(12000, 25, 3, true, 1), true},
        {"a PTS on every fifth picture", MakeStream(12000, 25, 3, true, 5), true},
        {"no PTS at all", MakeStream(12000, 25, 3, true, 0), true},
        {"VOP times alone, 30000/1001", MakeVopTimedStream(12000, 30000, 1001), false},
        {"VOP times alone, a stall of 3 s", MakeVopTimedStream(12000, 25, 1, stall), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::ScratchFolder folder;
        ASSERT_TRUE(folder.Made());
        const Recording r = WriteRecording(folder, c.bytes);
        std::unique_ptr<RecordingTimes> times = RecordingTimes::ForFile(r.path.c_str());
        ASSERT_TRUE(times);

        // From the start: the name's time, then the PTS, else the VOP times (40 ms a
        // picture, within their rounding, where the stream is regular; the stall keeps
        // its 3 s).
        const std::vector<timeline::PictureMark> all = MarksFrom(r.bytes, 0);
        const std::vector<int64_t> fromStart = TimesFrom(*times, r.bytes, 0);
        ASSERT_EQ(fromStart.size(), all.size());
        ASSERT_GE(all.size(), 250u);
        std::map<int64_t, int64_t> timeAt; // by vopOffset
        for (size_t i = 0; i < all.size(); ++i) {
            timeAt[all[i].vopOffset] = fromStart[i];
            ASSERT_GE(fromStart[i], kStart * 1000) << i;
            if (i > 0) {
                ASSERT_GT(fromStart[i], fromStart[i - 1]) << i;
            }
            if (!c.regular)
                continue;
            ASSERT_NEAR(static_cast<double>(fromStart[i]), static_cast<double>(kStart * 1000 + 40 * int64_t(i)), 5.0)
                << i;
        }

        if (c.bytes.size() > 0 && std::string(c.what).find("stall") != std::string::npos) {
            EXPECT_NEAR(static_cast<double>(fromStart[100] - fromStart[99]), 3040.0, 1.0);
        }

        // Seeks to units forwards and back, as a user jumps around, on the same object
        // (what one seek learns serves the next), and the last unit of the file.
        const size_t units = r.bytes.size() / kUnit;
        std::vector<size_t> seeks = {units / 2, 1, units - 1, 3, units / 3, units / 2 + 1, 2 * units / 3, 7, units};
        for (size_t unit = 0; unit <= units; unit += 5)
            seeks.push_back(unit);
        for (size_t unit : seeks) {
            SCOPED_TRACE("unit " + std::to_string(unit));
            const size_t offset = unit * kUnit;
            const std::vector<timeline::PictureMark> marks = MarksFrom(r.bytes, offset);
            const std::vector<int64_t> sought = TimesFrom(*times, r.bytes, offset);
            ASSERT_EQ(sought.size(), marks.size());
            for (size_t i = 0; i < marks.size(); ++i) {
                ASSERT_EQ(timeAt.count(marks[i].vopOffset), 1u) << i;
                ASSERT_EQ(sought[i], timeAt[marks[i].vopOffset]) << "picture " << i << " after the seek";
            }
        }
    }
}

// With PTS a seek into a long recording reads a few blocks before it; without, the
// first seek reads up to it once and the index of its I-VOPs serves the seeks after it.
// A scan given up (a newer seek waiting) names nothing it could not name by PTS.
TEST(RecordingTimes, ASeekReadsLittleOfALongRecordingAndAnUntimedOneOnce)
{
    test_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    const Recording timed = WriteRecording(folder, 60000, 1);
    std::unique_ptr<RecordingTimes> times = RecordingTimes::ForFile(timed.path.c_str());
    ASSERT_TRUE(times);
    const int64_t late = static_cast<int64_t>(timed.bytes.size() * 3 / 4 / kUnit * kUnit);
    times->StartAt(late);
    EXPECT_LT(times->BytesRead(), 512u * 1024) << timed.bytes.size();

    std::remove(timed.path.c_str());
    const Recording untimed = WriteRecording(folder, 60000, 0);
    times = RecordingTimes::ForFile(untimed.path.c_str());
    ASSERT_TRUE(times);
    times->StartAt(late, [] { return true; });
    times->Feed(untimed.bytes.data() + late, 64 * 1024);
    int64_t t = 0;
    EXPECT_FALSE(times->Take(1, &t)) << "given up: no time";
    times->StartAt(late);
    const uint64_t first = times->BytesRead();
    EXPECT_GE(first, static_cast<uint64_t>(late));
    EXPECT_LT(first, static_cast<uint64_t>(late) + 2 * 1024 * 1024);
    times->StartAt(late + 30 * static_cast<int64_t>(kUnit));
    times->StartAt(late - 20 * static_cast<int64_t>(kUnit));
    EXPECT_LT(times->BytesRead() - first, 2u * 1024 * 1024) << "from the index, not from the start";
}

TEST(RecordingTimes, OnlyARecordingsNameGivesTimes)
{
    EXPECT_FALSE(RecordingTimes::ForFile(nullptr));
    EXPECT_FALSE(RecordingTimes::ForFile("/tmp/camera.dat"));
    EXPECT_FALSE(RecordingTimes::ForFile(("/tmp/20241301000000" + std::string(recordings::kNameTail)).c_str()));
    EXPECT_TRUE(RecordingTimes::ForFile(("/tmp/20240701080000" + std::string(recordings::kNameTail)).c_str()));
}

} // namespace
