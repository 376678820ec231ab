// What mp4play's keys do to the selected cell: pause, step, seek, volume and mute,
// movie size and picture controls, snapshots and recording.
#include "tools/mp4play/VideoWall.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mp4play {

namespace {

constexpr int kColorStep = 8;
constexpr int kVolumeStep = 10;
constexpr long kSeekUnits = 10;
// A folder's seeks by key, and how long a seek's target stands for the cell's time
// (its picture comes well before; a later key goes on from the target).
constexpr int64_t kSeekShortMs = 10 * 1000;
constexpr int64_t kSeekMinuteMs = 60 * 1000;
constexpr int64_t kSeekHourMs = 3600 * 1000;
constexpr uint32_t kSoughtHoldMs = 1000;

} // namespace

int64_t VideoWall::CellTime(const Cell& c) const
{
    if (c.soughtTick != 0 && platform::TicksSince(c.soughtTick) < kSoughtHoldMs)
        return c.soughtMs;
    return c.player.GetPictureTime();
}

void VideoWall::SeekTime(int64_t ms)
{
    if (m_cells.empty())
        return;
    for (size_t i = 0; i < m_cells.size(); ++i) {
        Cell& c = *m_cells[i];
        if (!c.source.folder || !c.failure.empty() || (i != m_selected && !m_bSync))
            continue;
        c.soughtMs = ms;
        c.soughtTick = platform::TickCount();
        c.player.SetPosTime(ms);
    }
}

void VideoWall::SeekBy(int64_t deltaMs)
{
    const int64_t now = CellTime(*m_cells[m_selected]);
    if (now != 0)
        SeekTime(now + deltaMs);
}

void VideoWall::ForEachSynced(Cell& selected, void (*apply)(Cell&))
{
    apply(selected);
    if (!m_bSync || !selected.source.folder)
        return;
    for (auto& cell : m_cells)
        if (cell.get() != &selected && cell->source.folder && cell->failure.empty())
            apply(*cell);
}

void VideoWall::StepColor(Cell& cell, int index, int delta)
{
    cell.colors[index] += delta;
    cell.player.SetColors(cell.colors[0], cell.colors[1], cell.colors[2], cell.colors[3]);
}

