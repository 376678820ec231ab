// A one-client video server for the live tests that does exactly what it is told:
// it answers each request with the next block of a given stream as fast as asked,
// checks every request byte, notices requests sent while an answer is still owed,
// and can half-close, close or fall silent at a chosen point.
#pragma once

#include "tests/support/Loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace playertest {

class ScriptedServer {
public:
    struct Script {
        std::vector<uint8_t> stream;       // answered block by block; silence after it
        size_t halfCloseAfter = SIZE_MAX;  // blocks, then shutdown(SHUT_WR)
        size_t requestsAfterHalfClose = 0; // then this many requests are taken and it closes
        size_t checkPendingFor = 50;       // answers after which no second request may wait
        bool accept = true;                // false: connections wait in the backlog
        size_t holdAfter = SIZE_MAX;       // blocks, then no answer until Resume
        // The sizes of the answers, one per request, that the stream is cut into (a
        // server that answers short, a relay that splits blocks); none: 1024 bytes each.
        std::vector<size_t> answers;
    };

    ~ScriptedServer() { Stop(); }

    bool Start(Script script)
    {
        m_script = std::move(script);
        m_listen = test_support::ListenOnLoopback(m_script.accept ? 4 : 0, SOCK_CLOEXEC, m_port);
        if (m_listen < 0)
            return false;
        if (m_script.accept)
            m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_holdMutex);
            m_stop = true;
        }
        m_holdCond.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

    // Lets a server held by holdAfter answer again.
    void Resume()
    {
        {
            std::lock_guard<std::mutex> lock(m_holdMutex);
            m_resumed = true;
        }
        m_holdCond.notify_all();
    }

    uint16_t Port() const { return m_port; }
    size_t Requests() const { return m_requests; }
    size_t BlocksSent() const { return m_blocks; }
    size_t BadRequests() const { return m_bad; }
    size_t RequestsWhileAnswerOwed() const { return m_early; }
    size_t RequestsAfterHalfClose() const { return m_afterHalfClose; }
    bool Closed() const { return m_closed; }
    bool Connected() const { return m_connected; }

private:
    // Waits up to 20 ms for `fd` to become readable; false on stop or time-out.
    bool Readable(int fd, int ms = 20)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    void Run()
    {
        const int client = test_support::AcceptUntilStopped(m_listen, m_stop);
        if (client < 0)
            return;
        m_connected = true;
        if (m_script.answers.empty())
            m_script.answers.assign(m_script.stream.size() / 1024, 1024);
        const size_t blocks = m_script.answers.size();
        size_t offset = 0;
        bool halfClosed = false;
        uint8_t request[4];
        size_t fill = 0;
        while (!m_stop) {
            if (!Readable(client))
                continue;
            const ssize_t n = ::recv(client, request + fill, sizeof request - fill, 0);
            if (n <= 0)
                break; // the player has gone
            fill += static_cast<size_t>(n);
            if (fill < sizeof request)
                continue;
            fill = 0;
            ++m_requests;
            static const uint8_t kExpected[4] = {0x39, 0x81, 0x00, 0x00};
            if (std::memcmp(request, kExpected, 4) != 0)
                ++m_bad;
            if (halfClosed) {
                if (++m_afterHalfClose >= m_script.requestsAfterHalfClose) {
                    m_closed = true;
                    break;
                }
                continue;
            }
            if (m_blocks >= blocks)
                continue; // silent from here on
            if (m_blocks == m_script.holdAfter) {
                std::unique_lock<std::mutex> lock(m_holdMutex);
                m_holdCond.wait(lock, [&] { return m_resumed || m_stop; });
            }
            // The player waits in its read for this answer: it cannot have asked again.
            if (m_blocks < m_script.checkPendingFor && Readable(client, 1))
                ++m_early;
            const uint8_t* block = m_script.stream.data() + offset;
            const size_t size = std::min(m_script.answers[m_blocks], m_script.stream.size() - offset);
            offset += size;
            size_t sent = 0;
            while (sent < size) {
                const ssize_t w = ::send(client, block + sent, size - sent, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                sent += static_cast<size_t>(w);
            }
            ++m_blocks;
            if (m_blocks == m_script.halfCloseAfter) {
                ::shutdown(client, SHUT_WR);
                halfClosed = true;
                if (m_script.requestsAfterHalfClose == 0) {
                    m_closed = true;
                    break;
                }
            }
        }
        ::close(client);
    }

    Script m_script;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_requests{0}, m_blocks{0}, m_bad{0}, m_early{0}, m_afterHalfClose{0};
    std::atomic<bool> m_closed{false}, m_connected{false};
    std::mutex m_holdMutex;
    std::condition_variable m_holdCond;
    bool m_resumed = false; // --- protected by m_holdMutex
};

} // namespace playertest
