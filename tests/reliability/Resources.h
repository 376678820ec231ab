// What a process holds, counted before and after a run: threads and open file
// descriptors, read from /proc/self.
#pragma once

#include "tests/support/WaitFor.h"

#include <dirent.h>

#include <cstddef>
#include <string>

namespace reliability {

inline size_t CountEntries(const char* dir)
{
    size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

inline size_t Threads() { return CountEntries("/proc/self/task"); }
// opendir holds one descriptor while it counts.
inline size_t Descriptors() { return CountEntries("/proc/self/fd") - 1; }

// Threads that have been joined may take a moment to leave /proc (the join returns
// when the thread has finished, its entry goes a little later); waits for the count
// to come back down to `expected`, up to ten seconds on a slow machine.
inline size_t ThreadsSettled(size_t expected)
{
    size_t now = Threads();
    test_support::WaitFor([&] { return (now = Threads()) <= expected; }, 10000);
    return now;
}

} // namespace reliability
