// Names of the files the player writes: recording files and snapshots, made from the
// local time. Kept apart from the player so that the rules can be checked directly.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace recording {

// The directory, a '/' unless it already ends with one, the local time of `when`
// as "%Y%m%d%H%M%S", then "0_Z000000_1F.dat".
std::string RecordFileName(const std::string& directory, std::time_t when);

// The prefix unchanged, then the local time of `when` as "YYYYMMDD hhmmss.bmp".
std::string SnapshotFileName(const std::string& prefix, std::time_t when);

inline constexpr uint32_t kBmpFileBytes = 304182;
inline constexpr uint32_t kBmpHeaderBytes = 54;
inline constexpr uint32_t kBmpRowBytes = 352 * 3;

// The whole BMP image of one 352 x 288 picture (4 bytes per pixel, blue, green, red,
// unused; top row first) into `out` (kBmpFileBytes), rows stored bottom-up.
void BuildBmpImage(const uint8_t* picture, uint8_t* out);

} // namespace recording
