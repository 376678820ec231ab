// The cells of mp4play's window: creation, layout, sources, keys, selection, state
// words and title.
#include "tools/mp4play/VideoWall.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mp4play {

namespace {

constexpr int kColorStep = 8;
constexpr int kVolumeStep = 10;
constexpr long kSeekUnits = 10;
// Room for the latency of every picture of a long run (about 11 hours at 25/s).
constexpr size_t kLatencySamples = 1 << 20;
// A file cell counts as played to its end once its last unit has been read and
// nothing has happened for this long (headless runs end then).
constexpr uint32_t kEndQuietMs = 1000;
// What a window manager's frame takes around the client area, kept free when the
// first window is fitted to the screen.
constexpr int32_t kFrameAllowanceWidth = 16;
constexpr int32_t kFrameAllowanceHeight = 48;

std::string NameOf(const Source& s)
{
    if (s.live)
        return s.text;
    const size_t slash = s.path.rfind('/');
    return slash == std::string::npos ? s.path : s.path.substr(slash + 1);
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
            }
            return intptr_t{0};
        });
        if (!c->player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                              platform::MakeRect(0, 0, 1, 1), &c->window, static_cast<uint32_t>(i + 1))) {
            problem = "cannot set up the player of cell " + std::to_string(i + 1);
            return 1;
        }
        c->player.SetPictureShownHook(&PictureStats::Hook, &c->stats);
        std::copy(options.colors, options.colors + 4, c->colors);
        c->player.SetColors(c->colors[0], c->colors[1], c->colors[2], c->colors[3]);
        c->player.SetReconnect(options.reconnect ? 1 : 0);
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
    Relayout();
    m_snapshotDir = options.snapshotDir;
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
            c.rect = platform::Rect{col * m_width / m_columns, row * m_height / m_rows,
                                    (col + 1) * m_width / m_columns, (row + 1) * m_height / m_rows};
        }
        c.window.ShowWindow(c.shown);
        if (!c.shown)
            continue;
        c.window.MoveWindow(c.rect);
        c.player.MoveWindow(platform::MakeRect(0, 0, c.rect.Width(), c.rect.Height()));
        c.player.SetMovieSize(c.movieSize);
        // A paused picture is not drawn again by its thread: drawn here at its new place.
        if (c.paused && c.stats.Shown() > 0 && c.player.GetState() == PlayState::File)
            c.player.DisplayFrame();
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
    const std::string where = m_snapshotDir.empty() ? "." : m_snapshotDir;
    // The player names a snapshot by the second it was taken and replaces a file of
    // that name. It writes into a folder of its own here, and the file is then linked
    // under the first of "NAME.bmp", "NAME-2.bmp", ... that is free, so a second
    // snapshot within the same second never replaces the first.
    std::string scratch = m_snapshotDir + ".mp4play-snapshot-XXXXXX";
    if (!::mkdtemp(scratch.data())) {
        std::fprintf(stderr, "mp4play: cannot save a snapshot in %s: %s\n", where.c_str(), ErrorText(errno).c_str());
        return;
    }
    std::string taken; // the player's name for it, inside the scratch folder
    if (cell.player.GrabBmpFile((scratch + "/").c_str()) == 1) {
        if (DIR* d = ::opendir(scratch.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0)
                    taken = name;
            }
            ::closedir(d);
        }
    }
    std::string saved;
    int error = EIO;
    if (!taken.empty()) {
        const std::string from = scratch + "/" + taken;
        const std::string stem = taken.substr(0, taken.size() - 4);
        for (int n = 1; n < 1000 && saved.empty(); ++n) {
            const std::string name = m_snapshotDir + stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".bmp";
            if (::link(from.c_str(), name.c_str()) == 0)
                saved = name;
            else if (errno != EEXIST) {
                error = errno;
                break;
            }
        }
        ::unlink(from.c_str());
    }
    ::rmdir(scratch.c_str());
    if (!saved.empty())
        std::fprintf(stderr, "mp4play: snapshot saved as %s\n", saved.c_str());
    else
        std::fprintf(stderr, "mp4play: cannot save a snapshot in %s%s%s\n", where.c_str(),
                     taken.empty() ? "" : ": ", taken.empty() ? "" : ErrorText(error).c_str());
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

bool VideoWall::FileCellAtEnd(Cell& c) const
{
    if (c.source.live)
        return false;
    if (!c.failure.empty())
        return true;
    const bool lastUnitRead = static_cast<unsigned long>(c.position.load()) >= Units(c);
    const uint32_t sincePosition = c.lastPositionTick.load() ? platform::TicksSince(c.lastPositionTick.load())
                                                             : UINT32_MAX;
    return lastUnitRead && c.stats.MsSinceLastPicture() > kEndQuietMs && sincePosition > kEndQuietMs;
}

void VideoWall::Poll(std::vector<std::string>* lines)
{
    lines->clear();
    for (auto& cell : m_cells) {
        Cell& c = *cell;
        if (!c.source.live || !c.failure.empty() || c.endReported)
            continue;
        if (c.player.GetState() != PlayState::Idle)
            continue;
        if (c.player.GetRecvExitCode() < 0) {
            c.failure = "cannot connect";
            lines->push_back("cannot connect to " + c.source.text);
        } else {
            c.endReported = true;
            lines->push_back("the connection to " + c.source.text + " has ended");
        }
    }
}

bool VideoWall::AllDone()
{
    for (auto& cell : m_cells) {
        Cell& c = *cell;
        const bool done = c.source.live ? (!c.failure.empty() || c.player.GetState() == PlayState::Idle)
                                        : FileCellAtEnd(c);
        if (!done)
            return false;
    }
    return true;
}

bool VideoWall::AllFailedOrEnded() const
{
    for (const auto& cell : m_cells) {
        if (cell->failure.empty() && !cell->endReported)
            return false;
    }
    return true;
}

std::string VideoWall::StateWords(Cell& c)
{
    std::string t;
    if (!c.failure.empty()) {
        t = "failed: " + c.failure;
    } else if (c.source.live) {
        if (c.endReported)
            t = "ended";
        else if (c.player.GetLiveState() == LiveState::Reconnecting)
            t = "reconnecting";
        else if (c.stats.Shown() == 0)
            t = "connecting";
        else
            t = "live";
        if (c.paused && !c.endReported)
            t += "  paused";
    } else {
        t = std::to_string(c.position.load()) + "/" + std::to_string(Units(c)) + " x 10 KB";
        if (c.paused)
            t += "  paused";
        else if (FileCellAtEnd(c))
            t += "  ended";
    }
    if (c.recording) {
        const int32_t error = c.recordError.load();
        t += error != 0 ? "  recording failed: " + ErrorText(error) : std::string("  REC");
    }
    return t;
}

std::vector<std::string> VideoWall::OverlayLines(size_t index)
{
    Cell& c = *m_cells[index];
    return {std::to_string(index + 1) + "  " + NameOf(c.source), StateWords(c)};
}

std::string VideoWall::Title()
{
    if (m_cells.empty())
        return "mp4play";
    Cell& c = *m_cells[m_selected];
    std::string t = "mp4play [" + std::to_string(m_selected + 1) + "/" + std::to_string(m_cells.size()) + "] " +
                    NameOf(c.source) + "  " + StateWords(c);
    t += "  " + std::to_string(c.stats.Shown()) + " pictures";
    if (c.userMute)
        t += "  muted";
    else
        t += "  volume " + std::to_string(c.player.GetSoundVolume()) + "%";
    return t;
}

} // namespace mp4play
