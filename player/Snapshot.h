// Snapshots: the names of the BMP files GrabBmpFile writes, made from the local time,
// and the file written whole or not at all. Kept apart from the player so that the
// rules can be checked directly.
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

} // namespace snapshot
