// The signals a write can raise (SIGPIPE for a peer that has gone, SIGXFSZ past a
// file-size limit) kept from the library's threads, so that the write fails with
// EPIPE or EFBIG instead of ending the process. Only signal masks of single threads
// change; the process's dispositions stay as the host set them.
#pragma once

#include <signal.h>

namespace platform {

// Blocks both signals in the calling thread for the rest of its life: the first thing
// each of the library's own threads does.
void BlockWriteSignalsInThisThread();

// Blocks both signals in the calling thread while it lives, for writes the library
// makes on a thread of the host's (a snapshot). A signal this thread raised meanwhile
// is taken back before the thread's own mask returns; one the host had blocked, or
// that was pending already, is left as it was.
class WriteSignalsBlocked {
public:
    WriteSignalsBlocked();
    ~WriteSignalsBlocked();
    WriteSignalsBlocked(const WriteSignalsBlocked&) = delete;
    WriteSignalsBlocked& operator=(const WriteSignalsBlocked&) = delete;

private:
    sigset_t m_previousMask;
    sigset_t m_pendingBefore;
    bool m_bBlocked = false;
};

} // namespace platform
