// Writing a benchmark's CSV file.
#include "bench/CsvFile.h"

#include <cerrno>
#include <cstdarg>

namespace bench {

// Rows go out through stdio, and the first write error is kept until Close returns it, so callers
// can check once at the end.
CsvFile::~CsvFile() { Close(); }

bool CsvFile::Open(const std::string& path, const char* header)
{
    Close();
    m_path = path;
    m_writeError = 0;
    if (path.empty())
        return true;
    m_file = std::fopen(path.c_str(), "w");
    if (!m_file)
        return false;
    // Passed through "%s" so that a percent sign in the header prints as itself.
    Row("%s", header);
    return true;
}

void CsvFile::Row(const char* format, ...)
{
    if (!m_file)
        return;
    std::va_list args;
    va_start(args, format);
    const int written = std::vfprintf(m_file, format, args);
    va_end(args);
    if ((written < 0 || std::fputc('\n', m_file) == EOF) && m_writeError == 0)
        m_writeError = errno ? errno : EIO;
}

bool CsvFile::Close()
{
    if (!m_file)
        return m_writeError == 0;
    // fclose flushes the buffered rows, so a full disk may show only here.
    if (std::fclose(m_file) != 0 && m_writeError == 0)
        m_writeError = errno ? errno : EIO;
    m_file = nullptr;
    errno = m_writeError;
    return m_writeError == 0;
}

} // namespace bench
