// The mixer every sound device of the process plays into, sound buffers with
// their cursors and notifications, devices, and the start-up choice of backend.
#include "platform/Sound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Allocation.h"
#include "platform/Display.h"
#include "platform/SoundBackend.h"

namespace platform {

namespace {

constexpr uint32_t kMaxBufferBytes = 4u << 20;
constexpr uint32_t kMaxNotifications = 64;
// Samples mixed in one pass; longer pulls are mixed in several.
constexpr size_t kMixSamples = 4096;

// The output's format until a primary buffer sets another.
WaveFormat DefaultOutputFormat()
{
    WaveFormat f;
    f.channels = 2;
    f.samplesPerSec = 22050;
    f.bitsPerSample = 8;
    f.blockAlign = 2;
    f.avgBytesPerSec = 44100;
    return f;
}

int32_t GainOf(int32_t hundredthsOfDb)
{
    if (hundredthsOfDb <= kSoundVolumeMin)
        return 0;
    return static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, hundredthsOfDb / 2000.0)));
}

} // namespace

bool IsValidWaveFormat(const WaveFormat& f)
{
    return f.formatTag == 1 && (f.channels == 1 || f.channels == 2) &&
           (f.bitsPerSample == 8 || f.bitsPerSample == 16) && f.samplesPerSec >= 1000 && f.samplesPerSec <= 192000 &&
           f.blockAlign == f.channels * f.bitsPerSample / 8 && f.avgBytesPerSec == f.samplesPerSec * f.blockAlign;
}

// ---------------------------------------------------------------------------
// mixer

class SoundMixer {
public:
    SoundMixer(const SoundBackendOps* ops, const SoundConfig& config) : m_ops(ops), m_config(config) {}
    ~SoundMixer()
    {
        if (m_bOpen)
            m_ops->close(m_state);
    }

    int Open()
    {
        try {
            m_mix.assign(kMixSamples, 0);
        } catch (const std::bad_alloc&) {
            return kSoundOutOfMemory;
        }
        const int opened = m_ops->open(m_config, &SoundMixer::Pull, this, &m_state);
        if (opened != kSoundOk) {
            m_ops->close(m_state);
            m_state = nullptr;
            return opened;
        }
        m_bOpen = true;
        m_format = DefaultOutputFormat();
        return m_ops->startStream(m_state, m_format);
    }

    const SoundBackendOps& Ops() const { return *m_ops; }
    SoundBackendState* State() const { return m_state; }

    WaveFormat Format()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_format;
    }

    int SetFormat(const WaveFormat& format)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (format == m_format)
                return kSoundOk;
            for (const SoundBuffer* b : m_buffers) {
                if (!(b->m_format == format))
                    return kSoundBusy;
            }
            m_format = format;
        }
        // Outside the lock: a backend that ends its stream waits for its last pull.
        return m_ops->startStream(m_state, format);
    }

    int Register(SoundBuffer* buffer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!(buffer->m_format == m_format))
            return kSoundUnsupported;
        try {
            m_buffers.push_back(buffer);
        } catch (const std::bad_alloc&) {
            return kSoundOutOfMemory;
        }
        return kSoundOk;
    }

    void Unregister(SoundBuffer* buffer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase(m_buffers, buffer);
    }

    void Wake()
    {
        if (m_ops->wake)
            m_ops->wake(m_state);
    }

    void LoseBuffers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (SoundBuffer* b : m_buffers) {
            std::lock_guard<std::mutex> bufferLock(b->m_mutex);
            b->LoseLocked();
        }
    }

    // One injected Restore failure, if any is pending; its result, else kSoundOk.
    int TakeRestoreFailure()
    {
        int32_t pending = m_restoreFailures.load(std::memory_order_acquire);
        while (pending > 0) {
            if (m_restoreFailures.compare_exchange_weak(pending, pending - 1, std::memory_order_acq_rel))
                return m_restoreResult.load(std::memory_order_acquire);
        }
        return kSoundOk;
    }

    void FailRestores(int32_t count, int result)
    {
        m_restoreResult.store(result, std::memory_order_release);
        m_restoreFailures.store(count, std::memory_order_release);
    }

    // Bytes the write cursor keeps ahead of the play cursor: 10 ms of output.
    uint32_t WriteLead(const WaveFormat& f) const { return std::max<uint32_t>(f.avgBytesPerSec / 100 / f.blockAlign, 1) * f.blockAlign; }

