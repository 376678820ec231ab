// Re-entrant lock and its scope guard, for the queues and counters that two threads share.
#pragma once

#include <mutex>

namespace core {

// A re-entrant lock: the thread that holds it may enter again (the ring buffer's
// Write takes it and then calls its own Read).
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { m_mutex.lock(); }
    bool TryEnter() { return m_mutex.try_lock(); }
    void Leave() { m_mutex.unlock(); }

    // For std::lock_guard / std::unique_lock.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a CriticalSection for the lifetime of the guard.
class LockGuard {
public:
    explicit LockGuard(CriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
    ~LockGuard() { m_cs.Leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    CriticalSection& m_cs;
};

} // namespace core
