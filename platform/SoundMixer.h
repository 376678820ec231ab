// The mixer every sound device of the process plays into (one per started output), and
// the process's current output; shared by the buffers, the devices and the backends'
// own knobs inside the sound layer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Sound.h"
#include "platform/SoundBackend.h"

namespace platform {

// The largest secondary buffer and the most notification positions one may have.
inline constexpr uint32_t kMaxSoundBufferBytes = 4u << 20;
inline constexpr uint32_t kMaxSoundNotifications = 64;

class SoundMixer {
public:
    SoundMixer(const SoundBackendOps* ops, const SoundConfig& config) : m_ops(ops), m_config(config) {}
    ~SoundMixer();
    SoundMixer(const SoundMixer&) = delete;
    SoundMixer& operator=(const SoundMixer&) = delete;

    // Opens the backend and starts its stream in the default output format.
    int Open();

    const SoundBackendOps& Ops() const { return *m_ops; }
    SoundBackendState* State() const { return m_state; }

    WaveFormat Format();
    // The primary buffer's format change; kSoundBusy while a secondary buffer of
    // another format exists.
    int SetFormat(const WaveFormat& format);
    // A secondary buffer joins the mix (kSoundUnsupported in another format) and leaves it.
    int Register(SoundBuffer* buffer);
    void Unregister(SoundBuffer* buffer);
    // A buffer started playing.
    void Wake();
    void LoseBuffers();

    // One injected Restore failure, if any is pending; its result, else kSoundOk.
    int TakeRestoreFailure();
    void FailRestores(int32_t count, int result);

    // Bytes the write cursor keeps ahead of the play cursor: 10 ms of output.
    uint32_t WriteLead(const WaveFormat& f) const
    {
        return std::max<uint32_t>(f.avgBytesPerSec / 100 / f.blockAlign, 1) * f.blockAlign;
    }

private:
    static bool Pull(void* context, uint8_t* out, uint32_t bytes);
    bool Mix(uint8_t* out, uint32_t bytes);

    const SoundBackendOps* m_ops;
    const SoundConfig m_config;
    SoundBackendState* m_state = nullptr;
    bool m_bOpen = false;

    std::mutex m_mutex;
    // --- protected by m_mutex: changed by the owners' threads, read by the output's thread
    std::vector<SoundBuffer*> m_buffers;
    WaveFormat m_format;
    std::vector<int32_t> m_mix; // one sum per sample, in 16-bit scale

    std::atomic<int32_t> m_restoreFailures{0};
    std::atomic<int> m_restoreResult{kSoundBufferLost};
};

// The mixer of the process's output; null when none was started (or it was started as none).
std::shared_ptr<SoundMixer> CurrentSoundOutput();

} // namespace platform
