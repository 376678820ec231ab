// mp4play's players: one cell window per player in the host window, each cell the
// parent of its player (so that its position messages tell which player sent them),
// the selected cell that plays sound and takes the keys, and the title line.
#pragma once

#include "platform/Window.h"
#include "player/Mp4Player.h"
#include "tools/mp4play/Options.h"
#include "tools/mp4play/PictureStats.h"
#include "tools/mp4play/SdlInput.h"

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
    // --- host thread only
    bool paused = false;
    bool userMute = false;
    bool endReported = false;
    bool recording = false;
    // This cell's directory, empty without --record-dir; set before any recording.
    std::string recordDir;
    int colors[4] = {128, 128, 128, 64};
};

class VideoWall {
public:
    // Makes the cells inside `host` and starts each cell's source. 0, or 1 with
    // `problem` set when a player cannot be made.
    int Build(const Options& options, platform::Window& host, std::string& problem);
    void StopAll();

    size_t Count() const { return m_cells.size(); }
    Cell& At(size_t i) { return *m_cells[i]; }
    size_t Selected() const { return m_selected; }
    void Select(size_t index);

    // Host thread. Returns false when the key asks to quit.
    bool OnKey(int32_t key);
    void OnClick(int32_t x, int32_t y);
    std::string Title();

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

    std::string m_snapshotPrefix;
    std::vector<std::unique_ptr<Cell>> m_cells;
    size_t m_selected = 0;
    int32_t m_cellWidth = 352, m_cellHeight = 288;
    int32_t m_columns = 1;
};

} // namespace mp4play
