// A joinable worker thread that signals its own end, so that the thread that
// stops it can wait with a bound and then join; a thread is never killed.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/Event.h"

namespace platform {

class JoinableThread {
public:
    using Entry = uint32_t (*)(void* argument);

    JoinableThread() = default;
    // Joins a thread that is still there; a worker that honours its stop request
    // has normally ended long before.
    ~JoinableThread();
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;

    // Starts `entry(argument)` on a new thread. Returns false (and starts nothing)
    // when a thread is already held, ended or not, or when the system refuses or
    // memory runs out.
    bool Start(Entry entry, void* argument);

    // True from Start until Join: the handle is "set".
    bool IsStarted() const { return m_thread.joinable(); }
    // True once the entry function has returned (its end signal is set).
    bool HasEnded() const { return m_ended.IsSet(); }
    // Waits up to timeoutMs for the entry function to return; true when it has.
    bool WaitForEnd(uint32_t timeoutMs) { return m_ended.Wait(timeoutMs); }
    // Joins the thread if it has ended within timeoutMs; true when no thread is
    // held afterwards. A thread that has not ended is left running and held.
    bool Join(uint32_t timeoutMs);

    // True when the calling thread is the one this object holds: a thread never
    // waits for itself. Read under the same lock as Start and Join.
    bool IsCallingThread() const { return m_thread.get_id() == std::this_thread::get_id(); }

    // A small number unique to each started thread (0 when none was started).
    uint32_t Id() const { return m_nId; }

    // Tests: the next `count` Start calls fail as they do when the system has no
    // thread to give.
    void RefuseStarts(int32_t count) { m_nRefusals.store(count); }
    // Tests: the next thread started runs its entry only once `release` is set, as a
    // thread the system is slow to schedule does; `release` must outlive that start.
    void HoldNextStart(Event* release) { m_pHold.store(release); }
    // The exit code the entry function returned; 0 before it has ended.
    uint32_t ExitCode() const;

private:
    std::thread m_thread;
    Event m_ended{Event::Mode::ManualReset};
    uint32_t m_nId = 0;
    // Written by the worker just before it sets m_ended; read after m_ended is seen.
    uint32_t m_nExitCode = 0;
    std::atomic<int32_t> m_nRefusals{0};
    std::atomic<Event*> m_pHold{nullptr};
};

} // namespace platform
