// Live playback: Connect and the receive thread, which asks the server for each block,
// hands it to the stream intake and wakes the pacing thread once data has come. A
// failed read, or five seconds without data, ends the whole live playback.
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "player/LiveSocket.h"
#include "player/Mp4Player.h"
#include "player/PlayerSound.h"
#include "player/PlayerSync.h"
#include "stream/StreamDecoder.h"

#include <unistd.h>

int Mp4Player::Connect(const char* address, int port)
{
    ControlScope control(*this);
    if (!StopForNewSource(control))
        return 0;

    m_strAddress = address ? address : "";
    m_bStopRecv.store(0);
    m_bStopPlay.store(0);
    m_nPort = port;
    m_decoder->Init();
    m_decoder->SetLowLatency(m_nLowLatency.load() != 0);
    m_hEvent->Reset();
    m_bRecvGone.store(0);
    m_nRecvExitCode.store(0);

    // A failed start leaves nothing half made: the decoder set up above and a pacing
    // thread already running are stopped again.
    m_bPlayAlive.store(1);
    if (!m_hPlayThread->Start(&Mp4Player::ThreadPlay, this)) {
        m_bPlayAlive.store(0);
        StopLocked();
        return 0;
    }
    m_bRecvAlive.store(1);
    if (!m_hRecvThread->Start(&Mp4Player::ThreadRecv, this)) {
        m_bRecvAlive.store(0);
        StopLocked();
        return 0;
    }
    m_pSound->PlaySoundA();
    return 1;
}

uint32_t Mp4Player::ThreadRecv(void* player)
{
    auto* self = static_cast<Mp4Player*>(player);
    bool readFailed = false;
    int result = 0;
    bool retired = false;
    {
        WorkerScope scope(self, Worker::Recv);
        result = self->RunReceive(&readFailed);
        // A thread that handed its place on (Connect or LoadFile called on it) leaves
        // the player's state to its successor: it only closed its own socket.
        retired = WorkerScope::IsRetired(self);
        if (!retired) {
            // Every way out wakes a pacing thread that may still wait for its first data.
            self->m_bRecvGone.store(1);
            self->m_hEvent->Set();
            // A read that failed ends the whole live playback; after a stop request the
            // Stop that made it does the rest.
            if (readFailed)
                self->Stop();
            self->EndRecording();
        }
    }
    if (!retired) {
        self->m_nRecvExitCode.store(result);
        self->m_bRecvAlive.store(0);
        self->m_hEvent->Set();
    }
    return static_cast<uint32_t>(result);
}

int Mp4Player::RunReceive(bool* readFailed)
{
    platform::TimerResolutionScope resolution(5);
    Sync& sync = *m_pSync;

    int opened = live::kSocketOk;
    {
        std::lock_guard<std::mutex> lock(sync.socketLock);
        if (m_socket >= 0) {
            ::close(m_socket);
            m_socket = -1;
        }
    }
    const int fd = live::OpenClientSocket(&opened);
    if (fd < 0)
        return opened;
    {
        std::lock_guard<std::mutex> lock(sync.socketLock);
        m_socket = fd;
    }
    // The thread's own socket: after a hand-over m_socket already belongs to the
    // successor, or to nobody.
    auto closeSocket = [&] {
        std::lock_guard<std::mutex> lock(sync.socketLock);
        ::close(fd);
        if (m_socket == fd)
            m_socket = -1;
    };
    auto stopRequested = [this] { return m_bStopRecv.load() != 0; };
    if (live::ConnectTo(fd, m_strAddress.c_str(), m_nPort, stopRequested) != live::kSocketOk) {
        closeSocket();
        return live::kSocketNotConnected;
    }

    m_bPlayStarted.store(0);
    uint8_t buffer[live::kBlockBytes];
    uint32_t lastData = platform::TickCount();
    uint32_t recorded = 0;
    while (m_bStopRecv.load() == 0) {
        const bool sent = live::SendRequest(fd);
        const ssize_t received = live::ReadBlock(fd, buffer, sizeof buffer, !sent);
        if (received < 0) {
            *readFailed = m_bStopRecv.load() == 0;
            break;
        }
        if (m_bPlayStarted.load() == 0)
            m_hEvent->Set();
        if (received > 0) {
            lastData = platform::TickCount();
            m_decoder->IntakeLive(buffer, static_cast<uint32_t>(received));
            RecordStep(buffer, static_cast<size_t>(received), &recorded);
            continue;
        }
        // A closed connection reads 0 bytes at once, again and again: those reads are
        // passed over, but five seconds of nothing else end the playback as a silent
        // server does, and a short sleep keeps the loop from spinning meanwhile.
        if (platform::TicksSince(lastData) >= live::kReadTimeoutMs) {
            *readFailed = m_bStopRecv.load() == 0;
            break;
        }
        platform::SleepMs(1);
    }
    closeSocket();
    return 1;
}
