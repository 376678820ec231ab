// The player's sound output: one looping half-second buffer of 8 kHz, 16-bit mono
// speech in four segments, and a thread that refills each segment from the audio
// queue as soon as it has been played, with silence where the queue runs short.
// The player class derives from it, so these are its first members.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Event.h"
#include "platform/Sound.h"
#include "platform/Thread.h"

class RingBuffer;
namespace platform {
class Window;
}

class SoundOutput {
public:
    // Results of RestoreBuffer.
    static constexpr int32_t kRestored = 0;
    static constexpr int32_t kNotLost = 1;
    static constexpr int32_t kNotInitialised = static_cast<int32_t>(0x800401F0u);
    static constexpr int32_t kStillLost = static_cast<int32_t>(0x88780096u);
    static constexpr int32_t kRestoreFailed = static_cast<int32_t>(0x80004005u);

    // How long StopSound waits for the sound thread.
    static constexpr uint32_t kStopWaitMs = 3000;
    // The longest the sound thread waits for a notification before it looks again
    // at its stop flag and at the buffer (lost, or paused); also the bound of its wait
    // for speech, which only a writer that never signals would reach.
    static constexpr uint32_t kPassWaitMs = 250;
    // RestoreBuffer: attempts while the buffer stays lost (10 ms apart), and
    // failures of another kind it accepts before giving up.
    static constexpr int32_t kRestoreLostAttempts = 50;
    static constexpr int32_t kRestoreOtherFailures = 3;

    // Host thread. Sets up the sound device and the looping buffer. 1 success, 0
    // failure (the player then works without sound).
    int32_t InitSound();
    // Host thread. Starts the sound thread unless one runs.
    void PlaySoundA();
    // Host thread. Ends the sound thread (woken at once, also while the buffer is
    // paused) and silences the buffer.
    void StopSound();

    // Host thread. Loudness in percent of the stream's own (0..100, clamped), kept
    // across InitSound; a muted player keeps its volume for when it is unmuted.
    void SetSoundVolume(int32_t percent);
    int32_t GetSoundVolume() const { return m_nVolumePercent.load(std::memory_order_acquire); }
    void SetSoundMute(int32_t mute);
    int32_t GetSoundMute() const { return m_bMute.load(std::memory_order_acquire); }

    // Any thread. Whoever writes speech to the audio queue sets it after each write
    // (the player hands it to its stream intake); StopSound sets it too. The sound
    // thread sleeps on it until enough speech is queued to start playing.
    platform::Event& SpeechQueuedEvent() { return m_speechQueued; }

protected:
    // `window` is the player window the device cooperates with; `sharedEvent` is the
    // player's manual-reset event every worker sets when it ends; `audioQueue` holds
    // the decoded speech. All three belong to the derived player and are only used
    // from InitSound and PlaySoundA on, so they may still be under construction here.
    SoundOutput(const platform::Window& window, platform::Event& sharedEvent, RingBuffer& audioQueue);
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // The sound thread's body; `player` is the SoundOutput. Returns 1.
    static uint32_t ThreadDSoundNotification(void* player);
    // For a buffer whose memory was taken away. kRestored (and *pWasRestored = 1),
    // kNotLost when it was not lost, kNotInitialised without a buffer, kStillLost or
    // kRestoreFailed when it gave up.
    int32_t RestoreBuffer(platform::SoundBuffer* buffer, int32_t* pWasRestored);
    // Hundredths of a decibel, -10000..0, straight to the buffer; the buffer's result
    // (platform::kSoundNoDevice without one).
    int32_t SetVolume(int32_t volume);

    // Host thread only (InitSound, StopSound); the sound thread holds its own
    // reference to the buffer while it runs.
    std::shared_ptr<platform::SoundBuffer> m_pDSBuffer;
    std::shared_ptr<platform::SoundDevice> m_pDS;
    int32_t m_nBufferBytes = 8000;
    int32_t m_nNotifyBytes = 2000;
    // Set by the output when the play cursor passes the end of a segment, and by
    // StopSound to wake the thread.
    platform::Event m_hNotifyEvent{platform::Event::Mode::AutoReset};
    uint32_t m_dwSoundThreadId = 0;
    platform::JoinableThread m_hSoundThread; // host thread only
    // --- written by PlaySoundA and StopSound (host thread), read by the sound thread
    // at every pass; a single atomic word
    std::atomic<int32_t> m_bStopSound{0};

private:
    void RunSoundThread();
    // RestoreBuffer's work; the sound thread also gives up when asked to stop.
    int32_t Restore(platform::SoundBuffer* buffer, int32_t* pWasRestored, bool untilStopped);
    // Starts the buffer from offset 0 with the notification event cleared.
    bool StartPlayback(platform::SoundBuffer& buffer);
    // After a loss: the buffer back, silent, playing from 0. True when it plays.
    bool RecoverLostBuffer(platform::SoundBuffer& buffer);
    // Fills the whole buffer with silence.
    void Silence(platform::SoundBuffer& buffer);
    void ApplyVolume();
    static int32_t PercentToHundredthsOfDb(int32_t percent);

    // Set by the audio queue's writer and by StopSound; waited on by the sound thread
    // before playback starts.
    platform::Event m_speechQueued{platform::Event::Mode::AutoReset};
    const platform::Window& m_soundWindow;
    platform::Event& m_sharedEvent;
    RingBuffer& m_audioQueue;
    std::atomic<int32_t> m_nVolumePercent{100};
    std::atomic<int32_t> m_bMute{0};
};
