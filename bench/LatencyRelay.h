// A loopback relay between one player and the video server for the latency benchmark:
// it passes the requests and the blocks on unchanged and notes when each block has
// arrived whole, and from the program stream inside the blocks, in which block each
// picture's last byte came (pictures told apart by the time stamps of their first video
// packet). The time from that block's arrival to the picture on the screen is what the
// player itself adds to the glass-to-glass latency.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

namespace bench {

// Microseconds on the monotonic clock; the benchmark's shown hook reads the same clock.
uint64_t MonotonicUs();

class LatencyRelay {
public:
    ~LatencyRelay() { Stop(); }

    // Listens on a loopback port of its own and relays its one client to serverPort.
    bool Start(int serverPort);
    int Port() const { return m_port; }
    // Ends the relay thread (it also ends when either side closes). Safe twice.
    void Stop();

    // Once stopped: when the block holding the last byte of picture `frame` (its frame
    // number, as stamped) had arrived whole, in MonotonicUs; 0 when it did not come.
    uint64_t LastByteUs(uint32_t frame) const;

    // Once stopped: each speech packet's capture time (ms of media time, as the
    // pictures' frame number times 40) and when the block that completed it arrived.
    struct SpeechArrival {
        uint64_t captureMs;
        uint64_t arrivedUs;
    };
    std::vector<SpeechArrival> SpeechArrivals() const;

    // Once stopped: when the first block arrived whole (MonotonicUs, 0 when none came),
    // and the first picture that began in the relayed stream (-1 when none did).
    uint64_t FirstBlockUs() const { return m_blockArrivedUs.empty() ? 0 : m_blockArrivedUs.front(); }
    int64_t FirstFrame() const { return m_pictureEnd.empty() ? -1 : m_pictureEnd.begin()->first; }

private:
    void Run(int client, int server);
    void Take(const uint8_t* bytes, size_t n, uint64_t nowUs);
    void Parse();
    // When the block holding stream byte `offset - 1` arrived; 0 when it did not.
    uint64_t ArrivalOf(uint64_t offset) const;

    int m_listen = -1;
    int m_port = 0;
    int m_serverPort = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    // --- the relay thread only; read by LastByteUs once it has been joined
    uint8_t m_block[1024];
    size_t m_blockFill = 0;
    std::vector<uint8_t> m_stream;                          // program-stream bytes, block headers taken off
    std::vector<uint64_t> m_blockEnd;                       // m_stream offset at the end of each block
    std::vector<uint64_t> m_blockArrivedUs;                 // when each block had arrived whole
    size_t m_parsed = 0;                                    // m_stream offset where the next structure begins
    int64_t m_frame = -1;                                   // the picture whose video packets come now
    std::map<uint32_t, uint64_t> m_pictureEnd;              // frame -> m_stream offset past its last video byte
    std::vector<std::pair<uint64_t, uint64_t>> m_speechEnd; // capture ms, m_stream offset past the packet
};

} // namespace bench
