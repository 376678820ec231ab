// The recordings this process has open for writing, known by their file identity
// (device and inode), so that retention never deletes a file that is being recorded,
// whatever path its folder was given by. One registry serves the whole process.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace recordings {

class OpenRecordings {
public:
    // Any thread. False (nothing noted) when memory runs out.
    bool Add(uint64_t device, uint64_t inode);
    // Any thread. Forgets one Add of that file.
    void Remove(uint64_t device, uint64_t inode);
    // Any thread.
    bool Contains(uint64_t device, uint64_t inode) const;

private:
    mutable std::mutex m_lock;
    std::map<std::pair<uint64_t, uint64_t>, int> m_open; // --- protected by m_lock
};

// The process's registry: every recording file a player writes is in it while open.
OpenRecordings& ProcessOpenRecordings();

} // namespace recordings
