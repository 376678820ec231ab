// The sound layer the sound output runs on: a device, a primary buffer whose
// format sets what the output plays, looping secondary buffers with position
// notifications, lock/unlock in up to two pieces, play/stop, cursors, status with
// buffer loss, restore, and volume in hundredths of a decibel. Every device of the
// process mixes into one output: SDL2 audio or the null device, chosen at start-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Export.h"
#include "platform/WindowTypes.h"

namespace platform {

// Results of the sound layer.
inline constexpr int kSoundOk = 0;
inline constexpr int kSoundBufferLost = 1; // the buffer's memory was taken: Restore it
inline constexpr int kSoundInvalid = 2;    // a bad argument
inline constexpr int kSoundUnsupported =
    3;                                   // the buffer was made without that control, or a format the mixer cannot take
inline constexpr int kSoundNoDevice = 4; // no sound output was started, or it has none
inline constexpr int kSoundBusy = 5;     // already locked, or a change not allowed while playing
inline constexpr int kSoundNotLocked = 6;
inline constexpr int kSoundOutOfMemory = 7;
inline constexpr int kSoundFailed = 8; // the output refused (an injected restore failure, a device error)

// PCM format of a buffer.
struct WaveFormat {
    uint16_t formatTag = 1; // 1: PCM, the only one
    uint16_t channels = 1;
    uint32_t samplesPerSec = 8000;
    uint32_t avgBytesPerSec = 16000;
    uint16_t blockAlign = 2;
    uint16_t bitsPerSample = 16;
    bool operator==(const WaveFormat&) const = default;
};
// True for PCM of 1 or 2 channels, 8 or 16 bits, 1000 to 192000 samples a second,
// with the block size and byte rate those give.
bool IsValidWaveFormat(const WaveFormat& format);

// Buffer capabilities.
inline constexpr uint32_t kSoundCapsPrimary = 0x1;
inline constexpr uint32_t kSoundCapsPositionNotify = 0x2;
inline constexpr uint32_t kSoundCapsVolume = 0x4;
inline constexpr uint32_t kSoundCapsGlobalFocus = 0x8; // keeps playing when the window loses the focus (always here)
inline constexpr uint32_t kSoundCapsPrecisePosition = 0x10; // the cursor as played (always here)

struct SoundBufferDesc {
    uint32_t caps = 0;
    uint32_t bytes = 0; // secondary buffers: 4 bytes up to 4 MiB, whole blocks
    WaveFormat format;  // secondary buffers; the primary buffer takes none
};

inline constexpr uint32_t kSoundPlayLooping = 0x1;
inline constexpr uint32_t kSoundLockFromWriteCursor = 0x1;
inline constexpr uint32_t kSoundLockEntireBuffer = 0x2;

inline constexpr uint32_t kSoundStatusPlaying = 0x1;
inline constexpr uint32_t kSoundStatusBufferLost = 0x2;
inline constexpr uint32_t kSoundStatusLooping = 0x4;

// Notification at an offset: `event` is set when the play cursor passes that byte;
// kSoundNotifyOnStop sets it when the buffer stops.
inline constexpr uint32_t kSoundNotifyOnStop = 0xFFFFFFFFu;
struct SoundNotify {
    uint32_t offset = 0;
    Event* event = nullptr; // must outlive the buffer
};

// Volume range, hundredths of a decibel: 0 is the buffer as written, -10000 silence.
inline constexpr int32_t kSoundVolumeMax = 0;
inline constexpr int32_t kSoundVolumeMin = -10000;

enum class SoundCooperation : int32_t { Normal = 1, Priority = 2 };

class SoundMixer;

class SoundBuffer {
public:
    ~SoundBuffer();
    SoundBuffer(const SoundBuffer&) = delete;
    SoundBuffer& operator=(const SoundBuffer&) = delete;

    // Primary buffer only: the format of the output; refused while any secondary
    // buffer of another format exists.
    int SetFormat(const WaveFormat& format);
    int GetFormat(WaveFormat* format) const;

    // Secondary buffers made with kSoundCapsPositionNotify, while stopped. Offsets
    // inside the buffer or kSoundNotifyOnStop; at most 64 entries.
    int SetNotificationPositions(uint32_t count, const SoundNotify* positions);

    // Up to two pieces: from `offset` to the end of the buffer, then from its start.
    // One lock at a time. The pieces hold the buffer's current bytes; what is
    // written there is played after Unlock.
    int Lock(uint32_t offset, uint32_t bytes, void** piece1, uint32_t* bytes1, void** piece2, uint32_t* bytes2,
             uint32_t flags);
    // The pieces Lock gave, with the counts actually written (at most those locked).
    int Unlock(void* piece1, uint32_t bytes1, void* piece2, uint32_t bytes2);

