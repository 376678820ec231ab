// The live pacing rule: how long to wait after a picture, by the number of pictures
// still queued behind it. Ten or more queued shorten the 40 ms period so that the
// display catches up with the source instead of falling further behind.
#pragma once

#include <cstdint>

#include "core/PictureFormat.h"

namespace pacing {

inline constexpr uint32_t kPicturePeriodMs = core::kPictureIntervalMs;
// Up to this many pictures queued behind the one shown, the period stays 40 ms.
inline constexpr int32_t kBacklogFree = 8;

inline constexpr uint32_t PictureInterval(int32_t left)
{
    return left <= kBacklogFree ? kPicturePeriodMs : kPicturePeriodMs / static_cast<uint32_t>(left - kBacklogFree);
}

// Where the next interval starts once the wait after a picture has ended at `now`: at
// the end this interval was due (`last` + `interval`) when the wait overran it by less
// than a picture period, since a sleep lasts at least what it asks and a busy machine
// wakes the thread later still, and counting from the wake-up would make every period
// that much longer than 40 ms; at `now` after a longer hold-up (a slow picture, a
// thread not run), so that no burst of pictures makes up for it.
inline constexpr uint32_t NextIntervalStart(uint32_t last, uint32_t interval, uint32_t now)
{
    const uint32_t due = last + interval;
    return now - due < kPicturePeriodMs ? due : now;
}

// Low-latency live mode: a picture is shown as soon as it is decoded. Once more than
// one picture is queued whole and the oldest of them has waited longer than this, the
// pacing catches up: it decodes the older ones without showing them (each P-VOP needs
// the one before it) until it reaches the newest, which it shows. A shorter hold-up
// (the process not scheduled for a few periods on a busy machine) shows every picture,
// a little late, instead of dropping them.
inline constexpr uint32_t kLowLatencyLongestWaitMs = 160;
// While pictures come faster than they are decoded the catch-up never reaches the
// newest: a picture decoded this long after the last one shown is shown all the same,
// so that the screen moves on at a lower rate instead of freezing.
inline constexpr uint32_t kLowLatencyLongestStillMs = 200;

// Whether the oldest of `whole` pictures queued whole, whole for `oldestWaitedMs`, is
// shown once decoded, the last picture having been shown `sinceShownMs` ago;
// *pCatchingUp carries the catch-up from one picture to the next.
inline constexpr bool ShownInLowLatency(int32_t whole, uint32_t oldestWaitedMs, bool* pCatchingUp,
                                        uint32_t sinceShownMs)
{
    if (whole > 1 && oldestWaitedMs > kLowLatencyLongestWaitMs)
        *pCatchingUp = true;
    if (*pCatchingUp && whole > 1)
        return sinceShownMs >= kLowLatencyLongestStillMs;
    *pCatchingUp = false;
    return true;
}

} // namespace pacing
