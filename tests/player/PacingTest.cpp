// Live pacing: the catch-up intervals by the number of queued pictures, a backlog
// drained at exactly those intervals (on a simulated clock), and the speed and pause
// controls with their effect on the sound, and the freeze of a live picture.
#include "PlayerTestSupport.h"
#include "ScriptedServer.h"
#include "SimulatedClock.h"

#include "player/Pacing.h"

#include <atomic>

using namespace playertest;

namespace {

TEST(PacingRule, IntervalByPicturesQueuedBehind)
{
    struct Case {
        int32_t leftFrom, leftTo;
        uint32_t intervalMs;
    };
    const Case cases[] = {
        {-3, -1, 40}, {0, 9, 40},  {10, 10, 20}, {11, 11, 13}, {12, 12, 10}, {13, 13, 8},     {14, 14, 6},
        {15, 16, 5},  {17, 18, 4}, {19, 21, 3},  {22, 28, 2},  {29, 48, 1},  {49, 100000, 0},
    };
    for (const Case& c : cases)
        for (int32_t left = c.leftFrom; left <= c.leftTo && left <= c.leftFrom + 200; ++left)
            EXPECT_EQ(pacing::PictureInterval(left), c.intervalMs) << "left " << left;
    EXPECT_EQ(pacing::PictureInterval(INT32_MAX), 0u);
}

TEST(PacingRule, TheNextIntervalStartsWhereThisOneWasDueUnlessTheWaitOverranAPeriod)
{
    struct Case {
        uint32_t last, interval, now, next;
    };
    const Case cases[] = {
        {1000, 40, 1040, 1040},          // on time
        {1000, 40, 1043, 1040},          // a sleep 3 ms late
        {1000, 40, 1079, 1040},          // late by just under a period
        {1000, 40, 1080, 1080},          // a period late: from now on
        {1000, 40, 1500, 1500},          // a long hold-up (a picture that came late)
        {1000, 0, 1002, 1000},           // catching up without a wait
        {1000, 20, 1021, 1020},          // a catch-up interval
        {0xFFFFFFF0u, 40, 0x1Bu, 0x18u}, // across the wrap of the millisecond count
        {0xFFFFFFF0u, 40, 0x40u, 0x40u}, // a period late across the wrap
    };
    for (const Case& c : cases)
        EXPECT_EQ(pacing::NextIntervalStart(c.last, c.interval, c.now), c.next)
            << c.last << " + " << c.interval << ", woken at " << c.now;
}

class PacingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.created); }
    // A pacing thread held in a sleep would keep Stop waiting for it.
    void TearDown() override
    {
        clock.Run();
        rig.player.Stop();
    }
    HeadlessScope headless;
    // Outlives the player; used only where a test gives it to the player.
    SimulatedClock clock{true};
    PlayerRig rig;
};

// The catch-up rule end to end. The pacing thread is held in its first wait while the
// whole stream is queued behind it; then, with the clock running, each picture follows
// the one before by exactly the interval that the count of pictures queued behind that
// one gives: no wait at all while 49 or more are queued, 40 ms once 9 or fewer are.
TEST_F(PacingTest, ABacklogIsShownAtTheCatchUpIntervals)
{
    const std::vector<uint8_t> stream = MakeStream(3000);
    // The VOP start codes the live intake counts in the whole stream.
    int32_t counted = 0;
    {
        StreamDecoder reference;
        for (size_t b = 0; (b + 1) * 1024 <= stream.size(); ++b)
            reference.IntakeLive(stream.data() + b * 1024, 1024);
        counted = reference.GetFrameCount();
    }
    ASSERT_GT(counted, 60);

    clock.Hold();
    Mp4PlayerTestAccess::SetClock(rig.player, clock.Get());
    rig.log.SetClock(clock.Get());
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = stream;
    ASSERT_TRUE(server.Start(script));
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    // Everything is in once the pictures queued and those shown make up the whole count,
    // with the pacing thread asleep (it stays so while the clock is held).
    StreamDecoder& decoder = Mp4PlayerTestAccess::Decoder(rig.player);
    ASSERT_TRUE(WaitFor(
        [&] { return clock.WaitForSleeper(0) && decoder.GetFrameCount() + int32_t(rig.log.Count()) == counted; },
        10000));
    const int32_t queued = decoder.GetFrameCount();
    const size_t before = rig.log.Count();
    ASSERT_GT(queued, 50) << "the backlog reaches the pictures shown without a wait";

    clock.Run();
    // All but the last, whose end no start code shows.
    ASSERT_TRUE(rig.log.WaitForCount(before + size_t(queued) - 1, 20000)) << rig.log.Count();
    const auto entries = rig.log.Entries();
    for (size_t i = 1; i < entries.size(); ++i)
        ASSERT_EQ(entries[i].frame, entries[i - 1].frame + 1) << "picture " << i;
    // The k-th picture taken from the backlog leaves queued - k behind it.
    uint32_t span = 0;
    for (int32_t k = 1; k + 1 < queued; ++k) {
        SCOPED_TRACE("picture " + std::to_string(k) + " of the backlog");
        const size_t at = before + size_t(k) - 1;
        const uint32_t gap = platform::TicksBetween(entries[at].tick, entries[at + 1].tick);
        EXPECT_EQ(gap, pacing::PictureInterval(queued - k));
        span += gap;
    }
    EXPECT_LT(span, 40u * uint32_t(queued - 2) / 2) << "the backlog drains in under half the picture period";
}

