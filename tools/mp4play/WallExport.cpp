// The keys that export a clip of a cell: [ and ] mark its in and out points at the
// picture it shows, x writes the span between them into the export folder on a thread
// of its own; the overlay and --control's state follow the export.
#include "tools/mp4play/VideoWall.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>

namespace mp4play {

namespace {

// How long the overlay shows how the last export ended.
constexpr uint32_t kResultShownMs = 5000;

} // namespace

void VideoWall::Mark(Cell& cell, bool in)
{
    const int64_t ms = cell.source.folder ? CellTime(cell) : cell.player.GetPictureTime();
    if (cell.source.live || ms == 0) {
        std::fprintf(stderr, "mp4play: %s has no picture time to mark\n", NameOf(cell.source).c_str());
        return;
    }
    (in ? cell.markInMs : cell.markOutMs) = ms;
    std::fprintf(stderr, "mp4play: %s point %s\n", in ? "in" : "out", LocalTimeText(ms, true).c_str());
}

void VideoWall::ExportMarked(Cell& cell)
{
    if (cell.source.live) {
        std::fprintf(stderr, "mp4play: a live cell is exported from its recordings (mp4export)\n");
        return;
    }
    if (cell.markInMs == 0 || cell.markOutMs == 0) {
        std::fprintf(stderr, "mp4play: mark the in point with [ and the out point with ] first\n");
        return;
    }
    if (cell.clipExport && cell.clipExport->Running()) {
        std::fprintf(stderr, "mp4play: an export of this cell is under way\n");
        return;
    }
    // Marked in either order: the span between them.
    const int64_t from = std::min(cell.markInMs, cell.markOutMs);
    const int64_t to = std::max(cell.markInMs, cell.markOutMs);
    if (from == to) {
        std::fprintf(stderr, "mp4play: the in and out points are the same picture\n");
        return;
    }
    if (!cell.clipExport)
        cell.clipExport = std::make_unique<CellExport>();
    const std::string path = ExportFileName(m_exportDir, NameOf(cell.source), from, to);
    cell.exportLine.clear();
    cell.clipExport->Start(cell.source.path, cell.source.folder, from, to, path);
    std::fprintf(stderr, "mp4play: exporting %s\n", path.c_str());
}

void VideoWall::PollExports(std::vector<std::string>* lines)
{
    for (auto& cell : m_cells) {
        if (!cell->clipExport)
            continue;
        const std::string line = cell->clipExport->TakeResult();
        if (line.empty())
            continue;
        cell->exportLine = line;
        cell->exportLineTick = platform::TickCount();
        lines->push_back(line);
    }
}

std::string VideoWall::ExportWords(const Cell& cell)
{
    if (cell.clipExport && cell.clipExport->Running())
        return "export " + std::to_string(cell.clipExport->Percent()) + "%";
    if (!cell.exportLine.empty() && platform::TicksSince(cell.exportLineTick) < kResultShownMs)
        return cell.exportLine;
    if (cell.markInMs != 0 || cell.markOutMs != 0)
        return std::string("marked ") + (cell.markInMs != 0 ? LocalTimeText(cell.markInMs, false) : "?") + " - " +
               (cell.markOutMs != 0 ? LocalTimeText(cell.markOutMs, false) : "?");
    return {};
}

std::string VideoWall::ExportState(const Cell& cell)
{
    std::string s;
    if (cell.markInMs != 0)
        s += " mark-in=" + std::to_string(cell.markInMs);
    if (cell.markOutMs != 0)
        s += " mark-out=" + std::to_string(cell.markOutMs);
    if (cell.clipExport && cell.clipExport->Running())
        s += " export=" + std::to_string(cell.clipExport->Percent());
    else if (!cell.exportLine.empty())
        s += " export-done=\"" + cell.exportLine + "\"";
    return s;
}

} // namespace mp4play
