// Playback of a recorded file: LoadFile, the file thread that reads, decodes and shows
// the pictures on a fixed 40 ms grid with pause, single step and seek, the position
// messages to the parent window, and SetPos.
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "player/Mp4Player.h"
#include "player/PlayerSound.h"
#include "player/PlayerSync.h"
#include "stream/StreamDecoder.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include <sys/stat.h>
#include <sys/types.h>

using platform::TickCount;
using platform::TicksSince;

namespace {

constexpr uint32_t kReadBytes = 1024;
// Positions are in units of ten reads: 10 KB.
constexpr int64_t kReadsPerUnit = 10;
constexpr uint32_t kPicturePeriodMs = 40;
// Each picture is due this much before its slot on the grid.
constexpr uint32_t kSlotLeadMs = 3;
// After this many pictures the grid starts again from the current time.
constexpr uint32_t kGridPictures = 1500;
constexpr uint32_t kPausePollMs = 10;
constexpr uint32_t kSlotPollMs = 5;
constexpr uint32_t kEndPollMs = 1;

} // namespace

unsigned long Mp4Player::LoadFile(const char* path)
{
    ControlScope control(*this);
    if (!StopForNewSource(control))
        return 0;

    m_decoder->Init();
    m_playerType = kPlayerTypeDefault;
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!path)
        return 0;
    // "e": the descriptor does not leak into programs the host starts.
    m_pFile = std::fopen(path, "rbe");
    if (!m_pFile)
        return 0;
    // A directory opens for reading here, unlike on the original system, but can never
    // be read: it is refused as a file that cannot be opened.
    struct stat st{};
    if (::fstat(::fileno(m_pFile), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
        return 0;
    }
    // The length minus one: seeking one byte before the end, which fails for an empty
    // file and then gives 0.
    unsigned long size = 0;
    if (fseeko(m_pFile, -1, SEEK_END) == 0) {
        const off_t at = ftello(m_pFile);
        size = at > 0 ? static_cast<unsigned long>(at) : 0;
    }
    fseeko(m_pFile, 0, SEEK_SET);

    m_nPos.store(0);
    m_bSeek.store(0);
    m_bPause.store(0);
    m_bStepOne.store(0);
    m_bStopFile.store(0);
    m_bFileAlive.store(1);
    if (!m_hFileThread->Start(&Mp4Player::ThreadPlayFile, this)) {
        // The file stays open until the next LoadFile or Stop.
        m_bFileAlive.store(0);
        return 0;
    }
    m_pSound->PlaySoundA();
    return size;
}

void Mp4Player::SetPos(long pos)
{
    // The position goes in before the request, so the file thread never takes a
    // stale one.
    m_nPos.store(pos);
    m_bSeek.store(1);
}

uint32_t Mp4Player::ThreadPlayFile(void* player)
{
    auto* self = static_cast<Mp4Player*>(player);
    {
        WorkerScope scope(self, Worker::File);
        self->RunFilePlayback();
    }
    self->m_bFileAlive.store(0);
    self->m_hEvent->Set();
    return 1;
}

void Mp4Player::RunFilePlayback()
{
    FILE* file = m_pFile;
    uint8_t buffer[kReadBytes];
    // A position of pos units is pos x 10 reads; a negative one counts as the start,
    // one beyond the largest file simply lands at its end.
    auto blocksAt = [](long pos) {
        constexpr long kLargest = LONG_MAX / (kReadsPerUnit * kReadBytes);
        return static_cast<int64_t>(std::clamp(pos, 0L, kLargest)) * kReadsPerUnit;
    };
    uint32_t shown = 0;
    uint32_t base = TickCount();
    int64_t blocks = blocksAt(m_nPos.load());
    fseeko(file, static_cast<off_t>(blocks * kReadBytes), SEEK_SET);

    while (m_bStopFile.load() == 0) {
        if (m_bPause.load() != 0) {
            shown = 0;
            base = TickCount();
            platform::SleepMs(kPausePollMs);
            continue;
        }
        if (m_bSeek.exchange(0) != 0) {
            blocks = blocksAt(m_nPos.load());
            fseeko(file, static_cast<off_t>(blocks * kReadBytes), SEEK_SET);
            // Decoding starts afresh: nothing from the old position stays queued.
            m_decoder->Release();
            m_decoder->Init();
            shown = 0;
            base = TickCount();
        }
        const size_t got = std::fread(buffer, 1, kReadBytes, file);
        if (got < kReadBytes) {
            // At the end (or a read error): step back over the piece, so that a file
            // that grows meanwhile is read on in whole blocks; a last piece shorter than
            // a block is never decoded.
            if (got > 0)
                fseeko(file, -static_cast<off_t>(got), SEEK_CUR);
            std::clearerr(file);
            platform::SleepMs(kEndPollMs);
            continue;
        }
        ++blocks;
        if (blocks % kReadsPerUnit == 0) {
            SendToParent(WM_PLAYER_POSITION, static_cast<uintptr_t>(blocks / kReadsPerUnit));
            // The handler may have stopped the playback.
            if (m_bStopFile.load() != 0)
                break;
        }
        if (m_decoder->IntakeFileAndDecode(buffer, kReadBytes, m_pDecodePicture) != StreamDecoder::kPictureReady)
            continue;
        PublishPicture();
        DisplayFrame();
        ++shown;
        NotifyShown();
        if (m_bStepOne.load() != 0)
            m_bPause.store(1);
        while (TicksSince(base) < kPicturePeriodMs * shown - kSlotLeadMs)
            platform::SleepMs(kSlotPollMs);
        if (shown > kGridPictures) {
            shown = 0;
            base = TickCount();
            m_decoder->AudioQueue().Reset();
        }
    }
    std::fclose(file);
    // After a hand-over (LoadFile or Connect called on this thread) m_pFile is the
    // successor's.
    if (!WorkerScope::IsRetired(this))
        m_pFile = nullptr;
}
