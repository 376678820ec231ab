// The one picture format the system decodes, shows and records: 352 x 288 pictures,
// one every 40 ms.
#pragma once

#include <cstdint>

namespace core {

inline constexpr int32_t kPictureWidth = 352;
inline constexpr int32_t kPictureHeight = 288;
inline constexpr uint32_t kPictureIntervalMs = 40;

} // namespace core
