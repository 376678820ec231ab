// Names of the recording files, made from the local time, and the file work of
// recording (a free name, whole reads only, a file deleted under the recorder). Kept
// apart from the player so that the rules can be checked directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace recording {

// The local time of `when` within four-digit years: a clock outside them (or one no
// calendar date fits) gives the nearest second inside, the first of year 1000 or the
// last of 9999, so that the names built from it keep their form.
std::tm LocalTimeInFourDigitYears(std::time_t when);

// The directory, a '/' unless it already ends with one, the local time of `when`
// as "%Y%m%d%H%M%S", then "0_Z000000_1F.dat". A time whose year has not four digits
// is named as the nearest one that has (10000101000000 or 99991231235959), so the
// stamp is always 14 digits.
std::string RecordFileName(const std::string& directory, std::time_t when);

// `now` minus `spanSeconds`, saturated instead of overflowing.
std::time_t RecordTime(std::time_t now, long long spanSeconds);

// A recording never shares a file: a name taken (by another recording of the
// process, another program or an earlier file within the same second) is passed
// over for the next second's name, at most this many times.
inline constexpr int kMaxNameSteps = 3600;

// Opens a new recording file for `directory` named from `when`, or from the first
// later second whose name is free; never opens or empties an existing file. The open
// file, with its name in `name`; null with errno's value in `error` when none could
// be made (EEXIST once every name tried was taken, ENOMEM when no name could be made).
FILE* OpenNewRecordFile(const std::string& directory, std::time_t when, std::string* name, int* error);

// Writes `count` bytes to the descriptor, on through short writes and interruptions.
// 0, or errno's value; `written` says how many bytes got in either way.
int WriteAll(int fd, const uint8_t* bytes, size_t count, size_t* written);

// Writes `count` bytes at the end of `file`, which holds `wholeBytes` bytes of whole
// reads. 0 when all were written; otherwise errno's value, after cutting the file
// back to `wholeBytes`, so that no part of a read stays in it.
int AppendWhole(FILE* file, const uint8_t* bytes, size_t count, uint64_t wholeBytes);

// Removes the file `name` when it is still `file` and holds nothing: a file that never
// took a read is not left behind.
void RemoveIfEmpty(FILE* file, const std::string& name);

// Whether `file` no longer has a name (it, or its directory, was deleted).
bool IsUnlinked(FILE* file);

// After a failed open or write no new file is tried before this much time has passed,
// and the file being written is checked for deletion this often.
inline constexpr uint32_t kRetryMs = 1000;
inline constexpr uint32_t kLinkCheckMs = 1000;

} // namespace recording
