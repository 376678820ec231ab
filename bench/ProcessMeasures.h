// What the benchmark process uses (processor time, sleeps, resident memory) and where
// its threads may run.
#pragma once

#include <sched.h>

#include <vector>

namespace videowall {

// Processor seconds of the process so far (user + system).
double CpuSeconds();
// Voluntary context switches of the whole process: each is a thread going to sleep.
double Wakeups();
// Resident memory of the process in MiB.
double ResidentMiB();
// Every thread the process has now, and every one it starts later (they inherit the
// mask of the thread that starts them), onto the given processors.
bool PinProcess(const std::vector<int>& cpus);

// The calling thread held to `cpus` for the scope's life (nothing when empty), so that
// a program it starts meanwhile inherits the same processors; its previous mask after.
class ThreadHeldTo {
public:
    explicit ThreadHeldTo(const std::vector<int>& cpus);
    ~ThreadHeldTo();
    ThreadHeldTo(const ThreadHeldTo&) = delete;
    ThreadHeldTo& operator=(const ThreadHeldTo&) = delete;
    // False when the processors asked could not be set.
    bool Held() const { return m_held; }

private:
    cpu_set_t m_previous;
    bool m_restore = false;
    bool m_held = true;
};

} // namespace videowall
