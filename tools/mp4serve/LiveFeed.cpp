// The feed thread's pacing loop and the ring of recent blocks.
#include "tools/mp4serve/LiveFeed.h"

#include <cstring>

namespace mp4serve {

using streamgen::kBlockSize;

// Publishes one source's blocks at their due times into a ring that overwrites its oldest entry,
// for readers that keep their own sequence numbers. Run fetches a block, sleeps in WaitUntil,
// copies the block in under m_mutex and then calls onPublish. Stop cuts a sleep short through
// m_stop and joins the thread, which lets Start change the members that thread uses.
LiveFeed::LiveFeed(size_t backlogBlocks)
    : m_backlog(backlogBlocks < 2 ? 2 : backlogBlocks), m_ring(m_backlog * kBlockSize)
{
}

void LiveFeed::Start(BlockSource* source, std::function<void()> onPublish, std::function<void(const std::string&)> log)
{
    Stop();
    m_source = source;
    m_onPublish = std::move(onPublish);
    m_log = std::move(log);
    m_stop.Reset();
    m_ended.store(false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_head = 0;
    }
    m_start = std::chrono::steady_clock::now();
    m_thread = std::thread([this] { Run(); });
}

void LiveFeed::Stop()
{
    m_stop.Set();
    if (m_thread.joinable())
        m_thread.join();
}

uint64_t LiveFeed::Head() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_head;
}

int LiveFeed::Read(uint64_t sequence, uint8_t* out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_ended is set after the last block, so seeing it while holding the lock means m_head is
    // final and nothing was missed.
    if (sequence >= m_head)
        return m_ended.load(std::memory_order_acquire) ? kLiveEnded : kLiveNotYet;
    // With a backlog of 4 and head 10, blocks 6 to 9 can be read and 5 is gone.
    if (m_head - sequence > m_backlog)
        return kLiveGone;
    std::memcpy(out, &m_ring[(sequence % m_backlog) * kBlockSize], kBlockSize);
    return kLiveReady;
}

bool LiveFeed::WaitUntil(uint64_t mediaMs)
{
    const auto due = m_start + std::chrono::milliseconds(mediaMs);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= due)
            return !m_stop.IsSet();
        // The cast drops the fraction: with 2.4 ms left the wait is 3 ms, as 2 would wake too
        // early.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
        if (m_stop.Wait(static_cast<uint32_t>(left)))
            return false;
    }
}

void LiveFeed::Run()
{
    uint8_t block[kBlockSize];
    for (;;) {
        uint64_t dueMs = 0;
        // Fetching and waiting happen outside the lock, so readers are not held up by a slow
        // source.
        const int got = m_source->Next(block, dueMs);
        if (got == kSourceError && m_log)
            m_log("live source failed: " + m_source->Error());
        if (got != kSourceBlock)
            break;
        if (!WaitUntil(dueMs))
            break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::memcpy(&m_ring[(m_head % m_backlog) * kBlockSize], block, kBlockSize);
            ++m_head;
        }
        if (m_onPublish)
            m_onPublish();
    }
    m_ended.store(true, std::memory_order_release);
    if (m_onPublish)
        m_onPublish();
}

} // namespace mp4serve
