// The players of the video wall benchmark: what each one's shown hook counts, and the
// wall of players in one top-level window on the headless screen.
#pragma once

#include "platform/Clock.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"
#include "player/PlayerInternals.h"
#include "stream/StreamDecoder.h"
#include "tools/streamgen/StreamWriter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The number of pictures queued in a player's stream decoder (the backlog), and how
// long the speech arriving now waits before it is heard.
struct Mp4PlayerTestAccess : Mp4Player::Internals {
    static int32_t SpeechDelayMs(Mp4Player& p) { return Sound(p).GetSpeechDelayMs(); }
};

namespace videowall {

// The wall's recording has an I-VOP every this many pictures, counted from frame 0.
constexpr int64_t kWallGop = streamgen::VideoSettings{}.gop;

// What one player's shown hook gathers; written by that player's pacing thread only.
struct PlayerCounters {
    std::atomic<uint64_t> shown{0};
    // Pictures missing by stamp, apart from those the live resynchronisation drops.
    std::atomic<uint64_t> missing{0};
    // Dropped by the live resynchronisation: once a minute, at an I-VOP, the intake
    // throws the queued pictures away so that a standing backlog cannot last. Such a
    // gap ends on an intra picture at least a minute after the previous one (or after
    // the player was made, when the stream decoder's clock started).
    std::atomic<uint64_t> resyncDropped{0};
    std::atomic<uint64_t> stampless{0};
    int64_t lastFrame = -1;                          // pacing thread only
    uint32_t lastResyncTick = platform::TickCount(); // pacing thread only, after the start
    // Latency run, once `recording` is set (the vectors' room is taken before): per
    // picture shown, glass-to-glass ms, the pictures queued behind, its frame number and
    // when it was shown (MonotonicUs).
    std::atomic<bool> recording{false};
    std::vector<int32_t>* latencies = nullptr;
    std::vector<int32_t>* queued = nullptr;
    std::vector<uint32_t>* frames = nullptr;
    std::vector<uint64_t>* shownUs = nullptr;
    Mp4Player* player = nullptr;
    std::atomic<uint64_t> firstShownMs{0};
    // The first picture shown: its frame number (-1 without a stamp) and when (MonotonicUs).
    std::atomic<int64_t> firstFrame{-1};
    std::atomic<uint64_t> firstShownUs{0};
};

// The shown hook: counts the picture and reads its stamp.
void OnShown(void* context, const uint8_t* picture);

struct Wall {
    platform::Window host;
    std::vector<std::unique_ptr<Mp4Player>> players;
    std::vector<std::unique_ptr<PlayerCounters>> counters;

    bool Open(int count, bool lowLatency = false)
    {
        if (host.CreateTopLevel("wall", platform::MakeRect(0, 0, 8 * 352, 8 * 288)) != 1)
            return false;
        for (int i = 0; i < count; ++i) {
            auto player = std::make_unique<Mp4Player>();
            auto counter = std::make_unique<PlayerCounters>();
            counter->player = player.get();
            const int x = (i % 8) * 352, y = ((i / 8) % 8) * 288;
            if (player->Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                               platform::MakeRect(x, y, 352, 288), &host, static_cast<uint32_t>(i + 1)) != 1 ||
                player->SetPictureShownHook(&OnShown, counter.get()) != 1)
                return false;
            player->SetLowLatency(lowLatency ? 1 : 0);
            players.push_back(std::move(player));
            counters.push_back(std::move(counter));
        }
        return true;
    }
    bool ConnectAll(int port)
    {
        for (auto& p : players)
            if (p->Connect("127.0.0.1", port) != 1)
                return false;
        return true;
    }
    // The largest and the summed backlog over the players.
    void Backlog(int& largest, long& total)
    {
        largest = 0;
        total = 0;
        for (auto& p : players) {
            const int n = Mp4PlayerTestAccess::Decoder(*p).GetFrameCount();
            largest = std::max(largest, n);
            total += n;
        }
    }
    bool AllShowing(uint64_t atLeast) const
    {
        for (const auto& c : counters)
            if (c->shown.load() < atLeast)
                return false;
        return true;
    }
    ~Wall()
    {
        for (auto& p : players)
            p->Stop();
        players.clear();
        host.DestroyWindow();
    }
};

} // namespace videowall
