// Fuzz target for the video server's handling of one client (mp4serve's
// ClientConnection) over a socket pair: the input is a script of what the client
// sends (raw bytes, runs of whole requests, a half close), when the server reads, how
// many answers it takes, what it queues for output and how much the client reads back.
// A model of the protocol checks every result: the requests counted, the bad request
// and its detail, the end of the connection, the arrival times (exact while the ring
// keeps them, never late beyond it) and the output bytes in order.
#include "fuzz/FuzzInput.h"
#include "tools/mp4serve/ClientConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using fuzzinput::Check;
using fuzzinput::Reader;

using mp4serve::ClientConnection;

// The byte at place `i` of the output stream the server queues.
uint8_t OutputByte(uint64_t i) { return static_cast<uint8_t>(i * 131 + (i >> 8) + 7); }

// What the connection should have seen of the bytes sent to it.
struct Model {
    uint64_t pending = 0;
    uint8_t partial[4] = {};
    size_t fill = 0;
    struct Arrival {
        uint64_t ms;
        bool kept; // arrived while fewer than the ring's places were pending
    };
    std::deque<Arrival> arrivals;
    std::vector<uint8_t> unread; // sent by the client, not yet taken by the server
    bool clientClosed = false;
};

constexpr size_t kRingPlaces = 256; // arrival times the connection keeps

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    // Both ends without blocking; the server's send buffer as small as the system
    // allows, so that its output goes out in parts.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const int small = 1;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const int client = fds[0];
    ClientConnection connection(fds[1], "fuzz");

    Reader in{data, size};
    Model m;
    uint64_t now = 0;
    uint64_t queued = 0;   // output bytes queued by the server
    uint64_t received = 0; // output bytes the client has read
    std::vector<uint8_t> bytes;

    // Sends what the client socket takes of `bytes`; the model keeps what went.
    auto send = [&](const uint8_t* b, size_t n) {
        if (m.clientClosed || n == 0)
            return;
        const ssize_t w = ::send(client, b, n, MSG_NOSIGNAL);
        if (w > 0)
            m.unread.insert(m.unread.end(), b, b + w);
    };

    bool ended = false;
    for (int step = 0; step < 256 && in.More() && !ended; ++step) {
        const uint32_t op = in.Byte();
        switch (op % 8) {
        case 0: { // raw bytes from the input
            const size_t want = in.Byte() % 32 + 1;
            const size_t n = std::min<size_t>(want, in.size - in.at);
            send(in.data + in.at, n);
            in.at += n;
            break;
        }
        case 1: { // a run of whole requests, enough to pass the ring of arrival times
            const size_t n = (in.Byte() + 1) * ((op >> 3) % 4 + 1);
            bytes.clear();
            for (size_t i = 0; i < n; ++i)
                bytes.insert(bytes.end(), mp4serve::kRequest, mp4serve::kRequest + 4);
            send(bytes.data(), bytes.size());
            break;
        }
        case 2: { // the server reads what has arrived
            now += in.Byte();
            std::string detail;
            const auto result = connection.ReadRequests(now, detail);
            const uint64_t room = (ClientConnection::kMaxPendingRequests - m.pending) * 4 - m.fill;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(room, m.unread.size()));
            bool bad = false;
            size_t taken = 0;
            for (; taken < take && !bad; ++taken) {
                m.partial[m.fill++] = m.unread[taken];
                if (m.fill < 4)
                    continue;
                m.fill = 0;
                if (std::memcmp(m.partial, mp4serve::kRequest, 4) != 0) {
                    char text[16];
                    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", m.partial[0], m.partial[1], m.partial[2],
                                  m.partial[3]);
                    Check(result == ClientConnection::kReadBadRequest && detail == text);
                    bad = true;
                    continue;
                }
                m.arrivals.push_back({now, m.pending < kRingPlaces});
                ++m.pending;
            }
            if (bad) {
                ended = true; // the server closes such a connection
                break;
            }
            m.unread.erase(m.unread.begin(), m.unread.begin() + static_cast<std::ptrdiff_t>(taken));
            const bool roomLeft = room > take;
            if (m.clientClosed && m.unread.empty() && roomLeft)
                Check(result == ClientConnection::kReadClosed);
            else
                Check(result == ClientConnection::kReadOk);
            Check(connection.Pending() == m.pending);
            Check(connection.WantsInput() == (m.pending < ClientConnection::kMaxPendingRequests));
            if (result == ClientConnection::kReadClosed)
                ended = true;
            break;
        }
        case 3: { // answers taken
            const uint32_t n = in.Byte() % 16 + 1;
            for (uint32_t i = 0; i < n; ++i) {
                connection.AnswerTaken();
                if (m.pending > 0) {
                    --m.pending;
                    m.arrivals.pop_front();
                }
                Check(connection.Pending() == m.pending);
            }
            break;
        }
        case 4: { // output queued and flushed
            const size_t n = std::min<size_t>(connection.OutputFree(), (in.Byte() + 1) * 37);
            bytes.resize(n);
            for (size_t i = 0; i < n; ++i)
                bytes[i] = OutputByte(queued + i);
            connection.QueueOutput(bytes.data(), n);
            queued += n;
            std::string detail;
            Check(connection.Flush(detail));
            const uint64_t waiting = ClientConnection::kOutputCapacity - connection.OutputFree();
            Check(waiting <= queued - received);
            Check(connection.HasOutput() == (waiting > 0));
            break;
        }
        case 5: { // the client reads answers; they come whole and in order
            uint8_t buffer[4096];
            const size_t want = (in.Byte() + 1) * 16;
            const ssize_t r = ::recv(client, buffer, std::min(sizeof buffer, want), 0);
            if (r > 0) {
                for (ssize_t i = 0; i < r; ++i)
                    Check(buffer[i] == OutputByte(received + static_cast<uint64_t>(i)));
                received += static_cast<uint64_t>(r);
            }
            Check(received <= queued);
            std::string detail;
            Check(connection.Flush(detail));
            break;
        }
        case 6: // the client closes its sending side
            if (!m.clientClosed) {
                ::shutdown(client, SHUT_WR);
                m.clientClosed = true;
            }
            break;
        default: // the server looks at the oldest request's arrival time
            break;
        }
        if (!ended && m.pending > 0) {
            const Model::Arrival& oldest = m.arrivals.front();
            const uint64_t at = connection.OldestRequestMs();
            Check(at <= oldest.ms);
            if (oldest.kept)
                Check(at == oldest.ms);
        }
    }
    ::close(client);
    return 0;
}
