// The low-latency live mode of the player: the catch-up rule (a pile of whole pictures
// is decoded and only the newest shown, a short one is shown whole, and nothing waits on
// the pacing clock), when SetLowLatency takes effect, the speech mode that follows the
// pacing thread, and mp4play's --low-latency.
#include "PlayerTestSupport.h"
#include "ScriptedServer.h"
#include "SimulatedClock.h"

#include "player/Pacing.h"
#include "tools/mp4play/Options.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

using namespace playertest;

namespace {

TEST(LowLatencyPacingRule, ShowsWhatArrivesAndCatchesUpToTheNewestOnlyAfterALongWait)
{
    constexpr uint32_t kLong = pacing::kLowLatencyLongestWaitMs + 1;
    constexpr uint32_t kShort = pacing::kLowLatencyLongestWaitMs;
    // Whole pictures queued before each fetch, how long the oldest of them has been
    // whole, the milliseconds since the last picture shown (none: 0 at every fetch),
    // and whether each fetched one is shown.
    struct Case {
        const char* name;
        std::vector<int32_t> whole;
        std::vector<uint32_t> oldestWaitedMs;
        std::vector<bool> shown;
        std::vector<uint32_t> sinceShownMs = {};
    };
    const Case cases[] = {
        {"one at a time", {1, 1, 1}, {0, 0, 0}, {true, true, true}},
        {"a short hold-up: every picture shown, late", {4, 3, 2, 1}, {kShort, 120, 80, 40}, {true, true, true, true}},
        {"two that waited too long: the newest only", {2, 1}, {kLong, 0}, {false, true}},
        {"a long wait: the newest only", {3, 2, 1}, {kLong, 120, 80}, {false, false, true}},
        {"more queued than the stamps remember", {70, 2, 1}, {StreamDecoder::kLongWait, 0, 0}, {false, false, true}},
        {"a pile that grows while it is taken",
         {5, 5, 4, 3, 2, 1, 1},
         {kLong, kLong, kLong, kLong, kLong, 0, 0},
         {false, false, false, false, false, true, true}},
        {"after catching up, a short pile is shown again",
         {4, 3, 2, 1, 2, 1},
         {kLong, kLong, kLong, 0, 40, 0},
         {false, false, false, true, true, true}},
        // Pictures come faster than they are decoded: one is shown every 200 ms.
        {"a pile that never shrinks",
         {6, 6, 6, 6, 6, 6},
         {500, 500, 500, 500, 500, 500},
         {false, false, true, false, false, true},
         {0, 199, 200, 0, 150, 250}},
        {"the newest alone is shown however long it waited", {1}, {5000}, {true}},
        {"one at a time after a long still", {1, 1}, {0, 0}, {true, true}, {5000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool catchingUp = false;
        for (size_t i = 0; i < c.whole.size(); ++i) {
            const uint32_t since = c.sinceShownMs.empty() ? 0 : c.sinceShownMs[i];
            EXPECT_EQ(pacing::ShownInLowLatency(c.whole[i], c.oldestWaitedMs[i], &catchingUp, since), c.shown[i])
                << "fetch " << i;
        }
    }
}

// A shown hook that keeps the stamps and holds the pacing thread inside the first
// picture until the test lets it go.
class HeldHook {
public:
    static void Hook(void* context, const uint8_t* picture)
    {
        auto* self = static_cast<HeldHook*>(context);
        streamgen::FrameStamp stamp;
        const bool ok = streamgen::ReadFrameStamp(picture, stamp);
        std::unique_lock<std::mutex> lock(self->m_mutex);
        self->m_frames.push_back(ok ? int64_t(stamp.frameNumber) : -1);
        self->m_ticks.push_back(self->m_clock.Now());
        self->m_cond.notify_all();
        if (self->m_frames.size() == 1)
            self->m_cond.wait_for(lock, std::chrono::milliseconds(SimulatedClock::kSafetyMs),
                                  [&] { return self->m_released; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_cond.notify_all();
    }
    bool WaitForCount(size_t n, uint32_t timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= n; });
    }
    std::vector<int64_t> Frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::vector<uint32_t> Ticks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ticks;
    }
    void SetClock(platform::Clock clock) { m_clock = clock; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<int64_t> m_frames;
    std::vector<uint32_t> m_ticks;
    bool m_released = false;
    platform::Clock m_clock;
};

// The pictures the low-latency intake counts in the whole stream, and the blocks up to
// the one that makes the first picture whole (0: none does).
std::pair<int32_t, size_t> LowLatencyPictures(const std::vector<uint8_t>& stream)
{
    size_t firstWhole = 0;
    StreamDecoder reference;
    reference.Init();
    reference.SetLowLatency(true);
    for (size_t b = 0; (b + 1) * 1024 <= stream.size(); ++b) {
        reference.IntakeLive(stream.data() + b * 1024, 1024);
        if (firstWhole == 0 && reference.GetWholePictureCount() > 0)
            firstWhole = b + 1;
    }
    return {reference.GetFrameCount(), firstWhole};
}

class LowLatencyPlayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.created); }
    void TearDown() override
    {
        if (held)
            held->Release();
        clock.Run();
        rig.player.Stop();
    }
    HeadlessScope headless;
    SimulatedClock clock{false};
    // Outlive the player's threads, which call the hook until Stop.
    std::unique_ptr<HeldHook> held;
    PlayerRig rig;
};

