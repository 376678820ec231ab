// An X server of a test's own: Xvfb on a display number it picks itself, gone with
// the test however the test ends. For the tests of the SDL2 window system and of
// mp4play's window.
#pragma once

#include "platform/Clock.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace testx {

// An X server of our own on a display number it picks itself (-displayfd).
class PrivateXServer {
public:
    // `screen` as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
    bool Start(const char* screen = "1024x768x24")
    {
        const std::string program = FindProgram("Xvfb");
        if (program.empty())
            return false;
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                              nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            // The server goes with this test, however the test ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            execv(program.c_str(), const_cast<char* const*>(argv));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return false;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const uint32_t start = platform::TickCount();
        while (platform::TicksSince(start) < 15000 && number.find('\n') == std::string::npos) {
            if (poll(&p, 1, 200) > 0) {
                char c[16];
                const ssize_t n = read(fds[0], c, sizeof c);
                if (n <= 0)
                    break;
                number.append(c, static_cast<size_t>(n));
            }
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return false;
        m_display = ":" + number.substr(0, number.find('\n'));
        return true;
    }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status = 0;
        const uint32_t start = platform::TickCount();
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (platform::TicksSince(start) > 5000) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            platform::SleepMs(10);
        }
        m_pid = -1;
    }

    ~PrivateXServer() { Stop(); }

    static std::string FindProgram(const char* name)
    {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        for (size_t start = 0; start <= dirs.size();) {
            const size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        return {};
    }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Whether a test that needs Xvfb may be skipped without it: not when every test is
// required to run (MP4_REQUIRE_ALL=1, as in CI).
inline bool MaySkipWithoutXvfb()
{
    const char* all = std::getenv("MP4_REQUIRE_ALL");
    return !(all && *all && std::string(all) != "0");
}

} // namespace testx
