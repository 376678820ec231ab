// One client's connection: the requests it has sent, the answers waiting to go out on
// its non-blocking socket, and nothing else that could make it wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp4serve {

// The one request of the protocol: 0x8139 as a 32-bit little-endian value.
inline constexpr uint8_t kRequest[4] = {0x39, 0x81, 0x00, 0x00};

class ClientConnection {
public:
    // Requests counted but not answered yet; beyond this the client is not read until
    // answers have gone out.
    static constexpr uint64_t kMaxPendingRequests = 1 << 16;
    static constexpr size_t kOutputCapacity = 8 * 1024;

    ClientConnection(int fd, std::string peer);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    int Fd() const { return m_fd; }
    const std::string& Peer() const { return m_peer; }

    enum ReadResult { kReadOk, kReadClosed, kReadBadRequest, kReadError };
    // Reads what has arrived. On kReadBadRequest, `detail` shows the four bytes.
    ReadResult ReadRequests(uint64_t nowMs, std::string& detail);

    // Bytes read so far, requests and anything else.
    uint64_t Received() const { return m_received; }
    uint64_t Pending() const { return m_pending; }
    bool WantsInput() const { return m_pending < kMaxPendingRequests; }
    // Arrival time of the oldest unanswered request.
    uint64_t OldestRequestMs() const;
    void AnswerTaken();

    size_t OutputFree() const { return kOutputCapacity - (m_outEnd - m_outBegin); }
    bool HasOutput() const { return m_outEnd > m_outBegin; }
    void QueueOutput(const uint8_t* data, size_t size); // size <= OutputFree()
    // Sends what the socket takes now; false when the connection failed (detail set).
    bool Flush(std::string& detail);

private:
    static constexpr size_t kTimes = 256; // arrival times kept for the delay fault

    int m_fd;
    std::string m_peer;
    uint8_t m_request[4] = {};
    size_t m_requestFill = 0;
    uint64_t m_pending = 0;
    uint64_t m_received = 0;
    std::vector<uint64_t> m_times; // ring of arrival times of pending requests
    size_t m_timesHead = 0;
    std::vector<uint8_t> m_out;
    size_t m_outBegin = 0, m_outEnd = 0;
};

} // namespace mp4serve
