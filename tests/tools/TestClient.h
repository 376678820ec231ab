// A player-like TCP client for the server tests: sends the request bytes and reads the
// answers with bounded waits, so that a faulty server fails a test instead of hanging it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace streamtest {

inline const uint8_t kRequestBytes[4] = {0x39, 0x81, 0x00, 0x00};

// The bound of a wait for something that must come: only a safety net against a hang,
// generous enough for a sanitizer build on two busy processors.
inline constexpr int kPatienceMs = 30000;

class TestClient {
public:
    enum Status { kData, kTimeout, kClosed };

    TestClient() = default;
    ~TestClient() { Close(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connect(uint16_t port)
    {
        Close();
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

    // Closes so that the server sees a reset rather than an orderly end.
    void Abort()
    {
        linger l{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }

    // Ends this side's sending (a half-close); the answers can still be read.
    bool EndSending() { return shutdown(m_fd, SHUT_WR) == 0; }

    bool Send(const void* data, size_t size)
    {
        return send(m_fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    bool Request(int count = 1)
    {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < count; ++i)
            bytes.insert(bytes.end(), kRequestBytes, kRequestBytes + 4);
        return Send(bytes.data(), bytes.size());
    }

    // Reads one answer of up to `size` bytes: waits up to timeoutMs for its first byte,
    // then takes what follows within a short while (an answer may come in pieces).
    Status Read(std::vector<uint8_t>& out, size_t size = 1024, int timeoutMs = kPatienceMs, int settleMs = 30)
    {
        out.clear();
        int wait = timeoutMs;
        while (out.size() < size) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, wait) <= 0)
                return out.empty() ? kTimeout : kData;
            uint8_t buffer[4096];
            const ssize_t got = recv(m_fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
            if (got <= 0)
                return out.empty() ? kClosed : kData;
            out.insert(out.end(), buffer, buffer + got);
            wait = settleMs;
        }
        return kData;
    }

    // Reads until exactly `size` bytes have come, however they are spread out (several
    // answers at once); kTimeout when fewer came within timeoutMs in all.
    Status ReadExactly(std::vector<uint8_t>& out, size_t size, int timeoutMs = kPatienceMs)
    {
        out.clear();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < size) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return kTimeout;
            uint8_t buffer[4096];
            const ssize_t got = recv(m_fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
            if (got <= 0)
                return kClosed;
            out.insert(out.end(), buffer, buffer + got);
        }
        return kData;
    }

    // Request and read, the player's way.
    Status Exchange(std::vector<uint8_t>& out, int timeoutMs = kPatienceMs)
    {
        if (!Request())
            return kClosed;
        return Read(out, 1024, timeoutMs);
    }

    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

inline uint64_t SteadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace streamtest
