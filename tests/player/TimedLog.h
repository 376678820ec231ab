// The pictures a player shows, each with its stamp's frame number, its picture time and
// the seeks before it, as the picture hook sees them, and the fixture of the folder and
// file playback tests that read them.
#pragma once

#include "PlayerTestSupport.h"
#include "SimulatedClock.h"

#include <functional>
#include <mutex>
#include <vector>

namespace playertest {

// What each shown picture was: its stamp's frame number, the player's time for it and
// the seeks done before it, read inside the hook.
class TimedLog {
public:
    struct Entry {
        int64_t frame;
        int64_t timeMs;
        uint32_t seeks; // GetSeeksDone then
    };
    void Attach(Mp4Player& player)
    {
        m_player = &player;
        ASSERT_EQ(player.SetPictureShownHook(&TimedLog::Hook, this), 1);
    }
    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }
    bool WaitForCount(size_t count) const
    {
        return test_support::WaitFor([&] { return Count() >= count; }, kPatienceMs);
    }

private:
    static void Hook(void* context, const uint8_t* picture)
    {
        auto* self = static_cast<TimedLog*>(context);
        streamgen::FrameStamp stamp;
        const bool ok = streamgen::ReadFrameStamp(picture, stamp);
        std::function<void(size_t)> then;
        size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_entries.push_back({ok ? static_cast<int64_t>(stamp.frameNumber) : -1,
                                       self->m_player->GetPictureTime(), self->m_player->GetSeeksDone()});
            count = self->m_entries.size();
            then = self->m_then;
        }
        if (then)
            then(count);
    }

public:
    // Called in the hook after each picture is logged, with the count so far.
    void Then(std::function<void(size_t)> then)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_then = std::move(then);
    }

private:
    std::function<void(size_t)> m_then;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Mp4Player* m_player = nullptr;
};

// A player in a host window whose file thread runs on a simulated clock, with its
// pictures logged, and a scratch folder for its files.
class TimedPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.created);
        ASSERT_EQ(player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                                platform::MakeRect(0, 0, kW, kH), &host, 1),
                  1);
        log.Attach(player);
        Mp4PlayerTestAccess::SetClock(player, clock.Get());
        ASSERT_TRUE(scratch.Made());
    }
    void TearDown() override
    {
        clock.Run();
        player.Stop();
    }
    // The player has shown nothing more for `ms` simulated milliseconds.
    bool Quiet(uint32_t ms = 2000)
    {
        for (int i = 0; i < 200; ++i) {
            const size_t count = log.Count();
            if (!clock.WaitUntil(clock.Now() + ms))
                return false;
            if (log.Count() == count)
                return true;
        }
        return false;
    }

    HeadlessScope headless; // the screen exists before the windows do
    HostWindow host;
    TimedLog log;
    Mp4Player player;
    SimulatedClock clock{true};
    test_support::ScratchFolder scratch;
};

} // namespace playertest
