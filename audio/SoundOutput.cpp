// The sound output: device and buffer set-up, the refill thread in its segment mode
// (the low-latency passes are in LowLatencySound.cpp), stop, pause, restore and volume.
#include "audio/SoundOutput.h"

#include <algorithm>
#include <cmath>
#include <pthread.h>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "platform/Window.h"
#include "core/RingBuffer.h"

using namespace platform;

namespace {

// 8 kHz, 16-bit mono: the speech exactly as it lies in the audio queue.
WaveFormat SpeechFormat()
{
    WaveFormat f;
    f.formatTag = 1;
    f.channels = 1;
    f.samplesPerSec = 8000;
    f.avgBytesPerSec = 16000;
    f.blockAlign = 2;
    f.bitsPerSample = 16;
    return f;
}

} // namespace

SoundOutput::SoundOutput(const Window& window, RingBuffer& audioQueue) : m_soundWindow(window), m_audioQueue(audioQueue)
{
}

SoundOutput::~SoundOutput()
{
    StopSound();
    // The buffer signals m_hNotifyEvent while it plays; it goes before the event does.
    m_pDSBuffer.reset();
    m_pDS.reset();
}

int32_t SoundOutput::InitSound()
{
    // A thread that still plays the old buffer must not see it replaced.
    StopSound();
    m_pDSBuffer.reset();
    m_pDS.reset();

    if (SoundDevice::Create(&m_pDS) != kSoundOk)
        return 0;
    if (m_pDS->SetCooperation(m_soundWindow.GetSafeHwnd(), SoundCooperation::Priority) != kSoundOk)
        return 0;
    const WaveFormat format = SpeechFormat();
    {
        SoundBufferDesc primaryDesc;
        primaryDesc.caps = kSoundCapsPrimary;
        std::shared_ptr<SoundBuffer> primary;
        if (m_pDS->CreateBuffer(primaryDesc, &primary) != kSoundOk)
            return 0;
        if (primary->SetFormat(format) != kSoundOk)
            return 0;
    }
    m_nNotifyBytes = format.blockAlign * static_cast<int32_t>(format.samplesPerSec) / 8;
    m_nBufferBytes = 4 * m_nNotifyBytes;

    SoundBufferDesc desc;
    // Volume control added to what the buffer offers, so that SetVolume works.
    desc.caps = kSoundCapsPositionNotify | kSoundCapsGlobalFocus | kSoundCapsPrecisePosition | kSoundCapsVolume;
    desc.bytes = static_cast<uint32_t>(m_nBufferBytes);
    desc.format = format;
    if (m_pDS->CreateBuffer(desc, &m_pDSBuffer) != kSoundOk)
        return 0;
    // The table is small and lives on the stack: it cannot fail to be had.
    SoundNotify positions[4];
    for (int i = 0; i < 4; ++i) {
        positions[i].offset = static_cast<uint32_t>((i + 1) * m_nNotifyBytes - 1);
        positions[i].event = &m_hNotifyEvent;
    }
    if (m_pDSBuffer->SetNotificationPositions(4, positions) != kSoundOk)
        return 0;
    ApplyVolume();
    return 1;
}

void SoundOutput::PlaySoundA()
{
    if (m_hSoundThread.IsStarted()) {
        if (!m_hSoundThread.HasEnded())
            return; // one runs already
        m_hSoundThread.Join(0);
    }
    // Cleared here, before the thread exists, so that a StopSound right after can
    // never be undone by the starting thread.
    m_bStopSound.store(0, std::memory_order_release);
    if (m_hSoundThread.Start(&SoundOutput::ThreadDSoundNotification, this))
        m_dwSoundThreadId = m_hSoundThread.Id();
}

void SoundOutput::StopSound()
{
    if (m_hSoundThread.IsStarted()) {
        m_hSoundEnded.Reset();
        m_bStopSound.store(1, std::memory_order_release);
        m_hNotifyEvent.Set(); // wakes the thread even when no notification comes (paused)
        m_speechQueued.Set(); // and while it still waits for speech
        // Every wait of the thread is bounded, so it ends within kPassWaitMs; a thread
        // that has still not ended is kept, never killed, and joined later.
        if (m_hSoundThread.Join(kStopWaitMs))
            m_dwSoundThreadId = 0;
    }
    {
        // A new sound thread starts the buffer again, paused or not, as it always has.
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_bBufferPaused = false;
    }
    if (m_pDSBuffer) {
        m_pDSBuffer->Stop();
        Silence(*m_pDSBuffer);
    }
}