// Every sleep lasts 3 ms longer than asked, as sleeps on a busy machine do. Once the
// backlog is gone the pictures keep the 40 ms grid, each interval counted from where the
// one before was due: they come 40 ms apart, not 43, and the stream does not fall
// further behind at every picture.
TEST_F(PacingTest, SleepsThatOverrunDoNotSlowThePictureRate)
{
    struct LateClock {
        std::atomic<uint32_t> now{1000};
        static uint32_t Read(void* c) { return static_cast<LateClock*>(c)->now.load(); }
        static void Sleep(void* c, uint32_t ms) { static_cast<LateClock*>(c)->now.fetch_add(ms + 3); }
    } late;
    const platform::Clock lateClock{&LateClock::Read, &late, &LateClock::Sleep};
    const std::vector<uint8_t> stream = MakeStream(2000);
    int32_t counted = 0;
    {
        StreamDecoder reference;
        for (size_t b = 0; (b + 1) * 1024 <= stream.size(); ++b)
            reference.IntakeLive(stream.data() + b * 1024, 1024);
        counted = reference.GetFrameCount();
    }
    ASSERT_GT(counted, 20);
    Mp4PlayerTestAccess::SetClock(rig.player, lateClock);
    rig.log.SetClock(lateClock);
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = stream;
    ASSERT_TRUE(server.Start(script));
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    // All but the last, whose end no start code shows.
    ASSERT_TRUE(rig.log.WaitForCount(size_t(counted) - 1, 20000)) << rig.log.Count();
    rig.player.Stop();
    const auto entries = rig.log.Entries();
    // The last eight left at most eight behind them: the full period.
    ASSERT_GT(entries.size(), 10u);
    for (size_t i = entries.size() - 8; i < entries.size(); ++i)
        EXPECT_EQ(platform::TicksBetween(entries[i - 1].tick, entries[i].tick), 40u) << "picture " << i;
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

// Freeze keeps the shown picture (on the screen and for GetPicture, which snapshots
// read) while the stream goes on being received and decoded: nothing queues up behind
// it, and back to live the next picture shown is one from after the freeze.
TEST_F(PacingTest, FreezeKeepsTheShownPictureWhileTheStreamGoesOn)
{
    const std::vector<uint8_t> stream = MakeStream(8000);
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = stream;
    // Held once half of it is sent, until the freeze is over; within the player's 5 s.
    script.holdAfter = stream.size() / 1024 / 2;
    ASSERT_TRUE(server.Start(script));
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(rig.log.WaitForCount(3, 10000));

    rig.player.SetFreeze(1);
    EXPECT_EQ(rig.player.GetFreeze(), 1);
    // A picture past the check when the freeze came may still be shown.
    const size_t atFreeze = rig.log.Count() + 1;
    StreamDecoder& decoder = Mp4PlayerTestAccess::Decoder(rig.player);
    ASSERT_TRUE(WaitFor([&] { return server.BlocksSent() >= script.holdAfter && decoder.GetFrameCount() <= 1; }, 10000))
        << "the stream was received and decoded while frozen; " << decoder.GetFrameCount() << " queued";
    const size_t frozenCount = rig.log.Count();
    EXPECT_LE(frozenCount, atFreeze) << "no picture shown while frozen";
    const int64_t frozen = rig.log.Entries().back().frame;
    ASSERT_GE(frozen, 0);
    std::vector<uint8_t> kept(rig.player.GetPicture(), rig.player.GetPicture() + kPictureBytes);
    EXPECT_EQ(StampOf(kept), frozen) << "the shown picture is what a snapshot takes";

    rig.player.SetFreeze(0);
    server.Resume();
    ASSERT_TRUE(rig.log.WaitForCount(frozenCount + 1, 10000));
    const int64_t next = rig.log.Entries()[frozenCount].frame;
    EXPECT_GT(next, frozen + 25) << "the pictures of the freeze were decoded, not kept for later";
    server.Stop();
}

} // namespace
