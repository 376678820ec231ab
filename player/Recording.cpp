// Recording of the live stream: StarRec, StopRec and the recording step the receive
// thread runs after each read, writing the received bytes unchanged to files that are
// rotated after a fixed number of reads (or an eighth of a retention budget). Each
// file gets a name of its own; a failed open or write, or the file deleted under it,
// is reported to the host, and recording goes on in a new file once writing works
// again. With retention on, rounds over the folder are asked of the retention worker,
// and a full disk removes the folder's oldest recording so that the write goes on.
#include "player/Recording.h"

#include "player/Mp4Player.h"
#include "player/LiveSocket.h"
#include "player/PlayerSync.h"
#include "player/RecordRetention.h"
#include "recordings/RecordingName.h"
#include "recordings/Retention.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recording {
namespace {

std::atomic<WriteCall> g_writeCall{&::write};

} // namespace

void SetWriteCallForTests(WriteCall call) { g_writeCall.store(call ? call : &::write); }

int WriteAll(int fd, const uint8_t* bytes, size_t count, size_t* written)
{
    *written = 0;
    while (*written < count) {
        const ssize_t n = g_writeCall.load(std::memory_order_relaxed)(fd, bytes + *written, count - *written);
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

int AppendWhole(FILE* file, const uint8_t* bytes, size_t count, uint64_t wholeBytes, MakeRoom makeRoom, void* context)
{
    const int fd = ::fileno(file);
    size_t done = 0;
    for (;;) {
        size_t written = 0;
        const int error = WriteAll(fd, bytes + done, count - done, &written);
        done += written;
        if (error == 0)
            return 0;
        // Room made: the rest of the read follows what got in, with no gap.
        if (makeRoom && IsDiskFull(error) && makeRoom(context))
            continue;
        // Part of a read would be taken for the start of the next one by a player.
        if (done > 0 && ::ftruncate(fd, static_cast<off_t>(wholeBytes)) != 0)
            return errno;
        return error;
    }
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
    CloseRecordFileLocked();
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
    m_bRecordNamed = false;
    m_nRecordErrorSent = 0;
    m_nRecordError.store(0);
    m_bRecord.store(1);
}

void Mp4Player::StopRec() { EndRecording(); }

void Mp4Player::SetRecordRetention(int64_t maxBytes, int64_t maxAgeSeconds)
{
    if (!IsMade())
        return;
    std::lock_guard<std::mutex> lock(m_pShared->m_recordLock);
    m_nRetainBytes = std::max<int64_t>(maxBytes, 0);
    m_nRetainSeconds = std::max<int64_t>(maxAgeSeconds, 0);
    m_bRetentionDue = true;
}

void Mp4Player::EndRecording()
{
    if (!IsMade())
        return;
    std::lock_guard<std::mutex> lock(m_pShared->m_recordLock);
    m_bRecord.store(0);
    CloseRecordFileLocked();
}

void Mp4Player::CloseRecordFileLocked()
{
    if (!m_pRecordFile)
        return;
    recordings::ProcessOpenRecordings().Remove(m_nRecordDevice, m_nRecordInode);
    std::fclose(m_pRecordFile);
    m_pRecordFile = nullptr;
}

void Mp4Player::TellRecordDeletions(uint32_t waitMs)
{
    if (waitMs > 0)
        m_pShared->m_retention.WaitIdle(waitMs);
    uint32_t count = 0;
    uint64_t bytes = 0;
    if (m_pShared->m_retention.TakeRemoved(&count, &bytes)) {
        m_nRecordDeletedBytes.store(bytes);
        SendToParent(WM_PLAYER_RECORD_DELETED, count);
    }
}

namespace {

// The full-disk removals of one recording step, in the recording's folder.
struct RoomMaker {
    const std::string* folder;
    recordings::RetentionRound removed;
    static bool Make(void* context)
    {
        auto* maker = static_cast<RoomMaker*>(context);
        return recordings::RemoveOldestRecording(*maker->folder, recordings::ProcessOpenRecordings(), &maker->removed);
    }
};

} // namespace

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
    RoomMaker room{&m_strRecordDir, {}};
    {
        std::lock_guard<std::mutex> lock(m_pShared->m_recordLock);
        if (m_bRecord.load() == 0) {
            CloseRecordFileLocked();
            return;
        }
        const recordings::RetentionLimits limits{m_nRetainBytes, m_nRetainSeconds};
        const bool retain = limits.On();
        const uint64_t cap = recordings::FileCapBytes(limits.maxBytes);
        const uint32_t now = m_recordClock.Now();
        // A passing failure costs one read: the next read tries a new file at once.
        // One failure after another holds the next try off for a second each time.
        auto fail = [&](int32_t error) {
            if (m_pRecordFile) {
                recording::RemoveIfEmpty(m_pRecordFile, m_strRecordName);
                CloseRecordFileLocked();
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
                CloseRecordFileLocked();
                setError(ENOENT);
            }
        }
        const bool heldOff = m_nRecordFailuresInRow >= recording::kRetriesAtOnce + 1 &&
                             platform::TicksBetween(m_dwRecordFailTick, now) < recording::kRetryMs;
        bool begun = false;
        if (!m_pRecordFile && !heldOff) {
            const std::time_t clockNow = std::time(nullptr);
            std::time_t when = recordings::RecordTime(clockNow, m_recordSpan);
            // Retention removes the oldest names first: a name freed by it must not be
            // taken again for newer footage, so names never go back while the clock
            // does not (by more than recording::kClockBackSeconds).
            if (retain && m_bRecordNamed && clockNow >= m_recordNamedClock - recording::kClockBackSeconds &&
                when <= m_recordNamedWhen && m_recordNamedWhen < std::numeric_limits<std::time_t>::max())
                when = m_recordNamedWhen + 1;
            int error = 0;
            std::time_t named = when;
            m_pRecordFile = recordings::OpenNewRecordFile(m_strRecordDir, when, &m_strRecordName, &error, &named);
            while (!m_pRecordFile && retain && recording::IsDiskFull(error) && RoomMaker::Make(&room))
                m_pRecordFile = recordings::OpenNewRecordFile(m_strRecordDir, when, &m_strRecordName, &error, &named);
            if (m_pRecordFile) {
                m_bRecordNamed = true;
                m_recordNamedWhen = named;
                m_recordNamedClock = clockNow;
            }
            if (m_pRecordFile) {
                // Known to retention as open before a byte is in it.
                struct stat st {};
                if (::fstat(::fileno(m_pRecordFile), &st) == 0 &&
                    recordings::ProcessOpenRecordings().Add(st.st_dev, st.st_ino)) {
                    m_nRecordDevice = st.st_dev;
                    m_nRecordInode = st.st_ino;
                } else {
                    recording::RemoveIfEmpty(m_pRecordFile, m_strRecordName);
                    std::fclose(m_pRecordFile);
                    m_pRecordFile = nullptr;
                    error = ENOMEM;
                }
            }
            if (m_pRecordFile) {
                *recorded = 0;
                m_nRecordFileBytes = 0;
                m_dwRecordCheckTick = now;
                begun = true;
            } else {
                fail(error);
            }
        }
        if (m_pRecordFile) {
            const int error = recording::AppendWhole(m_pRecordFile, bytes, count, m_nRecordFileBytes,
                                                     retain ? &RoomMaker::Make : nullptr, &room);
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
                // A round at each new file and every few seconds, with room kept for
                // what the file may still take.
                if (retain && (begun || m_bRetentionDue ||
                               platform::TicksBetween(m_dwRetentionTick, now) >= recording::kRetentionRoundMs)) {
                    const uint64_t roomBytes = cap > m_nRecordFileBytes ? cap - m_nRecordFileBytes : 0;
                    m_pShared->m_retention.Request(m_strRecordDir, limits, roomBytes);
                    m_dwRetentionTick = now;
                    m_bRetentionDue = false;
                }
                // Under a budget a file holds at most an eighth of it: the next read
                // could take it past that.
                if (*recorded % m_pShared->m_nRecordReadsPerFile == 0 ||
                    (cap > 0 && m_nRecordFileBytes + live::kBlockBytes > cap))
                    CloseRecordFileLocked();
            }
        }
    }
    uint32_t roundCount = 0;
    uint64_t roundBytes = 0;
    if (m_pShared->m_retention.TakeRemoved(&roundCount, &roundBytes)) {
        room.removed.deleted += roundCount;
        room.removed.deletedBytes += roundBytes;
    }
    // Sent without the lock: the handler may switch recording off or on again.
    if (room.removed.deleted > 0) {
        m_nRecordDeletedBytes.store(room.removed.deletedBytes);
        SendToParent(WM_PLAYER_RECORD_DELETED, room.removed.deleted);
    }
    for (size_t i = 0; i < noticeCount; ++i)
        SendToParent(WM_PLAYER_RECORD_ERROR, static_cast<uintptr_t>(notices[i]));
    if (warn)
        SendToParent(WM_PLAYER_RECORD_SIZE, units);
}
