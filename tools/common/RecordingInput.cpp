// Opening and checking an export tool's recording, and reading it back in full.
#include "tools/common/RecordingInput.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tools {

namespace {

// Small steps, so that a pipe fed slowly is not waited on for more than it takes to
// find the stream's start.
constexpr size_t kStepBytes = 4096;

// A pipe from another program, as /dev/stdin names it. A named FIFO is refused as
// mp4play refuses it: opening one waits for a writer that may never come.
bool IsAnonymousPipe(const std::string& path)
{
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == PIPEFS_MAGIC;
}

} // namespace

RecordingInput::~RecordingInput()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

bool RecordingInput::Fail(const std::string& line)
{
    m_error = line;
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
    return false;
}

bool RecordingInput::FailWithReason(const char* what)
{
    const int reason = errno; // before anything below can change it
    return Fail(std::string(what) + " " + m_path + ": " + std::strerror(reason));
}

bool RecordingInput::Open(const std::string& path)
{
    m_path = path;
    // Looked at before it is opened: opening a FIFO or a device could wait or act.
    if (::stat(path.c_str(), &m_stat) != 0)
        return FailWithReason("cannot open");
    if (S_ISDIR(m_stat.st_mode))
        return Fail(path + ": " + CheckWords(FileCheck::Directory));
    if (!S_ISREG(m_stat.st_mode) && !(S_ISFIFO(m_stat.st_mode) && IsAnonymousPipe(path)))
        return Fail(path + ": " + CheckWords(FileCheck::NotRegular));
    m_file = std::fopen(path.c_str(), "rb");
    if (m_file == nullptr)
        return FailWithReason("cannot open");
    if (::fstat(fileno(m_file), &m_stat) != 0)
        return FailWithReason("cannot open");

    m_ahead = std::make_unique<uint8_t[]>(ProgramStreamSearch::kSearchBytes);
    ProgramStreamSearch search;
    while (!search.Found() && !search.GaveUp()) {
        const size_t room = std::min(kStepBytes, size_t(ProgramStreamSearch::kSearchBytes) - m_aheadBytes);
        const size_t got = std::fread(m_ahead.get() + m_aheadBytes, 1, room, m_file);
        search.Feed(m_ahead.get() + m_aheadBytes, got);
        m_aheadBytes += got;
        if (got < room)
            break;
    }
    if (std::ferror(m_file))
        return FailWithReason("cannot read");
    if (!search.Found())
        return Fail(path + ": " + CheckWords(FileCheck::NoProgramStream));
    return true;
}

size_t RecordingInput::Read(uint8_t* to, size_t n)
{
    const size_t ahead = std::min(n, m_aheadBytes - m_aheadTaken);
    if (ahead > 0) {
        std::memcpy(to, m_ahead.get() + m_aheadTaken, ahead);
        m_aheadTaken += ahead;
    }
    if (ahead == n || m_file == nullptr)
        return ahead;
    const size_t got = std::fread(to + ahead, 1, n - ahead, m_file);
    if (got < n - ahead && std::ferror(m_file) && m_readErrno == 0)
        m_readErrno = errno != 0 ? errno : EIO;
    return ahead + got;
}

std::string RecordingInput::ReadError() const
{
    return "cannot read " + m_path + ": " + std::strerror(m_readErrno != 0 ? m_readErrno : EIO);
}

} // namespace tools
