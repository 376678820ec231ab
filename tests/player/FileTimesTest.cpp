// Picture times of a single recording played as a file: from its name, every picture has
// the time it has when the file is played from its start, also after any SetPos, a seek
// while paused and the steps after it (a PTS on every picture, on every fifth, on none);
// a file named otherwise has none; and a recording whose blocks no longer lie on 512-byte
// starts, or that grows in pieces of odd lengths, plays and seeks without harm. The file
// thread runs on a simulated clock.
#include "PlayerTestSupport.h"
#include "TimedLog.h"
#include "tests/timeline/TimelineFixture.h"

#include <map>

using namespace playertest;

namespace {

constexpr int64_t kStart = 1719820800; // 1 July 2024, 08:00 UTC
constexpr int64_t kPictures = 200;     // 8 s
constexpr size_t kUnit = 10 * 1024;

class FileTimesTest : public TimedPlaybackTest {
protected:
    std::string Write(const std::vector<uint8_t>& bytes, bool recordingName = true)
    {
        const std::string path =
            recordingName ? recordings::RecordFileName(scratch.Path(), kStart) : scratch / "camera.dat";
        EXPECT_TRUE(timeline_test::WriteBytes(path, bytes.data(), bytes.size()));
        return path;
    }
    std::vector<TimedLog::Entry> After(uint32_t seeks) const
    {
        std::vector<TimedLog::Entry> out;
        for (const TimedLog::Entry& e : log.Entries())
            if (e.seeks == seeks)
                out.push_back(e);
        return out;
    }
    bool WaitAfter(uint32_t seeks, size_t count) const
    {
        return test_support::WaitFor([&] { return After(seeks).size() >= count; }, kPatienceMs);
    }
};

TEST_F(FileTimesTest, EveryPictureHasItsTimeFromTheStartAlsoAfterSeeksAndSteps)
{
    struct Case {
        const char* what;
        uint32_t ptsEvery;
        bool recordingName;
    } cases[] = {
        {"a PTS on every picture", 1, true},
        {"a PTS on every fifth picture", 5, true},
        {"no PTS at all", 0, true},
        {"a file named otherwise", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = timeline_test::MakeStream(8000, 25, 5, true, c.ptsEvery);
        ASSERT_GT(player.LoadFile(Write(bytes, c.recordingName).c_str()), 0u);
        ASSERT_TRUE(WaitAfter(0, kPictures));
        ASSERT_TRUE(Quiet());
        // From the start: the name's time, then 40 ms a picture (within the PTS's rounding).
        std::map<int64_t, int64_t> timeOf; // by frame
        for (const TimedLog::Entry& e : After(0)) {
            ASSERT_GE(e.frame, 0);
            timeOf[e.frame] = e.timeMs;
            if (!c.recordingName)
                ASSERT_EQ(e.timeMs, 0) << e.frame;
            else
                ASSERT_NEAR(static_cast<double>(e.timeMs), static_cast<double>(kStart * 1000 + 40 * e.frame), 5.0)
                    << e.frame;
        }
        ASSERT_EQ(timeOf.size(), static_cast<size_t>(kPictures));

        // Seeks while paused, forwards and back (each with an I-VOP after it), each
        // showing the picture there, then two steps; the last one a playing seek.
        player.SetPause(1);
        const long units = static_cast<long>(bytes.size() / kUnit);
        const long positions[] = {units / 2, 1, units * 3 / 4, 3, units / 3, 0, units / 2 + 1};
        uint32_t seeks = 0;
        for (long pos : positions) {
            SCOPED_TRACE("unit " + std::to_string(pos));
            player.SetPos(pos);
            ++seeks;
            ASSERT_TRUE(WaitAfter(seeks, 1));
            for (size_t step = 2; step <= 3; ++step) {
                player.PlayOneFrame();
                ASSERT_TRUE(WaitAfter(seeks, step));
            }
            const std::vector<TimedLog::Entry> shown = After(seeks);
            ASSERT_EQ(shown.size(), 3u);
            for (size_t i = 0; i < shown.size(); ++i) {
                ASSERT_EQ(timeOf.count(shown[i].frame), 1u) << i;
                EXPECT_EQ(shown[i].timeMs, timeOf[shown[i].frame]) << "picture " << i << ", frame " << shown[i].frame;
                if (i > 0) {
                    EXPECT_EQ(shown[i].frame, shown[i - 1].frame + 1);
                }
            }
            if (pos == 0) {
                EXPECT_EQ(shown[0].frame, 0);
            }
        }
        player.SetPause(0);
        player.SetPos(units / 4);
        ++seeks;
        ASSERT_TRUE(WaitAfter(seeks, 20));
        for (const TimedLog::Entry& e : After(seeks))
            ASSERT_EQ(e.timeMs, timeOf[e.frame]) << e.frame;
        player.Stop();
        log.Clear();
    }
}

// Blocks off the 512-byte grid (a recording that lost bytes mid-block, as one recorded
// from short reads can): every picture decoded is shown, and a time is either none or
// within the recording. A recording that grows in pieces of odd lengths, read in short
// pieces at its end: every picture with its time.
TEST_F(FileTimesTest, ARecordingOffTheBlockGridOrGrowingInOddPiecesPlaysAndSeeksWithoutHarm)
{
    const std::vector<uint8_t> whole = timeline_test::MakeStream(8000, 25, 6);
    auto withinTheRecording = [](const TimedLog::Entry& e) {
        return e.timeMs == 0 || (e.timeMs >= kStart * 1000 && e.timeMs <= kStart * 1000 + 9000);
    };
    {
        SCOPED_TRACE("300 bytes lost in the middle");
        std::vector<uint8_t> bytes = whole;
        const size_t cut = bytes.size() / 2 / 512 * 512 + 100;
        bytes.erase(bytes.begin() + static_cast<long>(cut), bytes.begin() + static_cast<long>(cut + 300));
        ASSERT_GT(player.LoadFile(Write(bytes).c_str()), 0u);
        ASSERT_TRUE(WaitAfter(0, kPictures / 2));
        ASSERT_TRUE(Quiet());
        // The pictures after the loss up to the next I-VOP are shown damaged (no stamp
        // to read); the ones read are in order.
        std::vector<TimedLog::Entry> shown = After(0);
        ASSERT_GT(shown.size(), static_cast<size_t>(kPictures) * 3 / 4);
        EXPECT_EQ(shown.back().frame, kPictures - 1);
        int64_t last = -1;
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_TRUE(withinTheRecording(shown[i])) << i;
            if (shown[i].frame >= 0) {
                EXPECT_GT(shown[i].frame, last) << i;
                last = shown[i].frame;
            }
        }
        const long units = static_cast<long>(bytes.size() / kUnit);
        for (long pos = 1; pos + 10 < units; pos += 3) { // each with an I-VOP after it
            player.SetPos(pos);
            ASSERT_TRUE(WaitAfter(static_cast<uint32_t>((pos + 2) / 3), 1)) << pos;
        }
        ASSERT_TRUE(Quiet());
        for (const TimedLog::Entry& e : log.Entries())
            EXPECT_TRUE(withinTheRecording(e)) << e.frame;
        player.Stop();
        log.Clear();
    }
    {
        SCOPED_TRACE("grown in pieces of odd lengths");
        const size_t first = whole.size() / 3 + 700;
        const std::string path = Write(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(first)));
        ASSERT_GT(player.LoadFile(path.c_str()), 0u);
        ASSERT_TRUE(Quiet());
        FILE* f = std::fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        for (size_t at = first, piece = 333; at < whole.size(); at += piece, piece = piece * 7 % 1500 + 1) {
            const size_t n = std::min(piece, whole.size() - at);
            ASSERT_EQ(std::fwrite(whole.data() + at, 1, n, f), n);
            clock.WaitUntil(clock.Now() + 3);
        }
        ASSERT_EQ(std::fclose(f), 0);
        ASSERT_TRUE(WaitAfter(0, kPictures));
        ASSERT_TRUE(Quiet());
        const std::vector<TimedLog::Entry> shown = After(0);
        ASSERT_EQ(shown.size(), static_cast<size_t>(kPictures));
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].frame, static_cast<int64_t>(i));
            EXPECT_NEAR(static_cast<double>(shown[i].timeMs), static_cast<double>(kStart * 1000 + 40 * int64_t(i)), 5.0)
                << i;
        }
        player.SetPos(2);
        ASSERT_TRUE(WaitAfter(1, 10));
        for (const TimedLog::Entry& e : After(1))
            EXPECT_TRUE(withinTheRecording(e)) << e.frame;
    }
}

} // namespace
