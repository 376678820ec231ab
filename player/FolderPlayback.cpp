// Playback of a camera's folder as one timeline: LoadFolder, SetPosTime and the file
// thread's folder loop. The files of a run are read as one byte stream (no decoder
// restart at a join), a gap is jumped at once, the newest file is followed as it grows
// and a file that rotation begins is joined. A scan of the same bytes the intake takes
// names each decoded picture, so that it gets its time and a seek shows exactly the
// picture of the time asked for.
#include "audio/SoundOutput.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "player/Mp4Player.h"
#include "player/PlayerSync.h"
#include "stream/StreamDecoder.h"
#include "timeline/FolderTimeline.h"
#include "timeline/MarkQueue.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

using platform::TicksBetween;

namespace {

constexpr uint32_t kReadBytes = 1024;
constexpr uint32_t kPicturePeriodMs = core::kPictureIntervalMs;
constexpr uint32_t kSlotLeadMs = 3;
constexpr uint32_t kGridPictures = 1500;
constexpr uint32_t kPausePollMs = 10;
constexpr uint32_t kSlotPollMs = 5;
constexpr uint32_t kEndPollMs = 1;
// At the end of the newest file: its last picture once it has not grown for this long,
// and the folder listed again this often for a file rotation has begun.
constexpr uint32_t kEndQuietMs = 500;
constexpr uint32_t kRelistMs = 1000;

} // namespace

