// The client side of the video server's protocol over POSIX sockets: the socket with
// its options and local bind, a connect that a stop request can cut short, the
// four-byte request, and the read of one block. Also the waits between connection
// attempts when the host has asked for reconnection.
#pragma once

#include <cstdint>
#include <functional>
#include <sys/types.h>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "player/Mp4Player.h"
#include "player/ServerAddress.h"

namespace live {

// The one request, sent before every read: 0x8139 as a 32-bit little-endian value.
inline constexpr uint8_t kRequest[4] = {0x39, 0x81, 0x00, 0x00};
inline constexpr uint32_t kBlockBytes = 1024;
inline constexpr int kReceiveBufferBytes = 0x20000;
// A read that gets no data for this long fails.
inline constexpr uint32_t kReadTimeoutMs = 5000;

// Results of the set-up steps.
inline constexpr int kSocketOk = 0;
inline constexpr int kSocketNone = Mp4Player::kRecvNoSocket;             // no socket could be created
inline constexpr int kSocketNotConnected = Mp4Player::kRecvNotConnected; // bind or connect failed
inline constexpr int kSocketNoName = Mp4Player::kRecvUnknownName;        // the address text names no address
// How long a host name may take to resolve before the attempt counts as failed.
inline constexpr uint32_t kResolveMs = 10000;

// A TCP stream socket of `family` (AF_INET or AF_INET6) with the receive buffer and
// read time-out set and bound to any local address, port 0. The descriptor, or -1
// (then *result says why).
int OpenClientSocket(int family, int* result);

// Connects `fd` to `server`. Gives up once `stopRequested` answers true (it is asked a
// few times a second while the connect is under way). kSocketOk or kSocketNotConnected.
int ConnectTo(int fd, const ServerAddress& server, const std::function<bool()>& stopRequested);

// Sends the request. False when the connection is known to be gone (reset, or closed
// on this side); the read that follows then counts as failed.
bool SendRequest(int fd);

// One read of up to `capacity` bytes: the count, 0 when the peer has closed or the
// socket was shut down, -1 on an error or after kReadTimeoutMs without data.
// `afterFailedSend`: a read of 0 bytes after a request that could not go out is a
// failure too (a reset connection that had already been closed reads as 0 bytes here).
ssize_t ReadBlock(int fd, uint8_t* buffer, size_t capacity, bool afterFailedSend);

// Reconnection. The first wait after a failure, and the longest any wait grows to.
inline constexpr uint32_t kFirstBackoffMs = 500;
inline constexpr uint32_t kLongestBackoffMs = 10000;
// A connect still under way after this long is given up and tried again after the
// backoff: a server that went away without a word would otherwise hold an attempt for
// the system's whole connect time-out (minutes), long after it has come back.
inline constexpr uint32_t kConnectAttemptMs = kReadTimeoutMs;

// The waits between connection attempts: 0.5 s after the first failure, each one
// after it twice as long as the last, up to 10 s.
class Backoff {
public:
    // The wait before the next attempt.
    uint32_t Next()
    {
        const uint32_t wait = m_nextMs;
        m_nextMs = wait >= kLongestBackoffMs / 2 ? kLongestBackoffMs : wait * 2;
        return wait;
    }
    // A connection that delivered data: the next failure waits the shortest time again.
    void Reset() { m_nextMs = kFirstBackoffMs; }

private:
    uint32_t m_nextMs = kFirstBackoffMs;
};

// Waits until `clock` reads `delayMs` or more past `since` (a reading of the same
// clock, taken at the failure), or until `cancelled` answers true; it is asked before
// each look at the clock. Each sleep lasts until the time left would be over, or until
// `wake` is set: whoever raises what `cancelled` looks at sets it, and so can a test
// that moves its clock. True when the time has passed, false when cancelled.
bool WaitBackoff(platform::Event& wake, const platform::Clock& clock, uint32_t since, uint32_t delayMs,
                 const std::function<bool()>& cancelled);

} // namespace live
