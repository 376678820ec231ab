// The latency benchmark's relay: forwarding, block arrival times and the program-stream
// walk that finds each picture's last byte.
#include "bench/LatencyRelay.h"
#include "tests/support/Loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

// Must match the size of m_block, which Run fills up to this many bytes.
constexpr size_t kBlockBytes = 1024;
constexpr size_t kBlockHeaderBytes = 16;
// Video PTS = capture time + the multiplexer's presentation delay; 25 pictures a second.
constexpr uint64_t kPresentationDelay90k = 9000;
constexpr uint64_t kPicturePeriod90k = 3600;

// send may accept only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// closed peer into a false return instead of a SIGPIPE that would end the benchmark.
bool SendAll(int fd, const uint8_t* bytes, size_t n)
{
    while (n > 0) {
        const ssize_t sent = ::send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

uint64_t MonotonicUs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// The socket is listening before the thread starts, so Port is valid and a player may connect as
// soon as this returns true. The server is connected to only once that player has come.
bool LatencyRelay::Start(int serverPort)
{
    m_serverPort = serverPort;
    uint16_t port = 0;
    m_listen = test_support::ListenOnLoopback(1, SOCK_CLOEXEC, port);
    if (m_listen < 0)
        return false;
    m_port = port;
    // Room for 64 MiB up front, so that a growing stream is not copied to new storage between
    // blocks.
    m_stream.reserve(64u << 20);
    m_thread = std::thread([this] {
        int client = -1;
        while (!m_stop.load() && client < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(m_serverPort));
        if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            const int on = 1;
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            Run(client, server);
        }
        if (server >= 0)
            ::close(server);
        ::close(client);
    });
    return true;
}

// The socket is closed only after the join, because the thread may still be polling it. Both waits
// time out after 50 ms, so the flag is seen soon even on idle connections.
void LatencyRelay::Stop()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
}

void LatencyRelay::Run(int client, int server)
{
    uint8_t buffer[16384];
    while (!m_stop.load()) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0)
            continue;
        // Any event counts, hang-up and error too: recv then returns 0 or less and the relay ends.
        if (p[0].revents) {
            // The player's requests go on as they come.
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0 || !SendAll(server, buffer, static_cast<size_t>(n)))
                return;
        }
        if (p[1].revents) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            // Taken before the sends, so time spent forwarding does not count as arrival time.
            // Blocks completed by the same read share it.
            const uint64_t now = MonotonicUs();
            // Whole blocks only, each in one send: the player takes what one read gives.
            for (ssize_t at = 0; at < n;) {
                // With an empty block, a read of 1500 bytes completes one block of 1024 and leaves
                // 476 waiting for the next read.
                const size_t take = std::min(kBlockBytes - m_blockFill, static_cast<size_t>(n - at));
                std::memcpy(m_block + m_blockFill, buffer + at, take);
                m_blockFill += take;
                at += static_cast<ssize_t>(take);
                if (m_blockFill < kBlockBytes)
                    break;
                m_blockFill = 0;
                if (!SendAll(client, m_block, kBlockBytes))
                    return;
                // Noted after the block has gone out, so the parsing does not hold it up.
                Take(m_block, kBlockBytes, now);
            }
        }
    }
}

void LatencyRelay::Take(const uint8_t* block, size_t n, uint64_t nowUs)
{
    const bool header = n >= kBlockHeaderBytes && std::memcmp(block, "qomet", 5) == 0;
    const size_t skip = header ? kBlockHeaderBytes : 0;
    m_stream.insert(m_stream.end(), block + skip, block + n);
    m_blockEnd.push_back(m_stream.size());
    m_blockArrivedUs.push_back(nowUs);
    Parse();
}

// Fourteen bytes must be there because p[13] is the furthest byte read; a shorter tail waits for
// the next block. A packet's length can carry m_parsed past the end of m_stream, and the loop then
// rests until the stream has caught up.
void LatencyRelay::Parse()
{
    const uint8_t* s = m_stream.data();
    const size_t size = m_stream.size();
    while (m_parsed + 14 <= size) {
        const uint8_t* p = s + m_parsed;
        if (p[0] != 0 || p[1] != 0 || p[2] != 1) {
            ++m_parsed;
            continue;
        }
        size_t length = 0;
        if (p[3] == 0xBA)
            length = (p[4] & 0xC0) == 0x40 ? 14 + (p[13] & 7) : 12;
        else if (p[3] == 0xB9)
            length = 4;
        else
            length = 6 + ((size_t(p[4]) << 8) | p[5]);
        if (p[3] == 0xE0 && (p[6] & 0xC0) == 0x80 && (p[7] & 0x80)) {
            // The first packet of a picture carries its time stamp.
            const uint64_t pts = (uint64_t((p[9] >> 1) & 7) << 30) | (uint64_t(p[10]) << 22) |
                                 (uint64_t(p[11] >> 1) << 15) | (uint64_t(p[12]) << 7) | (p[13] >> 1);
            // Rounded to the nearest picture: a stamp of 16200 gives (7200 + 1800) / 3600, so
            // frame 2. An earlier stamp than the delay gives -1, and video packets are then left
            // out until the next usable stamp.
            m_frame = pts >= kPresentationDelay90k
                          ? int64_t((pts - kPresentationDelay90k + kPicturePeriod90k / 2) / kPicturePeriod90k)
                          : -1;
        }
        // Packets without a stamp belong to the current picture; each overwrites the end, so the
        // last one stands.
        if (p[3] == 0xE0 && m_frame >= 0)
            m_pictureEnd[static_cast<uint32_t>(m_frame)] = m_parsed + length;
        if (p[3] == 0xC0 && (p[6] & 0xC0) == 0x80 && (p[7] & 0x80)) {
            const uint64_t pts = (uint64_t((p[9] >> 1) & 7) << 30) | (uint64_t(p[10]) << 22) |
                                 (uint64_t(p[11] >> 1) << 15) | (uint64_t(p[12]) << 7) | (p[13] >> 1);
            if (pts >= kPresentationDelay90k)
                m_speechEnd.emplace_back((pts - kPresentationDelay90k) / 90, m_parsed + length);
        }
        m_parsed += length;
    }
}

// Offsets point past the last byte, so a block ending exactly there counts: with ends at 1008 and
// 2016, offset 1008 finds the first block and 1009 the second.
uint64_t LatencyRelay::ArrivalOf(uint64_t offset) const
{
    // The first block whose end reaches past the byte.
    const auto block = std::lower_bound(m_blockEnd.begin(), m_blockEnd.end(), offset);
    if (block == m_blockEnd.end())
        return 0;
    return m_blockArrivedUs[static_cast<size_t>(block - m_blockEnd.begin())];
}

uint64_t LatencyRelay::LastByteUs(uint32_t frame) const
{
    const auto it = m_pictureEnd.find(frame);
    return it == m_pictureEnd.end() ? 0 : ArrivalOf(it->second);
}

// Packets whose last byte never arrived are left out.
std::vector<LatencyRelay::SpeechArrival> LatencyRelay::SpeechArrivals() const
{
    std::vector<SpeechArrival> out;
    for (const auto& [captureMs, end] : m_speechEnd)
        if (const uint64_t at = ArrivalOf(end))
            out.push_back({captureMs, at});
    return out;
}

} // namespace bench
