// mp4play's players: one cell window per player in the host window, each cell the
// parent of its player (so that its position messages tell which player sent them),
// the cells' layout in the window (a grid that follows the window's size, or the
// selected cell alone), the selected cell that plays sound and takes the keys, each
// cell's state in words for the title and the overlay, and the snapshots.
#pragma once

#include "platform/Window.h"
#include "tools/mp4play/CellExport.h"
#include "player/Mp4Player.h"
#include "tools/mp4play/Options.h"
#include "tools/mp4play/PictureStats.h"
#include "tools/mp4play/SdlInput.h"
#include "tools/mp4play/TimelineBar.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace mp4play {

struct Cell {
    explicit Cell(size_t latencySamples) : stats(latencySamples) {}
    // Destroyed in reverse: the player (and its threads) before the stats its hook
    // writes, and before the cell window that holds it.
    platform::Window window;
    PictureStats stats;
    Mp4Player player;
    Source source;
    unsigned long fileBytes = 0; // LoadFile's result plus one
    // --- written by the player's file thread (position message), read by the host loop
    std::atomic<long> position{0};
    std::atomic<uint32_t> lastPositionTick{0};
    // --- written by the receive thread (WM_PLAYER_RECORD_ERROR), read by the title
    std::atomic<int32_t> recordError{0};
    // The date and time of the picture shown last, ms since the epoch (a folder's, or a
    // single recording's from its name); 0: none known.
    int64_t PictureTimeMs() const { return player.GetPictureTime(); }
    // --- host thread only
    // A folder cell: the time last asked for by a seek, and when (a second seek before
    // its picture came goes on from it).
    int64_t soughtMs = 0;
    uint32_t soughtTick = 0;
    // A folder cell: its recorded spans for the timeline bar, listed again now and then.
    std::vector<BarSpan> spans;
    uint32_t spansTick = 0;
    bool paused = false;
    // A live cell whose shown picture is kept while its stream goes on (SetFreeze).
    bool frozen = false;
    bool userMute = false;
    bool endReported = false;
    // A file played to its end without a single picture has been told of.
    bool noPictureReported = false;
    bool recording = false;
    // Why the cell plays nothing ("cannot connect", "no program stream found"); empty
    // while it can play.
    std::string failure;
    int movieSize = 3;
    platform::Rect rect; // in the host window's client coordinates
    bool shown = true;
    // This cell's directory, empty without --record-dir; set before any recording.
    std::string recordDir;
    // The retention limits as given (--keep-bytes, --keep-days), for the report of each
    // round; set before any recording.
    std::string keepText;
    int colors[4] = {128, 128, 128, 64};
    // The marked span (picture times, 0 while unmarked) that `x` exports, and the
    // export's last line with when it came (shown in the overlay for a few seconds).
    int64_t markInMs = 0, markOutMs = 0;
    std::string exportLine;
    uint32_t exportLineTick = 0;
    // Last member: its thread ends (cancelled) before the rest of the cell goes.
    std::unique_ptr<CellExport> clipExport;
};

// The cell size of a first window that fits `usable` (the screen less panels, with
// room for a window frame): the movie size's picture, scaled down evenly with its
// aspect kept when the grid would not fit.
platform::Rect FitFirstWindow(const Options& options, const platform::Rect& usable, int32_t* cellWidth,
                              int32_t* cellHeight);

// A cell's name: a live source as given, a file's or folder's last part.
std::string NameOf(const Source& s);

class VideoWall {
public:
    // Makes the cells inside `host`, laid out over its client area, and starts each
    // cell's source. 0, or 1 with `problem` set when a player cannot be made.
    int Build(const Options& options, platform::Window& host, std::string& problem);
    void StopAll();

    size_t Count() const { return m_cells.size(); }
    Cell& At(size_t i) { return *m_cells[i]; }
    size_t Selected() const { return m_selected; }
    void Select(size_t index);

