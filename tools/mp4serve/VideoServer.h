// The video server that exercises the player: any number of TCP clients, each answered
// with one whole 1024-byte block per request, live-paced from files or from the stream
// writer, with faults on demand.
#pragma once

#include "tools/mp4serve/BlockSource.h"
#include "tools/mp4serve/LiveFeed.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mp4serve {

struct ServerOptions {
    std::string bindAddress = "127.0.0.1"; // IPv4 dotted text; another address only when asked
    uint16_t port = 0;                     // 0: a free port chosen by the system
    std::vector<std::string> files;        // recordings served one after the other
    bool generate = false;                 // encode live instead of serving files
    streamgen::StreamSettings generator;   // how --generate encodes
    bool fromStart = false;                // each client gets its own position from the files' start
    bool fast = false;                     // answers as fast as requested, each client from the start
    bool loop = false;                     // files start over at their end
    // Faults, per client; 0 leaves a fault off.
    uint32_t stallAfter = 0;     // after N blocks keep the connection but send nothing more
    uint32_t closeAfter = 0;     // close after N blocks
    uint32_t shortEvery = 0;     // every Nth answer is 600 bytes
    uint32_t garbageEvery = 0;   // every Nth block is random bytes
    uint32_t delayMs = 0;        // each answer waits this long after its request
    uint64_t seed = 1;           // for the random bytes
    size_t backlogBlocks = 1024; // live blocks kept for clients that fall behind
    // Limits, so that clients cannot hold the server open until it runs out of
    // descriptors; 0 leaves one off. Far beyond what a wall of players needs.
    uint32_t maxClients = 256;      // further connections are closed as soon as taken
    uint32_t idleTimeoutMs = 60000; // a client sent nothing and got nothing for this long: closed
    // One line per event worth telling (client gone, bad request, ...); stderr if empty.
    // Called from the server's network and feed threads, so it must be thread-safe.
    std::function<void(const std::string&)> log;
};

enum ServerResult {
    kServerOk = 0,
    kServerBadOptions = 1,
    kServerCannotListen = 2,
    kServerSourceFailed = 3,
    kServerSystemError = 4,
};

struct ServerStats {
    uint64_t accepted = 0;    // connections taken
    uint64_t connected = 0;   // connections open now
    uint64_t answers = 0;     // answers sent (whole, short or garbage)
    uint64_t badRequests = 0; // connections closed for a bad request
    uint64_t refused = 0;     // connections closed at once: maxClients were open
    uint64_t idleClosed = 0;  // connections closed after idleTimeoutMs without a word
};

class VideoServer {
public:
    VideoServer();
    ~VideoServer();
    VideoServer(const VideoServer&) = delete;
    VideoServer& operator=(const VideoServer&) = delete;

    // Listens and starts serving. Returns kServerOk or an error with Error() set.
    int Start(const ServerOptions& options);
    // Closes every connection and ends the server's threads. Safe twice.
    void Stop();

    uint16_t Port() const { return m_port; }
    // A live stream from files that has ended and has no client left.
    bool Finished() const { return m_finished.load(); }
    ServerStats Stats() const;
    const std::string& Error() const { return m_error; }

private:
    struct Client;
    void Run();
    void Log(const std::string& line) const;
    void Wake();
    void AcceptClients(uint64_t nowMs);
    // Reads what a client sent; a bad request or its end stops the reading, and what it
    // asked for before is still answered.
    void ReadFrom(Client& client, uint64_t nowMs);
    // Produces the answers a client is owed and can have now; returns the time at which
    // it next needs attention (UINT64_MAX: on its next request or published block).
    uint64_t Serve(Client& client, uint64_t nowMs);
    bool NextBlock(Client& client, uint64_t nowMs, uint8_t* block, uint64_t& retryAtMs, bool& ended);
    void MakeGarbage(uint8_t* block);
    uint64_t NowMs() const;
    bool PerClientSource() const { return m_options.fromStart || m_options.fast; }

    ServerOptions m_options; // written by Start before the threads run; read-only then
    std::string m_error;
    int m_listenFd = -1;
    int m_wakeFd = -1; // eventfd: the feed thread and Stop wake the network thread
    uint16_t m_port = 0;
    std::unique_ptr<BlockSource> m_liveSource;
    std::unique_ptr<LiveFeed> m_feed;
    std::thread m_thread;                           // the network thread
    std::atomic<bool> m_stopping{false};            // set by Stop (any thread), polled by the network thread
    std::atomic<bool> m_finished{false};            // set by the network thread, read by Finished (any thread)
    std::vector<std::unique_ptr<Client>> m_clients; // network thread only
    uint64_t m_random = 0;                          // network thread only
    uint64_t m_acceptPausedUntil = 0;               // network thread only
    bool m_atLimit = false;                         // network thread only: refusing, said once
    std::chrono::steady_clock::time_point m_epoch;

    // Counters: written by the network thread, read by Stats from any thread.
    std::atomic<uint64_t> m_accepted{0}, m_connected{0}, m_answers{0}, m_badRequests{0}, m_refused{0}, m_idleClosed{0};
};

} // namespace mp4serve
