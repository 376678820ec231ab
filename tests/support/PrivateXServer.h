// An X server of a test's own: Xvfb on a display number it picks itself and tells
// once it accepts connections (-displayfd), gone with the test however the test ends.
// For the tests of the SDL2 window system, of mp4play's window and of embedding.
#pragma once

#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>

#include <string>

namespace test_support {

class PrivateXServer {
public:
    ~PrivateXServer() { Stop(); }

    // `screen` as Xvfb takes it: WIDTHxHEIGHTxDEPTH. `noReset` keeps the server's state
    // when its last client goes, so that a test may connect again at once. False when
    // there is no Xvfb or it did not come up.
    bool Start(const std::string& screen = "1024x768x24", bool noReset = false)
    {
        const std::string program = FindProgram("Xvfb");
        if (program.empty())
            return false;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",      "-displayfd", fd.c_str(),
                              "-screen",   "0",          screen.c_str(),
                              "-nolisten", "tcp",        noReset ? "-noreset" : nullptr,
                              nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // the server goes with this test
            fcntl(fds[1], F_SETFD, 0);        // the one descriptor it is to write to
            execv(program.c_str(), const_cast<char* const*>(argv));
            _exit(127);
        }
        close(fds[1]);
        std::string pending, number;
        const bool told = m_pid > 0 && ReadLine(fds[0], pending, number, kStartMs);
        close(fds[0]);
        if (!told || number.empty()) {
            Stop();
            return false;
        }
        m_display = ":" + number;
        return true;
    }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        WaitForExit(m_pid, kStopMs);
        m_pid = -1;
    }

    const std::string& Display() const { return m_display; }

private:
    // Safety bounds only, generous for a sanitizer build on two busy processors.
    static constexpr uint32_t kStartMs = 60000;
    static constexpr uint32_t kStopMs = 10000;

    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace test_support