int Mp4Player::LoadFolder(const char* directory)
{
    ControlScope control(*this);
    if (!BeginFileSource(control) || !directory)
        return 0;
    std::unique_ptr<timeline::FolderTimeline> folder(new (std::nothrow) timeline::FolderTimeline());
    try {
        if (!folder || folder->Load(directory) != 0)
            return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    m_pNextTimeline = std::move(folder);
    if (!StartFileThread(true)) {
        m_pNextTimeline.reset();
        return 0;
    }
    return 1;
}

size_t Mp4Player::GetFolderSkippedName(char* name, size_t size) const
{
    std::lock_guard<std::mutex> lock(m_pShared->m_skippedLock);
    const size_t length = std::strlen(m_szSkippedName);
    if (name && size > 0)
        std::snprintf(name, size, "%s", m_szSkippedName);
    return length;
}

void Mp4Player::SetPosTime(int64_t msSinceEpoch)
{
    m_nSeekTime.store(msSinceEpoch);
    m_bSeekTime.store(1);
}

void Mp4Player::RunFolderPlayback()
{
    std::unique_ptr<timeline::FolderTimeline> folder = std::move(m_pNextTimeline);
    if (!folder)
        return;
    const platform::Clock clock = m_clock;
    uint8_t buffer[kReadBytes];
    timeline::StreamScanner scanner;
    timeline::MarkQueue marks(*folder, &scanner);

    FILE* file = nullptr;
    size_t current = 0;
    std::string currentName;
    // Each file passed over as a gap is told to the host once a playback.
    std::set<std::string> skipped;
    auto reportSkipped = [&](const std::string& name, int error) {
        try {
            if (!skipped.insert(name).second)
                return;
        } catch (const std::bad_alloc&) {
        }
        {
            std::lock_guard<std::mutex> lock(m_pShared->m_skippedLock);
            std::snprintf(m_szSkippedName, sizeof m_szSkippedName, "%s", name.c_str());
        }
        SendToParent(WM_PLAYER_FOLDER_SKIPPED, static_cast<uintptr_t>(error));
    };
    // Whether file `current`, read from its start, gave no picture at all; and whether
    // no pack header or packet was found in what was read of it (counted from its open).
    int64_t openedAt = 0;
    int64_t structuresAtOpen = 0;
    auto heldNoPicture = [&] { return openedAt == 0 && marks.LastFile() < static_cast<int32_t>(current); };
    auto heldNoStream = [&] { return heldNoPicture() && scanner.StreamStructures() == structuresAtOpen; };
    auto open = [&](size_t index, int64_t offset) {
        if (file)
            std::fclose(file);
        file = std::fopen(folder->File(index).path.c_str(), "rbe");
        const int error = file ? 0 : errno;
        current = index;
        currentName = folder->File(index).name;
        openedAt = offset;
        structuresAtOpen = scanner.StreamStructures();
        if (file && fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
            std::fclose(file);
            file = nullptr;
        }
        if (!file)
            reportSkipped(currentName, error != 0 ? error : EIO);
        return file != nullptr;
    };

    // While seeking: decode without showing up to this picture.
    bool hidden = false;
    size_t targetFile = 0;
    int64_t targetVop = 0;
    uint32_t shown = 0;
    uint32_t base = clock.Now();
    int64_t lastSecond = INT64_MIN;
    // The end of the current file: the newest one as it grows (its length, since when,
    // whether its last picture was tried, when the folder was last listed), or a
    // finished one before a gap (`draining`: its last pictures first).
    struct End {
        bool atEnd = false;
        int64_t length = -1;
        uint32_t since = 0;
        bool lastTried = false;
        uint32_t listed = 0;
        bool draining = false;
        bool givenUp = false;
    } end;

    // A fresh start of decoding at `offset` of file `index` (a seek, or past a gap).
    // `anchorFile`, `anchorVop` and `timeMs` start the picture clock (MarkQueue::Reset).
    auto restart = [&](size_t index, int64_t offset, size_t anchorFile, int64_t anchorVop, int64_t timeMs) {
        m_decoder->Release();
        m_decoder->Init();
        scanner.Reset(offset, static_cast<int32_t>(index));
        marks.Reset(anchorFile, anchorVop, timeMs);
        end = End{};
        shown = 0;
        base = clock.Now();
        return open(index, offset);
    };
    auto seekTo = [&](int64_t timeMs) {
        const timeline::SeekPoint point = folder->Locate(timeMs);
        // The files the search passed over that can never be shown are told as those
        // the playback itself passes over are: the operator asked for a time in them.
        const size_t passedEnd = point.found ? std::max(point.file, point.fromFile) : folder->Files();
        for (size_t i = point.fromFile; i < passedEnd; ++i) {
            int error = 0;
            if (folder->Unplayable(i, &error))
                reportSkipped(folder->File(i).name, error);
        }
        if (!point.found)
            return false;
        hidden = true;
        targetFile = point.targetFile;
        targetVop = point.targetVopOffset;
        return restart(point.file, point.offset, point.intraFile, point.intraVopOffset, point.intraTimeMs);
    };
    // The next recording's start, past a gap or a file that cannot be read.
    auto restartAtNext = [&] {
        const size_t next = current + 1;
        return restart(next, 0, next, -1, folder->File(next).startMs);
    };
    // The intake and the scan take the same bytes, so that each picture decoded is named.
    auto intake = [&](size_t count) {
        if (count > 0 && m_decoder->IntakeFile(buffer, static_cast<uint32_t>(count)) == StreamDecoder::kIntakeDone)
            scanner.Feed(buffer, count, marks);
    };

    currentName = folder->File(0).name;
    if (m_bSeekTime.exchange(0) != 0)
        seekTo(m_nSeekTime.load());
    else
        seekTo(folder->StartMs());

    while (m_bStopFile.load() == 0) {
        if (m_bSeekTime.exchange(0) != 0) {
            seekTo(m_nSeekTime.load());
            m_nSeeksDone.fetch_add(1);
        }
        if (m_bPause.load() != 0 && !hidden) {
            shown = 0;
            base = clock.Now();
            clock.Sleep(kPausePollMs);
            continue;
        }
        if (!file) {
            // A file that cannot be read is a gap: the next one; when it is the newest,
            // the folder is listed again for the file rotation begins after it.
            if (current + 1 >= folder->Files() && TicksBetween(end.listed, clock.Now()) >= kRelistMs) {
                end.listed = clock.Now();
                if (folder->Refresh() == 0) {
                    const size_t index = folder->FindFile(currentName);
                    if (index < folder->Files())
                        current = index;
                }
            }
            if (current + 1 < folder->Files())
                restartAtNext();
            else
                clock.Sleep(kPausePollMs);
            continue;
        }
        int r = StreamDecoder::kNotEnoughData;
        int32_t before = 0;
        if ((before = m_decoder->GetFrameCount()) >= 2) {
            r = m_decoder->DecodeFilePicture(m_pDecodePicture);
        } else if (end.draining) {
            if (end.lastTried) {
                if (heldNoPicture())
                    reportSkipped(currentName, 0);
                restartAtNext();
                continue;
            }
            end.lastTried = true;
            r = m_decoder->DecodeLastPicture(m_pDecodePicture);
        } else if (end.atEnd && !end.lastTried && TicksBetween(end.since, clock.Now()) >= kEndQuietMs) {
            // A packet the newest file ends in the middle of (a recording stopped or cut)
            // no longer holds back the pictures before it, the last of them included.
            if (!end.givenUp)
                scanner.End(marks);
            r = DecodeAtQuietEnd(&end.givenUp, &end.lastTried);
            // A newest file that stays as it is with enough of it read and no program
            // stream in it is told at once, not when rotation begins the next; it is
            // still followed. One whose first bytes are still coming is not told.
            if (end.length >= timeline::StreamScanner::kStreamSpanBytes && heldNoStream())
                reportSkipped(currentName, 0);
        } else {
            const size_t got = std::fread(buffer, 1, kReadBytes, file);
            if (got < kReadBytes) {
                std::clearerr(file);
                intake(got);
                if (current + 1 < folder->Files()) {
                    // A finished file: on into the next one when it joins, otherwise its
                    // last pictures and then the next run.
                    if (folder->ContinuesInto(current)) {
                        if (heldNoPicture())
                            reportSkipped(currentName, 0);
                        scanner.SetFile(static_cast<int32_t>(current + 1), 0);
                        end = End{};
                        open(current + 1, 0);
                    } else {
                        m_decoder->DemultiplexRemaining(true);
                        scanner.End(marks);
                        end.draining = true;
                    }
                    continue;
                }
                // The newest file: followed as it grows, and the folder listed again
                // for the file that rotation begins after it.
                const int64_t at = static_cast<int64_t>(ftello(file));
                if (!end.atEnd || at != end.length) {
                    const uint32_t listed = end.atEnd ? end.listed : clock.Now();
                    end = End{true, at, clock.Now(), false, listed, false};
                }
                m_decoder->DemultiplexQueued(true);
                if (got == 0 && TicksBetween(end.listed, clock.Now()) >= kRelistMs) {
                    end.listed = clock.Now();
                    if (folder->Refresh() == 0) {
                        const size_t index = folder->FindFile(currentName);
                        if (index < folder->Files())
                            current = index; // a newer file: this one read to its end, then on
                    }
                }
                if (m_decoder->GetFrameCount() < 2)
                    clock.Sleep(kEndPollMs);
                continue;
            }
            end = End{};
            intake(got);
            before = m_decoder->GetFrameCount();
            r = m_decoder->DecodeFilePicture(m_pDecodePicture);
        }
        // The pictures this decode took out of the queue; the first of them was decoded.
        const int32_t after = m_decoder->GetFrameCount();
        timeline::MarkQueue::Named named;
        const bool isNamed = marks.Take(std::max(0, before - after), &named);
        if (r != StreamDecoder::kPictureReady)
            continue;
        if (hidden) {
            // Frame-accurate: pictures before the one asked for are decoded, not shown.
            const bool reached =
                !isNamed || static_cast<size_t>(named.mark.vopFile) > targetFile ||
                (static_cast<size_t>(named.mark.vopFile) == targetFile && named.mark.vopOffset >= targetVop);
            if (!reached)
                continue;
            hidden = false;
            shown = 0;
            base = clock.Now();
        }
        if (isNamed)
            m_nPictureTime.store(named.timed ? named.timeMs : 0, std::memory_order_release);
        // A single step pauses again before its picture is shown, so that a PlayOneFrame
        // the host makes as soon as it sees the picture (or from the hook) is not lost.
        if (m_bStepOne.load() != 0)
            m_bPause.store(1);
        PublishPicture();
        DisplayFrame();
        ++shown;
        NotifyShown();
        if (m_bStopFile.load() != 0)
            break;
        if (isNamed && named.timed) {
            const int64_t second = named.timeMs >= 0 ? named.timeMs / 1000 : (named.timeMs - 999) / 1000;
            if (second != lastSecond) {
                lastSecond = second;
                SendToParent(WM_PLAYER_TIME, static_cast<uintptr_t>(second));
                if (m_bStopFile.load() != 0)
                    break;
            }
        }
        while (TicksBetween(base, clock.Now()) < kPicturePeriodMs * shown - kSlotLeadMs && m_bSeekTime.load() == 0 &&
               m_bStopFile.load() == 0)
            clock.Sleep(kSlotPollMs);
        if (shown > kGridPictures) {
            shown = 0;
            base = clock.Now();
            m_decoder->AudioQueue().Reset();
        }
    }
    if (file)
        std::fclose(file);
}
