// Playback of a recorded file: LoadFile, the file thread that reads, decodes and shows
// the pictures on a fixed 40 ms grid, obeying pause, single step and seek (a seek while
// paused shows the picture found there), and the position messages to the parent window.
#include "audio/SoundOutput.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "player/Mp4Player.h"
#include "player/PlayerSync.h"
#include "stream/StreamDecoder.h"
#include "timeline/RecordingTimes.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using platform::TicksBetween;

namespace {

constexpr uint32_t kReadBytes = 1024;
// Positions are in units of ten reads: 10 KB.
constexpr int64_t kReadsPerUnit = 10;
constexpr int64_t kUnitBytes = kReadsPerUnit * kReadBytes;
// Once the file has not grown for this long, its last picture is played.
constexpr uint32_t kEndQuietMs = 500;
constexpr uint32_t kPicturePeriodMs = core::kPictureIntervalMs;
// Each picture is due this much before its slot on the grid.
constexpr uint32_t kSlotLeadMs = 3;
// After this many pictures the grid starts again from the current time.
constexpr uint32_t kGridPictures = 1500;
// The speech still due then, which the restart keeps: what the sound output holds back
// behind the pictures shown (its start lead of 250 ms, and what the intake took in with
// the pictures still queued, a few hundred ms). Speech queued beyond it has run ahead
// of the pictures and goes, its newest first.
constexpr int32_t kSpeechDueBytes = 16000; // 1 s of 8 kHz 16-bit speech
constexpr uint32_t kPausePollMs = 10;
constexpr uint32_t kSlotPollMs = 5;
constexpr uint32_t kEndPollMs = 1;

} // namespace

bool Mp4Player::BeginFileSource(const ControlScope& control)
{
    if (!StopForNewSource(control))
        return false;
    // Without its video decoder (memory short, or a decoder library that refuses) the
    // pipeline would show nothing: no playback starts.
    const bool decodes = m_decoder->Init() != 0 && m_decoder->GetVideoDecoder() != nullptr;
    m_playerType = kPlayerTypeDefault;
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    return decodes;
}

bool Mp4Player::StartFileThread(bool folder)
{
    m_nPos.store(0);
    m_bSeek.store(0);
    m_nSeeksDone.store(0);
    m_bSeekTime.store(0);
    m_nPictureTime.store(0);
    m_bPause.store(0);
    m_bStepOne.store(0);
    m_bStopFile.store(0);
    m_bFolderMode.store(folder ? 1 : 0);
    m_bFileAlive.store(1);
    if (!m_hFileThread->Start(&Mp4Player::ThreadPlayFile, this)) {
        m_bFileAlive.store(0);
        return false;
    }
    m_pSound->PlaySoundA();
    return true;
}

unsigned long Mp4Player::LoadFile(const char* path)
{
    ControlScope control(*this);
    if (!BeginFileSource(control) || !path)
        return 0;
    // Only a regular file is played; a FIFO, a device or a directory is refused at once
    // as a file that cannot be opened. Looked at before the open, so that no device is
    // opened at all, and again after it, on what was opened; the open itself does not
    // wait (on a FIFO without a writer it would, with the control lock held).
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    // Close-on-exec: the descriptor does not leak into programs the host starts.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || !(m_pFile = ::fdopen(fd, "rb"))) {
        ::close(fd);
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
    // A recording's name gives its pictures their times; nothing is read for it yet.
    m_pNextRecordingTimes = timeline::RecordingTimes::ForFile(path);
    // When the thread cannot start, the file stays open until the next LoadFile or Stop.
    if (!StartFileThread(false)) {
        m_pNextRecordingTimes.reset();
        return 0;
    }
    return size;
}

uint32_t Mp4Player::ThreadPlayFile(void* player)
{
    auto* self = static_cast<Mp4Player*>(player);
    {
        WorkerScope scope(self, Worker::File);
        if (self->m_bFolderMode.load() != 0)
            self->RunFolderPlayback();
        else
            self->RunFilePlayback();
    }
    self->m_bFileAlive.store(0);
    self->m_hEvent->Set();
    return 1;
}

int Mp4Player::DecodeAtQuietEnd(bool* givenUp, bool* lastTried)
{
    if (!*givenUp) {
        m_decoder->GiveUpUnfinished(true);
        *givenUp = true;
    }
    *lastTried = m_decoder->GetFrameCount() < 2;
    return m_decoder->DecodeLastPicture(m_pDecodePicture);
}

