// Connect and LoadFile called on the player's own workers: from the position message
// (file thread), the recording-size message (receive thread) and the picture hook
// (pacing or file thread). Each call switches the source at once; the worker that made
// it ends after its handler returns, its file and socket closed, and nothing is left
// running or held once the host stops the player.
#include "PlayerTestSupport.h"

#include "tools/mp4serve/VideoServer.h"

#include <atomic>
#include <climits>

using namespace playertest;

namespace {

// The server's live pictures carry wall-clock stamps (after 2001), the files' their
// media time from 0.
constexpr uint64_t kYear2001Ms = 978307200000ull;

const std::vector<uint8_t>& FileA()
{
    static const std::vector<uint8_t> bytes = MakeStream(4000, 25, 1);
    return bytes;
}
const std::vector<uint8_t>& FileB()
{
    static const std::vector<uint8_t> bytes = MakeStream(4000, 25, 2);
    return bytes;
}

enum class Source { File, Live };
enum class Trigger { Position, RecordSize, PictureHook };

// The pictures shown, logged by the picture hook, which also runs a one-time action
// on the thread that showed the picture.
class SwitchLog {
public:
    struct Entry {
        int64_t frame; // -1: no readable stamp
        uint64_t stampMs;
    };

    static void Hook(void* context, const uint8_t* picture)
    {
        auto* self = static_cast<SwitchLog*>(context);
        streamgen::FrameStamp stamp;
        const bool ok = streamgen::ReadFrameStamp(picture, stamp);
        size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_entries.push_back({ok ? static_cast<int64_t>(stamp.frameNumber) : -1, ok ? stamp.timestampMs : 0});
            count = self->m_entries.size();
        }
        self->m_cond.notify_all();
        if (self->onPicture)
            self->onPicture(count);
    }

    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }
    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    bool WaitUntil(const std::function<bool(const std::vector<Entry>&)>& done, uint32_t timeoutMs) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(m_entries); });
    }

    // Set before the playback starts; called with the number of pictures shown so far.
    std::function<void(size_t)> onPicture;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::vector<Entry> m_entries;
};

// The call made on the worker, once, and what it gave.
struct SwitchCall {
    std::atomic<int> done{0};
    std::atomic<long long> result{-1};
    std::atomic<uint32_t> tookMs{0};
    std::atomic<size_t> shownBefore{0};
    std::atomic<int> worker{-1}; // PlayState the player was in when the call came
};

class SourceSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(FileA().empty());
        ASSERT_FALSE(FileB().empty());
        pathA = scratch.File("a.dat");
        pathB = scratch.File("b.dat");
        ASSERT_TRUE(WriteFile(pathA, FileA()));
        ASSERT_TRUE(WriteFile(pathB, FileB()));
        mp4serve::ServerOptions options = QuietGeneratedServer();
        ASSERT_EQ(server.Start(options), mp4serve::kServerOk) << server.Error();
    }

    HeadlessScope headless;
    ScratchDir scratch;
    std::string pathA, pathB;
    mp4serve::VideoServer server;
};

