// Snapshots: the names of the BMP files GrabBmpFile writes, made from the local time,
// the file written whole or not at all, and the image of one picture. Kept apart from
// the player so that the rules can be checked directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace snapshot {

// The prefix unchanged, then the local time of `when` as "YYYYMMDD hhmmss.bmp".
std::string SnapshotFileName(const std::string& prefix, std::time_t when);

// Writes `size` bytes as the file `name` whole or not at all: they go to a new file
// beside it, which replaces `name` only once every byte is written and closed, and is
// removed on any failure. true when `name` now holds them.
bool WriteFileWhole(const std::string& name, const uint8_t* bytes, size_t size);

inline constexpr uint32_t kBmpFileBytes = 304182;
inline constexpr uint32_t kBmpHeaderBytes = 54;
inline constexpr uint32_t kBmpRowBytes = 352 * 3;

// The whole BMP image of one 352 x 288 picture (4 bytes per pixel, blue, green, red,
// unused; top row first) into `out` (kBmpFileBytes), rows stored bottom-up.
void BuildBmpImage(const uint8_t* picture, uint8_t* out);

} // namespace snapshot
