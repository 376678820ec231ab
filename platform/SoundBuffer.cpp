// Sound buffers: the primary buffer that sets the output's format, and looping
// secondary buffers with their cursors, position notifications, two-piece locks, loss
// and restore, and volume; the mixer takes their bytes as it plays.
#include "platform/Sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/SoundMixer.h"

namespace platform {

namespace {

// Turns a volume in hundredths of a decibel into a 16.16 factor, where 65536 means unchanged. 0
// gives 65536; -600 gives 10 to the power -0.3, about 0.501, so 32846.
int32_t GainOf(int32_t hundredthsOfDb)
{
    // The bottom of the range is true silence, not merely a very small factor.
    if (hundredthsOfDb <= kSoundVolumeMin)
        return 0;
    return static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, hundredthsOfDb / 2000.0)));
}

} // namespace

bool IsValidWaveFormat(const WaveFormat& f)
{
    // The derived fields must agree with the basic ones: 22050 Hz, 16-bit stereo needs blockAlign
    // 4 and avgBytesPerSec 88200. An accepted format therefore has a nonzero blockAlign, which the
    // cursor arithmetic divides by.
    return f.formatTag == 1 && (f.channels == 1 || f.channels == 2) &&
           (f.bitsPerSample == 8 || f.bitsPerSample == 16) && f.samplesPerSec >= 1000 && f.samplesPerSec <= 192000 &&
           f.blockAlign == f.channels * f.bitsPerSample / 8 && f.avgBytesPerSec == f.samplesPerSec * f.blockAlign;
}

SoundBuffer::SoundBuffer(std::shared_ptr<SoundMixer> mixer, const SoundBufferDesc& desc)
    : m_mixer(std::move(mixer)), m_caps(desc.caps), m_nBytes(desc.bytes), m_format(desc.format)
{
}

SoundBuffer::~SoundBuffer()
{
    // Unregister takes the mixer's lock, which Mix holds for a whole pull, so the output thread is
    // done with this buffer before its members go away. The primary buffer skips this step.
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
    if (count > kMaxSoundNotifications || (count > 0 && !positions))
        return kSoundInvalid;
    // The whole list is checked before anything is stored, so a refused call leaves the earlier
    // positions in force.
    for (uint32_t i = 0; i < count; ++i) {
        if (!positions[i].event || (positions[i].offset >= m_nBytes && positions[i].offset != kSoundNotifyOnStop))
            return kSoundInvalid;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The list may change only while the buffer is stopped; a count of 0 then clears it.
    if (m_bPlaying)
        return kSoundBusy;
    m_notify.assign(positions, positions + count); // within the capacity reserved at creation
    return kSoundOk;
}

// Hands out pointers into m_staging, not m_data, so the mixer keeps playing the old bytes until
// Unlock copies the new ones over. One lock may be open at a time.
int SoundBuffer::Lock(uint32_t offset, uint32_t bytes, void** piece1, uint32_t* bytes1, void** piece2, uint32_t* bytes2,
                      uint32_t flags)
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
    // Replaces the caller's offset with the write cursor, wrapped at the buffer's end.
    if (flags & kSoundLockFromWriteCursor)
        offset = (m_nPlay + m_mixer->WriteLead(m_format)) % m_nBytes;
    if (flags & kSoundLockEntireBuffer)
        bytes = m_nBytes;
    if (offset >= m_nBytes || bytes == 0 || bytes > m_nBytes)
        return kSoundInvalid;
    // A range that runs past the end continues at the start: offset 900 and 300 bytes in a
    // 1000-byte buffer give pieces of 100 and 200.
    const uint32_t first = std::min(bytes, m_nBytes - offset);
    const uint32_t second = bytes - first;
    if (second > 0 && (!piece2 || !bytes2))
        return kSoundInvalid;
    // Staging starts as a copy of the current sound, so bytes the caller leaves alone are written
    // back unchanged.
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
    // The pieces must be those Lock gave, though the sizes may be smaller. A mismatch returns with
    // the lock still open, so the caller can try again.
    if (piece1 != m_staging.data() + m_nLockOffset || bytes1 > m_nLockBytes1 || bytes2 > m_nLockBytes2 ||
        (bytes2 > 0 && piece2 != m_staging.data()))
        return kSoundInvalid;
    // Cleared before the loss check: a buffer lost while locked drops the written bytes but can be
    // locked again after Restore.
    m_bLocked = false;
    if (m_bLost)
        return kSoundBufferLost;
    std::memcpy(m_data.data() + m_nLockOffset, m_staging.data() + m_nLockOffset, bytes1);
    std::memcpy(m_data.data(), m_staging.data(), bytes2);
    // Counts only unlocks that really changed the sound.
    m_nUnlocks.fetch_add(1, std::memory_order_acq_rel);
    return kSoundOk;
}

