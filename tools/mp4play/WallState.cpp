// The cells' state in words, for the title, the overlay and stderr: what each cell
// plays and how far, what failed or ended, and whether the whole wall is done.
#include "tools/mp4play/VideoWall.h"

#include "platform/Clock.h"

#include <cstdint>
#include <cstring>

namespace mp4play {

namespace {

// A file cell counts as played to its end once its last unit has been read and
// nothing has happened for this long (headless runs end then).
constexpr uint32_t kEndQuietMs = 1000;

// --sync: a folder cell more than this far from the selected one's time is sought to
// it, at most once in kSyncHoldMs (a seek takes a moment to show its picture).
constexpr int64_t kSyncSlackMs = 40;
constexpr uint32_t kSyncHoldMs = 1000;

} // namespace

std::string NameOf(const Source& s)
{
    if (s.live)
        return s.text;
    std::string path = s.path;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string VideoWall::ErrorText(int32_t error)
{
    // Each call has its own buffer, since the receive thread and the host thread may both ask. The
    // returned pointer is what counts: this form of strerror_r may answer with a fixed string and
    // leave the buffer untouched.
    char text[128];
    return strerror_r(error, text, sizeof text);
}

bool VideoWall::FileCellAtEnd(Cell& c) const
{
    if (c.source.live)
        return false;
    if (!c.failure.empty())
        return true;
    // A folder's newest file may still grow: at its end once nothing has come a while.
    if (c.source.folder)
        return !c.paused && c.stats.Shown() > 0 && c.stats.MsSinceLastPicture() > kEndQuietMs;
    const bool lastUnitRead = static_cast<unsigned long>(c.position.load()) >= Units(c);
    const uint32_t sincePosition =
        c.lastPositionTick.load() ? platform::TicksSince(c.lastPositionTick.load()) : UINT32_MAX;
    return lastUnitRead && c.stats.MsSinceLastPicture() > kEndQuietMs && sincePosition > kEndQuietMs;
}

void VideoWall::Poll(std::vector<std::string>* lines)
{
    lines->clear();
    RefreshSpans();
    PollExports(lines);
    if (m_bSync && !m_cells.empty() && m_cells[m_selected]->source.folder) {
        // Every folder cell within a picture of the selected one.
        const int64_t lead = CellTime(*m_cells[m_selected]);
        for (size_t i = 0; lead != 0 && i < m_cells.size(); ++i) {
            Cell& c = *m_cells[i];
            if (i == m_selected || !c.source.folder || !c.failure.empty())
                continue;
            const int64_t t = c.player.GetPictureTime();
            const bool holding = c.soughtTick != 0 && platform::TicksSince(c.soughtTick) < kSyncHoldMs;
            if (t != 0 && !holding && (t - lead > kSyncSlackMs || lead - t > kSyncSlackMs)) {
                c.soughtMs = lead;
                c.soughtTick = platform::TickCount();
                c.player.SetPosTime(lead);
            }
        }
    }
    for (auto& cell : m_cells) {
        Cell& c = *cell;
        if (!c.source.live && c.failure.empty() && !c.noPictureReported && c.stats.Shown() == 0 && FileCellAtEnd(c)) {
            // Nothing on the screen is no answer: say that the file gave no picture.
            c.noPictureReported = true;
            lines->push_back(c.source.text + ": played to its end without a picture");
        }
        if (!c.source.live || !c.failure.empty() || c.endReported)
            continue;
        if (c.player.GetState() != PlayState::Idle)
            continue;
        if (c.player.GetRecvExitCode() == Mp4Player::kRecvUnknownName) {
            c.failure = "unknown address";
            lines->push_back("cannot connect to " + c.source.text + ": no address is known for " + c.source.address);
        } else if (c.player.GetRecvExitCode() < 0) {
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
        const bool done =
            c.source.live ? (!c.failure.empty() || c.player.GetState() == PlayState::Idle) : FileCellAtEnd(c);
        // An export under way is finished before a headless run ends.
        if (!done || (c.clipExport && c.clipExport->Running()))
            return false;
    }
    return true;
}

// Relies on the marks Poll sets, so it is asked after Poll. Poll gives file cells no mark, so one
// playable file keeps this false even after its end.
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
        if (c.frozen && !c.endReported)
            t += "  frozen";
        else if (c.paused && !c.endReported)
            t += "  paused";
    } else if (c.source.folder) {
        const int64_t ms = c.player.GetPictureTime();
        t = ms != 0 ? LocalTimeText(ms, false) : std::string("no picture yet");
        if (c.paused)
            t += "  paused";
        else if (FileCellAtEnd(c))
            t += "  at the end";
    } else {
        t = std::to_string(c.position.load()) + "/" + std::to_string(Units(c)) + " x 10 KB";
        if (c.paused)
            t += "  paused";
        else if (FileCellAtEnd(c))
            t += c.stats.Shown() == 0 ? "  ended without a picture" : "  ended";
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
    std::vector<std::string> lines = {std::to_string(index + 1) + "  " + NameOf(c.source), StateWords(c)};
    // Each picture's date and time (a folder's StateWords has it already).
    const int64_t ms = c.PictureTimeMs();
    if (ms != 0 && !c.source.folder)
        lines.push_back(LocalTimeText(ms, false));
    if (const std::string words = ExportWords(c); !words.empty())
        lines.push_back(words);
    return lines;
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
