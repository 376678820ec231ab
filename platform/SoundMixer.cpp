// The mixer of the process's sound output: it sums every playing secondary buffer into
// the format the primary buffer set, for the backend that pulls it.
#include "platform/SoundMixer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace platform {

namespace {

// Samples mixed in one pass; longer pulls are mixed in several.
constexpr size_t kMixSamples = 4096;

// The output's format until a primary buffer sets another.
WaveFormat DefaultOutputFormat()
{
    // The last two fields follow from the others: 2 channels of 1 byte make a frame of 2, and
    // 22050 frames make 44100 bytes a second.
    WaveFormat f;
    f.channels = 2;
    f.samplesPerSec = 22050;
    f.bitsPerSample = 8;
    f.blockAlign = 2;
    f.avgBytesPerSec = 44100;
    return f;
}

} // namespace

SoundMixer::~SoundMixer()
{
    // A failed Open has already closed the backend. Closing here, before the members are
    // destroyed, ends the pulls that use them.
    if (m_bOpen)
        m_ops->close(m_state);
}

int SoundMixer::Open()
{
    try {
        // Sized before the backend exists, so pulls on the output thread never allocate.
        m_mix.assign(kMixSamples, 0);
    } catch (const std::bad_alloc&) {
        return kSoundOutOfMemory;
    }
    const int opened = m_ops->open(m_config, &SoundMixer::Pull, this, &m_state);
    if (opened != kSoundOk) {
        // The backend table asks for close after a failed open too, with whatever state was left,
        // possibly null.
        m_ops->close(m_state);
        m_state = nullptr;
        return opened;
    }
    // Set before the stream starts, so if startStream fails the destructor still closes the
    // backend.
    m_bOpen = true;
    m_format = DefaultOutputFormat();
    return m_ops->startStream(m_state, m_format);
}

WaveFormat SoundMixer::Format()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format;
}

int SoundMixer::SetFormat(const WaveFormat& format)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Setting the same format again succeeds without restarting the stream.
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

int SoundMixer::Register(SoundBuffer* buffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Buffers must match the output exactly, because Mix adds samples one to one with no
    // conversion.
    if (!(buffer->m_format == m_format))
        return kSoundUnsupported;
    try {
        m_buffers.push_back(buffer);
    } catch (const std::bad_alloc&) {
        return kSoundOutOfMemory;
    }
    return kSoundOk;
}

void SoundMixer::Unregister(SoundBuffer* buffer)
{
    // Waits for a running Mix; once this returns, the mixer no longer touches the buffer.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase(m_buffers, buffer);
}

void SoundMixer::Wake()
{
    // A backend that never idles, such as SDL, leaves this entry null.
    if (m_ops->wake)
        m_ops->wake(m_state);
}

void SoundMixer::LoseBuffers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (SoundBuffer* b : m_buffers) {
        // Mixer lock first, then buffer lock, the same order as in Mix; the reverse order could
        // deadlock.
        std::lock_guard<std::mutex> bufferLock(b->m_mutex);
        b->LoseLocked();
    }
}

int SoundMixer::TakeRestoreFailure()
{
    int32_t pending = m_restoreFailures.load(std::memory_order_acquire);
    while (pending > 0) {
        // The exchange lets each pending failure be taken once, even by threads racing here; on
        // failure it reloads `pending`. After FailRestores with a count of 2, two calls get the
        // result and the third gets kSoundOk.
        if (m_restoreFailures.compare_exchange_weak(pending, pending - 1, std::memory_order_acq_rel))
            return m_restoreResult.load(std::memory_order_acquire);
    }
    return kSoundOk;
}

void SoundMixer::FailRestores(int32_t count, int result)
{
    // The result is stored before the count, so a thread that sees the new count also sees its
    // result.
    m_restoreResult.store(result, std::memory_order_release);
    m_restoreFailures.store(count, std::memory_order_release);
}

bool SoundMixer::Pull(void* context, uint8_t* out, uint32_t bytes)
{
    return static_cast<SoundMixer*>(context)->Mix(out, bytes);
}

// Fills `out` chunk by chunk: sums the buffers in 32 bits, then clamps to the output's sample
// size. The lock is held throughout, so buffers and format cannot change midway.
bool SoundMixer::Mix(uint8_t* out, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t sampleBytes = m_format.bitsPerSample / 8;
    const uint32_t chunkBytes = static_cast<uint32_t>(kMixSamples) * sampleBytes;
    bool any = false;
    for (SoundBuffer* b : m_buffers) {
        std::lock_guard<std::mutex> bufferLock(b->m_mutex);
        // Asked before mixing, because a one-shot buffer may finish during this pull, and its last
        // bytes must still count as playing.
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
                // Clamping comes after all buffers are added: two samples of 30000 make 60000,
                // played as 32767 instead of wrapping negative.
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

} // namespace platform
