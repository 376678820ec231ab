// Live playback: Connect and the receive thread, which asks the server for each block,
// hands it to the stream intake and wakes the pacing thread once data has come. A
// failed read, or five seconds without data, ends the whole live playback, unless the
// host has turned reconnection on: the receive thread then empties the stream, waits
// its backoff and connects again, while the pacing and sound threads run on.
#include "audio/SoundOutput.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "player/LiveSocket.h"
#include "player/Mp4Player.h"
#include "player/PlayerSync.h"
#include "render/FrameRenderer.h"
#include "stream/StreamDecoder.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

#include <unistd.h>

namespace {

// The longest the end of a live stream waits for its last pictures to be shown, and how
// often it looks at a stop request meanwhile.
constexpr uint32_t kEndShownMostMs = 10000;
constexpr uint32_t kEndShownSliceMs = 50;
// How long the end of a connection waits for a retention round under way, whose
// removals no later read would tell.
constexpr uint32_t kLastRoundWaitMs = 1000;

} // namespace

int Mp4Player::Connect(const char* address, int port)
{
    ControlScope control(*this);
    if (!StopForNewSource(control))
        return 0;

    try {
        m_strAddress.assign(address ? address : "");
    } catch (const std::bad_alloc&) {
        return 0; // no memory for the address: nothing is started
    }
    // Without its video decoder (memory short, or a decoder library that refuses) the
    // pipeline would show nothing: no connection starts.
    if (m_decoder->Init() == 0 || !m_decoder->GetVideoDecoder()) {
        StopLocked();
        return 0;
    }
    m_nPictureTime.store(0);
    m_bStopRecv.store(0);
    m_bStopPlay.store(0);
    m_nPort = port;
    m_decoder->SetLowLatency(m_nLowLatency.load() != 0);
    m_decoder->SetWholeClock(m_clock);
    m_hEvent->Reset();
    m_bRecvGone.store(0);
    m_bFirstData.store(0);
    m_bRecvDelivered.store(0);
    m_nRecvExitCode.store(0);
    m_pShared->m_nConnectAttempts.store(0);
    m_pShared->m_nBackoffMs.store(0);
    m_bClearOnFetch.store(0);
    m_pShared->m_bStreamEnded.store(0);
    m_pShared->m_streamShown.Reset();
    m_nLiveState.store(static_cast<int32_t>(LiveState::Connecting));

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
    bool endedItself = false;
    bool connectedOnce = false;
    int result = 0;
    bool retired = false;
    {
        WorkerScope scope(self, Worker::Recv);
        result = self->RunReceive(&endedItself, &connectedOnce);
        // A thread that handed its place on (Connect or LoadFile called on it) leaves
        // the player's state to its successor: it only closed its own socket.
        retired = WorkerScope::IsRetired(self);
        if (!retired) {
            // A connection that was lost ends the whole live playback, once what it
            // delivered has been shown (a pacing thread still waiting for its first data
            // is started for it); after a stop request the Stop that made it does the rest.
            const bool lost = endedItself && connectedOnce;
            if (lost)
                self->ShowWhatWasReceived();
            // Every way out wakes a pacing thread that may still wait for its first data.
            self->m_bRecvGone.store(1);
            self->m_hEvent->Set();
            if (lost)
                self->StopAfterLoss();
            // After this thread's own Stop, which said Off; a Stop or Connect of the
            // host waits for this thread before it says anything.
            if (endedItself)
                self->m_nLiveState.store(static_cast<int32_t>(connectedOnce ? LiveState::Ended : LiveState::Failed));
            // Recording ends with a connection that delivered data. One asked for while
            // the camera could not be reached stays on for the next connection.
            if (self->m_bRecvDelivered.load() != 0)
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

int Mp4Player::RunReceive(bool* endedItself, bool* connectedOnce)
{
    platform::TimerResolutionScope resolution(5);
    live::Backoff backoff;
    int result = 0;
    for (;;) {
        bool connected = false;
        bool delivered = false;
        result = RunConnection(!*connectedOnce, &connected, &delivered);
        *connectedOnce = *connectedOnce || connected;
        // Without reconnection one connection is all: its end is the thread's.
        if (m_bStopRecv.load() != 0 || m_bReconnect.load() == 0)
            break;
        if (delivered) {
            ResetStreamBetweenConnections();
            backoff.Reset();
        }
        // Timed from here, before anything tells of the wait: the host's handler of
        // the state message takes none of the backoff's time.
        const uint32_t delay = backoff.Next();
        const uint32_t since = m_reconnectClock.Now();
        m_pShared->m_nBackoffMs.store(delay);
        EnterLiveState(LiveState::Reconnecting);
        const bool waited = WaitBeforeReconnect(since, delay);
        m_pShared->m_nBackoffMs.store(0);
        if (!waited)
            break;
    }
    *endedItself = m_bStopRecv.load() == 0;
    return result;
}

int Mp4Player::RunConnection(bool first, bool* connected, bool* delivered)
{
    Shared& shared = *m_pShared;
    // With reconnection on, an attempt has a bound of its own, timed from before the
    // attempt is counted.
    const uint32_t attemptStart = m_reconnectClock.Now();
    m_pShared->m_nConnectAttempts.fetch_add(1);

    {
        std::lock_guard<std::mutex> lock(shared.m_socketLock);
        if (m_socket >= 0) {
            ::close(m_socket);
            m_socket = -1;
        }
    }
    const std::function<bool()> giveUp = [&] {
        return m_bStopRecv.load() != 0 ||
               (m_bReconnect.load() != 0 &&
                platform::TicksBetween(attemptStart, m_reconnectClock.Now()) >= live::kConnectAttemptMs);
    };
    const int fd = OpenConnection(giveUp);
    if (fd < 0)
        return fd;
    *connected = true;

    // A later connection finds the pacing thread started already, or still waiting for
    // the first data, in which case the flag is still 0.
    if (first)
        m_bPlayStarted.store(0);
    EnterLiveState(LiveState::Connected);
    uint8_t buffer[live::kBlockBytes];
    uint32_t lastData = platform::TickCount();
    uint32_t recorded = 0;
    while (m_bStopRecv.load() == 0) {
        const bool sent = live::SendRequest(fd);
        const ssize_t received = live::ReadBlock(fd, buffer, sizeof buffer, !sent);
        if (received < 0)
            break;
        if (m_bPlayStarted.load() == 0) {
            m_bFirstData.store(1);
            m_hEvent->Set();
        }
        if (received > 0) {
            *delivered = true;
            m_bRecvDelivered.store(1);
            lastData = platform::TickCount();
            m_decoder->IntakeLive(buffer, static_cast<uint32_t>(received));
            RecordStep(buffer, static_cast<size_t>(received), &recorded);
            continue;
        }
        // A closed connection reads 0 bytes at once, again and again: those reads are
        // passed over, but five seconds of nothing else end the connection as a silent
        // server does, and a short sleep keeps the loop from spinning meanwhile.
        if (platform::TicksSince(lastData) >= live::kReadTimeoutMs)
            break;
        platform::SleepMs(1);
    }
    CloseOwnSocket(fd);
    TellRecordDeletions(m_bStopRecv.load() != 0 ? 0 : kLastRoundWaitMs);
    return 1;
}

int Mp4Player::OpenConnection(const std::function<bool()>& giveUp)
{
    Shared& shared = *m_pShared;
    const uint16_t port = static_cast<uint16_t>(m_nPort);
    live::ServerAddress numeric;
    if (live::ParseNumericAddress(m_strAddress, port, &numeric))
        return ConnectToFirst(&numeric, 1, giveUp);
    std::vector<live::ServerAddress> addresses;
    switch (live::ResolveName(m_strAddress, port, shared.m_nResolveBoundMs, shared.m_resolve, giveUp, &addresses)) {
    case live::Resolved::Found:
        break;
    case live::Resolved::NoName:
    case live::Resolved::TimedOut:
        return live::kSocketNoName;
    case live::Resolved::Cancelled:
        return live::kSocketNotConnected;
    case live::Resolved::NoThread:
        return live::kSocketNone;
    }
    return ConnectToFirst(addresses.data(), addresses.size(), giveUp);
}

int Mp4Player::ConnectToFirst(const live::ServerAddress* addresses, size_t count, const std::function<bool()>& giveUp)
{
    Shared& shared = *m_pShared;
    // A name may have several addresses (localhost: ::1 and 127.0.0.1, say), of which
    // the server may listen on one only: each is tried in the resolver's order.
    bool connectTried = false;
    for (size_t i = 0; i < count; ++i) {
        const live::ServerAddress& server = addresses[i];
        int opened = live::kSocketOk;
        const int fd = live::OpenClientSocket(server.family, &opened);
        if (fd < 0) {
            connectTried = connectTried || opened == live::kSocketNotConnected;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(shared.m_socketLock);
            m_socket = fd;
        }
        if (live::ConnectTo(fd, server, giveUp) == live::kSocketOk)
            return fd;
        CloseOwnSocket(fd);
        connectTried = true;
        if (giveUp())
            break;
    }
    return connectTried ? live::kSocketNotConnected : live::kSocketNone;
}

void Mp4Player::CloseOwnSocket(int fd)
{
    // After a hand-over m_socket already belongs to the successor, or to nobody.
    std::lock_guard<std::mutex> lock(m_pShared->m_socketLock);
    ::close(fd);
    if (m_socket == fd)
        m_socket = -1;
}

void Mp4Player::ShowWhatWasReceived()
{
    // The intake holds its last window back for more bytes, which will not come now.
    m_decoder->DemultiplexRemaining(true);
    Shared& shared = *m_pShared;
    shared.m_bStreamEnded.store(1);
    m_decoder->WakePictureWaiter();
    m_bFirstData.store(1); // a pacing thread still waiting for its first data starts
    m_hEvent->Set();
    // The pacing thread shows the rest at its catch-up pace; the bound only keeps a
    // pacing thread that no longer answers from holding the end up for ever.
    const uint32_t start = platform::TickCount();
    while (!shared.m_streamShown.Wait(kEndShownSliceMs)) {
        if (m_bStopRecv.load() != 0 || m_bPlayAlive.load() == 0 || platform::TicksSince(start) >= kEndShownMostMs)
            return;
    }
}

void Mp4Player::ResetStreamBetweenConnections()
{
    {
        // The pacing thread is outside FetchLive while the lock is held, and the intake
        // is this thread's own: nothing else uses the StreamDecoder's stream state.
        std::lock_guard<std::mutex> lock(m_pShared->m_fetchLock);
        // The next connection keeps the mode this one started with.
        const bool lowLatency = m_decoder->IsLowLatency();
        m_decoder->Release();
        m_decoder->Init();
        m_decoder->SetLowLatency(lowLatency);
        m_bClearOnFetch.store(1);
    }
    // Recording goes on: the next connection's first read begins a new file.
    std::lock_guard<std::mutex> lock(m_pShared->m_recordLock);
    CloseRecordFileLocked();
}

bool Mp4Player::WaitBeforeReconnect(uint32_t since, uint32_t delayMs)
{
    return live::WaitBackoff(m_pShared->m_reconnectWake, m_reconnectClock, since, delayMs,
                             [this] { return m_bStopRecv.load() != 0 || m_bReconnect.load() == 0; });
}

void Mp4Player::EnterLiveState(LiveState state)
{
    // Once a stop request is raised (or the thread has handed its place on) the state
    // is whoever stops the playback's to set.
    if (m_bStopRecv.load() != 0)
        return;
    const int32_t previous = m_nLiveState.exchange(static_cast<int32_t>(state));
    // Sent without any lock held: the handler may call any of the player's methods.
    if (previous != static_cast<int32_t>(state) && m_bReconnect.load() != 0)
        SendToParent(WM_PLAYER_LIVE_STATE, static_cast<uintptr_t>(state));
}

void Mp4Player::SetReconnect(int enable)
{
    m_bReconnect.store(enable != 0 ? 1 : 0);
    // A player without its parts has no wait to end; the setting is kept for it.
    if (IsMade())
        m_pShared->m_reconnectWake.Set();
}

int Mp4Player::FetchLivePicture(int32_t* left, FetchKind kind)
{
    bool clear = false;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_pShared->m_fetchLock);
        clear = m_bClearOnFetch.exchange(0) != 0;
        switch (kind) {
        case FetchKind::Paced:
            result = m_decoder->FetchLive(m_pDecodePicture, left);
            break;
        case FetchKind::WholeShown:
            result = m_decoder->FetchLiveWhole(m_pDecodePicture, left);
            break;
        case FetchKind::WholeSkipped:
            result = m_decoder->FetchLiveWhole(nullptr, left);
            break;
        case FetchKind::Last:
            result = m_decoder->DecodeLastPicture(m_pDecodePicture);
            *left = 0;
            break;
        }
    }
    // Every picture of the old connection has been shown before this call; whatever
    // this fetch took comes from the new one and is shown after the black.
    if (clear) {
        std::lock_guard<std::mutex> lock(m_pShared->m_pictureLock);
        BlankLocked();
    }
    return result;
}