int SoundBuffer::Play(uint32_t flags)
{
    if (IsPrimary())
        return kSoundUnsupported;
    {
        // The lock ends with this block because the backend's wake must be called with no lock
        // held. The cursor is not moved, so play goes on from where it stood; on a playing buffer
        // only the looping choice changes.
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
    // Stop events are set only on the change from playing to stopped, so a second Stop signals
    // nothing. The cursor stays in place.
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
    // Rounds down to a whole frame so channels and sample halves stay in step: with blockAlign 4,
    // offset 1003 becomes 1000.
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
    // For 22050 Hz, 16-bit stereo the lead is 880 bytes; with play at 88000 in an 88200-byte
    // buffer, write wraps to 680.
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
    // Taken before the buffer is looked at, so an injected failure is used up even by a buffer
    // that is not lost.
    const int injected = m_mixer->TakeRestoreFailure();
    if (injected != kSoundOk)
        return injected;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bLost) {
        // The old sound is not brought back: the buffer returns as silence, which is 0x80 in
        // unsigned 8-bit samples and 0 in 16-bit ones. Playing needs a new Play.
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
    // The factor is worked out here once, so the mixing loop needs no floating-point work.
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

// The caller holds m_mutex, as SoundMixer::LoseBuffers does.
void SoundBuffer::LoseLocked()
{
    m_bLost = true;
    m_bPlaying = false;
}

// Adds this buffer's next bytes to the sums in `mix` and moves the play cursor. It runs under the
// mixer's lock and then takes the buffer's own, so code holding m_mutex must not call a mixer
// method that locks.
void SoundBuffer::MixInto(int32_t* mix, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t sampleBytes = m_format.bitsPerSample / 8;
    uint32_t done = 0;
    while (done < bytes && m_bPlaying && !m_bLost) {
        // A piece ends at the request's end or the buffer's end. With the cursor at 900 of 1000
        // and 300 bytes wanted, a looping buffer gives 100, then 200 from the start; a one-shot
        // buffer gives 100 and adds nothing more.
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
            // Centres unsigned 8-bit samples on zero and scales them to 16-bit range: 0x80 becomes
            // 0 and 0xFF becomes 32512 at full volume.
            for (uint32_t i = 0; i < samples; ++i)
                into[i] += static_cast<int32_t>((((static_cast<int32_t>(src[i]) - 128) * 256) * gain + 32768) >> 16);
        }
        // Every notification offset the cursor has now passed.
        for (const SoundNotify& n : m_notify) {
            // Tested before the cursor moves, over a range that excludes its end: a piece from 0
            // to 500 sets offset 499, while 500 waits for the next piece.
            if (n.offset != kSoundNotifyOnStop && n.offset >= m_nPlay && n.offset < m_nPlay + piece)
                n.event->Set();
        }
        m_nPlay += piece;
        done += piece;
        // The cursor returns to 0 even for a one-shot buffer, so the next Play starts from the
        // beginning.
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

} // namespace platform
