// The sound output's low-latency passes: the speech written as it is queued, just
// ahead of the play cursor, with silence behind it, and a standing backlog dropped in
// the quiet parts.
#include "audio/SoundOutput.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/RingBuffer.h"

using namespace platform;

bool SoundOutput::SetNotifications(SoundBuffer& buffer, int32_t stepBytes, Event* event)
{
    SoundNotify positions[64];
    const int32_t count = stepBytes > 0 ? m_nBufferBytes / stepBytes : 0;
    if (count <= 0 || count > 64)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        positions[i].offset = static_cast<uint32_t>((i + 1) * stepBytes - 1);
        positions[i].event = event;
    }
    return buffer.SetNotificationPositions(static_cast<uint32_t>(count), positions) == kSoundOk;
}

void SoundOutput::RunLowLatencyPasses(SoundBuffer& buffer, std::vector<uint8_t>& work)
{
    auto stopping = [this] { return m_bStopSound.load(std::memory_order_acquire) != 0; };
    const int32_t size = m_nBufferBytes;
    // One event for both wake-ups: the speech as it is queued, and the buffer as it
    // plays. Its positions can only change while it is stopped.
    buffer.Stop();
    const bool notified = SetNotifications(buffer, m_nNotifyBytes, &m_speechQueued);
    // Without positions, a pass at least as often as they would have come.
    const uint32_t passWaitMs = notified ? kPassWaitMs : 100;
    bool playing = StartPlayback(buffer);
    m_bWritesAhead.store(1, std::memory_order_release);

    int32_t w = 0;     // where the next speech goes: the end of what was written
    int32_t ahead = 0; // speech written and not yet played
    uint32_t lastPlay = 0;
    bool restart = true; // start writing afresh at the write cursor
    int32_t windowMin = INT32_MAX, windowPlayed = 0, dropBudget = 0;
    bool wait = false; // the first pass writes at once
    while (!stopping()) {
        if (wait && !m_speechQueued.Wait(passWaitMs) && notified) {
            uint32_t status = 0;
            if (buffer.GetStatus(&status) == kSoundOk && (status & kSoundStatusBufferLost)) {
                playing = RecoverLostBuffer(buffer);
                restart = true;
            }
            continue; // paused, stalled, or lost
        }
        wait = true;
        if (stopping())
            break;
        if (!playing) {
            uint32_t status = 0;
            playing = buffer.GetStatus(&status) == kSoundOk && (status & kSoundStatusBufferLost)
                          ? RecoverLostBuffer(buffer)
                          : StartPlayback(buffer);
            restart = true;
            continue;
        }
        uint32_t play = 0, write = 0;
        if (buffer.GetCurrentPosition(&play, &write) != kSoundOk)
            continue;
        const int32_t lead = static_cast<int32_t>((write + size - play) % size);
        const int32_t played = static_cast<int32_t>((play + size - lastPlay) % size);
        lastPlay = play;
        if (restart || played >= ahead - lead) {
            // The start, or the write cursor has reached the end of the speech: go on
            // from the write cursor, the first byte still safe to write.
            w = static_cast<int32_t>(write);
            ahead = lead;
            restart = false;
        } else {
            ahead -= played;
        }

        // What lies ahead beyond the write cursor at its least over a window only delays.
        windowMin = std::min(windowMin, ahead - lead);
        windowPlayed += played;
        if (windowPlayed >= kLowLatencyWindowBytes) {
            dropBudget = windowMin > kLowLatencyStandingBytes ? windowMin - kLowLatencyStandingBytes : 0;
            dropBudget -= dropBudget % 2;
            windowMin = INT32_MAX;
            windowPlayed = 0;
        }
        const int32_t queued = m_audioQueue.GetUsed();
        if (queued > kLowLatencyMostQueuedBytes) {
            int32_t excess = queued - kLowLatencyStandingBytes;
            excess -= excess % 2;
            m_audioQueue.Read(nullptr, excess);
        }

        // All the speech queued, as far ahead as it may go, and silence behind it.
        const int32_t room =
            std::min(std::min(kLowLatencyMostAheadBytes, size - kLowLatencyGuardBytes - m_nNotifyBytes) - ahead,
                     static_cast<int32_t>(work.size()) - kLowLatencyGuardBytes);
        const int32_t speech = room > 0 ? TakeQueuedSpeech(work.data(), room, &dropBudget) : 0;
        std::memset(work.data() + speech, 0, static_cast<size_t>(kLowLatencyGuardBytes));
        const int32_t total = speech + kLowLatencyGuardBytes;
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        const int locked = buffer.Lock(static_cast<uint32_t>(w), static_cast<uint32_t>(total), &p1, &n1, &p2, &n2, 0);
        if (locked != kSoundOk) {
            if (locked == kSoundBufferLost) {
                playing = RecoverLostBuffer(buffer);
                restart = true;
            }
            continue;
        }
        std::memcpy(p1, work.data(), n1);
        if (p2)
            std::memcpy(p2, work.data() + n1, n2);
        buffer.Unlock(p1, n1, p2, n2);
        w = (w + speech) % size;
        ahead += speech;
        m_nWriteEnd.store(w, std::memory_order_release);
    }
    m_bWritesAhead.store(0, std::memory_order_release);
    // The segments' positions back for whichever mode the next thread plays in.
    buffer.Stop();
    SetNotifications(buffer, m_nNotifyBytes, &m_hNotifyEvent);
}

int32_t SoundOutput::TakeQueuedSpeech(uint8_t* out, int32_t most, int32_t* pDropBudget)
{
    most -= most % 2;
    int32_t produced = 0;
    while (produced < most) {
        int32_t got = 0;
        m_audioQueue.Read(out + produced, most - produced, &got);
        got -= got % 2;
        if (got <= 0)
            break;
        if (*pDropBudget < 2) {
            produced += got;
            continue;
        }
        // Quiet samples go while the budget lasts; the rest closes up behind them.
        int32_t kept = produced;
        for (int32_t at = produced; at < produced + got; at += 2) {
            int16_t v;
            std::memcpy(&v, out + at, 2);
            if (*pDropBudget >= 2 && v >= -kLowLatencyQuietLevel && v <= kLowLatencyQuietLevel) {
                *pDropBudget -= 2;
                continue;
            }
            if (kept != at)
                std::memcpy(out + kept, &v, 2);
            kept += 2;
        }
        produced = kept; // with samples dropped, reads on to fill the room they left
    }
    return produced;
}
