// Events over a mutex and a condition variable, waits measured on the steady clock.
#include "platform/Event.h"

#include <chrono>

namespace platform {

// Keeps a flag under a mutex and wakes waiters through a condition variable; a successful Wait on
// an auto-reset event clears the flag under the lock it woke with, so two waiters cannot consume
// the same Set.
Event::Event(Mode mode, bool initiallySet) : m_mode(mode), m_bSet(initiallySet) {}

void Event::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSet = true;
    }
    if (m_mode == Mode::ManualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = false;
}

bool Event::Wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto isSet = [this] { return m_bSet; };
    bool signalled;
    if (timeoutMs == kInfinite) {
        m_cond.wait(lock, isSet);
        signalled = true;
    } else {
        // The predicate is tested before blocking, so a time-out of 0 just polls the flag.
        signalled = m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet);
    }
    if (signalled && m_mode == Mode::AutoReset)
        m_bSet = false;
    return signalled;
}

bool Event::IsSet() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bSet;
}

} // namespace platform
