// The shared live position: one thread takes blocks from the source when they are due
// and keeps the most recent ones, so that every client sees the same live stream and a
// new client joins at the current point, as with a camera.
#pragma once

#include "tools/mp4serve/BlockSource.h"

#include "platform/Event.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mp4serve {

enum LiveReadResult { kLiveReady = 0, kLiveNotYet = 1, kLiveGone = 2, kLiveEnded = 3 };

class LiveFeed : public MediaClock {
public:
    // backlogBlocks: how many recent blocks are kept for clients that fall behind.
    explicit LiveFeed(size_t backlogBlocks);
    ~LiveFeed() override { Stop(); }
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // Starts the feed thread on a source; onPublish runs on that thread after each new
    // block (the server wakes its network thread with it) and once at the end.
    void Start(BlockSource* source, std::function<void()> onPublish, std::function<void(const std::string&)> log);
    // Ends the feed thread (a wait for the next due time is woken). Safe twice.
    void Stop();

    // Number the next published block will have; a new client starts there.
    uint64_t Head() const;
    // Copies block `sequence` if it is still kept.
    int Read(uint64_t sequence, uint8_t* out) const;
    bool Ended() const { return m_ended.load(std::memory_order_acquire); }

    bool WaitUntil(uint64_t mediaMs) override;

private:
    void Run();

    const size_t m_backlog;
    BlockSource* m_source = nullptr; // used by the feed thread only
    std::function<void()> m_onPublish;
    std::function<void(const std::string&)> m_log;
    std::chrono::steady_clock::time_point m_start;              // written before the thread starts
    platform::Event m_stop{platform::Event::Mode::ManualReset}; // set by Stop, waited on by the feed thread
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_ring; // --- protected by m_mutex: written by the feed thread, read by the network thread
    uint64_t m_head = 0;         // --- protected by m_mutex
    std::atomic<bool> m_ended{false}; // set by the feed thread after its last block
};

} // namespace mp4serve
