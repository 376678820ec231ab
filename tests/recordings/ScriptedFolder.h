// A camera's folder and a time zone made up by a test: names with their kind, size and
// modification time (and their removal), and a zone one hour east of UTC in winter and two in summer, whose
// clock goes back from 03:00 to 02:00 on 27 October 2024 (02:00 to 02:59 happen twice).
#pragma once

#include "recordings/FolderSource.h"

#include <functional>
#include <map>
#include <string>

namespace recordings_test {

class ScriptedFiles final : public recordings::FileSystem {
public:
    // Adds (or replaces) a name in the one folder this file system has.
    void Add(const std::string& name, uint64_t bytes, int64_t modifiedMs, bool regular = true);
    void FailWith(int error) { m_error = error; }
    const std::string& Folder() const { return m_folder; }

    int ListNames(const std::string& folder, std::vector<std::string>* names) const override;
    bool Facts(const std::string& folder, const std::string& name, recordings::FileFacts* facts) const override;
    int Remove(const std::string& folder, const std::string& name) const override;

    // The names removed, in order.
    const std::vector<std::string>& Removed() const { return m_removed; }
    // Whether `name` is there.
    bool Has(const std::string& name) const { return m_files.count(name) != 0; }
    // Runs just before each removal (it may take the name away, as another process would).
    std::function<void(const std::string&)> beforeRemove;

private:
    std::string m_folder = "/cam";
    // Mutable: removal is the one change a const file system makes.
    mutable std::map<std::string, recordings::FileFacts> m_files;
    mutable std::vector<std::string> m_removed;
    uint64_t m_nextInode = 1;
    int m_error = 0;
};

class ScriptedZone final : public recordings::Clock {
public:
    int64_t NowMs() const override { return m_nowMs; }
    int LocalMoments(const recordings::LocalStamp& stamp, int64_t moments[2]) const override;
    void SetNow(int64_t ms) { m_nowMs = ms; }

private:
    int64_t m_nowMs = 0;
};

// Seconds since the epoch of a wall clock read as UTC.
int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second);
// The name the recorder gives a file opened at that local wall clock.
std::string NameAt(int year, int month, int day, int hour, int minute, int second);

} // namespace recordings_test
