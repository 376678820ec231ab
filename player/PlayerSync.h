// How the player's threads are kept apart: the control lock that serialises starting
// and stopping workers, the small locks of the picture rectangle and the socket, and
// the record of which player's worker the calling thread is (and whether it has handed
// its place on), so that a Stop, Connect or LoadFile made on a worker never waits for
// that worker itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/Event.h"
#include "player/LiveSocket.h"
#include "player/Mp4Player.h"
#include "player/RecordRetention.h"

enum class Mp4Player::Worker : int32_t {
    None = 0,
    Recv = 1,
    Play = 2,
    File = 3,
};

// What the player's threads share beside the members of the public header: the locks,
// the wake-up of the reconnection wait, and the recording's and the reconnection's
// counters that the library's own tests set or read.
struct Mp4Player::Shared {
    // Held by Connect, LoadFile, Stop and the sound switch of SetSpeed for their whole
    // work: threads are started and joined only under it.
    std::mutex m_control;
    // Set while a Stop runs under `m_control`: a worker asking for the lock then knows
    // that the playback is being ended anyway and must not wait for the lock, since
    // that Stop may be waiting for the worker.
    std::atomic<int32_t> m_stopping{0};
    std::mutex m_rectLock;    // m_rcPicture
    std::mutex m_socketLock;  // m_socket
    std::mutex m_skippedLock; // m_szSkippedName
    // The recording file and settings. Never held while a parent message is sent, since
    // its handler may call StarRec or StopRec.
    std::mutex m_recordLock;
    // m_pPicture and its pixels: held by the decoding thread while it swaps the two
    // picture places and by the readers (DisplayFrame, GrabBmpFile) while they read.
    std::mutex m_pictureLock;
    // Held by the pacing thread for each FetchLive and by the receive thread while it
    // empties the StreamDecoder between two connections (Release and Init must not
    // overlap a fetch; the intake is the receive thread's own).
    std::mutex m_fetchLock;
    // Ends the receive thread's wait before its next connection attempt early: set by
    // Stop and by SetReconnect, which change what that wait looks at.
    platform::Event m_reconnectWake{platform::Event::Mode::AutoReset};
    // The end of a live stream that ends the playback: raised by the receive thread once
    // it has taken apart everything received (Connect clears it); the pacing thread then
    // shows what is left, the last picture too, and sets m_streamShown, which the
    // receive thread waits for before it stops the playback.
    std::atomic<int32_t> m_bStreamEnded{0};
    platform::Event m_streamShown{platform::Event::Mode::ManualReset};
    // Reads per recording file, after which the next read goes to a new file; lowered
    // only by the library's own tests, while no receive thread runs (its start orders
    // it); read by the receive thread's recording step.
    uint32_t m_nRecordReadsPerFile = 0x100000;
    // The retention rounds of the recording: asked for by the receive thread's
    // recording step, which also picks up what they removed.
    recording::RetentionWorker m_retention;
    // --- written by the receive thread, read by the library's own tests: the backoff
    // under way (0 while none) and the connection attempts since Connect
    std::atomic<uint32_t> m_nBackoffMs{0};
    std::atomic<uint32_t> m_nConnectAttempts{0};
    // How the receive thread resolves a host name and how long it waits for the answer:
    // the system's resolver and live::kResolveMs, replaced only by the library's own
    // tests while no receive thread runs (its start orders them).
    live::ResolveFunction m_resolve = live::SystemResolve;
    uint32_t m_nResolveBoundMs = live::kResolveMs;
};

// Marks the calling thread as one of `player`'s workers for its lifetime.
class Mp4Player::WorkerScope {
public:
    WorkerScope(const Mp4Player* player, Worker kind);
    ~WorkerScope();
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;

    // Which of `player`'s workers the calling thread is (None for any other thread).
    static Worker Current(const Mp4Player* player);
    // The calling worker of `player` hands its place to a successor: from now on it
    // only winds down. The mark stays until the thread ends, so that the steps after
    // the worker's scope are also those of a retired worker.
    static void Retire(const Mp4Player* player);
    // True on a worker of `player` that has handed its place on.
    static bool IsRetired(const Mp4Player* player);

private:
    const Mp4Player* m_previousPlayer;
    Worker m_previousKind;
};

// The control lock for one operation. On the host's threads it waits for the lock;
// on a worker of this player it takes the lock only when no Stop holds it (that Stop
// does the whole job), retrying while another short operation has it.
class Mp4Player::ControlScope {
public:
    explicit ControlScope(Mp4Player& player);
    ~ControlScope();
    ControlScope(const ControlScope&) = delete;
    ControlScope& operator=(const ControlScope&) = delete;

    bool Owns() const { return m_bOwns; }

private:
    Mp4Player& m_player;
    Worker m_self;
    bool m_bOwns = false;
};
