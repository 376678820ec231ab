// Sound devices and the process's sound output: the start-up choice of its backend,
// the current mixer every device plays into, and its knobs for tests. The mixer and
// the buffers have files of their own (SoundMixer.cpp, SoundBuffer.cpp).
#include "platform/Sound.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Allocation.h"
#include "platform/Display.h"
#include "platform/SoundMixer.h"

namespace platform {

namespace {

// Keeps one mixer for the whole process and hands it to sound devices as they are created.
// StartSoundOutput picks a backend, opens a mixer on it and swaps it in under g_outputMutex;
// StopSoundOutput swaps it out. A device takes the mixer current at its creation, so output has to
// be started first, and SetCooperation has to succeed before CreateBuffer. The test knobs at the
// end act on whichever mixer is current.
std::mutex g_outputMutex;
std::shared_ptr<SoundMixer> g_output; // --- protected by g_outputMutex
std::atomic<bool> g_soundOffSaid{false};

// An automatic choice that found no device plays on the null device; the host's user
// hears nothing, so say why, once a process however many times the output starts.
void SaySoundOff()
{
    // exchange returns the previous value, so of several threads arriving together just one sees
    // false and prints.
    if (!g_soundOffSaid.exchange(true))
        std::fprintf(stderr, "%s: no sound device: sound off\n", program_invocation_short_name);
}

} // namespace

std::shared_ptr<SoundMixer> CurrentSoundOutput()
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    // The copy is made under the lock and shares ownership, so the mixer outlives a concurrent
    // StopSoundOutput while the caller uses it.
    return g_output;
}

// Devices.

int SoundDevice::Create(std::shared_ptr<SoundDevice>* device)
{
    if (!device)
        return kSoundInvalid;
    // Cleared first, so that a failed call leaves the caller with an empty pointer.
    device->reset();
    auto output = CurrentSoundOutput();
    if (!output)
        return kSoundNoDevice;
    *device = ShareOrNull(new (std::nothrow) SoundDevice(std::move(output)));
    return *device ? kSoundOk : kSoundOutOfMemory;
}

SoundDevice::~SoundDevice() = default;

int SoundDevice::SetCooperation(WindowHandle window, SoundCooperation level)
{
    if (level != SoundCooperation::Normal && level != SoundCooperation::Priority)
        return kSoundInvalid;
    // The window is only checked for existence here; what stays behind is the flag that
    // CreateBuffer tests.
    if (!IsWindow(window))
        return kSoundInvalid;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bCooperation = true;
    return kSoundOk;
}

int SoundDevice::CreateBuffer(const SoundBufferDesc& desc, std::shared_ptr<SoundBuffer>* buffer)
{
    if (!buffer)
        return kSoundInvalid;
    buffer->reset();
    {
        // The inner scope drops the lock before the allocations and the mixer registration below.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bCooperation)
            return kSoundInvalid;
    }
    if (desc.caps & kSoundCapsPrimary) {
        if (desc.bytes != 0 || (desc.caps & (kSoundCapsPositionNotify | kSoundCapsVolume)))
            return kSoundInvalid;
        SoundBufferDesc primary = desc;
        // The caller's format is dropped for a primary buffer, which also gets no storage and is
        // not registered with the mixer.
        primary.format = WaveFormat{};
        *buffer = ShareOrNull(new (std::nothrow) SoundBuffer(m_mixer, primary));
        return *buffer ? kSoundOk : kSoundOutOfMemory;
    }
    // The format is checked first, so the modulo sees only an accepted blockAlign. The size must
    // be whole sample frames: with a blockAlign of 4, 4096 bytes pass and 4098 fail (remainder 2).
    if (!IsValidWaveFormat(desc.format) || desc.bytes < 4 || desc.bytes > kMaxSoundBufferBytes ||
        desc.bytes % desc.format.blockAlign != 0)
        return kSoundInvalid;
    std::shared_ptr<SoundBuffer> made = ShareOrNull(new (std::nothrow) SoundBuffer(m_mixer, desc));
    if (!made)
        return kSoundOutOfMemory;
    try {
        // 8-bit wave samples are unsigned with their midpoint at 0x80; wider ones are signed, so
        // zero is silent.
        const uint8_t silence = desc.format.bitsPerSample == 8 ? 0x80 : 0;
        made->m_data.assign(desc.bytes, silence);
        made->m_staging.assign(desc.bytes, silence);
        made->m_notify.reserve(kMaxSoundNotifications);
    } catch (const std::bad_alloc&) {
        return kSoundOutOfMemory;
    }
    // In the mix only once fully made (a refused one finds nothing to unregister).
    const int registered = m_mixer->Register(made.get());
    if (registered != kSoundOk)
        return registered;
    *buffer = std::move(made);
    return kSoundOk;
}

