// The scripted folder and time zone of the recordings tests.
#include "ScriptedFolder.h"

#include <cstdio>
#include <ctime>

namespace recordings_test {

// Erasing an entry drops its inode, so a name added after its removal gets a new one and counts as
// another file.
void ScriptedFiles::Add(const std::string& name, uint64_t bytes, int64_t modifiedMs, bool regular)
{
    // A name added again is the same file written to: its identity stays.
    const auto found = m_files.find(name);
    const uint64_t inode = found != m_files.end() ? found->second.inode : m_nextInode++;
    m_files[name] = recordings::FileFacts{regular, bytes, modifiedMs, 7, inode};
}

int ScriptedFiles::Remove(const std::string& folder, const std::string& name) const
{
    // The hook runs before the lookup, so a name it takes away is found missing below. A hook that
    // itself calls Remove comes back through here and must keep itself from recursing.
    if (beforeRemove)
        beforeRemove(name);
    const auto found = m_files.find(name);
    if (folder != m_folder || found == m_files.end())
        return 2; // ENOENT
    if (!found->second.regular)
        return 21; // EISDIR: a scripted non-file is taken as a folder
    m_files.erase(found);
    m_removed.push_back(name);
    return 0;
}

int ScriptedFiles::ListNames(const std::string& folder, std::vector<std::string>* names) const
{
    if (m_error != 0)
        return m_error;
    if (folder != m_folder)
        return 2; // ENOENT
    // Map order gives the names sorted; they are appended to whatever the caller's vector holds.
    for (const auto& [name, facts] : m_files)
        names->push_back(name);
    return 0;
}

bool ScriptedFiles::Facts(const std::string& folder, const std::string& name, recordings::FileFacts* facts) const
{
    const auto found = m_files.find(name);
    if (folder != m_folder || found == m_files.end())
        return false;
    *facts = found->second;
    return true;
}

// Returns how many moments fit the wall clock, earliest first; moments[1] is set only when that is
// 2.
int ScriptedZone::LocalMoments(const recordings::LocalStamp& s, int64_t moments[2]) const
{
    const int64_t wall = UtcSeconds(s.year, s.month, s.day, s.hour, s.minute, s.second);
    const int64_t changeWall = UtcSeconds(2024, 10, 27, 3, 0, 0); // summer time ends
    if (wall < changeWall - 3600) {
        moments[0] = wall - 7200;
        return 1;
    }
    // The repeated hour: 02:30 is both 00:30 UTC, still in summer time, and 01:30 UTC, after the
    // change.
    if (wall < changeWall) {
        moments[0] = wall - 7200;
        moments[1] = wall - 3600;
        return 2;
    }
    moments[0] = wall - 3600;
    return 1;
}

int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second)
{
    // timegm ignores the machine's own zone, so results are the same everywhere.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(::timegm(&t));
}

std::string NameAt(int year, int month, int day, int hour, int minute, int second)
{
    char name[64];
    // Zero-padded fields make name order time order: noon on 1 July 2024 gives
    // 202407011200000_Z000000_1F.dat.
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d0_Z000000_1F.dat", year, month, day, hour, minute,
                  second);
    return name;
}

} // namespace recordings_test