    // Host thread. Places the cells for a host client area of this size: the grid's
    // columns and rows share it out, or the enlarged cell takes it all.
    void Layout(int32_t width, int32_t height);
    // The selected cell alone in the window, and back to the wall. The cells not
    // shown go on playing (their windows are hidden, so they draw nothing).
    void ToggleEnlarged();
    // The cell shown alone, or -1 for the wall.
    int Enlarged() const { return m_enlarged; }
    bool OverlayOn() const { return m_bOverlay; }
    // The timeline bar (WallBar.cpp): on for a wall with a folder, `t` toggles it.
    bool BarOn() const { return m_bBar; }
    int64_t BarWidthMs() const { return TimelineBar::kWidthsMs[m_nZoom]; }
    // A folder cell's bar: its place (empty when the bar is off or the cell is no shown
    // folder) and what to draw there.
    platform::Rect BarArea(size_t index) const;
    std::vector<BarPiece> BarPieces(size_t index) const;

    // Host thread. Returns false when the key asks to quit.
    bool OnKey(int32_t key);
    // Host thread: the selected folder cell (every folder cell with --sync) to this time.
    void SeekTime(int64_t ms);
    void OnClick(int32_t x, int32_t y);
    void OnDoubleClick(int32_t x, int32_t y);
    std::string Title();

    // Host thread, once a loop: takes note of sources that failed or ended, with a
    // line for stderr about each (into `lines`).
    void Poll(std::vector<std::string>* lines);
    // Every cell has nothing more to show (files at their end, live sources gone).
    bool AllDone();
    // No cell plays or played its source: each one failed, or was live and ended.
    bool AllFailedOrEnded() const;

    // The cell's state in words: "live", "live  paused", "12/40 x 10 KB  paused",
    // "ended", "failed: no program stream found", with "REC" or "recording failed: ..."
    std::string StateWords(Cell& cell);
    // What the overlay shows over a cell, one string a line.
    std::vector<std::string> OverlayLines(size_t index);

    // The text of an errno value, from any thread.
    static std::string ErrorText(int32_t error);

    // Whole 10 KB units of a file cell; 0 for live cells.
    static unsigned long Units(const Cell& cell) { return cell.fileBytes / (10 * 1024); }

private:
    void ApplySound();
    void StepColor(Cell& cell, int index, int delta);
    void StartRecording(Cell& cell);
    void ToggleRecording(Cell& cell);
    void SaveSnapshot(Cell& cell);
    // [ and ]: the cell's picture time as the export's in or out point; x exports.
    void Mark(Cell& cell, bool in);
    void ExportMarked(Cell& cell);
    // The finished exports' lines into `lines`.
    void PollExports(std::vector<std::string>* lines);

public:
    // The overlay's export line: "export 42%", the last result for a few seconds, or
    // the marks; empty when there is nothing to say.
    static std::string ExportWords(const Cell& cell);
    // --control's state words for the marks and the export ("mark-in=... export=42").
    static std::string ExportState(const Cell& cell);

private:
    bool FileCellAtEnd(Cell& cell) const;
    // The time a folder cell shows, or the one a seek under way goes to.
    int64_t CellTime(const Cell& cell) const;
    // Seeks the selected folder cell (all of them with --sync) by `deltaMs`.
    void SeekBy(int64_t deltaMs);
    // --sync: pause or step every folder cell as the selected one.
    void ForEachSynced(Cell& selected, void (*apply)(Cell&));
    // The cell under a point of the host's client area, or -1.
    int CellAt(int32_t x, int32_t y) const;
    void Relayout() { Layout(m_width, m_height); }
    // The folder cells' spans listed again once they are older than a few seconds.
    void RefreshSpans();
    // A click on a cell's bar seeks there; false when (x, y) is on no bar.
    bool ClickBar(int32_t x, int32_t y);

    std::string m_snapshotDir; // "" for the current directory, else ending in '/'
    std::string m_exportDir;   // --export-dir, "" for the current directory
    std::vector<std::unique_ptr<Cell>> m_cells;
    size_t m_selected = 0;
    int32_t m_columns = 1, m_rows = 1;
    int32_t m_width = 0, m_height = 0; // the host client area last laid out
    int m_enlarged = -1;
    bool m_bOverlay = false;
    bool m_bSync = false;
    bool m_bBar = false;
    size_t m_nZoom = 0; // into TimelineBar::kWidthsMs
};

} // namespace mp4play
