// Process figures from getrusage and /proc, and processor affinity.
#include "bench/ProcessMeasures.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace videowall {

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Whole seconds and microseconds are summed apart: 1 s 600000 us of user and 0 s 700000 us of
    // system time give 1 + 1.3 = 2.3.
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Wakeups()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_nvcsw);
}

double ResidentMiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long size = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    // The file counts in pages: 2560 resident pages of 4096 bytes make 10 MiB.
    return got == 2 ? resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

namespace {

bool SetOf(const std::vector<int>& cpus, cpu_set_t& set)
{
    CPU_ZERO(&set);
    for (int c : cpus) {
        // A cpu_set_t holds processors 0 to CPU_SETSIZE - 1; one number outside that refuses the
        // whole list.
        if (c < 0 || c >= CPU_SETSIZE)
            return false;
        CPU_SET(c, &set);
    }
    return true;
}

} // namespace

ThreadHeldTo::ThreadHeldTo(const std::vector<int>& cpus)
{
    if (cpus.empty())
        return;
    cpu_set_t set;
    // An empty list has already returned with m_held true; from here it stays false until the new
    // mask is set.
    m_held = false;
    if (!SetOf(cpus, set) || sched_getaffinity(0, sizeof m_previous, &m_previous) != 0)
        return;
    m_restore = true;
    m_held = sched_setaffinity(0, sizeof set, &set) == 0;
}

ThreadHeldTo::~ThreadHeldTo()
{
    // Pid 0 is the calling thread, so the object must end on the thread that made it.
    if (m_restore)
        sched_setaffinity(0, sizeof m_previous, &m_previous);
}

bool PinProcess(const std::vector<int>& cpus)
{
    cpu_set_t set;
    if (!SetOf(cpus, set))
        return false;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool ok = true;
    while (const dirent* e = readdir(tasks)) {
        // The entries "." and ".." give 0, which sched_setaffinity would take as the calling
        // thread.
        const int tid = std::atoi(e->d_name);
        if (tid > 0 && sched_setaffinity(tid, sizeof set, &set) != 0)
            ok = false;
    }
    closedir(tasks);
    return ok;
}

} // namespace videowall