bool VideoWall::OnKey(int32_t key)
{
    if (m_cells.empty())
        return key != 'q' && key != kKeyEscape;
    Cell& c = *m_cells[m_selected];
    Mp4Player& p = c.player;
    switch (key) {
    case 'q':
        return false;
    case kKeyEscape:
        // The enlarged view goes back to the wall first; from the wall Escape quits.
        if (m_enlarged < 0)
            return false;
        ToggleEnlarged();
        break;
    case kKeyTab:
        Select((m_selected + 1) % m_cells.size());
        break;
    case kKeyEnter:
        ToggleEnlarged();
        break;
    case 'o':
        m_bOverlay = !m_bOverlay;
        break;
    case 't':
        m_bBar = !m_bBar;
        break;
    case 'z':
        m_nZoom = std::min(m_nZoom + 1, TimelineBar::kZooms - 1);
        break;
    case 'Z':
        m_nZoom = m_nZoom > 0 ? m_nZoom - 1 : 0;
        break;
    case ' ':
        // A live stream cannot wait: its cell keeps the shown picture while the stream
        // goes on being received, decoded and recorded.
        if (c.source.live) {
            c.frozen = !c.frozen;
            p.SetFreeze(c.frozen ? 1 : 0);
            break;
        }
        c.paused = !c.paused;
        ForEachSynced(c, c.paused ? +[](Cell& x) {
            x.paused = true;
            x.player.SetPause(1);
        } : +[](Cell& x) {
            x.paused = false;
            x.player.SetPause(0);
        });
        break;
    case '.':
        ForEachSynced(c, [](Cell& x) {
            x.paused = true;
            x.player.PlayOneFrame();
        });
        break;
    case kKeyLeft:
    case kKeyRight:
    case kKeyShiftLeft:
    case kKeyShiftRight:
    case kKeyPageUp:
    case kKeyPageDown:
        if (c.source.folder) {
            const int64_t step = key == kKeyLeft || key == kKeyRight             ? kSeekShortMs
                                 : key == kKeyShiftLeft || key == kKeyShiftRight ? kSeekMinuteMs
                                                                                 : kSeekHourMs;
            const bool back = key == kKeyLeft || key == kKeyShiftLeft || key == kKeyPageUp;
            SeekBy(back ? -step : step);
            break;
        }
        if (key != kKeyLeft && key != kKeyRight)
            break;
        {
            const long target = std::max(0L, c.position.load() + (key == kKeyLeft ? -kSeekUnits : kSeekUnits));
            c.position.store(target);
            p.SetPos(target);
            break;
        }
    case kKeyHome:
        if (c.source.folder) {
            SeekTime(0); // before the first recording: its start
            break;
        }
        c.position.store(0);
        p.SetPos(0);
        break;
    case '+':
    case '-':
        p.SetSoundVolume(p.GetSoundVolume() + (key == '+' ? kVolumeStep : -kVolumeStep));
        break;
    case 'm':
        c.userMute = !c.userMute;
        ApplySound();
        break;
    case '1':
    case '2':
    case '3':
        c.movieSize = key - '0';
        p.SetMovieSize(c.movieSize);
        break;
    case '0':
        c.colors[0] = 128, c.colors[1] = 128, c.colors[2] = 128, c.colors[3] = 64;
        p.SetColors(128, 128, 128, 64);
        break;
    case 'b':
    case 'B':
        StepColor(c, 0, key == 'B' ? kColorStep : -kColorStep);
        break;
    case 'c':
    case 'C':
        StepColor(c, 1, key == 'C' ? kColorStep : -kColorStep);
        break;
    case 'h':
    case 'H':
        StepColor(c, 2, key == 'H' ? kColorStep : -kColorStep);
        break;
    case 'u':
    case 'U':
        StepColor(c, 3, key == 'U' ? kColorStep : -kColorStep);
        break;
    case 's':
        SaveSnapshot(c);
        break;
    case 'r':
        ToggleRecording(c);
        break;
    case '[':
    case ']':
        Mark(c, key == '[');
        break;
    case 'x':
        ExportMarked(c);
        break;
    default:
        break;
    }
    return true;
}

void VideoWall::StartRecording(Cell& cell)
{
    // No size warnings: mp4play leaves the file changes to the player.
    cell.recordError.store(0); // StarRec starts afresh; what fails after it is sent
    cell.player.StarRec(0, cell.recordDir.c_str(), 0xFFFFFFFFul);
    cell.recording = true;
}

void VideoWall::ToggleRecording(Cell& cell)
{
    if (cell.recording) {
        cell.player.StopRec();
        cell.recording = false;
        std::fprintf(stderr, "mp4play: recording off\n");
    } else if (cell.recordDir.empty()) {
        std::fprintf(stderr, "mp4play: give --record-dir DIR to record\n");
    } else if (!cell.source.live) {
        std::fprintf(stderr, "mp4play: only live streams are recorded\n");
    } else {
        StartRecording(cell);
        std::fprintf(stderr, "mp4play: recording into %s\n", cell.recordDir.c_str());
    }
}

void VideoWall::SaveSnapshot(Cell& cell)
{
    const std::string where = m_snapshotDir.empty() ? "." : m_snapshotDir;
    // The player never replaces a file: a second snapshot within the same second is
    // saved as "NAME-2.bmp", the next as "NAME-3.bmp".
    std::string saved;
    int error = 0;
    if (cell.player.GrabBmpFile(m_snapshotDir.c_str(), &saved, &error) == 1)
        std::fprintf(stderr, "mp4play: snapshot saved as %s\n", saved.c_str());
    else
        std::fprintf(stderr, "mp4play: cannot save a snapshot in %s: %s\n", where.c_str(),
                     error == ENODATA ? "no picture yet" : ErrorText(error).c_str());
}

} // namespace mp4play
