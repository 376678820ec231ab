// The 32-bit millisecond tick count, sleeping, and the timer-resolution scope.
#pragma once

#include <cstdint>

#include "platform/Export.h"

namespace platform {

// Milliseconds from an arbitrary origin, wrapping at 2^32 like a system tick
// count. Compare two readings only by their unsigned difference (TicksSince).
MP4PLAYER_API uint32_t TickCount();

// Milliseconds from `earlier` to `now`, correct across one wrap of the counter.
inline uint32_t TicksBetween(uint32_t earlier, uint32_t now) { return now - earlier; }
inline uint32_t TicksSince(uint32_t earlier) { return TicksBetween(earlier, TickCount()); }

MP4PLAYER_API void SleepMs(uint32_t ms);

// A source of tick counts, and of the sleeps measured against them, so that code with
// time rules can be driven by a test clock.
using TickSource = uint32_t (*)(void* context);
using SleepSink = void (*)(void* context, uint32_t ms);
struct Clock {
    TickSource source = nullptr; // null: the system tick count
    void* context = nullptr;
    SleepSink sleep = nullptr; // null: the system sleep
    uint32_t Now() const { return source ? source(context) : TickCount(); }
    // A sleep on this clock: a test clock may move its time on instead of waiting.
    void Sleep(uint32_t ms) const
    {
        if (sleep)
            sleep(context, ms);
        else
            SleepMs(ms);
    }
};

// Moves the origin of TickCount so that tests can run the counter through its wrap.
// Takes effect for every later reading in the process.
void SetTickBiasForTesting(uint32_t bias);

// Stands for a request of finer timer resolution for the life of a thread's loop.
// Linux timers are already fine-grained, so it only documents the intent.
class TimerResolutionScope {
public:
    explicit TimerResolutionScope(uint32_t periodMs) : m_periodMs(periodMs) {}
    ~TimerResolutionScope() = default;
    TimerResolutionScope(const TimerResolutionScope&) = delete;
    TimerResolutionScope& operator=(const TimerResolutionScope&) = delete;
    uint32_t PeriodMs() const { return m_periodMs; }

private:
    uint32_t m_periodMs;
};

} // namespace platform
