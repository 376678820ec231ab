// The player's sound output: one looping half-second buffer of 8 kHz, 16-bit mono
// speech in four segments, and a thread that refills each segment from the audio
// queue as soon as it has been played, with silence where the queue runs short.
// The player holds one and steers it from its controls; the sound output knows nothing
// of the player beyond the window it plays for and the queue it reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

    // The low-latency mode. The thread wakes as speech is queued and writes all of it
    // into the buffer at once, just behind what it wrote before, or at the write cursor
    // (10 ms ahead of the play cursor) when that has been played, never more than
    // kLowLatencyMostAheadBytes (187 ms) ahead; behind the speech it writes
    // kLowLatencyGuardBytes of silence (187 ms), so that a queue that runs dry is
    // stretched with silence, never with speech from a lap before. The buffer wakes it
    // once a segment (125 ms) to top the silence up.
    static constexpr int32_t kLowLatencyMostAheadBytes = 3000;
    static constexpr int32_t kLowLatencyGuardBytes = 3000;
    // Playback starts with this much speech queued (20 ms).
    static constexpr int32_t kLowLatencyStartBytes = 320;
    // Speech that lies written ahead beyond the write cursor's lead and this much (10 ms)
    // through a whole window (250 ms played) only delays the sound behind the pictures:
    // as much of it is dropped where the speech that comes next is quiet (samples within
    // ±kLowLatencyQuietLevel), never in the middle of a word. Beyond
    // kLowLatencyMostQueuedBytes (200 ms) waiting in the queue, the oldest are dropped
    // whatever they hold.
    static constexpr int32_t kLowLatencyStandingBytes = 160;
    static constexpr int32_t kLowLatencyWindowBytes = 4000;
    static constexpr int32_t kLowLatencyQuietLevel = 64;
    static constexpr int32_t kLowLatencyMostQueuedBytes = 3200;

    // `window` is the player window the device cooperates with; `audioQueue` holds the
    // decoded speech. Both are only used from InitSound and PlaySoundA on, so they may
    // still be under construction here.
    SoundOutput(const platform::Window& window, RingBuffer& audioQueue);
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Host thread. Sets up the sound device and the looping buffer. 1 success, 0
    // failure (the player then works without sound).
    int32_t InitSound();
    // Host thread. Starts the sound thread unless one runs.
    void PlaySoundA();
    // Host thread. Ends the sound thread (woken at once, also while the buffer is
    // paused) and silences the buffer.
    void StopSound();

    // Host thread. Stops the buffer where it is (the pause of a playback): the sound
    // thread keeps running and simply gets no notifications meanwhile; a thread that
    // has not started the buffer yet leaves it stopped until ResumeBuffer.
    void PauseBuffer();
    // Host thread. Plays on from where the buffer stopped, looping.
    void ResumeBuffer();
    // Host thread. Whether the buffer plays, and whether a sound thread runs.
    bool IsBufferPlaying() const;
    bool IsSoundThreadRunning() const { return m_hSoundThread.IsStarted() && !m_hSoundThread.HasEnded(); }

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

    // Any thread. The low-latency mode, for a live stream whose pictures are shown as
    // they arrive: playback starts with 20 ms queued instead of 250 ms, speech is
    // written as it comes just ahead of the play cursor instead of into 125 ms segments
    // three segments ahead, a standing backlog is dropped in the quiet parts and a
    // queue that runs dry is stretched with silence, so that the speech is heard a few
    // tens of milliseconds after it arrives. A sound thread takes the mode when it
    // starts playing and keeps it until it ends.
    void SetLowLatency(bool on) { m_bLowLatency.store(on ? 1 : 0, std::memory_order_release); }
    bool GetLowLatency() const { return m_bLowLatency.load(std::memory_order_acquire) != 0; }

    // Any thread but while InitSound runs. How long speech queued now waits before it
    // is heard: the audio queue and what the buffer holds ahead of the play cursor, in
    // ms; -1 while nothing plays.
    int32_t GetSpeechDelayMs() const;

