// The X side of the embedding tests: a private Xvfb on a display number it picks
// itself, processes that go with the test however it ends, bounded waits for a
// child's exit and for a line from a pipe, and screenshots of a window compared with
// the host pattern. Include it after <gtest/gtest.h>, which cannot stand Xlib's None
// and Bool macros.
#pragma once

#include "platform/Clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/Geometry.h"
#include "tests/embed/HostPattern.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace embedtest {

// The bound of every wait on the X server or on a child process: a safety net against
// a hang only, generous for a sanitizer build on two busy processors.
inline constexpr uint32_t kPatienceMs = 60000;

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

// Waits for a child to end, within `timeoutMs`; then it is killed. Its wait status.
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
    const uint32_t start = platform::TickCount();
    for (;;) {
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        const uint32_t waited = platform::TicksSince(start);
        if (waited >= timeoutMs)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeoutMs - waited)) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

// An Xvfb of our own, with one screen of the given depth; it keeps its state when
// its last client goes (-noreset), so that a test may connect again at once.
class XTestServer {
public:
    ~XTestServer() { Stop(); }

    // False when there is no Xvfb or it did not come up.
    bool Start(int depth = 24)
    {
        const std::string program = FindProgram("Xvfb");
        if (program.empty())
            return false;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = "1280x800x" + std::to_string(depth);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                              "-noreset",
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
        const bool told = m_pid > 0 && ReadLine(fds[0], pending, number, kPatienceMs);
        close(fds[0]);
        if (!told || number.empty())
            return false;
        m_display = ":" + number;
        return WaitUntilItAnswers();
    }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        WaitForExit(m_pid, 10000);
        m_pid = -1;
    }

    const std::string& Display() const { return m_display; }

private:
    // Xvfb tells its number once it listens; a connection made and closed proves it.
    bool WaitUntilItAnswers() const
    {
        const uint32_t start = platform::TickCount();
        while (platform::TicksSince(start) < kPatienceMs) {
            if (::Display* d = XOpenDisplay(m_display.c_str())) {
                XCloseDisplay(d);
                return true;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) != 0)
                return false;
            platform::SleepMs(20);
        }
        return false;
    }

    pid_t m_pid = -1;
    std::string m_display;
};

// What the X server shows of a window: 0x00RRGGBB words, `width` a row (so also the
// blue, green, red, unused bytes of the player's pictures).
struct Shot {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    const uint8_t* BytesAt(int32_t x, int32_t y) const
    {
        return reinterpret_cast<const uint8_t*>(pixels.data() + static_cast<size_t>(y) * width + x);
    }
};

// The whole window; empty when it cannot be read.
inline Shot TakeShot(::Display* x, ::Window window)
{
    Shot shot;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x, window, &a))
        return shot;
    XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                              AllPlanes, ZPixmap);
    if (!image)
        return shot;
    shot.width = a.width;
    shot.height = a.height;
    shot.pixels.resize(static_cast<size_t>(a.width) * a.height);
    for (int32_t py = 0; py < a.height; ++py)
        for (int32_t px = 0; px < a.width; ++px)
            shot.pixels[static_cast<size_t>(py) * a.width + px] =
                static_cast<uint32_t>(XGetPixel(image, px, py)) & 0xFFFFFFu;
    XDestroyImage(image);
    return shot;
}

// Pixels outside every rectangle in `ours` that are not the host's own pattern.
inline int WrongOutside(const Shot& shot, const std::vector<platform::Rect>& ours)
{
    int wrong = 0;
    for (int32_t py = 0; py < shot.height; ++py) {
        for (int32_t px = 0; px < shot.width; ++px) {
            bool inside = false;
            for (const platform::Rect& r : ours)
                inside = inside || r.Contains(px, py);
            if (!inside)
                wrong += shot.At(px, py) != HostPatternPixel(px, py);
        }
    }
    return wrong;
}

} // namespace embedtest
