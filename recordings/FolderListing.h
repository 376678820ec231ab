// A camera's folder of recordings listed without reading them: which files are
// recordings (regular files directly in the folder with a recording's name; nothing
// else), when each starts (its name, in local time), when it ends (estimated from the
// next file's start and its own modification time) and how many bytes it holds.
//
//   std::vector<recordings::Recording> list;
//   if (recordings::ListRecordings("/srv/camera3", &list) == 0)
//       for (const auto& r : list) ... r.path, r.startMs, r.endMs, r.bytes
#pragma once

#include "recordings/FolderSource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace recordings {

struct Recording {
    std::string path;       // folder + '/' + name
    std::string name;       // the file's name alone
    int64_t startMs = 0;    // ms since the epoch: the moment its name gives
    int64_t endMs = 0;      // its modification time, kept within [startMs, the next start]
    uint64_t bytes = 0;     // its size when listed
    int64_t modifiedMs = 0; // its modification time as read
};

// A file that starts within this long of where the one before it ends continues it:
// one stream, cut by rotation.
inline constexpr int64_t kJoinMs = 2000;

// The recordings of `folder` in time order, in `list` (replaced). 0, or errno's value
// when the folder cannot be read (ENOENT, ENOTDIR, EACCES, ENOMEM); a folder without
// recordings gives 0 and an empty list. Files are only looked at, never opened.
//
// Order: by start. In the hour a clock change repeats, a name names two moments; files
// with such names are taken in the order they were written (modification time, then
// name), and each gets the earliest of its moments that does not begin before the file
// before it started, nor more than kJoinMs before that file was last written.
int ListRecordings(const std::string& folder, std::vector<Recording>* list,
                   const FileSystem& files = SystemFileSystem(), const Clock& clock = SystemClock());

// The recording at `path` as its name alone tells of it: its name and the moment the
// name gives (in the hour a clock change repeats, the earlier one) as its start and
// end; its size and modification time are left 0. False when the name is not a
// recording's (or names no moment). The file is not looked at.
bool RecordingFromName(const std::string& path, Recording* recording, const Clock& clock = SystemClock());

// Whether `next` continues `previous` (it begins within kJoinMs of previous's end).
inline bool Joins(const Recording& previous, const Recording& next) { return next.startMs - previous.endMs <= kJoinMs; }

} // namespace recordings
