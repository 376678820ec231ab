// Arithmetic on the host's int arguments that clamps to the int32 range instead of
// wrapping round.
#pragma once

#include <algorithm>
#include <cstdint>

inline int32_t SaturatedInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}