// The process's output.

int StartSoundOutput(const SoundConfig& config)
{
    SoundKind kind = config.kind;
    // The environment is consulted only for Auto. A recognised value replaces kind, so "sdl" gets
    // no fallback to the null backend; other values leave Auto in force.
    if (kind == SoundKind::Auto) {
        const char* env = std::getenv("MP4_SOUND");
        if (env && std::strcmp(env, "sdl") == 0)
            kind = SoundKind::Sdl;
        else if (env && std::strcmp(env, "null") == 0)
            kind = SoundKind::Null;
        else if (env && std::strcmp(env, "none") == 0)
            kind = SoundKind::None;
    }
    std::shared_ptr<SoundMixer> output;
    int result = kSoundOk;
    if (kind != SoundKind::None) {
        const SoundBackendOps* candidates[2] = {nullptr, nullptr};
        if (kind == SoundKind::Null) {
            candidates[0] = &kNullSoundBackend;
        } else if (kind == SoundKind::Sdl) {
            candidates[0] = &kSdlSoundBackend;
        } else {
            candidates[0] = &kSdlSoundBackend;
            candidates[1] = &kNullSoundBackend;
        }
        result = kSoundNoDevice;
        for (const SoundBackendOps* ops : candidates) {
            if (!ops)
                break;
            std::shared_ptr<SoundMixer> made;
            try {
                made = std::make_shared<SoundMixer>(ops, config);
            } catch (const std::bad_alloc&) {
                // Running out of memory ends the search, whereas a failed Open moves on to the
                // next candidate.
                result = kSoundOutOfMemory;
                break;
            }
            result = made->Open();
            if (result == kSoundOk) {
                output = std::move(made);
                break;
            }
        }
        // Returning before the swap leaves the previous output in place when no candidate opened.
        if (result != kSoundOk)
            return result;
        if (kind == SoundKind::Auto && output->Ops().kind != SoundKind::Sdl)
            SaySoundOff();
    }
    // Declared before the lock, so it is destroyed after the unlock: if this is the last
    // reference, the old mixer is torn down without g_outputMutex held. Swapping the two
    // declarations would lose that.
    std::shared_ptr<SoundMixer> old;
    std::lock_guard<std::mutex> lock(g_outputMutex);
    old.swap(g_output);
    g_output = std::move(output);
    return kSoundOk;
}

void StopSoundOutput()
{
    // Same order as in StartSoundOutput: unlock first, then release the mixer.
    std::shared_ptr<SoundMixer> old;
    std::lock_guard<std::mutex> lock(g_outputMutex);
    old.swap(g_output);
}

SoundKind ActiveSoundKind()
{
    auto output = CurrentSoundOutput();
    return output ? output->Ops().kind : SoundKind::None;
}

void LoseSoundBuffers()
{
    if (auto output = CurrentSoundOutput())
        output->LoseBuffers();
}

void FailSoundRestores(int32_t count, int result)
{
    if (auto output = CurrentSoundOutput())
        output->FailRestores(count, result);
}

} // namespace platform
