// Live pacing: the catch-up intervals by the number of queued pictures, a backlog that
// really drains faster than the 40 ms period, and the speed and pause controls with
// their effect on the sound.
#include "PlayerTestSupport.h"
#include "ScriptedServer.h"

#include "player/Pacing.h"

using namespace playertest;

namespace {

TEST(PacingRule, IntervalByPicturesQueuedBehind)
{
    struct Case {
        int32_t leftFrom, leftTo;
        uint32_t intervalMs;
    };
    const Case cases[] = {
        {-3, -1, 40}, {0, 9, 40},  {10, 10, 20}, {11, 11, 13}, {12, 12, 10}, {13, 13, 8},      {14, 14, 6},
        {15, 16, 5},  {17, 18, 4}, {19, 21, 3},  {22, 28, 2},  {29, 48, 1},  {49, 100000, 0},
    };
    for (const Case& c : cases)
        for (int32_t left = c.leftFrom; left <= c.leftTo && left <= c.leftFrom + 200; ++left)
            EXPECT_EQ(pacing::PictureInterval(left), c.intervalMs) << "left " << left;
    EXPECT_EQ(pacing::PictureInterval(INT32_MAX), 0u);
}

class PacingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.created); }
    HeadlessScope headless;
    PlayerRig rig;
};

TEST_F(PacingTest, ABacklogIsShownFasterThanThePicturePeriod)
{
    // The whole stream arrives as fast as the player asks: the queue holds nearly all of
    // it at once.
    const std::vector<uint8_t> stream = MakeStream(6000);
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = stream;
    ASSERT_TRUE(server.Start(script));
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(WaitFor([&] { return server.BlocksSent() == stream.size() / 1024; }, 5000));
    // The last picture stays queued until a next start code would show it whole.
    ASSERT_TRUE(rig.log.WaitForCount(140, 10000));
    platform::SleepMs(100);
    rig.player.Stop();

    const auto entries = rig.log.Entries();
    for (size_t i = 1; i < entries.size(); ++i)
        ASSERT_EQ(entries[i].frame, entries[i - 1].frame + 1) << "picture " << i;
    const double span = platform::TicksBetween(entries.front().tick, entries.back().tick);
    const double period = 40.0 * static_cast<double>(entries.size() - 1);
    // Only the last nine pictures take the whole period; the rest catch up.
    EXPECT_LT(span / period, 0.5) << span << " ms for " << entries.size() << " pictures";
}

TEST_F(PacingTest, SpeedAndPauseSwitchTheSoundOnly)
{
    const std::vector<uint8_t> stream = MakeStream(10000);
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = stream;
    ASSERT_TRUE(server.Start(script));
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(WaitFor([&] { return Mp4PlayerTestAccess::SoundBufferPlaying(rig.player); }, 5000));

    struct Step {
        const char* name;
        std::function<void(Mp4Player&)> action;
        float speed;
        bool soundThread;
    };
    const Step steps[] = {
        {"speed 2", [](Mp4Player& p) { p.SetSpeed(2); }, 2.0f, false},
        {"speed 0 counts as 1", [](Mp4Player& p) { p.SetSpeed(0); }, 1.0f, true},
        {"speed -3 counts as 1", [](Mp4Player& p) { p.SetSpeed(-3); }, 1.0f, true},
        {"double", [](Mp4Player& p) { p.SetDoubleSpeed(); }, 2.0f, true},
        {"half", [](Mp4Player& p) { p.SetHalfSpeed(); }, 1.0f, true},
        {"half again", [](Mp4Player& p) { p.SetHalfSpeed(); }, 0.5f, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.action(rig.player);
        EXPECT_EQ(Mp4PlayerTestAccess::Speed(rig.player), s.speed);
        EXPECT_EQ(Mp4PlayerTestAccess::SoundThreadRunning(rig.player), s.soundThread);
        EXPECT_EQ(rig.player.GetFps(), 25);
    }

    // Pause in a live stream silences the sound; pictures go on.
    rig.player.SetPause(1);
    EXPECT_FALSE(Mp4PlayerTestAccess::SoundBufferPlaying(rig.player));
    EXPECT_TRUE(Mp4PlayerTestAccess::SoundThreadRunning(rig.player));
    const size_t shown = rig.log.Count();
    EXPECT_TRUE(rig.log.WaitForCount(shown + 3, 3000));
    rig.player.SetPause(0);
    EXPECT_TRUE(Mp4PlayerTestAccess::SoundBufferPlaying(rig.player));
    EXPECT_EQ(Mp4PlayerTestAccess::Speed(rig.player), 1.0f);
    rig.player.Stop();
    EXPECT_FALSE(Mp4PlayerTestAccess::SoundThreadRunning(rig.player));
    EXPECT_FALSE(Mp4PlayerTestAccess::SoundBufferPlaying(rig.player));
}

} // namespace
