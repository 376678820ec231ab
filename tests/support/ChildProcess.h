// Child processes of a test: finding a program on PATH, a bounded wait for a child's
// end (woken by the kernel through a pidfd, never polled), a bounded read of one line
// from a pipe, a shell command's output, and a program driven line by line through
// its standard input and output. Plain POSIX, no test framework, so helper programs use it too.
#pragma once

#include "tests/support/ProgramArguments.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

inline std::string FindProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Waits for a child to end, within `timeoutMs`; one that has not is killed. Its wait
// status.
inline int WaitForExit(pid_t pid, uint32_t timeoutMs)
{
    int status = 0;
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const bool ended = poll(&p, 1, static_cast<int>(timeoutMs)) > 0;
        close(fd);
        if (!ended)
            kill(pid, SIGKILL);
    } else {
        kill(pid, SIGKILL); // no way to wait with a bound: no waiting
    }
    waitpid(pid, &status, 0);
    return status;
}

// Reads one line (without its newline) from `fd` into `line`, keeping what follows it
// in `pending`; false when nothing whole came within `timeoutMs` or the pipe closed.
inline bool ReadLine(int fd, std::string& pending, std::string& line, uint32_t timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// A shell command's exit code (-1 when it did not exit) and its standard output.
struct ShellRun {
    int exitCode = -1;
    std::string out;
};

inline ShellRun RunShell(const std::string& command)
{
    ShellRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.out.append(chunk, got);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A program whose standard input and output are ours: commands go in a line at a
// time, answers come back a line at a time. It goes with the test however the test
// ends.
class ControlledChild {
public:
    ~ControlledChild() { End(); }

    // `argv[0]` is the program's path. `environment`: NAME=VALUE settings, an empty
    // value unsets NAME. `errors`: a file that takes its standard error (empty: ours).
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
               const std::string& errors = "")
    {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0)
            return false;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return false;
        }
        std::vector<char*> args = test_support::ArgumentPointers(argv);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            for (const std::string& setting : environment) {
                const size_t equals = setting.find('=');
                const std::string name = setting.substr(0, equals), value = setting.substr(equals + 1);
                if (value.empty())
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            }
            if (!errors.empty()) {
                const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(fd, STDERR_FILENO);
            }
            execv(args[0], args.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
        return m_pid > 0;
    }

    // Sends one line; false when the program no longer reads.
    bool Send(const std::string& command)
    {
        const std::string line = command + "\n";
        return m_in >= 0 && write(m_in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    // The program's next line, within `timeoutMs`.
    bool Read(std::string* line, uint32_t timeoutMs) { return ReadLine(m_out, m_pending, *line, timeoutMs); }

    // Sends one command; its first answer line, or "" when none came.
    std::string Ask(const std::string& command, uint32_t timeoutMs)
    {
        std::string reply;
        return Send(command) && Read(&reply, timeoutMs) ? reply : "";
    }

    // Closes the pipes (the end of its input) and waits for the program, within
    // `timeoutMs`; its wait status, -1 when none was started.
    int End(uint32_t timeoutMs = 60000)
    {
        if (m_in >= 0)
            close(m_in);
        if (m_out >= 0)
            close(m_out);
        m_in = m_out = -1;
        if (m_pid <= 0)
            return -1;
        const int status = WaitForExit(m_pid, timeoutMs);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_pending;
};

} // namespace test_support
