// Worker threads over std::thread with an end signal for bounded joins.
#include "platform/Thread.h"

#include "platform/WriteSignals.h"

#include <atomic>
#include <new>
#include <system_error>

namespace platform {

namespace {
std::atomic<uint32_t> g_nextThreadId{1};
}

JoinableThread::~JoinableThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool JoinableThread::Start(Entry entry, void* argument)
{
    if (m_thread.joinable() || !entry)
        return false;
    if (m_nRefusals.load() > 0) {
        m_nRefusals.fetch_sub(1);
        return false;
    }
    m_ended.Reset();
    m_nExitCode = 0;
    uint32_t id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    if (id == 0)
        id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    Event* const hold = m_pHold.exchange(nullptr);
    try {
        m_thread = std::thread([this, entry, argument, hold] {
            // A recording past a file-size limit, or a request to a server that has
            // gone, fails with an error here instead of ending the host's process.
            BlockWriteSignalsInThisThread();
            if (hold)
                hold->WaitForever();
            const uint32_t code = entry(argument);
            m_nExitCode = code;
            m_ended.Set();
        });
    } catch (const std::system_error&) {
        return false; // the system has no thread to give
    } catch (const std::bad_alloc&) {
        return false; // nor the memory for the thread's start record
    }
    m_nId = id;
    return true;
}

bool JoinableThread::Join(uint32_t timeoutMs)
{
    if (!m_thread.joinable())
        return true;
    if (!m_ended.Wait(timeoutMs))
        return false;
    m_thread.join();
    return true;
}

uint32_t JoinableThread::ExitCode() const { return m_ended.IsSet() ? m_nExitCode : 0; }

} // namespace platform