private:
    static bool Pull(void* context, uint8_t* out, uint32_t bytes)
    {
        return static_cast<SoundMixer*>(context)->Mix(out, bytes);
    }

    bool Mix(uint8_t* out, uint32_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t sampleBytes = m_format.bitsPerSample / 8;
        const uint32_t chunkBytes = static_cast<uint32_t>(kMixSamples) * sampleBytes;
        bool any = false;
        for (SoundBuffer* b : m_buffers) {
            std::lock_guard<std::mutex> bufferLock(b->m_mutex);
            any = any || (b->m_bPlaying && !b->m_bLost);
        }
        for (uint32_t done = 0; done < bytes;) {
            const uint32_t n = std::min(bytes - done, chunkBytes);
            const uint32_t samples = n / sampleBytes;
            std::fill_n(m_mix.begin(), samples, 0);
            for (SoundBuffer* b : m_buffers)
                b->MixInto(m_mix.data(), n);
            uint8_t* o = out + done;
            if (sampleBytes == 2) {
                for (uint32_t i = 0; i < samples; ++i) {
                    const int16_t s = static_cast<int16_t>(std::clamp(m_mix[i], -32768, 32767));
                    std::memcpy(o + 2 * i, &s, 2);
                }
            } else {
                for (uint32_t i = 0; i < samples; ++i)
                    o[i] = static_cast<uint8_t>(std::clamp(m_mix[i] >> 8, -128, 127) + 128);
            }
            if (n % sampleBytes)
                std::memset(o + samples * sampleBytes, sampleBytes == 1 ? 0x80 : 0, n % sampleBytes);
            done += n;
        }
        return any;
    }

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

namespace {

std::mutex g_outputMutex;
std::shared_ptr<SoundMixer> g_output; // --- protected by g_outputMutex

std::shared_ptr<SoundMixer> CurrentOutput()
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    return g_output;
}

} // namespace

// ---------------------------------------------------------------------------
// buffers

SoundBuffer::SoundBuffer(std::shared_ptr<SoundMixer> mixer, const SoundBufferDesc& desc)
    : m_mixer(std::move(mixer)), m_caps(desc.caps), m_nBytes(desc.bytes), m_format(desc.format)
{
}

SoundBuffer::~SoundBuffer()
{
    if (!IsPrimary())
        m_mixer->Unregister(this);
}

int SoundBuffer::SetFormat(const WaveFormat& format)
{
    if (!IsPrimary())
        return kSoundUnsupported;
    if (!IsValidWaveFormat(format))
        return kSoundInvalid;
    return m_mixer->SetFormat(format);
}

int SoundBuffer::GetFormat(WaveFormat* format) const
{
    if (!format)
        return kSoundInvalid;
    *format = IsPrimary() ? m_mixer->Format() : m_format;
    return kSoundOk;
}

int SoundBuffer::SetNotificationPositions(uint32_t count, const SoundNotify* positions)
{
    if (IsPrimary() || !(m_caps & kSoundCapsPositionNotify))
        return kSoundUnsupported;
    if (count > kMaxNotifications || (count > 0 && !positions))
        return kSoundInvalid;
    for (uint32_t i = 0; i < count; ++i) {
        if (!positions[i].event || (positions[i].offset >= m_nBytes && positions[i].offset != kSoundNotifyOnStop))
            return kSoundInvalid;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bPlaying)
        return kSoundBusy;
    m_notify.assign(positions, positions + count); // within the capacity reserved at creation
    return kSoundOk;
}

int SoundBuffer::Lock(uint32_t offset, uint32_t bytes, void** piece1, uint32_t* bytes1, void** piece2,
                      uint32_t* bytes2, uint32_t flags)
{
    if (IsPrimary())
        return kSoundUnsupported;
    if (!piece1 || !bytes1)
        return kSoundInvalid;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bLost)
        return kSoundBufferLost;
    if (m_bLocked)
        return kSoundBusy;
    if (flags & kSoundLockFromWriteCursor)
        offset = (m_nPlay + m_mixer->WriteLead(m_format)) % m_nBytes;
    if (flags & kSoundLockEntireBuffer)
        bytes = m_nBytes;
    if (offset >= m_nBytes || bytes == 0 || bytes > m_nBytes)
        return kSoundInvalid;
    const uint32_t first = std::min(bytes, m_nBytes - offset);
    const uint32_t second = bytes - first;
    if (second > 0 && (!piece2 || !bytes2))
        return kSoundInvalid;
    std::memcpy(m_staging.data() + offset, m_data.data() + offset, first);
    std::memcpy(m_staging.data(), m_data.data(), second);
    m_bLocked = true;
    m_nLockOffset = offset;
    m_nLockBytes1 = first;
    m_nLockBytes2 = second;
    *piece1 = m_staging.data() + offset;
    *bytes1 = first;
    if (piece2)
        *piece2 = second ? m_staging.data() : nullptr;
    if (bytes2)
        *bytes2 = second;
    return kSoundOk;
}

