// The process's registry of open recording files.
#include "recordings/OpenRecordings.h"

#include <new>

namespace recordings {

bool OpenRecordings::Add(uint64_t device, uint64_t inode)
{
    std::lock_guard<std::mutex> lock(m_lock);
    try {
        ++m_open[{device, inode}];
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void OpenRecordings::Remove(uint64_t device, uint64_t inode)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_open.find({device, inode});
    if (found != m_open.end() && --found->second <= 0)
        m_open.erase(found);
}

bool OpenRecordings::Contains(uint64_t device, uint64_t inode) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open.count({device, inode}) != 0;
}

OpenRecordings& ProcessOpenRecordings()
{
    // Made in place, without the heap (nothing to fail), and never destroyed: a recorder
    // still open while the process exits may yet ask.
    alignas(OpenRecordings) static unsigned char storage[sizeof(OpenRecordings)];
    static OpenRecordings* const registry = ::new (storage) OpenRecordings;
    return *registry;
}

} // namespace recordings