void SoundOutput::Silence(SoundBuffer& buffer)
{
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    if (buffer.Lock(0, static_cast<uint32_t>(m_nBufferBytes), &p1, &n1, &p2, &n2, 0) != kSoundOk)
        return;
    std::memset(p1, 0, n1);
    if (p2)
        std::memset(p2, 0, n2);
    buffer.Unlock(p1, n1, p2, n2);
}

void SoundOutput::PauseBuffer()
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    m_bBufferPaused = true;
    if (m_pDSBuffer)
        m_pDSBuffer->Stop();
}

void SoundOutput::ResumeBuffer()
{
    std::lock_guard<std::mutex> lock(m_pauseLock);
    m_bBufferPaused = false;
    if (m_pDSBuffer)
        m_pDSBuffer->Play(kSoundPlayLooping);
}

bool SoundOutput::IsBufferPlaying() const
{
    uint32_t status = 0;
    return m_pDSBuffer && m_pDSBuffer->GetStatus(&status) == kSoundOk && (status & kSoundStatusPlaying) != 0;
}

uint32_t SoundOutput::ThreadDSoundNotification(void* soundOutput)
{
    auto* self = static_cast<SoundOutput*>(soundOutput);
    // Named, so that the thread can be told apart in the system's thread lists.
    pthread_setname_np(pthread_self(), "mp4-sound");
    self->RunSoundThread();
    self->m_hSoundEnded.Set();
    return 1;
}

bool SoundOutput::StartPlayback(SoundBuffer& buffer)
{
    if (buffer.SetCurrentPosition(0) != kSoundOk)
        return false;
    // A wake-up left over from an earlier stop would make the first refill come a
    // segment early and shift every later one.
    m_hNotifyEvent.Reset();
    // Paused by the host meanwhile: the buffer is ready and ResumeBuffer plays it.
    std::lock_guard<std::mutex> lock(m_pauseLock);
    return m_bBufferPaused || buffer.Play(kSoundPlayLooping) == kSoundOk;
}

bool SoundOutput::RecoverLostBuffer(SoundBuffer& buffer)
{
    int32_t restored = 0;
    if (Restore(&buffer, &restored, true) != kRestored || !restored)
        return false;
    Silence(buffer);
    return StartPlayback(buffer);
}

void SoundOutput::RunSoundThread()
{
    const std::shared_ptr<SoundBuffer> buffer = m_pDSBuffer;
    const int32_t segment = m_nNotifyBytes;
    std::vector<uint8_t> work;
    try {
        work.assign(static_cast<size_t>(std::max(m_nBufferBytes, 1)), 0);
    } catch (const std::bad_alloc&) {
        // No room for the work buffer: behave as a player without sound.
    }
    auto stopping = [this] { return m_bStopSound.load(std::memory_order_acquire) != 0; };

    // Wait for 250 ms of speech before anything plays (20 ms in the low-latency mode),
    // asleep until speech is written or a stop comes: a stream without speech never
    // wakes the thread.
    auto startBytes = [&] { return GetLowLatency() ? kLowLatencyStartBytes : 2 * segment; };
    while (!stopping() && !m_audioQueue.HasAtLeast(static_cast<uint32_t>(startBytes())))
        m_speechQueued.Wait(kPassWaitMs);

    if (!buffer || work.empty()) {
        while (!stopping())
            m_hNotifyEvent.Wait(kPassWaitMs);
        return;
    }
    if (GetLowLatency()) {
        RunLowLatencyPasses(*buffer, work);
        m_nWriteEnd.store(-1, std::memory_order_release);
        return;
    }
    bool playing = StartPlayback(*buffer);
    int32_t w = 0;
    while (!stopping()) {
        if (!playing) {
            // The buffer could not be started or was lost: try again, at a calm pace.
            m_hNotifyEvent.Wait(kPassWaitMs);
            if (stopping())
                break;
            uint32_t status = 0;
            playing = buffer->GetStatus(&status) == kSoundOk && (status & kSoundStatusBufferLost)
                          ? RecoverLostBuffer(*buffer)
                          : StartPlayback(*buffer);
            w = 0;
            continue;
        }
        if (!m_hNotifyEvent.Wait(kPassWaitMs)) {
            // No notification for two segments: paused, stalled, or lost.
            uint32_t status = 0;
            if (buffer->GetStatus(&status) == kSoundOk && (status & kSoundStatusBufferLost)) {
                playing = RecoverLostBuffer(*buffer);
                w = 0;
            }
            continue;
        }
        if (stopping())
            break;
        uint32_t play = 0, write = 0;
        if (buffer->GetCurrentPosition(&play, &write) != kSoundOk)
            continue;
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        const int locked =
            buffer->Lock(static_cast<uint32_t>(w), static_cast<uint32_t>(segment), &p1, &n1, &p2, &n2, 0);
        if (locked != kSoundOk) {
            if (locked == kSoundBufferLost) {
                playing = RecoverLostBuffer(*buffer);
                w = 0;
            }
            continue;
        }
        int32_t taken = 0;
        m_audioQueue.Read(work.data(), segment, &taken);
        if (taken < segment)
            std::memset(work.data() + taken, 0, static_cast<size_t>(segment - taken));
        std::memcpy(p1, work.data(), n1);
        if (p2)
            std::memcpy(p2, work.data() + n1, n2);
        w = (w + segment) % m_nBufferBytes;
        buffer->Unlock(p1, n1, p2, n2);
        m_nWriteEnd.store(w, std::memory_order_release);
    }
    m_nWriteEnd.store(-1, std::memory_order_release);
}

