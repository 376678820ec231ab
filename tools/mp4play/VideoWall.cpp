// The cells of mp4play's window: their creation with a player and a source each, their
// layout (the grid, or the selected cell alone), the selection that plays sound, and
// the clicks that select and enlarge.
#include "tools/mp4play/VideoWall.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

namespace mp4play {

namespace {

// Room for the latency of every picture of a long run (about 11 hours at 25/s).
constexpr size_t kLatencySamples = 1 << 20;
// What a window manager's frame takes around the client area, kept free when the
// first window is fitted to the screen.
constexpr int32_t kFrameAllowanceWidth = 16;
constexpr int32_t kFrameAllowanceHeight = 48;

// The picture hook, on the player's file or pacing thread.
void CellPictureShown(void* context, const uint8_t* picture)
{
    Cell& c = *static_cast<Cell*>(context);
    c.stats.Take(picture, c.player.GetSeeksDone());
}

} // namespace

platform::Rect FitFirstWindow(const Options& options, const platform::Rect& usable, int32_t* cellWidth,
                              int32_t* cellHeight)
{
    const int32_t baseW = options.size == 2 ? 2 * Mp4Player::kPictureWidth : Mp4Player::kPictureWidth;
    const int32_t baseH = options.size == 2 ? 2 * Mp4Player::kPictureHeight : Mp4Player::kPictureHeight;
    const int32_t roomW = std::max(usable.Width() - kFrameAllowanceWidth, options.columns);
    const int32_t roomH = std::max(usable.Height() - kFrameAllowanceHeight, options.rows);
    const double scale = std::min({1.0, static_cast<double>(roomW) / (options.columns * baseW),
                                   static_cast<double>(roomH) / (options.rows * baseH)});
    const int32_t w = std::max<int32_t>(1, static_cast<int32_t>(baseW * scale));
    const int32_t h = std::max<int32_t>(1, static_cast<int32_t>(baseH * scale));
    *cellWidth = w;
    *cellHeight = h;
    const int32_t windowW = w * options.columns, windowH = h * options.rows;
    // Centred in what is free, so the frame's share is above and beside it.
    const int32_t left = usable.left + std::max(0, (usable.Width() - windowW) / 2);
    const int32_t top = usable.top + std::max(0, (usable.Height() - windowH) / 2);
    return platform::MakeRect(left, top, windowW, windowH);
}

int VideoWall::Build(const Options& options, platform::Window& host, std::string& problem)
{
    m_columns = options.columns;
    m_rows = options.rows;
    const int count = options.columns * options.rows;
    // An overlay is what tells the cells of a wall apart; one picture has its title.
    m_bOverlay = count > 1;
    m_bSync = options.sync;
    for (const Source& s : options.sources)
        m_bBar = m_bBar || s.folder;
    platform::Rect client;
    host.GetClientRect(&client);
    m_width = client.Width();
    m_height = client.Height();
    for (int i = 0; i < count; ++i) {
        auto cell = std::make_unique<Cell>(options.stats ? kLatencySamples : 0);
        Cell* c = cell.get();
        c->source = options.sources[static_cast<size_t>(i) % options.sources.size()];
        c->failure = c->source.unusable;
        c->movieSize = options.size;
        if (!c->window.Create(nullptr, "cell", platform::kStyleChild | platform::kStyleVisible,
                              platform::MakeRect(0, 0, 1, 1), &host, static_cast<uint32_t>(100 + i))) {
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
            } else if (message == WM_PLAYER_FOLDER_SKIPPED) {
                // On the file thread, which waits for this handler: the name is this file's.
                char name[256];
                c->player.GetFolderSkippedName(name, sizeof name);
                const auto error = static_cast<int32_t>(wParam);
                std::fprintf(stderr, "mp4play: %s/%s: skipped: %s\n", c->source.path.c_str(), name,
                             error == 0 ? "no program stream found" : ErrorText(error).c_str());
            } else if (message == WM_PLAYER_RECORD_DELETED) {
                std::fprintf(stderr, "mp4play: deleted %lu oldest recordings of %s (%llu bytes) to keep within %s\n",
                             static_cast<unsigned long>(wParam), c->recordDir.c_str(),
                             static_cast<unsigned long long>(c->player.GetRecordDeletedBytes()),
                             c->keepText.empty() ? "the disk" : c->keepText.c_str());
            }
            return intptr_t{0};
        });
        if (!c->player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                              platform::MakeRect(0, 0, 1, 1), &c->window, static_cast<uint32_t>(i + 1))) {
            problem = "cannot set up the player of cell " + std::to_string(i + 1);
            return 1;
        }
        c->player.SetPictureShownHook(&CellPictureShown, c);
        std::copy(options.colors, options.colors + 4, c->colors);
        c->player.SetColors(c->colors[0], c->colors[1], c->colors[2], c->colors[3]);
        c->player.SetReconnect(options.reconnect ? 1 : 0);
        c->player.SetLowLatency(options.lowLatency ? 1 : 0);
        if (!options.recordDir.empty()) {
            c->keepText = options.keepText;
            c->player.SetRecordRetention(options.keepBytes, options.keepSeconds);
            c->recordDir = options.recordDir;
            // Several cameras in one directory would name their files alike. Only a
            // live cell records: a cell that plays a file gets no folder.
            if (count > 1 && c->source.live) {
                c->recordDir += (c->recordDir.back() == '/' ? "cell" : "/cell") + std::to_string(i + 1);
                if (::mkdir(c->recordDir.c_str(), 0755) != 0 && errno != EEXIST) {
                    problem = "cannot make the directory " + c->recordDir;
                    return 1;
                }
            }
        }
        m_cells.push_back(std::move(cell));
    }
    Relayout();
    m_snapshotDir = options.snapshotDir;
    m_exportDir = options.exportDir;
    if (!m_snapshotDir.empty() && m_snapshotDir.back() != '/')
        m_snapshotDir += '/';
    ApplySound();
    for (auto& cell : m_cells) {
        Cell& c = *cell;
        if (!c.failure.empty())
            continue;
        if (c.source.live) {
            if (!c.recordDir.empty())
                StartRecording(c);
            c.player.Connect(c.source.address.c_str(), c.source.port);
        } else if (c.source.folder) {
            if (c.player.LoadFolder(c.source.path.c_str()) != 1) {
                c.failure = "no recording in the folder";
            } else if (options.atGiven) {
                c.player.SetPosTime(options.atMs);
                c.soughtMs = options.atMs;
                c.soughtTick = platform::TickCount();
            }
        } else {
            const unsigned long last = c.player.LoadFile(c.source.path.c_str());
            c.fileBytes = last ? last + 1 : 0;
        }
    }
    return 0;
}

