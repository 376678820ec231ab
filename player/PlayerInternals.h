// The look inside a player that the library's own tests, fuzz targets and benchmarks
// take: its parts, the state of its workers and recording, and the seams they step
// (clocks, the recording's rotation, thread starts that fail or come late, the
// backoff's wake-up). Nothing of the library itself goes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "audio/SoundOutput.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "player/Mp4Player.h"
#include "player/PlayerSync.h"
#include "stream/StreamDecoder.h"

class Mp4Player::Internals {
public:
    // --- parts
    static StreamDecoder& Decoder(Mp4Player& p) { return *p.m_decoder; }
    static SoundOutput& Sound(Mp4Player& p) { return *p.m_pSound; }
    static bool SoundThreadRunning(const Mp4Player& p) { return p.m_pSound->IsSoundThreadRunning(); }
    static bool SoundBufferPlaying(const Mp4Player& p) { return p.m_pSound->IsBufferPlaying(); }

    // --- workers and controls
    static bool AnyThreadHeld(const Mp4Player& p) { return p.AnyThreadHeld(); }
    static float Speed(const Mp4Player& p) { return p.m_fSpeed.load(); }
    static bool Paused(const Mp4Player& p) { return p.m_bPause.load() != 0; }
    // The next start of the pacing or the receive thread fails as when the system
    // has no thread to give.
    static void RefusePacingStart(Mp4Player& p) { p.m_hPlayThread->RefuseStarts(1); }
    static void RefuseReceiveStart(Mp4Player& p) { p.m_hRecvThread->RefuseStarts(1); }
    // The next pacing thread runs only once `release` is set: one the system starts late.
    static void HoldPacingStart(Mp4Player& p, platform::Event* release) { p.m_hPlayThread->HoldNextStart(release); }
    // The clock of the file grid and the live pacing; only while the player is idle.
    static void SetClock(Mp4Player& p, platform::Clock clock) { p.m_clock = clock; }

    // --- recording
    static void SetRecordReadsPerFile(Mp4Player& p, uint32_t reads) { p.m_pShared->m_nRecordReadsPerFile = reads; }
    // The recording step's clock; set while the receive thread is not running.
    static void SetRecordClock(Mp4Player& p, platform::Clock clock) { p.m_recordClock = clock; }
    static bool Recording(const Mp4Player& p) { return p.m_bRecord.load() != 0; }
    // Whether every retention round the recording asked for has been made.
    static bool RetentionIdle(const Mp4Player& p) { return p.m_pShared->m_retention.Idle(); }
    // The receive thread's recording step, run on the calling thread instead.
    static void RecordStep(Mp4Player& p, const uint8_t* bytes, size_t count, uint32_t* recorded)
    {
        p.RecordStep(bytes, count, recorded);
    }
    static bool RecordFileOpen(Mp4Player& p)
    {
        std::lock_guard<std::mutex> lock(p.m_pShared->m_recordLock);
        return p.m_pRecordFile != nullptr;
    }
    // The name of the file opened last, or of the last name tried when none could be.
    static std::string RecordName(Mp4Player& p)
    {
        std::lock_guard<std::mutex> lock(p.m_pShared->m_recordLock);
        return p.m_strRecordName;
    }

    // --- reconnection: the backoff's clock (set while idle), the backoff under way (0:
    // none), the connection attempts since Connect, and a wake-up of the backoff wait
    // so that it looks at its clock again
    static void SetReconnectClock(Mp4Player& p, platform::Clock clock) { p.m_reconnectClock = clock; }
    static uint32_t BackoffMs(const Mp4Player& p) { return p.m_pShared->m_nBackoffMs.load(); }
    static uint32_t ConnectAttempts(const Mp4Player& p) { return p.m_pShared->m_nConnectAttempts.load(); }
    static void WakeBackoff(Mp4Player& p) { p.m_pShared->m_reconnectWake.Set(); }

    // --- the resolution of host names: the resolver and the bound of the wait for it,
    // set while no receive thread runs
    static void SetResolver(Mp4Player& p, live::ResolveFunction resolve, uint32_t boundMs)
    {
        p.m_pShared->m_resolve = std::move(resolve);
        p.m_pShared->m_nResolveBoundMs = boundMs;
    }
};
