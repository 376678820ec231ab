// The player's retention worker: the rounds over the recording folder (recordings/
// Retention.h) run on a thread of their own, so that the receive thread only hands a
// request over and later picks up what was removed, and never waits for the disk.
#pragma once

#include "recordings/Retention.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace recording {

// While recording with retention on, a round runs this often (and whenever a file is begun).
inline constexpr uint32_t kRetentionRoundMs = 5000;

// Whether a failed write or open is a full disk, which removing old recordings mends.
inline bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

class RetentionWorker {
public:
    RetentionWorker();
    // Ends the thread: it stops between two removals and is waited for at most
    // kEndWaitMs; one held longer by the disk ends by itself later, holding nothing of
    // the player.
    ~RetentionWorker();
    RetentionWorker(const RetentionWorker&) = delete;
    RetentionWorker& operator=(const RetentionWorker&) = delete;

    static constexpr uint32_t kEndWaitMs = 5000;

    // Receive thread: a round over `folder`, `roomBytes` kept free for the file being
    // written. A request not yet taken is replaced. Starts the thread on first use;
    // false when it cannot be had (no memory, no thread), the round then not made.
    bool Request(const std::string& folder, const recordings::RetentionLimits& limits, uint64_t roomBytes);
    // Any thread: the recordings rounds removed since the last call, and their bytes;
    // false when none.
    bool TakeRemoved(uint32_t* count, uint64_t* bytes);
    // Whether every round asked for has been made.
    bool Idle() const;
    // Waits up to `timeoutMs` for Idle; whether it is.
    bool WaitIdle(uint32_t timeoutMs);

private:
    struct State;
    static void Run(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace recording