int SoundBuffer::Unlock(void* piece1, uint32_t bytes1, void* piece2, uint32_t bytes2)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bLocked)
        return kSoundNotLocked;
    if (piece1 != m_staging.data() + m_nLockOffset || bytes1 > m_nLockBytes1 || bytes2 > m_nLockBytes2 ||
        (bytes2 > 0 && piece2 != m_staging.data()))
        return kSoundInvalid;
    m_bLocked = false;
    if (m_bLost)
        return kSoundBufferLost;
    std::memcpy(m_data.data() + m_nLockOffset, m_staging.data() + m_nLockOffset, bytes1);
    std::memcpy(m_data.data(), m_staging.data(), bytes2);
    m_nUnlocks.fetch_add(1, std::memory_order_acq_rel);
    return kSoundOk;
}

int SoundBuffer::Play(uint32_t flags)
{
    if (IsPrimary())
        return kSoundUnsupported;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bLost)
            return kSoundBufferLost;
        m_bPlaying = true;
        m_bLooping = (flags & kSoundPlayLooping) != 0;
    }
    m_mixer->Wake();
    return kSoundOk;
}

int SoundBuffer::Stop()
{
    if (IsPrimary())
        return kSoundOk;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bPlaying) {
        m_bPlaying = false;
        for (const SoundNotify& n : m_notify) {
            if (n.offset == kSoundNotifyOnStop)
                n.event->Set();
        }
    }
    return kSoundOk;
}

int SoundBuffer::SetCurrentPosition(uint32_t offset)
{
    if (IsPrimary())
        return kSoundUnsupported;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bLost)
        return kSoundBufferLost;
    if (offset >= m_nBytes)
        return kSoundInvalid;
    m_nPlay = offset - offset % m_format.blockAlign;
    return kSoundOk;
}

int SoundBuffer::GetCurrentPosition(uint32_t* play, uint32_t* write) const
{
    if (IsPrimary())
        return kSoundUnsupported;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bLost)
        return kSoundBufferLost;
    if (play)
        *play = m_nPlay;
    if (write)
        *write = (m_nPlay + m_mixer->WriteLead(m_format)) % m_nBytes;
    return kSoundOk;
}

int SoundBuffer::GetStatus(uint32_t* status) const
{
    if (!status)
        return kSoundInvalid;
    std::lock_guard<std::mutex> lock(m_mutex);
    *status = (m_bPlaying ? kSoundStatusPlaying : 0u) | (m_bPlaying && m_bLooping ? kSoundStatusLooping : 0u) |
              (m_bLost ? kSoundStatusBufferLost : 0u);
    return kSoundOk;
}

int SoundBuffer::Restore()
{
    const int injected = m_mixer->TakeRestoreFailure();
    if (injected != kSoundOk)
        return injected;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bLost) {
        std::fill(m_data.begin(), m_data.end(), m_format.bitsPerSample == 8 ? 0x80 : 0);
        m_bLost = false;
    }
    return kSoundOk;
}

int SoundBuffer::SetVolume(int32_t volume)
{
    if (!(m_caps & kSoundCapsVolume))
        return kSoundUnsupported;
    if (volume < kSoundVolumeMin || volume > kSoundVolumeMax)
        return kSoundInvalid;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nVolume = volume;
    m_nGain = GainOf(volume);
    return kSoundOk;
}

int SoundBuffer::GetVolume(int32_t* volume) const
{
    if (!(m_caps & kSoundCapsVolume))
        return kSoundUnsupported;
    if (!volume)
        return kSoundInvalid;
    std::lock_guard<std::mutex> lock(m_mutex);
    *volume = m_nVolume;
    return kSoundOk;
}

void SoundBuffer::LoseLocked()
{
    m_bLost = true;
    m_bPlaying = false;
}