TEST_F(SourceSwitchTest, ConnectAndLoadFileOnAWorkerSwitchTheSource)
{
    struct Case {
        const char* name;
        Source from;
        Trigger trigger;
        Source to;
    };
    const Case cases[] = {
        {"file to file from the position message", Source::File, Trigger::Position, Source::File},
        {"file to live from the position message", Source::File, Trigger::Position, Source::Live},
        {"file to file from the picture hook", Source::File, Trigger::PictureHook, Source::File},
        {"file to live from the picture hook", Source::File, Trigger::PictureHook, Source::Live},
        {"live to file from the picture hook", Source::Live, Trigger::PictureHook, Source::File},
        {"live to live from the picture hook", Source::Live, Trigger::PictureHook, Source::Live},
        {"live to file from the recording-size message", Source::Live, Trigger::RecordSize, Source::File},
        {"live to live from the recording-size message", Source::Live, Trigger::RecordSize, Source::Live},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t acceptedBefore = server.Stats().accepted;
        SwitchCall call;
        SwitchLog log;
        HostWindow host;
        ASSERT_TRUE(host.created);
        auto player = std::make_unique<Mp4Player>();
        ASSERT_EQ(player->Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                                 platform::MakeRect(0, 0, kW, kH), &host, 1),
                  1);
        Mp4Player& p = *player;
        const std::string& target = c.from == Source::File ? pathB : pathA;
        // Runs on the worker; only once, although the successor sends the same messages.
        auto doSwitch = [&] {
            if (call.done.exchange(1) != 0)
                return;
            call.worker.store(static_cast<int>(p.GetState()));
            call.shownBefore.store(log.Count());
            const uint32_t start = platform::TickCount();
            const long long r = c.to == Source::Live ? p.Connect("127.0.0.1", server.Port())
                                                     : static_cast<long long>(p.LoadFile(target.c_str()));
            call.tookMs.store(platform::TicksSince(start));
            call.result.store(r);
        };
        // A few pictures of the first source are shown before the switch.
        if (c.trigger == Trigger::PictureHook) {
            log.onPicture = [&](size_t shown) {
                if (shown == 3)
                    doSwitch();
            };
        } else {
            const uint32_t message = c.trigger == Trigger::Position ? WM_PLAYER_POSITION : WM_PLAYER_RECORD_SIZE;
            host.SetExtraHandler([&, message](uint32_t m, uintptr_t) {
                if (m == message && log.Count() >= 3)
                    doSwitch();
            });
        }
        ASSERT_EQ(p.SetPictureShownHook(&SwitchLog::Hook, &log), 1);

        if (c.from == Source::File) {
            ASSERT_GT(p.LoadFile(pathA.c_str()), 0u);
        } else {
            if (c.trigger == Trigger::RecordSize)
                p.StarRec(0, scratch.path.c_str(), 1); // warns after every recorded read
            ASSERT_EQ(p.Connect("127.0.0.1", server.Port()), 1);
        }
        ASSERT_TRUE(WaitFor([&] { return call.result.load() >= 0; }, 10000)) << "the switch was made";
        EXPECT_EQ(call.worker.load(), static_cast<int>(c.from == Source::File ? PlayState::File : PlayState::Live));
        const long long expected =
            c.to == Source::Live ? 1 : static_cast<long long>((c.from == Source::File ? FileB() : FileA()).size() - 1);
        EXPECT_EQ(call.result.load(), expected);
        // It did not wait for its own thread (that would take Stop's 5 s bound, or for ever).
        EXPECT_LT(call.tookMs.load(), 3000u);

        // The new source's pictures follow: a file's from its first picture on, the
        // server's with their wall-clock stamps.
        const size_t from = call.shownBefore.load();
        const bool followed = log.WaitUntil(
            [&](const std::vector<SwitchLog::Entry>& entries) {
                for (size_t i = from; i < entries.size(); ++i) {
                    const bool isNew = c.to == Source::File ? entries[i].frame == 0 && entries[i].stampMs < 10000
                                                            : entries[i].frame >= 0 && entries[i].stampMs > kYear2001Ms;
                    if (isNew)
                        return entries.size() >= i + 10;
                }
                return false;
            },
            15000);
        EXPECT_TRUE(followed) << "pictures of the new source are shown";
        EXPECT_EQ(p.GetState(), c.to == Source::File ? PlayState::File : PlayState::Live);
        if (c.to == Source::Live) {
            EXPECT_EQ(server.Stats().accepted, acceptedBefore + (c.from == Source::Live ? 2 : 1));
        }
        // The worker that made the call has ended and closed what it had open.
        if (c.from == Source::File) {
            EXPECT_TRUE(WaitFor([&] { return !IsFileOpen(pathA); }, 5000));
        }
        if (c.to == Source::File) {
            EXPECT_TRUE(IsFileOpen(target));
        }
        if (c.trigger == Trigger::RecordSize) {
            EXPECT_FALSE(Mp4PlayerTestAccess::Recording(p)) << "the recording ended with its connection";
        }

        p.Stop();
        EXPECT_EQ(p.GetState(), PlayState::Idle);
        EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(p)) << "the retired worker was joined as well";
        EXPECT_FALSE(IsFileOpen(pathA));
        EXPECT_FALSE(IsFileOpen(pathB));
        EXPECT_TRUE(AllBlack(WindowPixels(p)));
        host.SetExtraHandler(nullptr);
        player.reset();
    }
}

TEST_F(SourceSwitchTest, ASwitchMadeTwiceInOneHandlerAndAStopAfterItAreHarmless)
{
    // The handler of a worker that has already handed its place on goes on calling
    // the player: a second LoadFile replaces the first successor, and a Stop from it
    // ends everything without waiting for itself.
    HostWindow host;
    ASSERT_TRUE(host.created);
    SwitchLog log;
    Mp4Player player;
    ASSERT_EQ(player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                            platform::MakeRect(0, 0, kW, kH), &host, 1),
              1);
    const int threadsBefore = ThreadCount();
    std::atomic<int> step{0};
    std::atomic<unsigned long> first{0}, second{0};
    std::atomic<int> stateAfterStop{-1};
    std::atomic<uint32_t> tookMs{0};
    std::atomic<size_t> shownAfterStop{0};
    log.onPicture = [&](size_t shown) {
        if (shown != 3 || step.exchange(1) != 0)
            return;
        const uint32_t start = platform::TickCount();
        first.store(player.LoadFile(pathB.c_str()));
        second.store(player.LoadFile(pathA.c_str()));
        player.Stop();
        stateAfterStop.store(static_cast<int>(player.GetState()));
        shownAfterStop.store(log.Count());
        tookMs.store(platform::TicksSince(start));
        step.store(2);
    };
    ASSERT_EQ(player.SetPictureShownHook(&SwitchLog::Hook, &log), 1);
    ASSERT_GT(player.LoadFile(pathA.c_str()), 0u);
    ASSERT_TRUE(WaitFor([&] { return step.load() == 2; }, 10000));
    EXPECT_EQ(first.load(), FileB().size() - 1);
    EXPECT_EQ(second.load(), FileA().size() - 1);
    EXPECT_EQ(stateAfterStop.load(), static_cast<int>(PlayState::Idle));
    EXPECT_LT(tookMs.load(), 3000u);
    EXPECT_TRUE(WaitFor([&] { return !IsFileOpen(pathA) && !IsFileOpen(pathB); }, 5000));
    // The retired thread ends by itself; the next Stop joins it.
    player.Stop();
    EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(player));
    EXPECT_EQ(ThreadCount(), threadsBefore);
    EXPECT_EQ(log.Count(), shownAfterStop.load()) << "nothing was shown after the Stop";
}

} // namespace