int32_t SoundOutput::GetSpeechDelayMs() const
{
    const int32_t end = m_nWriteEnd.load(std::memory_order_acquire);
    uint32_t play = 0, write = 0;
    if (end < 0 || !m_pDSBuffer || m_pDSBuffer->GetCurrentPosition(&play, &write) != kSoundOk || m_nBufferBytes <= 0)
        return -1;
    const int32_t size = m_nBufferBytes;
    const int32_t behind = static_cast<int32_t>((static_cast<uint32_t>(end) + size - play) % size);
    int32_t ahead = 0;
    if (m_bWritesAhead.load(std::memory_order_acquire)) {
        // Speech is written just ahead of the cursor, never more than half the buffer;
        // once the cursor has passed its end, new speech goes at the write cursor.
        const int32_t lead = static_cast<int32_t>((write + size - play) % size);
        ahead = behind <= size / 2 ? std::max(behind, lead) : lead;
    } else {
        // Segments are refilled as they end: what lies ahead is all the buffer but what
        // the cursor has played of the segment after the last one written.
        ahead = behind == 0 ? size : behind;
    }
    return static_cast<int32_t>(int64_t{ahead + m_audioQueue.GetUsed()} * 1000 / SpeechFormat().avgBytesPerSec);
}

int32_t SoundOutput::RestoreBuffer(SoundBuffer* buffer, int32_t* pWasRestored)
{
    return Restore(buffer, pWasRestored, false);
}

int32_t SoundOutput::Restore(SoundBuffer* buffer, int32_t* pWasRestored, bool untilStopped)
{
    if (!buffer)
        return kNotInitialised;
    if (pWasRestored)
        *pWasRestored = 0;
    uint32_t status = 0;
    if (buffer->GetStatus(&status) != kSoundOk || !(status & kSoundStatusBufferLost))
        return kNotLost;
    int32_t lostAttempts = 0, otherFailures = 0;
    for (;;) {
        const int result = buffer->Restore();
        if (result == kSoundOk)
            break;
        if (result == kSoundBufferLost) {
            // The device is still taken; wait a little, but not past a stop request.
            if (++lostAttempts >= kRestoreLostAttempts ||
                (untilStopped && m_bStopSound.load(std::memory_order_acquire)))
                return kStillLost;
            SleepMs(10);
        } else if (++otherFailures >= kRestoreOtherFailures) {
            return kRestoreFailed;
        }
    }
    if (pWasRestored)
        *pWasRestored = 1;
    return kRestored;
}

int32_t SoundOutput::SetVolume(int32_t volume)
{
    if (!m_pDSBuffer)
        return kSoundNoDevice;
    return m_pDSBuffer->SetVolume(volume);
}

int32_t SoundOutput::PercentToHundredthsOfDb(int32_t percent)
{
    if (percent <= 0)
        return kSoundVolumeMin;
    if (percent >= 100)
        return kSoundVolumeMax;
    // Percent of the amplitude: 50 % is about -6 dB.
    const long v = std::lround(2000.0 * std::log10(percent / 100.0));
    return static_cast<int32_t>(std::max<long>(v, kSoundVolumeMin));
}

void SoundOutput::ApplyVolume()
{
    if (m_pDSBuffer)
        SetVolume(m_bMute.load(std::memory_order_acquire) ? kSoundVolumeMin
                                                          : PercentToHundredthsOfDb(GetSoundVolume()));
}

void SoundOutput::SetSoundVolume(int32_t percent)
{
    m_nVolumePercent.store(std::clamp(percent, 0, 100), std::memory_order_release);
    ApplyVolume();
}

void SoundOutput::SetSoundMute(int32_t mute)
{
    m_bMute.store(mute ? 1 : 0, std::memory_order_release);
    ApplyVolume();
}