// The server answers up to the block that ends the first picture and waits; the
// pacing thread shows that picture and is held in its hook while the rest of the stream
// arrives, and the clock moves on by the wait asked for. Let go, it decodes the pile at
// once: a pile that has waited longer than the limit shows only the newest picture, one
// that has waited up to the limit shows every picture. The clock is held otherwise, and
// nothing waits on it.
TEST_F(LowLatencyPlayer, APileOfWholePicturesIsDecodedAndOnlyTheNewestShownOnceItWaitedTooLong)
{
    struct Case {
        uint64_t streamMs;
        uint32_t waitMs;
        bool onlyNewest;
    };
    constexpr uint32_t kLimit = pacing::kLowLatencyLongestWaitMs;
    // At most 64 pictures: a longer pile has waited long whatever the clock says.
    for (const Case& c :
         {Case{2000, kLimit + 1, true}, Case{2000, kLimit, false}, Case{120, kLimit + 1, true}, Case{120, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.streamMs << " ms, waited " << c.waitMs);
        const std::vector<uint8_t> stream = MakeStream(c.streamMs, 25);
        const auto [counted, firstWhole] = LowLatencyPictures(stream);
        ASSERT_GE(counted, 3);
        ASSERT_GT(firstWhole, 0u);

        rig.player.Stop();
        held = std::make_unique<HeldHook>();
        held->SetClock(clock.Get());
        ASSERT_EQ(rig.player.SetPictureShownHook(&HeldHook::Hook, held.get()), 1);
        Mp4PlayerTestAccess::SetClock(rig.player, clock.Get());
        rig.player.SetLowLatency(1);
        ScriptedServer server;
        ScriptedServer::Script script;
        script.stream = stream;
        script.holdAfter = firstWhole;
        ASSERT_TRUE(server.Start(script));
        ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
        ASSERT_TRUE(held->WaitForCount(1, 10000));
        server.Resume();
        StreamDecoder& decoder = Mp4PlayerTestAccess::Decoder(rig.player);
        // Every picture but the one shown is in and whole, the last one included,
        // though no start code follows it.
        ASSERT_TRUE(WaitFor([&] { return decoder.GetWholePictureCount() == counted - 1; }, 10000))
            << decoder.GetWholePictureCount() << " of " << counted - 1;
        clock.Advance(c.waitMs);
        const uint32_t heldAt = clock.Now();
        uint32_t waited = 0;
        decoder.GetWholePictureCount(&waited);
        EXPECT_EQ(waited, c.waitMs);
        held->Release();
        const size_t expected = c.onlyNewest ? 2 : size_t(counted);
        ASSERT_TRUE(held->WaitForCount(expected, 10000));
        ASSERT_TRUE(WaitFor([&] { return decoder.GetFrameCount() == 0; }, 10000));
        const std::vector<int64_t> frames = held->Frames();
        ASSERT_EQ(frames.size(), expected) << "the pile is gone; nothing else may come";
        EXPECT_EQ(frames.front(), 0);
        EXPECT_EQ(frames.back(), counted - 1) << "the newest picture";
        if (!c.onlyNewest) {
            for (size_t i = 0; i < frames.size(); ++i)
                EXPECT_EQ(frames[i], int64_t(i));
        }
        const std::vector<uint32_t> ticks = held->Ticks();
        for (size_t i = 1; i < ticks.size(); ++i)
            EXPECT_EQ(ticks[i], heldAt) << "shown as soon as decoded, no interval waited for";
        rig.player.Stop();
        ASSERT_EQ(rig.player.SetPictureShownHook(nullptr, nullptr), 1);
    }
}

// Pictures that come faster than they are decoded: the pile never shrinks to the
// newest before the clock has moved on, here by 10 ms at every look (as if each
// decode took that long). A picture is shown every 200 ms of it all the same, in order,
// and the newest at the end: a lower rate, never a frozen screen.
TEST_F(LowLatencyPlayer, APileDecodedSlowerThanItComesShowsAPictureEveryTwoHundredMilliseconds)
{
    struct TickingClock {
        std::atomic<uint32_t> now{1000};
        static uint32_t Read(void* c) { return static_cast<TickingClock*>(c)->now.fetch_add(10) + 10; }
        static void Sleep(void* c, uint32_t ms) { static_cast<TickingClock*>(c)->now.fetch_add(ms); }
    } ticking;
    const std::vector<uint8_t> stream = MakeStream(3000, 25);
    const auto [counted, firstWhole] = LowLatencyPictures(stream);
    ASSERT_GE(counted, 50);
    held = std::make_unique<HeldHook>();
    held->SetClock(platform::Clock{&TickingClock::Read, &ticking, &TickingClock::Sleep});
    ASSERT_EQ(rig.player.SetPictureShownHook(&HeldHook::Hook, held.get()), 1);
    Mp4PlayerTestAccess::SetClock(rig.player, platform::Clock{&TickingClock::Read, &ticking, &TickingClock::Sleep});
    rig.player.SetLowLatency(1);
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = stream;
    script.holdAfter = firstWhole;
    ASSERT_TRUE(server.Start(script));
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(held->WaitForCount(1, 10000));
    server.Resume();
    StreamDecoder& decoder = Mp4PlayerTestAccess::Decoder(rig.player);
    ASSERT_TRUE(WaitFor([&] { return decoder.GetWholePictureCount() == counted - 1; }, 10000));
    // The intake's stamps moved the clock on too while the pile came in: the spacing
    // counts from the release.
    const uint32_t released = ticking.now.load();
    held->Release();
    ASSERT_TRUE(WaitFor([&] { return decoder.GetFrameCount() == 0; }, 10000));
    rig.player.Stop();
    const std::vector<int64_t> frames = held->Frames();
    const std::vector<uint32_t> ticks = held->Ticks();
    ASSERT_GT(frames.size(), 3u) << "more than the first picture and the newest";
    EXPECT_EQ(frames.front(), 0);
    EXPECT_EQ(frames.back(), counted - 1) << "the newest picture";
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_GT(frames[i], frames[i - 1]);
        EXPECT_LE(ticks[i] - (i == 1 ? released : ticks[i - 1]), pacing::kLowLatencyLongestStillMs + 40)
            << "picture " << i;
    }
}

