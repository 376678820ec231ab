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

// Milliseconds the live feeder takes per picture of `stream` on this machine, in this
// build, with nothing else running: the reference the catch-up is measured against.
double DecodeMsPerPicture(const std::vector<uint8_t>& stream)
{
    StreamDecoder decoder;
    decoder.Init();
    std::vector<uint8_t> picture(Mp4Player::kPictureBufferBytes);
    const uint32_t start = platform::TickCount();
    size_t pictures = 0;
    for (size_t b = 0; (b + 1) * 1024 <= stream.size(); ++b) {
        decoder.IntakeLive(stream.data() + b * 1024, 1024);
        int32_t left = 0;
        const int r = decoder.FetchLive(picture.data(), &left);
        pictures += r == StreamDecoder::kPictureReady || r == StreamDecoder::kBeforeFirstIntra;
    }
    return pictures ? platform::TicksSince(start) / static_cast<double>(pictures) : 1e9;
}

TEST_F(PacingTest, ABacklogIsShownFasterThanThePicturePeriod)
{
    const std::vector<uint8_t> stream = MakeStream(6000);
    const double decodeMs = DecodeMsPerPicture(stream);
    // With the receive, sound and server threads beside it on two cores, a build whose
    // decoding alone takes a fifth of the period (the thread sanitizer's) has no room
    // left to show a catch-up.
    if (decodeMs > 8.0)
        GTEST_SKIP() << "decoding alone takes " << decodeMs << " ms a picture in this build";

    // The whole stream arrives as fast as the player asks: the queue holds nearly all of
    // it at once.
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = stream;
    ASSERT_TRUE(server.Start(script));
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(WaitFor([&] { return server.BlocksSent() == stream.size() / 1024; }, 5000));
    // The last pictures stay in the intake until more data would push them through;
    // wait until no more come.
    size_t count = 0;
    for (int i = 0; i < 100 && (count == 0 || rig.log.Count() != count); ++i) {
        count = rig.log.Count();
        platform::SleepMs(200);
    }
    rig.player.Stop();

    const auto entries = rig.log.Entries();
    ASSERT_GT(entries.size(), 100u);
    for (size_t i = 1; i < entries.size(); ++i)
        ASSERT_EQ(entries[i].frame, entries[i - 1].frame + 1) << "picture " << i;
    const double span = platform::TicksBetween(entries.front().tick, entries.back().tick);
    const double period = 40.0 * static_cast<double>(entries.size() - 1);
    // Only the last few pictures take the whole period; the rest catch up.
    EXPECT_LT(span / period, 0.5) << span << " ms for " << entries.size() << " pictures, decoding " << decodeMs
                                  << " ms each";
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
