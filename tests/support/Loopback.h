// Loopback sockets for servers that tests, fuzz targets and benchmarks run in process;
// inline, for test programs that link only the shared library as well.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace test_support {

// A socket listening on 127.0.0.1 at a port the system picks, with `backlog` and the
// socket type flags `flags` (SOCK_CLOEXEC, SOCK_NONBLOCK) besides SOCK_STREAM. The
// descriptor and, in `port`, its port; -1 when any step failed.
inline int ListenOnLoopback(int backlog, int flags, uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | flags, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback port that refuses connections: bound and never listened on, and kept bound
// for the rest of the process. A port bound and closed again could be taken meanwhile by
// another test's server, or be the very port a connect to it picks as its own (a TCP
// connection to itself), and then the connect would succeed.
inline uint16_t UnusedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// One client from `listenFd`, looked for every 20 ms until `stop` is set; its descriptor
// (close-on-exec), or -1 when stopped first.
inline int AcceptUntilStopped(int listenFd, const std::atomic<bool>& stop)
{
    int client = -1;
    while (!stop && client < 0) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0)
            client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return client;
}

} // namespace test_support