void Mp4Player::RunFilePlayback()
{
    FILE* file = m_pFile;
    const platform::Clock clock = m_clock;
    uint8_t buffer[kReadBytes];
    // A recording's pictures, named from the bytes the intake takes: the time of each
    // picture decoded (null for a file named otherwise).
    const std::unique_ptr<timeline::RecordingTimes> times = std::move(m_pNextRecordingTimes);
    auto nameFrom = [&](int64_t at) {
        if (times)
            times->StartAt(at, [this] { return m_bStopFile.load() != 0 || m_bSeek.load() != 0; });
    };
    auto take = [&](uint32_t count) {
        if (times)
            times->Feed(buffer, count);
    };
    // A position of pos units starts pos x 10 KB into the file; a negative one counts as
    // the start, one beyond the largest file simply lands at its end.
    auto offsetAt = [](long pos) {
        constexpr long kLargest = LONG_MAX / kUnitBytes;
        return static_cast<int64_t>(std::clamp(pos, 0L, kLargest)) * kUnitBytes;
    };
    uint32_t shown = 0;
    uint32_t base = clock.Now();
    // Bytes of the file taken in; whole units of them reported to the parent.
    // A position beyond what the file system can seek to lands at the end, as one
    // beyond the file does: the offset always says where the next read starts.
    auto seekTo = [file](int64_t wanted) {
        if (fseeko(file, static_cast<off_t>(wanted), SEEK_SET) == 0)
            return wanted;
        fseeko(file, 0, SEEK_END);
        const off_t at = ftello(file);
        return static_cast<int64_t>(at > 0 ? at : 0);
    };
    int64_t offset = seekTo(offsetAt(m_nPos.load()));
    int64_t reported = offset / kUnitBytes;
    nameFrom(offset);

    // The end of the file as the last short read saw it (-1: none since the last whole
    // read), since when, whether an unfinished structure at the end has been given up
    // and whether the last picture has been tried there.
    struct End {
        int64_t length = -1;
        uint32_t since = 0;
        bool givenUp = false;
        bool lastTried = false;
    } end;

    // The position message after `offset` has moved on; false when its handler
    // stopped the playback.
    auto report = [&] {
        if (offset / kUnitBytes <= reported)
            return true;
        reported = offset / kUnitBytes;
        SendToParent(WM_PLAYER_POSITION, static_cast<uintptr_t>(reported));
        return m_bStopFile.load() == 0;
    };

    // A seek made while paused shows the first picture at the new position, and the
    // playback stays paused there: the next step goes on from it.
    bool showWhilePaused = false;
    while (m_bStopFile.load() == 0) {
        if (m_bSeek.exchange(0) != 0) {
            offset = seekTo(offsetAt(m_nPos.load()));
            reported = offset / kUnitBytes;
            // Decoding starts afresh: nothing from the old position stays queued.
            m_decoder->Release();
            m_decoder->Init();
            nameFrom(offset);
            end = End{};
            shown = 0;
            base = clock.Now();
            m_nSeeksDone.fetch_add(1);
            showWhilePaused = m_bPause.load() != 0;
        }
        if (m_bPause.load() != 0 && !showWhilePaused) {
            shown = 0;
            base = clock.Now();
            clock.Sleep(kPausePollMs);
            continue;
        }
        int r = StreamDecoder::kNotEnoughData;
        // The pictures queued before a decode: those it takes out are named.
        int32_t before = m_decoder->GetFrameCount();
        if (before >= 2) {
            // A whole picture is queued: it is decoded at its grid time before anything
            // more is read, so that small pictures never pile up and a read never waits
            // behind a full queue.
            r = m_decoder->DecodeFilePicture(m_pDecodePicture);
        } else if (end.length >= 0 && !end.lastTried && TicksBetween(end.since, clock.Now()) >= kEndQuietMs) {
            // The file has not grown for a while: a packet it ends in the middle of (a
            // recording stopped or cut) no longer holds back the pictures before it,
            // and the last of them, whose end is the end of the file, is shown too.
            if (times && !end.givenUp)
                times->End();
            r = DecodeAtQuietEnd(&end.givenUp, &end.lastTried);
        } else {
            const size_t got = std::fread(buffer, 1, kReadBytes, file);
            if (got < kReadBytes) {
                // At the end of what has been written so far (or a read error). The
                // piece is taken in, and everything whole that the intake holds back is
                // taken apart, so that its pictures keep their slots; an unfinished
                // structure waits for the rest of it. The file is read on from here when
                // it grows, so nothing is lost or repeated.
                std::clearerr(file);
                if (offset + static_cast<int64_t>(got) != end.length)
                    end = End{offset + static_cast<int64_t>(got), clock.Now()};
                if (got > 0) {
                    offset += static_cast<int64_t>(got);
                    if (!report())
                        break;
                    if (m_decoder->IntakeFile(buffer, static_cast<uint32_t>(got)) == StreamDecoder::kIntakeDone)
                        take(static_cast<uint32_t>(got));
                }
                // Costs next to nothing when nothing new has come.
                m_decoder->DemultiplexQueued(true);
                if (m_decoder->GetFrameCount() < 2)
                    clock.Sleep(kEndPollMs);
                continue;
            }
            end = End{};
            offset += kReadBytes;
            // The message goes out before the block is decoded.
            if (!report())
                break;
            // A refused intake (no room in the video queue) drops these bytes but never
            // stops the decoding of what is queued.
            if (m_decoder->IntakeFile(buffer, kReadBytes) == StreamDecoder::kIntakeDone)
                take(kReadBytes);
            before = m_decoder->GetFrameCount();
            r = m_decoder->DecodeFilePicture(m_pDecodePicture);
        }
        int64_t timeMs = 0;
        const bool timed = times && times->Take(std::max(0, before - m_decoder->GetFrameCount()), &timeMs);
        if (r != StreamDecoder::kPictureReady)
            continue;
        if (times)
            m_nPictureTime.store(timed ? timeMs : 0, std::memory_order_release);
        PublishPicture();
        DisplayFrame();
        ++shown;
        NotifyShown();
        // The hook may have stopped the playback or handed the decoder to a successor.
        if (m_bStopFile.load() != 0)
            break;
        showWhilePaused = false;
        if (m_bStepOne.load() != 0)
            m_bPause.store(1);
        while (TicksBetween(base, clock.Now()) < kPicturePeriodMs * shown - kSlotLeadMs)
            clock.Sleep(kSlotPollMs);
        if (shown > kGridPictures) {
            shown = 0;
            base = clock.Now();
            m_decoder->AudioQueue().KeepOldest(kSpeechDueBytes);
        }
    }
    std::fclose(file);
    // After a hand-over (LoadFile or Connect called on this thread) m_pFile is the
    // successor's.
    if (!WorkerScope::IsRetired(this))
        m_pFile = nullptr;
}