void SoundBuffer::MixInto(int32_t* mix, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t sampleBytes = m_format.bitsPerSample / 8;
    uint32_t done = 0;
    while (done < bytes && m_bPlaying && !m_bLost) {
        const uint32_t piece = std::min(bytes - done, m_nBytes - m_nPlay);
        const uint8_t* src = m_data.data() + m_nPlay;
        int32_t* into = mix + done / sampleBytes;
        const uint32_t samples = piece / sampleBytes;
        const int64_t gain = m_nGain; // 16.16, rounded per sample: 0 dB passes samples unchanged
        if (sampleBytes == 2) {
            for (uint32_t i = 0; i < samples; ++i) {
                int16_t s;
                std::memcpy(&s, src + 2 * i, 2);
                into[i] += static_cast<int32_t>((s * gain + 32768) >> 16);
            }
        } else {
            for (uint32_t i = 0; i < samples; ++i)
                into[i] += static_cast<int32_t>((((static_cast<int32_t>(src[i]) - 128) * 256) * gain + 32768) >> 16);
        }
        // Every notification offset the cursor has now passed.
        for (const SoundNotify& n : m_notify) {
            if (n.offset != kSoundNotifyOnStop && n.offset >= m_nPlay && n.offset < m_nPlay + piece)
                n.event->Set();
        }
        m_nPlay += piece;
        done += piece;
        if (m_nPlay == m_nBytes) {
            m_nPlay = 0;
            if (!m_bLooping) {
                m_bPlaying = false;
                for (const SoundNotify& n : m_notify) {
                    if (n.offset == kSoundNotifyOnStop)
                        n.event->Set();
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// devices

int SoundDevice::Create(std::shared_ptr<SoundDevice>* device)
{
    if (!device)
        return kSoundInvalid;
    device->reset();
    auto output = CurrentOutput();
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
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bCooperation)
            return kSoundInvalid;
    }
    if (desc.caps & kSoundCapsPrimary) {
        if (desc.bytes != 0 || (desc.caps & (kSoundCapsPositionNotify | kSoundCapsVolume)))
            return kSoundInvalid;
        SoundBufferDesc primary = desc;
        primary.format = WaveFormat{};
        *buffer = ShareOrNull(new (std::nothrow) SoundBuffer(m_mixer, primary));
        return *buffer ? kSoundOk : kSoundOutOfMemory;
    }
    if (!IsValidWaveFormat(desc.format) || desc.bytes < 4 || desc.bytes > kMaxBufferBytes ||
        desc.bytes % desc.format.blockAlign != 0)
        return kSoundInvalid;
    std::shared_ptr<SoundBuffer> made = ShareOrNull(new (std::nothrow) SoundBuffer(m_mixer, desc));
    if (!made)
        return kSoundOutOfMemory;
    try {
        const uint8_t silence = desc.format.bitsPerSample == 8 ? 0x80 : 0;
        made->m_data.assign(desc.bytes, silence);
        made->m_staging.assign(desc.bytes, silence);
        made->m_notify.reserve(kMaxNotifications);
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

// ---------------------------------------------------------------------------
// the process's output

int StartSoundOutput(const SoundConfig& config)
{
    SoundKind kind = config.kind;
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
                result = kSoundOutOfMemory;
                break;
            }
            result = made->Open();
            if (result == kSoundOk) {
                output = std::move(made);
                break;
            }
        }
        if (result != kSoundOk)
            return result;
    }
    std::shared_ptr<SoundMixer> old;
    std::lock_guard<std::mutex> lock(g_outputMutex);
    old.swap(g_output);
    g_output = std::move(output);
    return kSoundOk;
}

void StopSoundOutput()
{
    std::shared_ptr<SoundMixer> old;
    std::lock_guard<std::mutex> lock(g_outputMutex);
    old.swap(g_output);
}

SoundKind ActiveSoundKind()
{
    auto output = CurrentOutput();
    return output ? output->Ops().kind : SoundKind::None;
}

void LoseSoundBuffers()
{
    if (auto output = CurrentOutput())
        output->LoseBuffers();
}

void FailSoundRestores(int32_t count, int result)
{
    if (auto output = CurrentOutput())
        output->FailRestores(count, result);
}

void StallSoundOutput(bool stalled)
{
    auto output = CurrentOutput();
    if (output && output->Ops().stall)
        output->Ops().stall(output->State(), stalled);
}

uint32_t NullSoundAdvance(uint32_t bytes)
{
    auto output = CurrentOutput();
    if (!output || !output->Ops().advance)
        return 0;
    return output->Ops().advance(output->State(), bytes);
}

std::vector<uint8_t> NullSoundCaptured()
{
    std::vector<uint8_t> captured;
    auto output = CurrentOutput();
    if (output && output->Ops().captured)
        output->Ops().captured(output->State(), &captured, false);
    return captured;
}

void NullSoundClearCapture()
{
    auto output = CurrentOutput();
    if (output && output->Ops().captured)
        output->Ops().captured(output->State(), nullptr, true);
}

} // namespace platform
