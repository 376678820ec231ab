// The file work of recording (whole reads only, a file deleted under the recorder);
// the names of the files are recordings/RecordingName.h's. Kept apart from the player
// so that the rules can be checked directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>

namespace recording {

// The system call WriteAll makes: ::write, unless the library's own tests put a
// simulated disk in its place (set while no recording runs).
using WriteCall = ssize_t (*)(int fd, const void* bytes, size_t count);
void SetWriteCallForTests(WriteCall call);

// Writes `count` bytes to the descriptor, on through short writes and interruptions.
// 0, or errno's value; `written` says how many bytes got in either way.
int WriteAll(int fd, const uint8_t* bytes, size_t count, size_t* written);

// Frees room on a full disk; true when something went, so that a write may go on.
using MakeRoom = bool (*)(void* context);

// Writes `count` bytes at the end of `file`, which holds `wholeBytes` bytes of whole
// reads. 0 when all were written; otherwise errno's value, after cutting the file
// back to `wholeBytes`, so that no part of a read stays in it. With `makeRoom`, a full
// disk asks it for room and the rest of the read follows what got in, for as long as
// it finds some.
int AppendWhole(FILE* file, const uint8_t* bytes, size_t count, uint64_t wholeBytes, MakeRoom makeRoom = nullptr,
                void* context = nullptr);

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

// A clock set back by more than this is followed by the names of new files; a smaller
// step back (or none) names each file after the one before it.
inline constexpr long long kClockBackSeconds = 60;

} // namespace recording
