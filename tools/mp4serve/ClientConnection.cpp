// Request parsing and non-blocking output of one client.
#include "tools/mp4serve/ClientConnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace mp4serve {

// Turns a client's byte stream into a count of pending four-byte requests and holds the answers
// until the socket takes them. ReadRequests counts requests and notes their arrival times; for
// each answer the caller checks OutputFree, calls QueueOutput and then AnswerTaken, and Flush
// sends what it can. Partial requests and partly sent answers survive between calls, so no call
// has to wait for the client.
ClientConnection::ClientConnection(int fd, std::string peer)
    : m_fd(fd), m_peer(std::move(peer)), m_times(kTimes, 0), m_out(kOutputCapacity)
{
}

ClientConnection::~ClientConnection()
{
    if (m_fd >= 0)
        close(m_fd);
}

ClientConnection::ReadResult ClientConnection::ReadRequests(uint64_t nowMs, std::string& detail)
{
    uint8_t buffer[512];
    for (;;) {
        // Never more than the pending bound allows: the rest stays in the socket.
        const uint64_t room = (kMaxPendingRequests - m_pending) * 4 - m_requestFill;
        // With 65535 requests pending and three bytes of the next one held, room is 1. At the
        // bound it is 0, since the last read then ended exactly on a request.
        if (room == 0)
            return kReadOk;
        const size_t want = room < sizeof buffer ? static_cast<size_t>(room) : sizeof buffer;
        const ssize_t got = recv(m_fd, buffer, want, 0);
        if (got == 0)
            return kReadClosed;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return kReadOk;
            if (errno == EINTR)
                continue;
            detail = std::strerror(errno);
            return kReadError;
        }
        m_received += static_cast<uint64_t>(got);
        for (ssize_t i = 0; i < got; ++i) {
            m_request[m_requestFill++] = buffer[i];
            if (m_requestFill < 4)
                continue;
            m_requestFill = 0;
            // Requests before the bad one stay counted, but the rest of the buffer is dropped, so
            // the caller must not read on.
            if (std::memcmp(m_request, kRequest, 4) != 0) {
                char text[16];
                std::snprintf(text, sizeof text, "%02x %02x %02x %02x", m_request[0], m_request[1], m_request[2],
                              m_request[3]);
                detail = text;
                return kReadBadRequest;
            }
            if (m_pending < kTimes)
                m_times[(m_timesHead + m_pending) % kTimes] = nowMs;
            ++m_pending;
        }
    }
}

uint64_t ClientConnection::OldestRequestMs() const { return m_times[m_timesHead]; }

void ClientConnection::AnswerTaken()
{
    if (m_pending == 0)
        return;
    --m_pending;
    const size_t freed = m_timesHead;
    m_timesHead = (m_timesHead + 1) % kTimes;
    // The freed slot is now the ring's last place. A request pipelined beyond the ring had
    // no time kept; it gets the time of the one before it (a little early, never late).
    if (m_pending >= kTimes)
        m_times[freed] = m_times[(freed + kTimes - 1) % kTimes];
}

void ClientConnection::QueueOutput(const uint8_t* data, size_t size)
{
    // With 8192 bytes queued and 1500 of them sent, 1500 are free but none at the tail; moving the
    // other 6692 to the front makes room for a block.
    if (m_outBegin > 0 && kOutputCapacity - m_outEnd < size) {
        std::memmove(m_out.data(), m_out.data() + m_outBegin, m_outEnd - m_outBegin);
        m_outEnd -= m_outBegin;
        m_outBegin = 0;
    }
    if (size > kOutputCapacity - m_outEnd)
        size = kOutputCapacity - m_outEnd;
    std::memcpy(m_out.data() + m_outEnd, data, size);
    m_outEnd += size;
}

bool ClientConnection::Flush(std::string& detail)
{
    while (m_outBegin < m_outEnd) {
        const ssize_t sent = send(m_fd, m_out.data() + m_outBegin, m_outEnd - m_outBegin, MSG_NOSIGNAL);
        if (sent < 0) {
            // The unsent rest stays between m_outBegin and m_outEnd for the next call.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (errno == EINTR)
                continue;
            detail = std::strerror(errno);
            return false;
        }
        m_outBegin += static_cast<size_t>(sent);
    }
    m_outBegin = m_outEnd = 0;
    return true;
}

} // namespace mp4serve
