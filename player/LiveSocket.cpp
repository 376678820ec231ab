// POSIX socket steps of the live connection, and the wait before a reconnection.
#include "player/LiveSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace live {

namespace {

// How often a connect still under way looks at the stop request.
constexpr int kConnectSliceMs = 50;

bool SetBlocking(int fd, bool blocking)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, wanted) == 0;
}

} // namespace

int OpenClientSocket(int family, int* result)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *result = kSocketNone;
        return -1;
    }
    // Their results are not examined: a smaller buffer or no time-out still works.
    const int receiveBuffer = kReceiveBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    timeval timeout{};
    timeout.tv_sec = kReadTimeoutMs / 1000;
    timeout.tv_usec = (kReadTimeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    sockaddr_storage local{};
    socklen_t length = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        auto* any = reinterpret_cast<sockaddr_in6*>(&local);
        any->sin6_family = AF_INET6;
        any->sin6_addr = in6addr_any;
        length = sizeof(sockaddr_in6);
    } else {
        auto* any = reinterpret_cast<sockaddr_in*>(&local);
        any->sin_family = AF_INET;
        any->sin_addr.s_addr = htonl(INADDR_ANY);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
        ::close(fd);
        *result = kSocketNotConnected;
        return -1;
    }
    *result = kSocketOk;
    return fd;
}

int ConnectTo(int fd, const ServerAddress& server, const std::function<bool()>& stopRequested)
{
    // Without blocking, so that a Stop need not wait for the system's connect time-out.
    if (!SetBlocking(fd, false))
        return kSocketNotConnected;
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&server.address), server.length);
    if (r != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return kSocketNotConnected;
        for (;;) {
            if (stopRequested())
                return kSocketNotConnected;
            pollfd p{fd, POLLOUT, 0};
            r = ::poll(&p, 1, kConnectSliceMs);
            if (r < 0 && errno != EINTR)
                return kSocketNotConnected;
            if (r > 0)
                break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return kSocketNotConnected;
    }
    return SetBlocking(fd, true) ? kSocketOk : kSocketNotConnected;
}

bool SendRequest(int fd)
{
    for (;;) {
        // No SIGPIPE when the server has gone: the host process must not die of it.
        if (::send(fd, kRequest, sizeof kRequest, MSG_NOSIGNAL) >= 0)
            return true;
        if (errno == EINTR)
            continue;
        return errno != EPIPE && errno != ECONNRESET && errno != ENOTCONN;
    }
}

ssize_t ReadBlock(int fd, uint8_t* buffer, size_t capacity, bool afterFailedSend)
{
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, capacity, 0);
        // A signal delivered to this thread is no failure of the connection.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n == 0 && afterFailedSend))
            return -1;
        return n;
    }
}

bool WaitBackoff(platform::Event& wake, const platform::Clock& clock, uint32_t since, uint32_t delayMs,
                 const std::function<bool()>& cancelled)
{
    for (;;) {
        if (cancelled())
            return false;
        const uint32_t waited = platform::TicksBetween(since, clock.Now());
        if (waited >= delayMs)
            return true;
        // A wake-up that was meant for an earlier wait only makes this one look again.
        wake.Wait(delayMs - waited);
    }
}

} // namespace live
