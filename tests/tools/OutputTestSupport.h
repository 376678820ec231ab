// Test helpers for the tools' output targets: a scratch folder, a FIFO with a reader
// thread, a character device to write to, a tool started in the background, and a
// wait for a temporary file to be written (inotify events, never a sleep).
#pragma once

#include "tests/support/ProgramArguments.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace outputtest {

// Long enough for any machine, busy or not; only a guard against a hang.
constexpr int kSafetyMs = 120000;

inline std::string BinDir()
{
    const char* bin = std::getenv("MP4_TEST_BIN");
    return bin != nullptr ? bin : "build/bin";
}

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

inline bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> Entries(const std::string& dir) { return test_support::FolderNames(dir); }

// Names in a folder that look like a temporary output file.
inline std::vector<std::string> Temporaries(const std::string& dir)
{
    std::vector<std::string> found;
    for (const std::string& name : Entries(dir))
        if (name.find(".part") != std::string::npos)
            found.push_back(name);
    return found;
}

inline mode_t TypeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

using test_support::ScratchFolder;

// A character device to write to. As root, a node of the null device made in the scratch
// folder, so that a fault replaces that node and never the machine's /dev/null; otherwise
// /dev/null itself, which an ordinary user cannot replace.
inline std::string MakeNullDevice(const std::string& path)
{
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        return path;
    return "/dev/null";
}

// A FIFO (made unless it exists) and a thread that reads everything written to it. The
// reader opens without waiting, so a writer's open succeeds at once; Finish() ends the
// reading once the writer is gone (what it wrote is in the pipe by then) and gives it.
class FifoReader {
public:
    explicit FifoReader(const std::string& path) : m_path(path)
    {
        if ((mkfifo(path.c_str(), 0666) != 0 && errno != EEXIST) || pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0)
            m_thread = std::thread([this] { Read(); });
    }
    ~FifoReader() { Finish(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool Ready() const { return m_fd >= 0; }

    std::vector<uint8_t> Finish()
    {
        if (m_thread.joinable()) {
            const char stop = 1;
            [[maybe_unused]] const ssize_t n = write(m_stop[1], &stop, 1);
            m_thread.join();
        }
        for (int* fd : {&m_fd, &m_stop[0], &m_stop[1]})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        return m_bytes;
    }

private:
    // Until end of file (a writer came and went) or the stop, whichever is first; on
    // the stop, whatever is still in the pipe is taken first.
    void Read()
    {
        uint8_t chunk[65536];
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(fds, 2, kSafetyMs) <= 0)
                return;
            const bool stop = fds[1].revents != 0;
            if (fds[0].revents != 0 || stop) {
                const ssize_t n = read(m_fd, chunk, sizeof chunk);
                if (n > 0) {
                    m_bytes.insert(m_bytes.end(), chunk, chunk + n);
                    continue;
                }
                if (n == 0 && fds[0].revents != 0)
                    return; // end of file
            }
            if (stop)
                return;
        }
    }

    std::string m_path;
    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::vector<uint8_t> m_bytes; // written by the thread, read after the join
};

// A tool run in the background with its output in files, for signalling it mid-way.
class BackgroundTool {
public:
    // argv[0] is the program; standard input is `stdinFd` when given, else /dev/null.
    BackgroundTool(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
                   int stdinFd = -1)
    {
        std::vector<char*> args = test_support::ArgumentPointers(argv);
        m_pid = fork();
        if (m_pid == 0) {
            // A normal start: the cleanup signals at their defaults, none blocked, even
            // when this test runs as a background job that ignores Ctrl-C.
            for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
                signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            const int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0)
                _exit(126);
            execv(args[0], args.data());
            _exit(127);
        }
        if (m_pid > 0)
            m_pidfd = int(syscall(SYS_pidfd_open, m_pid, 0));
    }
    ~BackgroundTool()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_pidfd >= 0)
            close(m_pidfd);
    }
    BackgroundTool(const BackgroundTool&) = delete;
    BackgroundTool& operator=(const BackgroundTool&) = delete;

    bool Started() const { return m_pid > 0 && m_pidfd >= 0; }
    pid_t Pid() const { return m_pid; }
    // Readable when the tool has ended: lets a wait give up at once if it ends early.
    int ExitFd() const { return m_pidfd; }
    int Wait()
    {
        if (!m_reaped && m_pid > 0) {
            while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
            }
            m_reaped = true;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_status = -1;
    bool m_reaped = false;
};

// Waits until a temporary file of `target` (in `dir`) has had bytes written to it, as
// inotify reports them. False when the tool ends first or nothing comes in time.
class TemporaryWatch {
public:
    explicit TemporaryWatch(const std::string& dir)
    {
        m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0)
            inotify_add_watch(m_fd, dir.c_str(), IN_MODIFY);
    }
    ~TemporaryWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    TemporaryWatch(const TemporaryWatch&) = delete;
    TemporaryWatch& operator=(const TemporaryWatch&) = delete;

    bool WaitForWrite(const std::string& target, int exitFd)
    {
        const std::string prefix = target + ".part";
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {exitFd, POLLIN, 0}};
            if (poll(fds, 2, kSafetyMs) <= 0 || fds[1].revents != 0)
                return false;
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && std::string(e->name).rfind(prefix, 0) == 0)
                    return true;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int m_fd = -1;
};

} // namespace outputtest