protected:
    // The sound thread's body; its argument is the SoundOutput. Returns 1.
    static uint32_t ThreadDSoundNotification(void* soundOutput);
    // For a buffer whose memory was taken away. kRestored (and *pWasRestored = 1),
    // kNotLost when it was not lost, kNotInitialised without a buffer, kStillLost or
    // kRestoreFailed when it gave up.
    int32_t RestoreBuffer(platform::SoundBuffer* buffer, int32_t* pWasRestored);
    // Hundredths of a decibel, -10000..0, straight to the buffer; the buffer's result
    // (platform::kSoundNoDevice without one).
    int32_t SetVolume(int32_t volume);

    // --- set by InitSound (host thread), which first ends any sound thread; read by the
    // host thread's calls and by the sound thread, which starts after InitSound (the
    // start orders it) and holds its own reference to the buffer while it runs.
    // GetSpeechDelayMs reads them too, which is why it may not overlap InitSound.
    std::shared_ptr<platform::SoundBuffer> m_pDSBuffer;
    std::shared_ptr<platform::SoundDevice> m_pDS;
    int32_t m_nBufferBytes = 8000;
    int32_t m_nNotifyBytes = 2000;
    // Set by the output when the play cursor passes the end of a segment, and by
    // StopSound to wake the thread.
    platform::Event m_hNotifyEvent{platform::Event::Mode::AutoReset};
    // --- host thread only (PlaySoundA, StopSound)
    uint32_t m_dwSoundThreadId = 0;
    platform::JoinableThread m_hSoundThread;
    // --- written by PlaySoundA and StopSound (host thread), read by the sound thread
    // at every pass; a single atomic word
    std::atomic<int32_t> m_bStopSound{0};
    // --- the host's pause (PauseBuffer, ResumeBuffer; cleared by StopSound) and the
    // sound thread's start of the buffer take turns under the lock, so that a buffer
    // paused before the thread gets to start it stays paused
    std::mutex m_pauseLock;
    bool m_bBufferPaused = false;
    // Manual reset: reset by StopSound before it asks the thread to stop, set by the
    // sound thread as its very last action.
    platform::Event m_hSoundEnded{platform::Event::Mode::ManualReset};

private:
    void RunSoundThread();
    // The passes of the low-latency mode, from the start of playback on.
    void RunLowLatencyPasses(platform::SoundBuffer& buffer, std::vector<uint8_t>& work);
    // Takes up to `most` bytes of queued speech into `out`, dropping up to *pDropBudget
    // bytes of quiet samples on the way. Returns the bytes given.
    int32_t TakeQueuedSpeech(uint8_t* out, int32_t most, int32_t* pDropBudget);
    // Notification positions every `stepBytes`, all setting `event`.
    bool SetNotifications(platform::SoundBuffer& buffer, int32_t stepBytes, platform::Event* event);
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
    // Given at construction. The window is used by InitSound only; the queue is read by
    // the sound thread while the stream's intake writes it (its own lock).
    const platform::Window& m_soundWindow;
    RingBuffer& m_audioQueue;
    // --- written by SetSoundVolume and SetSoundMute (host thread), read by any thread
    std::atomic<int32_t> m_nVolumePercent{100};
    std::atomic<int32_t> m_bMute{0};
    // --- written by SetLowLatency (any thread), read by the sound thread as it starts
    std::atomic<int32_t> m_bLowLatency{0};
    // --- written by the sound thread after each write into the buffer, read by
    //     GetSpeechDelayMs: the end of what it has written (-1 while nothing plays), and
    //     whether it writes in low-latency steps (just ahead of the play cursor) or in
    //     segments (a whole buffer ahead)
    std::atomic<int32_t> m_nWriteEnd{-1};
    std::atomic<int32_t> m_bWritesAhead{0};
};
