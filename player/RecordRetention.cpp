// The player's retention worker: a thread that waits for round requests and runs them
// with what it learnt of the folder in earlier rounds.
#include "player/RecordRetention.h"

#include <chrono>
#include <new>
#include <system_error>

namespace recording {

// Shared by the player and the thread, so that a thread the disk holds past the
// player's end still has what it uses.
struct RetentionWorker::State {
    std::mutex lock;
    // Carries signals both ways: a request or a stop to the thread, a finished round or the
    // thread's end to the waiters. Both sides can wait on it at once, so it is notified with
    // notify_all.
    std::condition_variable wake;
    // --- protected by `lock`
    bool stop = false;
    bool pending = false;
    bool ended = false;
    std::string folder;
    recordings::RetentionLimits limits;
    uint64_t roomBytes = 0;
    uint32_t removed = 0;
    uint64_t removedBytes = 0;
    // `asked` counts requests and `rounds` holds the value of `asked` that the last finished round
    // covered, so equal counts mean nothing is outstanding.
    uint32_t asked = 0;
    uint32_t rounds = 0;
    // Read by the round between two removals.
    std::atomic<bool> stopRound{false};
};

RetentionWorker::RetentionWorker() = default;

RetentionWorker::~RetentionWorker()
{
    if (!m_state)
        return;
    std::unique_lock<std::mutex> lock(m_state->lock);
    m_state->stop = true;
    // An atomic beside `stop`, since a round runs without the lock and could not read `stop`
    // there.
    m_state->stopRound.store(true);
    m_state->wake.notify_all();
    const bool ended =
        m_state->wake.wait_for(lock, std::chrono::milliseconds(kEndWaitMs), [this] { return m_state->ended; });
    lock.unlock();
    if (!m_thread.joinable())
        return;
    // A std::thread destroyed while joinable ends the process, so it is either joined or detached
    // here. The detached one lives on its own reference to the state.
    if (ended)
        m_thread.join();
    else
        m_thread.detach();
}

bool RetentionWorker::Request(const std::string& folder, const recordings::RetentionLimits& limits, uint64_t roomBytes)
{
    try {
        if (!m_state)
            m_state = std::make_shared<State>();
        {
            // Folder, limits and room change under one lock, so the thread never pairs one
            // request's folder with another's limits.
            std::lock_guard<std::mutex> lock(m_state->lock);
            m_state->folder = folder;
            m_state->limits = limits;
            m_state->roomBytes = roomBytes;
            m_state->pending = true;
            ++m_state->asked;
        }
        // One thread serves all later requests, as its loop ends only on `stop`. The closure
        // copies the shared_ptr, not `this`.
        if (!m_thread.joinable())
            m_thread = std::thread([state = m_state] { Run(state); }); // a closure: nothing exported
        m_state->wake.notify_all();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::system_error&) {
        // No thread could be started: the request is withdrawn and the counts levelled, so Idle
        // does not report a round that nobody will make.
        if (m_state) {
            std::lock_guard<std::mutex> lock(m_state->lock);
            m_state->pending = false;
            m_state->asked = m_state->rounds;
        }
        return false;
    }
}

bool RetentionWorker::TakeRemoved(uint32_t* count, uint64_t* bytes)
{
    if (!m_state)
        return false;
    std::lock_guard<std::mutex> lock(m_state->lock);
    if (m_state->removed == 0)
        return false;
    *count = m_state->removed;
    *bytes = m_state->removedBytes;
    // Cleared under the same lock as the read, so each removal is handed out once.
    m_state->removed = 0;
    m_state->removedBytes = 0;
    return true;
}

bool RetentionWorker::Idle() const
{
    if (!m_state)
        return true;
    std::lock_guard<std::mutex> lock(m_state->lock);
    // `pending` is already false while a round runs; only the counts show that it is unfinished.
    return !m_state->pending && m_state->rounds == m_state->asked;
}

bool RetentionWorker::WaitIdle(uint32_t timeoutMs)
{
    if (!m_state)
        return true;
    std::unique_lock<std::mutex> lock(m_state->lock);
    return m_state->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return m_state->ended || (!m_state->pending && m_state->rounds == m_state->asked);
    });
}

void RetentionWorker::Run(std::shared_ptr<State> state)
{
    recordings::RetentionCache cache;
    std::string cachedFolder;
    std::string folder;
    std::unique_lock<std::mutex> lock(state->lock);
    while (!state->stop) {
        if (!state->pending) {
            state->wake.wait(lock, [&] { return state->stop || state->pending; });
            continue;
        }
        state->pending = false;
        // Taken before the lock is let go. If this is 1 and two requests arrive during the round,
        // `asked` becomes 3 but `rounds` only 1; the next round, serving the latest request,
        // brings it to 3.
        const uint32_t asked = state->asked;
        const recordings::RetentionLimits limits = state->limits;
        const uint64_t room = state->roomBytes;
        bool haveFolder = true;
        try {
            folder = state->folder;
        } catch (const std::bad_alloc&) {
            haveFolder = false;
        }
        // Disk work runs unlocked, so Request and TakeRemoved need not wait for it.
        lock.unlock();
        recordings::RetentionRound round;
        if (haveFolder) {
            if (folder != cachedFolder) {
                // What was learnt of another folder says nothing of this one.
                cache = recordings::RetentionCache();
                try {
                    cachedFolder = folder;
                } catch (const std::bad_alloc&) {
                    // Keeping the former name here would match this folder's cache to the wrong
                    // folder later.
                    cachedFolder.clear();
                }
            }
            round =
                recordings::RunRetention(folder, limits, room, recordings::ProcessOpenRecordings(), &cache,
                                         recordings::SystemFileSystem(), recordings::SystemClock(), &state->stopRound);
        }
        lock.lock();
        // Added up, since several rounds may finish before TakeRemoved is called.
        state->removed += round.deleted;
        state->removedBytes += round.deletedBytes;
        state->rounds = asked; // a request replaced before it was taken is made by this round
        state->wake.notify_all();
    }
    state->ended = true;
    state->wake.notify_all();
}

} // namespace recording
