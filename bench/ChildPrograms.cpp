// Spawning mp4serve and measured programs with posix_spawn.
#include "bench/ChildPrograms.h"
#include "tests/support/ProgramArguments.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

// Starts child processes and waits for them, either at once to measure a program or later to end a
// server. RunAndMeasure blocks until its program ends, while Start returns once it has read the
// server's first line and leaves the server running until Stop. A positive m_pid marks a server
// that still has to be stopped.
extern char** environ;

namespace videowall {

std::string SelfDirectory()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string s(path);
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

int RunAndMeasure(const std::vector<std::string>& args, double& cpu)
{
    std::vector<char*> argv = test_support::ArgumentPointers(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn call returns its error directly, and cpu is left untouched in this case.
    if (rc != 0)
        return -1;
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // A program ended by a signal has no exit status and also gives -1, but with cpu set.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ServerProcess::Start(const std::vector<std::string>& serverArgs)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    std::vector<std::string> args{SelfDirectory() + "/mp4serve", "--port", "0"};
    args.insert(args.end(), serverArgs.begin(), serverArgs.end());
    std::vector<char*> argv = test_support::ArgumentPointers(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the read below meets end of file if the server exits
    // without printing a line, instead of blocking forever.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        m_pid = -1;
        return false;
    }
    std::string line;
    char c = 0;
    while (line.size() < 200 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    // The port follows the last colon, so "listening on host:8080" gives 8080.
    const size_t colon = line.rfind(':');
    if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
        Stop();
        return false;
    }
    m_port = std::atoi(line.c_str() + colon + 1);
    return m_port > 0;
}

void ServerProcess::Stop()
{
    // Makes a second Stop harmless, and keeps kill from getting -1, which would signal every
    // process it may reach.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

} // namespace videowall
