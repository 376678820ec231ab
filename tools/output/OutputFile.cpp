// Output files of the tools: which targets are written in place and which through a
// temporary file registered for the signal clean-up.
#include "tools/output/OutputFile.h"

#include "tools/output/OutputCleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The file that writing through `path` reaches: symlinks of the last component followed
// (a relative link is relative to the folder holding it). The result need not exist yet:
// a dangling link names the file to create. The folders on the way are left to the kernel.
bool FollowLinks(const std::string& path, std::string& target)
{
    constexpr int kMostLinks = 40; // as the kernel allows before ELOOP
    target = path;
    for (int hops = 0; hops < kMostLinks; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char link[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), link, sizeof link);
        if (n < 0)
            return false;
        if (n == 0 || size_t(n) == sizeof link) {
            errno = n == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        const std::string next(link, size_t(n));
        const size_t slash = target.rfind('/');
        target = next[0] == '/' || slash == std::string::npos ? next : target.substr(0, slash + 1) + next;
    }
    errno = ELOOP;
    return false;
}

} // namespace

bool OutputFile::Open()
{
    if (IsStandardOutput()) {
        m_file = stdout;
        m_inPlace = true;
        return true;
    }
    if (!FollowLinks(m_path, m_target))
        return Fail("cannot create");
    struct stat st {};
    if (stat(m_target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return Fail("cannot create");
        }
        // Renaming over a device or a FIFO would replace it with a plain file.
        if (!S_ISREG(st.st_mode))
            return OpenInPlace(m_target);
    }
    return OpenTemporary(m_target);
}

bool OutputFile::OpenInPlace(const std::string& target)
{
    const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Fail("cannot open");
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return Fail("cannot open");
    }
    if (S_ISREG(st.st_mode)) {
        // Replaced by a plain file since it was looked at: write that one whole too.
        close(fd);
        return OpenTemporary(target);
    }
    m_seekable = lseek(fd, 0, SEEK_CUR) >= 0;
    m_file = fdopen(fd, "wb");
    if (m_file == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return Fail("cannot open");
    }
    m_inPlace = true;
    return true;
}

bool OutputFile::OpenTemporary(const std::string& target)
{
    std::string temp = target + ".partXXXXXX";
    // A signal between making the file and registering it would leave it behind.
    output_cleanup::BlockSignals blocked;
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    int made = errno;
    int slot = -1;
    if (fd >= 0) {
        slot = output_cleanup::RegisterFile(temp);
        if (slot < 0) {
            unlink(temp.c_str());
            close(fd);
            made = EMFILE;
        }
    }
    blocked.Release();
    if (fd < 0 || slot < 0) {
        errno = made;
        return Fail("cannot create");
    }
    m_temp = temp;
    m_slot = slot;
    // mkstemp makes the file private; give it the permissions a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    m_file = fdopen(fd, "wb");
    if (m_file == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
        Fail("cannot create");
        Discard();
        return false;
    }
    m_seekable = true;
    return true;
}

bool OutputFile::Write(const void* bytes, size_t n)
{
    if (m_file == nullptr) {
        errno = EBADF;
        return Fail("cannot write");
    }
    if (n > 0 && std::fwrite(bytes, 1, n, m_file) != n)
        return Fail("cannot write");
    m_bytes += n;
    return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* bytes, size_t n)
{
    if (m_file == nullptr || !m_seekable || offset + n > m_bytes) {
        errno = m_seekable ? EINVAL : ESPIPE;
        return Fail("cannot write");
    }
    if (fseeko(m_file, off_t(offset), SEEK_SET) != 0 || std::fwrite(bytes, 1, n, m_file) != n ||
        fseeko(m_file, 0, SEEK_END) != 0)
        return Fail("cannot write");
    return true;
}

bool OutputFile::Finish()
{
    if (m_finished)
        return true;
    if (m_file == nullptr) {
        if (m_error.empty()) {
            errno = EBADF;
            Fail("cannot write");
        }
        return false;
    }
    FILE* f = m_file;
    m_file = nullptr;
    int err = 0;
    if (std::fflush(f) != 0)
        err = errno;
    else if (std::ferror(f))
        err = EIO; // an earlier write through Stream() failed
    // The rename must not put a file under the name whose bytes are not yet on disk.
    if (err == 0 && !m_temp.empty() && fsync(fileno(f)) != 0)
        err = errno;
    if (f != stdout && std::fclose(f) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        errno = err;
        Fail("cannot write");
        Discard();
        return false;
    }
    m_finished = true;
    return true;
}

bool OutputFile::Commit()
{
    if (!Finish())
        return false;
    if (m_temp.empty())
        return true;
    if (std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        Fail("cannot rename the finished output to");
        Discard();
        return false;
    }
    output_cleanup::Unregister(m_slot);
    m_slot = -1;
    m_temp.clear();
    return true;
}

void OutputFile::Discard()
{
    if (m_file != nullptr && m_file != stdout)
        std::fclose(m_file);
    m_file = nullptr;
    if (!m_temp.empty()) {
        unlink(m_temp.c_str());
        output_cleanup::Unregister(m_slot);
        m_slot = -1;
        m_temp.clear();
    }
}

bool OutputFile::Fail(const char* what)
{
    // Keep the first reason: later failures are usually its consequences.
    if (m_error.empty()) {
        m_reason = std::strerror(errno);
        m_error = std::string(what) + " " + (IsStandardOutput() ? "standard output" : m_path) + ": " + m_reason;
    }
    return false;
}