void VideoWall::StopAll()
{
    for (auto& cell : m_cells) {
        if (cell->clipExport)
            cell->clipExport->Cancel();
        cell->player.Stop();
    }
}

void VideoWall::Select(size_t index)
{
    if (index >= m_cells.size())
        return;
    m_selected = index;
    ApplySound();
    if (m_enlarged >= 0) {
        // The cell shown alone follows the selection.
        m_enlarged = static_cast<int>(index);
        Relayout();
    }
}

void VideoWall::Layout(int32_t width, int32_t height)
{
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    for (size_t i = 0; i < m_cells.size(); ++i) {
        Cell& c = *m_cells[i];
        const int32_t col = static_cast<int32_t>(i) % m_columns, row = static_cast<int32_t>(i) / m_columns;
        if (m_enlarged >= 0) {
            c.shown = static_cast<int>(i) == m_enlarged;
            c.rect = c.shown ? platform::Rect{0, 0, m_width, m_height} : platform::Rect{};
        } else {
            // Shares that add up to the whole window, whatever its size.
            c.shown = true;
            c.rect = platform::Rect{col * m_width / m_columns, row * m_height / m_rows, (col + 1) * m_width / m_columns,
                                    (row + 1) * m_height / m_rows};
        }
        c.window.ShowWindow(c.shown);
        if (!c.shown)
            continue;
        c.window.MoveWindow(c.rect);
        c.player.MoveWindow(platform::MakeRect(0, 0, c.rect.Width(), c.rect.Height()));
        // The player draws its picture again at the new size, paused or ended too.
        c.player.SetMovieSize(c.movieSize);
    }
}

void VideoWall::ToggleEnlarged()
{
    m_enlarged = m_enlarged >= 0 ? -1 : static_cast<int>(m_selected);
    Relayout();
}

void VideoWall::ApplySound()
{
    // Only the selected cell is heard.
    for (size_t i = 0; i < m_cells.size(); ++i)
        m_cells[i]->player.SetSoundMute(i == m_selected ? (m_cells[i]->userMute ? 1 : 0) : 1);
}

int VideoWall::CellAt(int32_t x, int32_t y) const
{
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const Cell& c = *m_cells[i];
        if (c.shown && x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom)
            return static_cast<int>(i);
    }
    return -1;
}

void VideoWall::OnClick(int32_t x, int32_t y)
{
    if (ClickBar(x, y))
        return;
    const int index = CellAt(x, y);
    if (index >= 0)
        Select(static_cast<size_t>(index));
}

void VideoWall::OnDoubleClick(int32_t x, int32_t y)
{
    const int index = CellAt(x, y);
    if (index < 0)
        return;
    Select(static_cast<size_t>(index));
    ToggleEnlarged();
}

} // namespace mp4play
