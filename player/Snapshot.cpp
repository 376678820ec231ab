// Snapshots: GrabBmpFile saves the current picture as an uncompressed 24-bit BMP named
// after the local time, written whole under a name no other file has, or not at all.
#include "player/Snapshot.h"

#include "player/Mp4Player.h"
#include "player/PlayerSync.h"
#include "player/Recording.h"
#include "platform/WriteSignals.h"
#include "recordings/RecordingName.h"
#include "render/BmpImage.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace snapshot {

namespace {

// Gives the whole file `from` the name `to` unless `to` exists. 0, EEXIST, or
// another errno value.
int TakeNameIfFree(const std::string& from, const std::string& to)
{
    if (::link(from.c_str(), to.c_str()) == 0)
        return 0;
    const int linkError = errno;
    // A file system without hard links (FAT on a memory card) may still rename
    // without replacing.
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS && linkError != EMLINK)
        return linkError;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    return errno == EINVAL ? linkError : errno;
}

} // namespace

std::string SnapshotFileName(const std::string& prefix, std::time_t when, int n)
{
    const std::tm local = recordings::LocalTimeInFourDigitYears(when);
    char stamp[64];
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d %H%M%S", &local) == 0)
        stamp[0] = '\0';
    return prefix + stamp + (n <= 1 ? std::string() : "-" + std::to_string(n)) + ".bmp";
}

int SaveUnderFreeName(const std::string& prefix, std::time_t when, const uint8_t* bytes, size_t size,
                      std::string* saved)
{
    // The new file's name is this process's own: no other writer can be inside it.
    static std::atomic<uint32_t> s_serial{0};
    const std::string first = SnapshotFileName(prefix, when);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = first + ".part" + std::to_string(::getpid()) + "-" + std::to_string(s_serial.fetch_add(1));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    size_t written = 0;
    int error = recording::WriteAll(fd, bytes, size, &written);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    try {
        for (int n = 1; error == 0 && n <= kMaxNamesPerSecond; ++n) {
            std::string name = n == 1 ? first : SnapshotFileName(prefix, when, n);
            const int taken = TakeNameIfFree(temporary, name);
            if (taken == 0) {
                *saved = std::move(name);
                break;
            }
            if (taken != EEXIST || n == kMaxNamesPerSecond)
                error = taken;
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM; // no name taken yet: the picture goes with the new file
    }
    // After a link the new name holds the file; after a rename this name is gone.
    ::unlink(temporary.c_str());
    return error;
}

} // namespace snapshot

int Mp4Player::GrabBmpFile(const char* prefix) { return GrabBmpFile(prefix, nullptr, nullptr); }

int Mp4Player::GrabBmpFile(const char* prefix, std::string* savedName, int* error)
{
    int failure = 0;
    const int result = SaveSnapshot(prefix ? prefix : "", savedName, &failure);
    if (error)
        *error = failure;
    return result;
}

int Mp4Player::SaveSnapshot(const char* prefix, std::string* savedName, int* error)
{
    *error = ENODATA;
    if (!IsMade() || !m_pPicture.load())
        return 0;
    // A snapshot is rare and on the host's thread: its image is made for the call.
    *error = ENOMEM;
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[bmp::kFileBytes]);
    if (!image)
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_pShared->m_pictureLock);
        bmp::BuildPictureFile(m_pPicture.load(), image.get());
    }
    try {
        // A file-size limit fails the write instead of ending the host's process.
        platform::WriteSignalsBlocked quietWrites;
        std::string name;
        // A full disk or a folder removed meanwhile gives 0 and leaves no empty or
        // partial picture behind; a snapshot never replaces a file, another snapshot
        // of the same second included.
        *error = snapshot::SaveUnderFreeName(prefix, std::time(nullptr), image.get(), bmp::kFileBytes, &name);
        if (*error != 0)
            return 0;
        if (savedName)
            savedName->swap(name);
        return 1;
    } catch (const std::bad_alloc&) {
        // The names are made before any file is: nothing is left behind.
        *error = ENOMEM;
        return 0;
    }
}
