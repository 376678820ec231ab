// Output files of mp4decode: temporary name, complete write, rename into place.
#include "tools/mp4decode/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Gathers output under a temporary name until it is whole: Open, then Write and perhaps WriteAt,
// then Commit. A non-empty m_temp means there is a temporary file to remove, which lets Discard
// clean up after a failure at any step. For standard output m_temp stays empty and the stream is
// never closed here.
bool OutputFile::Open()
{
    if (IsStandardOutput()) {
        m_file = stdout;
        return true;
    }
    m_temp = m_path + ".partXXXXXX";
    const int fd = mkstemp(m_temp.data());
    if (fd < 0) {
        m_temp.clear();
        return Fail("cannot create");
    }
    // mkstemp makes the file private; give it the permissions a plain create would.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so the old value goes straight back. With a mask of
    // 022 the file gets 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    m_file = fdopen(fd, "wb");
    if (!m_file) {
        // close may change errno, which Fail turns into the message.
        const int saved = errno;
        close(fd);
        errno = saved;
        Fail("cannot create");
        Discard();
        return false;
    }
    return true;
}

bool OutputFile::Write(const void* bytes, size_t n)
{
    if (n > 0 && std::fwrite(bytes, 1, n, m_file) != n)
        return Fail("cannot write");
    m_bytes += n;
    return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* bytes, size_t n)
{
    // Fail reads errno, and no system call has set it here.
    if (IsStandardOutput() || offset + n > m_bytes) {
        errno = EINVAL;
        return Fail("cannot write");
    }
    // Returning to the end lets the next Write append; m_bytes stays as it was, since nothing
    // grew.
    if (fseeko(m_file, off_t(offset), SEEK_SET) != 0 || std::fwrite(bytes, 1, n, m_file) != n ||
        fseeko(m_file, 0, SEEK_END) != 0)
        return Fail("cannot write");
    return true;
}

bool OutputFile::Commit()
{
    FILE* f = m_file;
    // Cleared first, so that Discard after a failure cannot close the stream a second time.
    m_file = nullptr;
    if (IsStandardOutput()) {
        if (std::fflush(f) != 0)
            return Fail("cannot write");
        return true;
    }
    // The data is forced to disk before the rename, while a failure can still withhold the final
    // name.
    if (std::fflush(f) != 0 || fsync(fileno(f)) != 0) {
        Fail("cannot write");
        std::fclose(f);
        Discard();
        return false;
    }
    if (std::fclose(f) != 0) {
        Fail("cannot write");
        Discard();
        return false;
    }
    if (std::rename(m_temp.c_str(), m_path.c_str()) != 0) {
        Fail("cannot rename the finished output to");
        Discard();
        return false;
    }
    m_temp.clear();
    return true;
}

void OutputFile::Discard()
{
    if (m_file && m_file != stdout)
        std::fclose(m_file);
    m_file = nullptr;
    if (!m_temp.empty())
        std::remove(m_temp.c_str());
    m_temp.clear();
}

bool OutputFile::Fail(const char* what)
{
    // Keep the first reason: later failures are usually its consequences.
    if (m_error.empty())
        m_error = std::string(what) + " " + (IsStandardOutput() ? "standard output" : m_path) + ": " +
                  std::strerror(errno);
    return false;
}
