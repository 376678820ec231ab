// The live pacing rule: how long to wait after a picture, by the number of pictures
// still queued behind it. Ten or more queued shorten the 40 ms period so that the
// display catches up with the source instead of falling further behind.
#pragma once

#include <cstdint>

namespace pacing {

inline constexpr uint32_t kPicturePeriodMs = 40;
// Up to this many pictures queued behind the one shown, the period stays 40 ms.
inline constexpr int32_t kBacklogFree = 8;

inline constexpr uint32_t PictureInterval(int32_t left)
{
    return left <= kBacklogFree ? kPicturePeriodMs : kPicturePeriodMs / static_cast<uint32_t>(left - kBacklogFree);
}

} // namespace pacing