TEST_F(LowLatencyPlayer, TheModeTakesEffectAtTheNextConnectAndTheSpeechFollowsThePacingThread)
{
    clock.Run();
    const std::vector<uint8_t> stream = MakeStream(20000);
    // One server for each connection: each answers one client.
    ScriptedServer server, second;
    ScriptedServer::Script script;
    script.stream = stream;
    ASSERT_TRUE(server.Start(script));
    ASSERT_TRUE(second.Start(script));
    StreamDecoder& decoder = Mp4PlayerTestAccess::Decoder(rig.player);
    SoundOutput& sound = Mp4PlayerTestAccess::Sound(rig.player);

    EXPECT_EQ(rig.player.GetLowLatency(), 0);
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(rig.log.WaitForCount(1, 10000));
    EXPECT_FALSE(decoder.IsLowLatency());
    EXPECT_FALSE(sound.GetLowLatency());
    rig.player.SetLowLatency(1);
    EXPECT_EQ(rig.player.GetLowLatency(), 1);
    EXPECT_FALSE(decoder.IsLowLatency()) << "a connection keeps its mode";

    ASSERT_EQ(rig.player.Connect("127.0.0.1", second.Port()), 1);
    const size_t shown = rig.log.Count();
    ASSERT_TRUE(rig.log.WaitForCount(shown + 1, 10000));
    EXPECT_TRUE(decoder.IsLowLatency());
    EXPECT_TRUE(sound.GetLowLatency());

    rig.player.Stop();
    EXPECT_FALSE(decoder.IsLowLatency());
    EXPECT_FALSE(sound.GetLowLatency()) << "only while a low-latency pacing thread shows pictures";
    EXPECT_EQ(rig.player.GetLowLatency(), 1) << "the setting stays for the next connection";
}

TEST(LowLatencyOption, Mp4PlayTakesTheFlag)
{
    mp4play::Options options;
    std::string problem;
    const char* with[] = {"mp4play", "--demo", "--low-latency"};
    ASSERT_TRUE(mp4play::ParseOptions(3, const_cast<char**>(with), options, problem)) << problem;
    EXPECT_TRUE(options.lowLatency);
    mp4play::Options plain;
    const char* without[] = {"mp4play", "--demo"};
    ASSERT_TRUE(mp4play::ParseOptions(2, const_cast<char**>(without), plain, problem)) << problem;
    EXPECT_FALSE(plain.lowLatency);
}

} // namespace
