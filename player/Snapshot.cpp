// Snapshots: GrabBmpFile saves the current picture as an uncompressed 24-bit BMP named
// after the local time, written whole or not at all.
#include "player/Snapshot.h"

#include "player/Mp4Player.h"
#include "player/PlayerSync.h"
#include "player/Recording.h"
#include "recordings/RecordingName.h"
#include "render/BmpImage.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace snapshot {

std::string SnapshotFileName(const std::string& prefix, std::time_t when)
{
    const std::tm local = recordings::LocalTimeInFourDigitYears(when);
    char stamp[64];
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d %H%M%S.bmp", &local) == 0)
        stamp[0] = '\0';
    return prefix + stamp;
}

bool WriteFileWhole(const std::string& name, const uint8_t* bytes, size_t size)
{
    // The new file's name is this process's own: no other writer can be inside it.
    static std::atomic<uint32_t> s_serial{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = name + ".part" + std::to_string(::getpid()) + "-" + std::to_string(s_serial.fetch_add(1));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    size_t written = 0;
    bool whole = recording::WriteAll(fd, bytes, size, &written) == 0;
    whole = ::close(fd) == 0 && whole;
    whole = whole && ::rename(temporary.c_str(), name.c_str()) == 0;
    if (!whole)
        ::unlink(temporary.c_str());
    return whole;
}

} // namespace snapshot

int Mp4Player::GrabBmpFile(const char* prefix)
{
    if (!IsMade() || !m_pPicture.load())
        return 0;
    // A snapshot is rare and on the host's thread: its image is made for the call.
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[bmp::kFileBytes]);
    if (!image)
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_pShared->m_pictureLock);
        bmp::BuildPictureFile(m_pPicture.load(), image.get());
    }
    try {
        const std::string name = snapshot::SnapshotFileName(prefix ? prefix : "", std::time(nullptr));
        // A full disk or a folder removed meanwhile gives 0 and leaves no empty or
        // partial picture behind; a snapshot of the same name is replaced only by a
        // whole one.
        return snapshot::WriteFileWhole(name, image.get(), bmp::kFileBytes) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        // The names are made before any file is: nothing is left behind.
        return 0;
    }
}
