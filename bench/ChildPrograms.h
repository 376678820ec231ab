// Programs the video wall benchmark runs beside itself: mp4serve in its own process,
// and a program run to its end with the processor time it used.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace videowall {

// The folder of this program, where mp4serve is built beside it.
std::string SelfDirectory();

// Runs a program with its output to /dev/null; returns its exit status and, in `cpu`,
// the processor seconds it used (user + system), or -1 when it could not be started.
int RunAndMeasure(const std::vector<std::string>& args, double& cpu);

// mp4serve in its own process; the port is read from its "listening on" line.
class ServerProcess {
public:
    ~ServerProcess() { Stop(); }
    bool Start(const std::vector<std::string>& serverArgs);
    void Stop();
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace videowall