    int Play(uint32_t flags);
    int Stop();
    // Secondary buffers: where the next byte played comes from.
    int SetCurrentPosition(uint32_t offset);
    // The play cursor (next byte the output takes) and the write cursor (first byte
    // safe to write, one mixing block ahead).
    int GetCurrentPosition(uint32_t* play, uint32_t* write) const;
    int GetStatus(uint32_t* status) const;
    // A lost buffer gets its memory back, silent; kSoundOk also when it was not lost.
    int Restore();

    // Needs kSoundCapsVolume. kSoundInvalid outside kSoundVolumeMin..kSoundVolumeMax.
    int SetVolume(int32_t hundredthsOfDb);
    int GetVolume(int32_t* hundredthsOfDb) const;

    uint32_t Bytes() const { return m_nBytes; }
    bool IsPrimary() const { return (m_caps & kSoundCapsPrimary) != 0; }
    // How many Unlocks have committed bytes (tests wait on it).
    uint32_t UnlockCount() const { return m_nUnlocks.load(std::memory_order_acquire); }

private:
    friend class SoundDevice;
    friend class SoundMixer;
    SoundBuffer(std::shared_ptr<SoundMixer> mixer, const SoundBufferDesc& desc);
    // The output takes `bytes` bytes, adding them into `mix` (one int32 per sample)
    // at the buffer's gain. Called by the mixer with its lock held.
    void MixInto(int32_t* mix, uint32_t bytes);
    void LoseLocked();

    const std::shared_ptr<SoundMixer> m_mixer;
    const uint32_t m_caps;
    const uint32_t m_nBytes;
    const WaveFormat m_format;

    mutable std::mutex m_mutex;
    // --- protected by m_mutex: written by the owner's thread(s) and by the output's
    // thread as it plays
    std::vector<uint8_t> m_data;    // what plays
    std::vector<uint8_t> m_staging; // what a Lock hands out, committed by Unlock
    std::vector<SoundNotify> m_notify;
    uint32_t m_nPlay = 0;
    bool m_bPlaying = false;
    bool m_bLooping = false;
    bool m_bLost = false;
    bool m_bLocked = false;
    uint32_t m_nLockOffset = 0, m_nLockBytes1 = 0, m_nLockBytes2 = 0;
    int32_t m_nVolume = 0;
    int32_t m_nGain = 65536; // 16.16 factor of m_nVolume
    std::atomic<uint32_t> m_nUnlocks{0};
};

class SoundDevice {
public:
    // A device on the process's sound output. kSoundOk, or kSoundNoDevice when none
    // was started (or it was started as none). This and CreateBuffer answer
    // kSoundOutOfMemory, with nothing made, when memory runs out.
    static int Create(std::shared_ptr<SoundDevice>* device);
    ~SoundDevice();

    // kSoundInvalid when the window does not exist.
    int SetCooperation(WindowHandle window, SoundCooperation level);
    int CreateBuffer(const SoundBufferDesc& desc, std::shared_ptr<SoundBuffer>* buffer);

private:
    explicit SoundDevice(std::shared_ptr<SoundMixer> mixer) : m_mixer(std::move(mixer)) {}
    const std::shared_ptr<SoundMixer> m_mixer;
    std::mutex m_mutex;
    bool m_bCooperation = false; // --- protected by m_mutex
};

enum class SoundKind : int32_t {
    Auto = 0, // MP4_SOUND=sdl|null|none decides; otherwise SDL2, or the null device when SDL2 has no audio
    Sdl = 1,  // a real device through SDL2 (which converts to whatever the device plays)
    Null = 2, // a simulated device on the real clock, or stepped by hand
    None = 3, // no sound output: devices cannot be made
};

struct SoundConfig {
    SoundKind kind = SoundKind::Auto;
    // Null device: stepped only by NullSoundAdvance when true, else by the clock,
    // `clockRate` times as fast as real time.
    bool manualClock = false;
    double clockRate = 1.0;
    // Null device: keep up to this many bytes of everything played, for tests.
    uint32_t captureLimitBytes = 0;
    // Null device: also write everything played to this WAV file (empty: none).
    std::string captureWavPath;
};

// Starts the process's sound output as `config` asks (replacing one that runs).
// kSoundOk, or kSoundNoDevice when SDL2 was asked for and has no device, or
// kSoundOutOfMemory when memory (or a thread for the null device's clock) cannot be
// had; the output that ran before then still runs.
MP4PLAYER_API int StartSoundOutput(const SoundConfig& config);
// Ends it: the device is closed once the last sound device made on it has gone.
MP4PLAYER_API void StopSoundOutput();
// Which output runs: Sdl, Null, or None when there is none.
SoundKind ActiveSoundKind();

// --- knobs of the running output, for tests
// Every secondary buffer is lost, as when another program takes the device.
void LoseSoundBuffers();
// The next `count` Restore calls fail with `result` (kSoundBufferLost or another).
void FailSoundRestores(int32_t count, int result);
// The null device's own knobs are in platform/SoundNull.h.

} // namespace platform
