// A clock for the player's tests. The file grid and the live pacing take their time and
// their sleeps from it (Mp4PlayerTestAccess::SetClock), so that a test runs them in
// simulated milliseconds and checks their times exactly, never against the wall clock.
// One thread at a time sleeps on it.
#pragma once

#include "platform/Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace playertest {

class SimulatedClock {
public:
    // Running: a sleep moves the time on by its length at once, so the thread sleeping
    //   on the clock runs as fast as it computes and each of its waits is exact.
    // Held: a sleep lasts until the test moves the time past its end (Advance, Pass) or
    //   lets the clock run. A held sleep ends anyway after kSafetyMs of real time, so
    //   that a test that fails half-way never hangs the thread.
    static constexpr uint32_t kSafetyMs = 20000;

    explicit SimulatedClock(bool running, uint32_t start = 1000) : m_now(start), m_running(running) {}
    SimulatedClock(const SimulatedClock&) = delete;
    SimulatedClock& operator=(const SimulatedClock&) = delete;

    platform::Clock Get() { return platform::Clock{&Read, this, &SleepOn}; }

    uint32_t Now() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }

    void Advance(uint32_t ms)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_now += ms;
        }
        m_cond.notify_all();
    }

    // From now on the clock runs; a held sleep ends at once, its time having passed.
    void Run()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = true;
        }
        m_cond.notify_all();
    }

    // From the next sleep on the clock is held.
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }

    // Held: waits (up to timeoutMs of real time, a safety net) until a thread sleeps on
    // the clock with time still to go, i.e. has done everything it does before that.
    bool WaitForSleeper(uint32_t timeoutMs = 10000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_sleeping && Before(m_now, m_deadline); });
    }

    // Held: lets `ms` pass in steps of `stepMs`, each step taken only once the thread
    // sleeps, so that it has its turn at every simulated millisecond it asked for.
    bool Pass(uint32_t ms, uint32_t stepMs = 1)
    {
        for (uint32_t passed = 0; passed < ms; passed += stepMs) {
            if (!WaitForSleeper())
                return false;
            Advance(stepMs);
        }
        return true;
    }

    // Running: waits (up to timeoutMs of real time) until the time has reached `t`.
    bool WaitUntil(uint32_t t, uint32_t timeoutMs = 10000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !Before(m_now, t); });
    }

private:
    static bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

    static uint32_t Read(void* context) { return static_cast<SimulatedClock*>(context)->Now(); }

    static void SleepOn(void* context, uint32_t ms)
    {
        auto* self = static_cast<SimulatedClock*>(context);
        std::unique_lock<std::mutex> lock(self->m_mutex);
        if (self->m_running) {
            self->m_now += ms;
            lock.unlock();
            self->m_cond.notify_all();
            // A moment of real time, so that a thread polling the clock leaves the
            // processor to the others.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            return;
        }
        const uint32_t deadline = self->m_now + ms;
        self->m_sleeping = true;
        self->m_deadline = deadline;
        self->m_cond.notify_all();
        self->m_cond.wait_for(lock, std::chrono::milliseconds(kSafetyMs),
                              [&] { return self->m_running || !Before(self->m_now, deadline); });
        if (self->m_running && Before(self->m_now, deadline))
            self->m_now = deadline;
        self->m_sleeping = false;
        lock.unlock();
        self->m_cond.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    uint32_t m_now;
    bool m_running;
    bool m_sleeping = false; // a thread is in a held sleep that ends at m_deadline
    uint32_t m_deadline = 0;
};

} // namespace playertest
