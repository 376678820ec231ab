// The temporary file beside the target and its rename.
#include "export/ClipOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace clip {

// The text is built before Discard, whose close and unlink could change errno; a caller must come
// here with errno fresh or set by itself.
bool ClipOutputFile::Fail(const char* what, std::string& error)
{
    error = std::string(what) + " " + m_path + ": " + std::strerror(errno);
    Discard();
    return false;
}

bool ClipOutputFile::Open(std::string& error)
{
    struct stat st {};
    // The final rename would replace a device or pipe with a plain file, and on a directory would
    // fail only after the whole clip was written.
    if (stat(m_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return Fail("cannot create", error);
    }
    std::string temp = m_path + ".partXXXXXX";
    m_fd = mkostemp(temp.data(), O_CLOEXEC);
    if (m_fd < 0)
        return Fail("cannot create", error);
    // Set only once the file exists, so a failed mkostemp leaves Discard nothing to unlink.
    m_temp = temp;
    // mkstemp makes the file private; give it the permissions a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(m_fd, 0666 & ~mask);
    return true;
}

bool ClipOutputFile::Commit(std::string& error)
{
    if (m_fd < 0) {
        errno = EBADF;
        return Fail("cannot write", error);
    }
    if (fsync(m_fd) != 0 || close(m_fd) != 0) {
        m_fd = -1;
        return Fail("cannot write", error);
    }
    m_fd = -1;
    if (std::rename(m_temp.c_str(), m_path.c_str()) != 0)
        return Fail("cannot rename the finished clip to", error);
    // The temporary name no longer exists; forgetting it leaves the destructor's Discard nothing
    // to do.
    m_temp.clear();
    return true;
}

void ClipOutputFile::Discard()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (!m_temp.empty())
        unlink(m_temp.c_str());
    m_temp.clear();
}

} // namespace clip
