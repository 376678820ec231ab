// The cells of mp4play's window: creation, sources, keys, selection and title.
#include "tools/mp4play/VideoWall.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace mp4play {

namespace {

constexpr int kColorStep = 8;
constexpr int kVolumeStep = 10;
constexpr long kSeekUnits = 10;
// Room for the latency of every picture of a long run (about 11 hours at 25/s).
constexpr size_t kLatencySamples = 1 << 20;

std::string NameOf(const Source& s)
{
    if (s.live)
        return s.text;
    const size_t slash = s.path.rfind('/');
    return slash == std::string::npos ? s.path : s.path.substr(slash + 1);
}

} // namespace

int VideoWall::Build(const Options& options, platform::Window& host, std::string& problem)
{
    m_cellWidth = options.size == 2 ? 2 * Mp4Player::kPictureWidth : Mp4Player::kPictureWidth;
    m_cellHeight = options.size == 2 ? 2 * Mp4Player::kPictureHeight : Mp4Player::kPictureHeight;
    m_columns = options.columns;
    const int count = options.columns * options.rows;
    for (int i = 0; i < count; ++i) {
        auto cell = std::make_unique<Cell>(options.stats ? kLatencySamples : 0);
        Cell* c = cell.get();
        c->source = options.sources[static_cast<size_t>(i) % options.sources.size()];
        const platform::Rect rect = platform::MakeRect((i % options.columns) * m_cellWidth,
                                                       (i / options.columns) * m_cellHeight, m_cellWidth, m_cellHeight);
        if (!c->window.Create(nullptr, "cell", platform::kStyleChild | platform::kStyleVisible, rect, &host,
                              static_cast<uint32_t>(100 + i))) {
            problem = "cannot make the window of cell " + std::to_string(i + 1);
            return 1;
        }
        c->window.SetMessageHandler([c](platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) {
            if (message == WM_PLAYER_POSITION) {
                c->position.store(static_cast<long>(wParam));
                c->lastPositionTick.store(platform::TickCount());
            } else if (message == WM_PLAYER_RECORD_ERROR) {
                // On the receive thread: stdio keeps the line whole among the others.
                const auto error = static_cast<int32_t>(wParam);
                c->recordError.store(error);
                if (error != 0)
                    std::fprintf(stderr, "mp4play: recording of %s into %s failed: %s\n", c->source.text.c_str(),
                                 c->recordDir.c_str(), ErrorText(error).c_str());
                else
                    std::fprintf(stderr, "mp4play: recording of %s into %s goes on in a new file\n",
                                 c->source.text.c_str(), c->recordDir.c_str());
            }
            return intptr_t{0};
        });
        if (!c->player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                              platform::MakeRect(0, 0, m_cellWidth, m_cellHeight), &c->window,
                              static_cast<uint32_t>(i + 1))) {
            problem = "cannot set up the player of cell " + std::to_string(i + 1);
            return 1;
        }
        c->player.SetPictureShownHook(&PictureStats::Hook, &c->stats);
        std::copy(options.colors, options.colors + 4, c->colors);
        c->player.SetColors(c->colors[0], c->colors[1], c->colors[2], c->colors[3]);
        c->player.SetMovieSize(options.size);
        c->player.SetLowLatency(options.lowLatency ? 1 : 0);
        if (!options.recordDir.empty()) {
            c->recordDir = options.recordDir;
            // Several cameras in one directory would name their files alike.
            if (count > 1) {
                c->recordDir += (c->recordDir.back() == '/' ? "cell" : "/cell") + std::to_string(i + 1);
                if (::mkdir(c->recordDir.c_str(), 0755) != 0 && errno != EEXIST) {
                    problem = "cannot make the directory " + c->recordDir;
                    return 1;
                }
            }
        }
        m_cells.push_back(std::move(cell));
    }
    m_snapshotPrefix = options.snapshotDir;
    if (!m_snapshotPrefix.empty() && m_snapshotPrefix.back() != '/')
        m_snapshotPrefix += '/';
    ApplySound();
    for (auto& cell : m_cells) {
        Cell& c = *cell;
        if (c.source.live) {
            if (!c.recordDir.empty())
                StartRecording(c);
            c.player.Connect(c.source.address.c_str(), c.source.port);
        } else {
            const unsigned long last = c.player.LoadFile(c.source.path.c_str());
            c.fileBytes = last ? last + 1 : 0;
        }
    }
    return 0;
}

void VideoWall::StopAll()
{
    for (auto& cell : m_cells)
        cell->player.Stop();
}

void VideoWall::Select(size_t index)
{
    if (index >= m_cells.size())
        return;
    m_selected = index;
    ApplySound();
}

void VideoWall::ApplySound()
{
    // Only the selected cell is heard.
    for (size_t i = 0; i < m_cells.size(); ++i)
        m_cells[i]->player.SetSoundMute(i == m_selected ? (m_cells[i]->userMute ? 1 : 0) : 1);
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
    case kKeyEscape:
        return false;
    case kKeyTab:
        Select((m_selected + 1) % m_cells.size());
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
        p.SetMovieSize(key - '0');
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

std::string VideoWall::ErrorText(int32_t error)
{
    char text[128];
    return strerror_r(error, text, sizeof text);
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
    if (cell.player.GrabBmpFile(m_snapshotPrefix.c_str()) == 1)
        std::fprintf(stderr, "mp4play: snapshot saved in %s\n", m_snapshotPrefix.empty() ? "." : m_snapshotPrefix.c_str());
    else
        std::fprintf(stderr, "mp4play: cannot save a snapshot in %s\n",
                     m_snapshotPrefix.empty() ? "." : m_snapshotPrefix.c_str());
}

void VideoWall::OnClick(int32_t x, int32_t y)
{
    if (x < 0 || y < 0)
        return;
    const size_t index = static_cast<size_t>((y / m_cellHeight) * m_columns + x / m_cellWidth);
    if (x / m_cellWidth < m_columns)
        Select(index);
}

std::string VideoWall::Title()
{
    if (m_cells.empty())
        return "mp4play";
    Cell& c = *m_cells[m_selected];
    std::string t = "mp4play [" + std::to_string(m_selected + 1) + "/" + std::to_string(m_cells.size()) + "] " +
                    NameOf(c.source);
    if (c.source.live) {
        t += c.player.GetState() == PlayState::Live ? "  live" : "  not connected";
        if (c.recording && c.recordError.load() != 0)
            t += "  recording failed: " + ErrorText(c.recordError.load());
    } else {
        t += "  " + std::to_string(c.position.load()) + "/" + std::to_string(Units(c)) + " x 10 KB";
        if (c.paused)
            t += "  paused";
    }
    t += "  " + std::to_string(c.stats.Shown()) + " pictures";
    if (c.userMute)
        t += "  muted";
    else
        t += "  volume " + std::to_string(c.player.GetSoundVolume()) + "%";
    return t;
}

} // namespace mp4play
