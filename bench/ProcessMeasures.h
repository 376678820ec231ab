// What the benchmark process uses (processor time, sleeps, resident memory) and where
// its threads may run.
#pragma once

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

} // namespace videowall
