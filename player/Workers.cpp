// The bookkeeping of the player's worker threads: which player's worker the calling
// thread is, the control lock that starting and stopping take, and Stop, which ends
// every worker without killing any and without waiting for itself, and lets a worker
// that starts a new playback hand its place to its successor.
#include "player/Mp4Player.h"

#include "audio/SoundOutput.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "player/PlayerSync.h"
#include "render/FrameRenderer.h"
#include "stream/StreamDecoder.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>

#include <sys/socket.h>

using platform::JoinableThread;

namespace {

// Which player's worker the current thread is; set by WorkerScope.
thread_local const Mp4Player* t_workerPlayer = nullptr;
thread_local int32_t t_workerKind = 0;
// The player whose worker the current thread was when it handed its place on.
thread_local const Mp4Player* t_retiredFrom = nullptr;

} // namespace

Mp4Player::WorkerScope::WorkerScope(const Mp4Player* player, Worker kind)
    : m_previousPlayer(t_workerPlayer), m_previousKind(static_cast<Worker>(t_workerKind))
{
    t_workerPlayer = player;
    t_workerKind = static_cast<int32_t>(kind);
}

Mp4Player::WorkerScope::~WorkerScope()
{
    t_workerPlayer = m_previousPlayer;
    t_workerKind = static_cast<int32_t>(m_previousKind);
}

Mp4Player::Worker Mp4Player::WorkerScope::Current(const Mp4Player* player)
{
    return t_workerPlayer == player ? static_cast<Worker>(t_workerKind) : Worker::None;
}

void Mp4Player::WorkerScope::Retire(const Mp4Player* player)
{
    if (Current(player) != Worker::None)
        t_retiredFrom = player;
}

bool Mp4Player::WorkerScope::IsRetired(const Mp4Player* player) { return player != nullptr && t_retiredFrom == player; }

int32_t Mp4Player::StopRequest::load() const { return WorkerScope::IsRetired(m_owner) ? 1 : m_value.load(); }

void Mp4Player::AliveMark::store(int32_t value)
{
    // A worker's own last clear comes after its scope has closed. One that handed its
    // place on was cleared when it did, and the mark now is its successor's; inside
    // its scope (in the call that retired it) it starts that successor and sets it.
    if (WorkerScope::IsRetired(m_owner) && WorkerScope::Current(m_owner) == Worker::None)
        return;
    m_value.store(value);
}

Mp4Player::ControlScope::ControlScope(Mp4Player& player) : m_player(player), m_self(WorkerScope::Current(&player))
{
    // A player without its parts has no lock and nothing to control.
    if (!player.IsMade())
        return;
    Shared& shared = *player.m_pShared;
    if (m_self == Worker::None) {
        shared.m_control.lock();
        m_bOwns = true;
        return;
    }
    // A worker: whoever holds the lock either stops the playback (and may be waiting
    // for this very worker) or finishes a short operation that never waits for it.
    for (;;) {
        if (shared.m_control.try_lock()) {
            m_bOwns = true;
            return;
        }
        if (shared.m_stopping.load() != 0)
            return;
        platform::SleepMs(1);
    }
}

Mp4Player::ControlScope::~ControlScope()
{
    if (m_bOwns)
        m_player.m_pShared->m_control.unlock();
}

// ---------------------------------------------------------------- Stop

std::unique_ptr<JoinableThread>& Mp4Player::ThreadOf(Worker kind)
{
    switch (kind) {
    case Worker::Recv:
        return m_hRecvThread;
    case Worker::File:
        return m_hFileThread;
    default:
        return m_hPlayThread;
    }
}

std::unique_ptr<JoinableThread>& Mp4Player::SpareOf(Worker kind)
{
    switch (kind) {
    case Worker::Recv:
        return m_hRecvSpare;
    case Worker::File:
        return m_hFileSpare;
    default:
        return m_hPlaySpare;
    }
}

bool Mp4Player::AnyThreadHeld() const
{
    return m_hPlayThread->IsStarted() || m_hRecvThread->IsStarted() || m_hFileThread->IsStarted() ||
           m_hPlaySpare->IsStarted() || m_hRecvSpare->IsStarted() || m_hFileSpare->IsStarted();
}

bool Mp4Player::OtherThreadHeld() const
{
    auto other = [](const JoinableThread& t) { return t.IsStarted() && !t.IsCallingThread(); };
    return other(*m_hPlayThread) || other(*m_hRecvThread) || other(*m_hFileThread) || other(*m_hPlaySpare) ||
           other(*m_hRecvSpare) || other(*m_hFileSpare);
}

bool Mp4Player::EndWorker(JoinableThread& thread, uint32_t timeoutMs) { return thread.Join(timeoutMs); }

