// The temporary folder of numbered output files, registered for the signal clean-up,
// and its commit into the target folder.
#include "tools/output/OutputFolder.h"

#include "tools/output/OutputCleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool WriteWhole(int fd, const uint8_t* bytes, size_t n)
{
    while (n > 0) {
        const ssize_t written = write(fd, bytes, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        bytes += written;
        n -= size_t(written);
    }
    return true;
}

} // namespace

bool OutputFolder::Open()
{
    while (m_path.size() > 1 && m_path.back() == '/')
        m_path.pop_back();
    struct stat st {};
    if (stat(m_path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return Fail("cannot make the directory", m_path);
        }
        m_existed = true;
    } else if (errno != ENOENT) {
        return Fail("cannot make the directory", m_path);
    }
    // Inside a folder that exists, so that the files move within one file system; beside
    // one to be made, so that it takes the name by a rename.
    std::string temp = m_existed ? m_path + "/.partXXXXXX" : m_path + ".partXXXXXX";
    // A signal between making the folder and registering it would leave it behind.
    output_cleanup::BlockSignals blocked;
    if (mkdtemp(temp.data()) == nullptr)
        return Fail("cannot make the directory", m_path);
    m_slot = output_cleanup::RegisterFolder(temp, m_suffix);
    if (m_slot < 0) {
        rmdir(temp.c_str());
        errno = EMFILE;
        return Fail("cannot make the directory", m_path);
    }
    m_temp = temp;
    return true;
}

std::string OutputFolder::TemporaryPath(uint64_t n) const
{
    return m_temp + "/" + output_cleanup::NumberedName(n, m_suffix);
}

bool OutputFolder::Add(const void* bytes, size_t n)
{
    if (m_temp.empty()) {
        errno = EBADF;
        return Fail("cannot write", m_path);
    }
    const uint64_t number = m_count + 1;
    const std::string path = TemporaryPath(number);
    // Counted before it is made, so that a signal from here on removes it too.
    m_count = number;
    output_cleanup::SetFolderCount(m_slot, m_count);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail("cannot write", m_path + "/" + output_cleanup::NumberedName(number, m_suffix));
    // On disk before it can be named: the commit renames only complete files.
    const bool written = WriteWhole(fd, static_cast<const uint8_t*>(bytes), n) && fsync(fd) == 0;
    const int reason = errno;
    if (close(fd) != 0 || !written) {
        errno = written ? errno : reason;
        return Fail("cannot write", m_path + "/" + output_cleanup::NumberedName(number, m_suffix));
    }
    return true;
}

bool OutputFolder::MoveFilesIn()
{
    for (uint64_t n = 1; n <= m_count; ++n) {
        const std::string name = output_cleanup::NumberedName(n, m_suffix);
        if (std::rename(TemporaryPath(n).c_str(), (m_path + "/" + name).c_str()) != 0)
            return Fail("cannot rename the finished output to", m_path + "/" + name);
    }
    rmdir(m_temp.c_str());
    return true;
}

bool OutputFolder::Commit()
{
    if (m_temp.empty()) {
        if (m_error.empty()) {
            errno = EBADF;
            Fail("cannot write", m_path);
        }
        return false;
    }
    // Whole or not at all: a signal waits until every file is in its place.
    output_cleanup::BlockSignals blocked;
    bool done = false;
    if (!m_existed) {
        // mkdtemp makes the folder private; give it the permissions a plain mkdir would.
        const mode_t mask = umask(0);
        umask(mask);
        chmod(m_temp.c_str(), 0777 & ~mask);
        done = std::rename(m_temp.c_str(), m_path.c_str()) == 0;
        if (!done && errno != EEXIST && errno != ENOTEMPTY) {
            Fail("cannot rename the finished output to", m_path);
            Discard();
            return false;
        }
        // Made by someone else meanwhile: the files go into it.
        m_existed = !done;
    }
    if (!done && !MoveFilesIn()) {
        Discard();
        return false;
    }
    output_cleanup::Unregister(m_slot);
    m_slot = -1;
    m_temp.clear();
    return true;
}

void OutputFolder::Discard()
{
    if (m_temp.empty())
        return;
    for (uint64_t n = 1; n <= m_count; ++n)
        unlink(TemporaryPath(n).c_str());
    rmdir(m_temp.c_str());
    output_cleanup::Unregister(m_slot);
    m_slot = -1;
    m_temp.clear();
}

bool OutputFolder::Fail(const std::string& what, const std::string& path)
{
    // Keep the first reason: later failures are usually its consequences.
    if (m_error.empty())
        m_error = what + " " + path + ": " + std::strerror(errno);
    return false;
}
