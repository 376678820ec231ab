// The player's sound output object: the looping speech buffer and its refill thread,
// bound to the player's window, its shared end event and its audio queue, with the
// buffer pause and resume that the playback controls need.
#pragma once

#include "audio/SoundOutput.h"

class PlayerSound final : public SoundOutput {
public:
    PlayerSound(const platform::Window& window, platform::Event& sharedEvent, RingBuffer& audioQueue)
        : SoundOutput(window, sharedEvent, audioQueue)
    {
    }
    ~PlayerSound() = default;

    // Host thread. Stops the buffer where it is; the sound thread keeps running and
    // simply gets no notifications meanwhile.
    void PauseBuffer()
    {
        if (m_pDSBuffer)
            m_pDSBuffer->Stop();
    }
    // Host thread. Plays on from the current position, looping.
    void ResumeBuffer()
    {
        if (m_pDSBuffer)
            m_pDSBuffer->Play(platform::kSoundPlayLooping);
    }
    bool HasBuffer() const { return m_pDSBuffer != nullptr; }
    bool IsBufferPlaying() const
    {
        uint32_t status = 0;
        return m_pDSBuffer && m_pDSBuffer->GetStatus(&status) == platform::kSoundOk &&
               (status & platform::kSoundStatusPlaying) != 0;
    }
    // True while a sound thread runs.
    bool IsSoundThreadRunning() const { return m_hSoundThread.IsStarted() && !m_hSoundThread.HasEnded(); }

    using SoundOutput::RestoreBuffer;
    using SoundOutput::SetVolume;
};
