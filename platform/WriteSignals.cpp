// Blocking SIGPIPE and SIGXFSZ in single threads of the library.
#include "platform/WriteSignals.h"

#include <ctime>
#include <pthread.h>

namespace platform {

namespace {

// Keeps a failing write's signals away from one thread, for good or for a scope whose constructor
// records the old mask and the signals already pending, so that its destructor can tell which
// arose in between.
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};

sigset_t WriteSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kWriteSignals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

void BlockWriteSignalsInThisThread()
{
    const sigset_t set = WriteSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

WriteSignalsBlocked::WriteSignalsBlocked()
{
    sigemptyset(&m_previousMask);
    sigemptyset(&m_pendingBefore);
    sigpending(&m_pendingBefore);
    const sigset_t set = WriteSignalSet();
    m_bBlocked = pthread_sigmask(SIG_BLOCK, &set, &m_previousMask) == 0;
}

WriteSignalsBlocked::~WriteSignalsBlocked()
{
    if (!m_bBlocked)
        return;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    for (const int signal : kWriteSignals) {
        // A signal pending before, or one the caller's own mask blocks, is the caller's to take.
        if (!sigismember(&pending, signal) || sigismember(&m_pendingBefore, signal) ||
            sigismember(&m_previousMask, signal))
            continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        const timespec noWait{0, 0};
        // The zero timeout takes the signal without waiting; left pending, it would be delivered
        // once the mask below unblocks it.
        sigtimedwait(&one, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

} // namespace platform
