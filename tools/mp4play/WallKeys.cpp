// What mp4play's keys do to the selected cell: pause, step, seek, volume and mute,
// movie size and picture controls, snapshots and recording.
#include "tools/mp4play/VideoWall.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mp4play {

namespace {

constexpr int kColorStep = 8;
constexpr int kVolumeStep = 10;
constexpr long kSeekUnits = 10;

} // namespace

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
    case kKeyEscape:
        return false;
    case kKeyTab:
        Select((m_selected + 1) % m_cells.size());
        break;
    case kKeyEnter:
        ToggleEnlarged();
        break;
    case 'o':
        m_bOverlay = !m_bOverlay;
        break;
    case ' ':
        c.paused = !c.paused;
        p.SetPause(c.paused ? 1 : 0);
        break;
    case '.':
        c.paused = true;
        p.PlayOneFrame();
        break;
    case kKeyLeft:
    case kKeyRight: {
        const long target = std::max(0L, c.position.load() + (key == kKeyLeft ? -kSeekUnits : kSeekUnits));
        c.position.store(target);
        p.SetPos(target);
        break;
    }
    case kKeyHome:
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
