// What reading a camera's folder needs from the system, behind two small interfaces so
// that a test can script both: the file system (a folder's names, one name's kind, size,
// modification time and identity, and the removal of a name) and the clock (now, and what a local date and time means
// in the zone that TZ gives). System() gives the real ones; both are safe from any thread.
#pragma once

#include "recordings/RecordingName.h"

#include <cstdint>
#include <string>
#include <vector>

namespace recordings {

// One name in a folder, as lstat sees it (a link is not followed).
struct FileFacts {
    bool regular = false;   // a regular file, not a link, folder or device
    uint64_t bytes = 0;     // its size
    int64_t modifiedMs = 0; // its last modification, ms since the epoch
    uint64_t device = 0;    // with `inode`, which file it is, whatever path named it
    uint64_t inode = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Required. The names directly in `folder` (not "." and ".."), in any order.
    // 0, or errno's value (ENOENT, ENOTDIR, EACCES, ENOMEM).
    virtual int ListNames(const std::string& folder, std::vector<std::string>* names) const = 0;
    // Required. The facts of `name` in `folder`; false when it has gone or cannot be seen.
    virtual bool Facts(const std::string& folder, const std::string& name, FileFacts* facts) const = 0;
    // Required. Removes the name `name` from `folder` (a link itself, never what it
    // points to; never a folder). 0, or errno's value (ENOENT when it has gone already).
    virtual int Remove(const std::string& folder, const std::string& name) const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Required. Now, ms since the epoch.
    virtual int64_t NowMs() const = 0;
    // Required. The moments (seconds since the epoch, earliest first) that `stamp`
    // names as local time: 1, or 2 in the hour a clock change repeats. A time the
    // change skips is taken as the zone's library reads it (one moment); 0 when the
    // stamp names none.
    virtual int LocalMoments(const LocalStamp& stamp, int64_t moments[2]) const = 0;
};

// The real file system and the system clock with the process's time zone (TZ).
const FileSystem& SystemFileSystem();
const Clock& SystemClock();

} // namespace recordings