void Mp4Player::WakeReceiveSocket()
{
    // A read blocked on the socket returns at once with 0 bytes; so does a connect
    // still under way, and so does a wait before the next connection attempt. The
    // receive thread closes the socket itself.
    m_pShared->m_reconnectWake.Set();
    std::lock_guard<std::mutex> lock(m_pShared->m_socketLock);
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void Mp4Player::Stop()
{
    ControlScope control(*this);
    if (!control.Owns())
        return; // a Stop on another thread is ending everything already
    // The host ends the live playback a recording was asked for, also one whose
    // connection was never made; a file playback or an idle player leaves it on.
    const bool live = m_hRecvThread->IsStarted();
    StopLocked();
    if (live)
        EndRecording();
}

void Mp4Player::StopAfterLoss()
{
    ControlScope control(*this);
    if (control.Owns())
        StopLocked();
}

void Mp4Player::StopLocked()
{
    Shared& shared = *m_pShared;
    shared.m_stopping.store(1);

    m_pSound->StopSound();

    // Every thread that still uses the StreamDecoder must be gone before it is
    // released; the caller's own thread is past its last use of it.
    bool streamQuiet = true;
    auto end = [&](JoinableThread& thread) {
        if (!thread.IsStarted() || thread.IsCallingThread())
            return true;
        const bool gone = EndWorker(thread, kStopWaitMs);
        streamQuiet = streamQuiet && gone;
        return gone;
    };
    // Workers that handed their place on end by themselves once the call that retired
    // them has returned; their requests all read as raised.
    end(*m_hPlaySpare);
    end(*m_hRecvSpare);
    end(*m_hFileSpare);

    if (m_hPlayThread->IsStarted()) {
        m_bStopPlay.store(1);
        m_hEvent->Set();                // also wakes a pacing thread still waiting for its first data
        m_decoder->WakePictureWaiter(); // and one waiting for the next picture
        end(*m_hPlayThread);
    }
    if (m_hRecvThread->IsStarted()) {
        m_bStopRecv.store(1);
        WakeReceiveSocket();
        // The receive thread closes its recording as it ends; the lock keeps this
        // apart from a receive thread that did not answer in time.
        if (!m_hRecvThread->IsCallingThread()) {
            end(*m_hRecvThread);
            std::lock_guard<std::mutex> lock(shared.m_recordLock);
            if (m_pRecordFile) {
                CloseRecordFileLocked();
                m_bRecord.store(0);
            }
        }
    }
    if (m_hFileThread->IsStarted()) {
        m_bStopFile.store(1);
        // The file thread closes its file as it ends; one left open after a failed
        // start is closed here, never while the thread may still read it.
        if (!m_hFileThread->IsCallingThread() && end(*m_hFileThread) && m_pFile) {
            std::fclose(m_pFile);
            m_pFile = nullptr;
        }
    } else if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }

    if (streamQuiet)
        m_decoder->Release();
    {
        std::lock_guard<std::mutex> lock(shared.m_pictureLock);
        BlankLocked();
    }
    m_nLiveState.store(static_cast<int32_t>(LiveState::Off));
    shared.m_stopping.store(0);
}

bool Mp4Player::StopForNewSource(const ControlScope& control)
{
    // On a worker: a Stop running on another thread is ending everything, and wins.
    if (!control.Owns())
        return false;
    StopLocked();
    // A worker that did not answer Stop in time is still held: no second playback
    // may start beside it.
    if (OtherThreadHeld())
        return false;
    RetireCallingWorker();
    return true;
}

void Mp4Player::RetireCallingWorker()
{
    const Worker kind = WorkerScope::Current(this);
    if (kind == Worker::None || WorkerScope::IsRetired(this))
        return;
    std::unique_ptr<JoinableThread>& current = ThreadOf(kind);
    std::unique_ptr<JoinableThread>& spare = SpareOf(kind);
    // The calling thread runs on its kind's current object, which cannot be started
    // again while it runs; the spare is free, since StopLocked joined what it held.
    if (!current->IsCallingThread() || spare->IsStarted())
        return;
    std::swap(current, spare);
    switch (kind) {
    case Worker::Recv: {
        {
            std::lock_guard<std::mutex> lock(m_pShared->m_socketLock);
            m_socket = -1; // the thread closes its own socket as it ends
        }
        // Recording stops with a connection that delivered data; a successor's
        // recording begins afresh. One still waiting for its first data goes on.
        if (m_bRecvDelivered.load() != 0)
            EndRecording();
        m_bRecvAlive.store(0);
        break;
    }
    case Worker::File:
        m_pFile = nullptr; // the thread closes its own copy as it ends
        m_bFileAlive.store(0);
        break;
    default:
        m_bPlayAlive.store(0);
        break;
    }
    WorkerScope::Retire(this);
}
