// Recording of the live stream: StarRec, StopRec and the recording step the receive
// thread runs after each read, writing the received bytes unchanged to files that are
// rotated after a fixed number of reads. Each file gets a name of its own; a failed
// open or write, or the file deleted under it, is reported to the host, and recording
// goes on in a new file once writing works again.
#include "player/Recording.h"

#include "player/Mp4Player.h"
#include "player/PlayerSync.h"
#include "recordings/RecordingName.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recording {

int WriteAll(int fd, const uint8_t* bytes, size_t count, size_t* written)
{
    *written = 0;
    while (*written < count) {
        const ssize_t n = ::write(fd, bytes + *written, count - *written);
        if (n > 0) {
            *written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? errno : EIO;
    }
    return 0;
}

int AppendWhole(FILE* file, const uint8_t* bytes, size_t count, uint64_t wholeBytes)
{
    const int fd = ::fileno(file);
    size_t written = 0;
    const int error = WriteAll(fd, bytes, count, &written);
    // Part of a read would be taken for the start of the next one by a player.
    if (error != 0 && written > 0 && ::ftruncate(fd, static_cast<off_t>(wholeBytes)) != 0)
        return errno;
    return error;
}

void RemoveIfEmpty(FILE* file, const std::string& name)
{
    struct stat open {
    }, named{};
    if (::fstat(::fileno(file), &open) == 0 && open.st_size == 0 && ::lstat(name.c_str(), &named) == 0 &&
        named.st_dev == open.st_dev && named.st_ino == open.st_ino)
        ::unlink(name.c_str());
}

bool IsUnlinked(FILE* file)
{
    struct stat st {};
    return ::fstat(::fileno(file), &st) == 0 && st.st_nlink == 0;
}

} // namespace recording

void Mp4Player::StarRec(long long spanSeconds, const char* directory, unsigned long threshold)
{
    if (!IsMade())
        return;
    std::lock_guard<std::mutex> lock(m_pShared->m_recordLock);
    if (m_pRecordFile) {
        std::fclose(m_pRecordFile);
        m_pRecordFile = nullptr;
    }
    try {
        m_strRecordDir.assign(directory ? directory : "");
    } catch (const std::bad_alloc&) {
        // Without the directory's name nothing can be named: recording stays off, and
        // the host learns why.
        m_bRecord.store(0);
        m_nRecordError.store(ENOMEM);
        return;
    }
    m_recordSpan = spanSeconds;
    m_nRecordLimit = static_cast<uint32_t>(threshold);
    m_nRecordFailuresInRow = 0;
    m_nRecordErrorSent = 0;
    m_nRecordError.store(0);
    m_bRecord.store(1);
}

void Mp4Player::StopRec() { EndRecording(); }

void Mp4Player::EndRecording()
{
    if (!IsMade())
        return;
    std::lock_guard<std::mutex> lock(m_pShared->m_recordLock);
    m_bRecord.store(0);
    if (m_pRecordFile) {
        std::fclose(m_pRecordFile);
        m_pRecordFile = nullptr;
    }
}

void Mp4Player::RecordStep(const uint8_t* bytes, size_t count, uint32_t* recorded)
{
    bool warn = false;
    uint32_t units = 0;
    // Each change of GetRecordError in order (a deleted file, then the new one being
    // written, for instance), told to the host once the lock is let go.
    int32_t notices[4];
    size_t noticeCount = 0;
    auto setError = [&](int32_t error) {
        m_nRecordError.store(error);
        if (error != m_nRecordErrorSent && noticeCount < std::size(notices)) {
            notices[noticeCount++] = error;
            m_nRecordErrorSent = error;
        }
    };
    {
        std::lock_guard<std::mutex> lock(m_pShared->m_recordLock);
        if (m_bRecord.load() == 0) {
            if (m_pRecordFile) {
                std::fclose(m_pRecordFile);
                m_pRecordFile = nullptr;
            }
            return;
        }
        const uint32_t now = m_recordClock.Now();
        // A passing failure costs one read: the next read tries a new file at once.
        // One failure after another holds the next try off for a second each time.
        auto fail = [&](int32_t error) {
            if (m_pRecordFile) {
                recording::RemoveIfEmpty(m_pRecordFile, m_strRecordName);
                std::fclose(m_pRecordFile);
                m_pRecordFile = nullptr;
            }
            setError(error);
            if (m_nRecordFailuresInRow < UINT32_MAX)
                ++m_nRecordFailuresInRow;
            m_dwRecordFailTick = now;
        };
        // A deleted file would take everything up to the next file change: its loss is
        // reported and a new file begun at once.
        if (m_pRecordFile && platform::TicksBetween(m_dwRecordCheckTick, now) >= recording::kLinkCheckMs) {
            m_dwRecordCheckTick = now;
            if (recording::IsUnlinked(m_pRecordFile)) {
                std::fclose(m_pRecordFile);
                m_pRecordFile = nullptr;
                setError(ENOENT);
            }
        }
        const bool heldOff = m_nRecordFailuresInRow >= recording::kRetriesAtOnce + 1 &&
                             platform::TicksBetween(m_dwRecordFailTick, now) < recording::kRetryMs;
        if (!m_pRecordFile && !heldOff) {
            const std::time_t when = recordings::RecordTime(std::time(nullptr), m_recordSpan);
            int error = 0;
            m_pRecordFile = recordings::OpenNewRecordFile(m_strRecordDir, when, &m_strRecordName, &error);
            if (m_pRecordFile) {
                *recorded = 0;
                m_nRecordFileBytes = 0;
                m_dwRecordCheckTick = now;
            } else {
                fail(error);
            }
        }
        if (m_pRecordFile) {
            const int error = recording::AppendWhole(m_pRecordFile, bytes, count, m_nRecordFileBytes);
            if (error != 0) {
                // The file ends with its last whole read; one that ran out of room is
                // not continued later with a gap inside it.
                fail(error);
            } else {
                m_nRecordFileBytes += count;
                m_nRecordFailuresInRow = 0;
                setError(0);
                ++*recorded;
                units = *recorded / 1024;
                warn = units + 300u >= m_nRecordLimit;
                if (*recorded % m_pShared->m_nRecordReadsPerFile == 0) {
                    std::fclose(m_pRecordFile);
                    m_pRecordFile = nullptr;
                }
            }
        }
    }
    // Sent without the lock: the handler may switch recording off or on again.
    for (size_t i = 0; i < noticeCount; ++i)
        SendToParent(WM_PLAYER_RECORD_ERROR, static_cast<uintptr_t>(notices[i]));
    if (warn)
        SendToParent(WM_PLAYER_RECORD_SIZE, units);
}
