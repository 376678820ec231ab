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

std::string NameOf(const Source& s)
{
    if (s.live)
        return s.text;
    const size_t slash = s.path.rfind('/');
    return slash == std::string::npos ? s.path : s.path.substr(slash + 1);
}

} // namespace

std::string VideoWall::ErrorText(int32_t error)
{
    char text[128];
    return strerror_r(error, text, sizeof text);
}

bool VideoWall::FileCellAtEnd(Cell& c) const
{
    if (c.source.live)
        return false;
    if (!c.failure.empty())
        return true;
    const bool lastUnitRead = static_cast<unsigned long>(c.position.load()) >= Units(c);
    const uint32_t sincePosition =
        c.lastPositionTick.load() ? platform::TicksSince(c.lastPositionTick.load()) : UINT32_MAX;
    return lastUnitRead && c.stats.MsSinceLastPicture() > kEndQuietMs && sincePosition > kEndQuietMs;
}

void VideoWall::Poll(std::vector<std::string>* lines)
{
    lines->clear();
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
