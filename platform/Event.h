// Manual-reset and auto-reset events with bounded waits, as the player's threads use them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Passed as a time-out to wait without a bound; only for waits that another
// party is guaranteed to end (every such wait in the player has a wake-up).
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
public:
    enum class Mode { ManualReset, AutoReset };

    explicit Event(Mode mode, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Signals the event. A manual-reset event releases every waiter and stays set
    // until Reset; an auto-reset event releases one waiter and clears itself.
    void Set();
    void Reset();

    // Waits until the event is set or timeoutMs has passed (kInfinite: no bound).
    // Returns true when the event was set. An auto-reset event is cleared by the
    // wait that consumes it.
    bool Wait(uint32_t timeoutMs);
    void WaitForever() { Wait(kInfinite); }

    // Current state without waiting (does not consume an auto-reset event).
    bool IsSet() const;

private:
    const Mode m_mode;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bSet; // --- protected by m_mutex
};

} // namespace platform
