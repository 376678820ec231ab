// The client side of the video server's protocol over POSIX sockets: the socket with
// its options and local bind, a connect that a stop request can cut short, the
// four-byte request, and the read of one block.
#pragma once

#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace live {

// The one request, sent before every read: 0x8139 as a 32-bit little-endian value.
inline constexpr uint8_t kRequest[4] = {0x39, 0x81, 0x00, 0x00};
inline constexpr uint32_t kBlockBytes = 1024;
inline constexpr int kReceiveBufferBytes = 0x20000;
// A read that gets no data for this long fails.
inline constexpr uint32_t kReadTimeoutMs = 5000;

// Results of the set-up steps.
inline constexpr int kSocketOk = 0;
inline constexpr int kSocketNone = -1;        // no socket could be created
inline constexpr int kSocketNotConnected = -2; // bind or connect failed

// A TCP/IPv4 stream socket with the receive buffer and read time-out set and bound to
// any local address, port 0. The descriptor, or -1 (then *result says why).
int OpenClientSocket(int* result);

// Connects `fd` to `address` (dotted IPv4 text only: no name lookup) and the low 16
// bits of `port`. Gives up once `stopRequested` answers true (it is asked a few times
// a second while the connect is under way). kSocketOk or kSocketNotConnected.
int ConnectTo(int fd, const char* address, int32_t port, const std::function<bool()>& stopRequested);

// Sends the request. False when the connection is known to be gone (reset, or closed
// on this side); the read that follows then counts as failed.
bool SendRequest(int fd);

// One read of up to `capacity` bytes: the count, 0 when the peer has closed or the
// socket was shut down, -1 on an error or after kReadTimeoutMs without data.
// `afterFailedSend`: a read of 0 bytes after a request that could not go out is a
// failure too (a reset connection that had already been closed reads as 0 bytes here).
ssize_t ReadBlock(int fd, uint8_t* buffer, size_t capacity, bool afterFailedSend);

} // namespace live
