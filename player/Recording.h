// The file work of recording (whole reads only, a file deleted under the recorder);
// the names of the files are recordings/RecordingName.h's. Kept apart from the player
// so that the rules can be checked directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace recording {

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

// After a failed open or write the next read tries a new file at once, this many
// times; after more failures in a row no new file is tried before kRetryMs has passed
// since the last. The file being written is checked for deletion every kLinkCheckMs.
inline constexpr uint32_t kRetriesAtOnce = 1;
inline constexpr uint32_t kRetryMs = 1000;
inline constexpr uint32_t kLinkCheckMs = 1000;

} // namespace recording
