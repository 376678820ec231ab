// The real file system (opendir, lstat without following links, unlink) and the system
// clock, whose local times come from mktime under the process's time zone.
#include "recordings/FolderSource.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recordings {
namespace {

// Holds no state: each call asks the system afresh, so a name that was listed may be gone by the
// time its facts are read.
class PosixFileSystem final : public FileSystem {
public:
    int ListNames(const std::string& folder, std::vector<std::string>* names) const override
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return errno;
        int result = 0;
        try {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart, so it must be 0 before each call.
            errno = 0;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..")
                    names->emplace_back(name);
                // Appending the name may have changed errno, which would make the end of the
                // folder look like a failure.
                errno = 0;
            }
            result = errno;
        } catch (const std::bad_alloc&) {
            // Caught here so that closedir still runs; the names gathered so far stay in the list.
            result = ENOMEM;
        }
        ::closedir(dir);
        return result;
    }

    bool Facts(const std::string& folder, const std::string& name, FileFacts* facts) const override
    {
        struct stat st {};
        const std::string path = folder + "/" + name;
        // lstat describes a link itself, so a link to a regular file gives regular = false. On
        // failure facts is left as it was.
        if (::lstat(path.c_str(), &st) != 0)
            return false;
        facts->regular = S_ISREG(st.st_mode);
        facts->bytes = static_cast<uint64_t>(st.st_size);
        facts->modifiedMs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        facts->device = static_cast<uint64_t>(st.st_dev);
        facts->inode = static_cast<uint64_t>(st.st_ino);
        return true;
    }

    int Remove(const std::string& folder, const std::string& name) const override
    {
        const std::string path = folder + "/" + name;
        return ::unlink(path.c_str()) == 0 ? 0 : errno;
    }
};

class SystemTimeClock final : public Clock {
public:
    int64_t NowMs() const override
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    int LocalMoments(const LocalStamp& stamp, int64_t moments[2]) const override
    {
        // Read once as summer time and once as standard time: each reading that
        // converts back to the same wall clock is a moment the stamp names.
        int count = 0;
        for (const int dst : {1, 0}) {
            // Filled anew on each pass, because mktime rewrites the fields it is given.
            std::tm t = ToTm(stamp);
            t.tm_isdst = dst;
            const std::time_t when = std::mktime(&t);
            std::tm back{};
            // When clocks go back from 03:00 (UTC+2) to 02:00 (UTC+1), 02:30 passes twice: as
            // summer time it is 00:30 UTC, as standard time 01:30 UTC. On an ordinary day one of
            // the two readings fails this check.
            if (!localtime_r(&when, &back) || !SameWallClock(back, stamp) || back.tm_isdst != dst)
                continue;
            if (count == 1 && moments[0] == when)
                continue;
            moments[count++] = when;
        }
        // Summer time is tried first but is not the earlier moment in every zone, and callers rely
        // on the order.
        if (count == 2 && moments[1] < moments[0])
            std::swap(moments[0], moments[1]);
        if (count == 0) {
            // Skipped by a change (or the zone has no rule for it): the library's reading.
            std::tm t = ToTm(stamp);
            t.tm_isdst = -1;
            const std::time_t when = std::mktime(&t);
            std::tm back{};
            // mktime's -1 means failure, but also the last second before the epoch; only
            // converting it back tells which.
            if (when == static_cast<std::time_t>(-1) && (!localtime_r(&when, &back) || !SameWallClock(back, stamp)))
                return 0;
            moments[count++] = when;
        }
        return count;
    }

private:
    static std::tm ToTm(const LocalStamp& s)
    {
        std::tm t{};
        t.tm_year = s.year - 1900;
        t.tm_mon = s.month - 1;
        t.tm_mday = s.day;
        t.tm_hour = s.hour;
        t.tm_min = s.minute;
        t.tm_sec = s.second;
        return t;
    }
    // Exposes a time that mktime has shifted, such as a skipped 02:30 that comes back as 03:30.
    static bool SameWallClock(const std::tm& t, const LocalStamp& s)
    {
        return t.tm_year == s.year - 1900 && t.tm_mon == s.month - 1 && t.tm_mday == s.day && t.tm_hour == s.hour &&
               t.tm_min == s.minute && t.tm_sec == s.second;
    }
};

} // namespace

const FileSystem& SystemFileSystem()
{
    static const PosixFileSystem system;
    return system;
}

const Clock& SystemClock()
{
    static const SystemTimeClock clock;
    return clock;
}

} // namespace recordings
