// Snapshots: the names of the BMP files GrabBmpFile writes, made from the local time,
// and the file written whole under a name of its own or not at all. Kept apart from
// the player so that the rules can be checked directly, and so that every host program
// names its snapshots the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace snapshot {

// The prefix unchanged, then the local time of `when` as "YYYYMMDD hhmmss", then
// ".bmp" for the first name of the second (`n` 1) and "-n.bmp" for the n-th (2, 3, ...).
std::string SnapshotFileName(const std::string& prefix, std::time_t when, int n = 1);

// How many snapshots one prefix may take within one second.
inline constexpr int kMaxNamesPerSecond = 999;

// Writes `size` bytes as a new file under the first name of the pattern for `prefix`
// and `when` that is free: an existing file is never replaced nor written into. The
// bytes go to a new file beside it, which takes the name only once every byte is
// written and closed, and is removed on any failure. 0 with the name in `saved`, or
// errno's value (EEXIST once every name of the second is taken).
int SaveUnderFreeName(const std::string& prefix, std::time_t when, const uint8_t* bytes, size_t size,
                      std::string* saved);

} // namespace snapshot
