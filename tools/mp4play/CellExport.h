// A cell's marked span exported to a clip file on a thread of its own: the progress in
// whole percent for the overlay, one line at the end (the file's name or the reason it
// failed), cancelled through the progress call when mp4play quits; the output is
// complete or absent.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace mp4play {

class CellExport {
public:
    CellExport() = default;
    ~CellExport() { Cancel(); }
    CellExport(const CellExport&) = delete;
    CellExport& operator=(const CellExport&) = delete;

    // Starts exporting [fromMs, toMs) of `source` (a folder or a recording) into `path`.
    // False while an export runs.
    bool Start(const std::string& source, bool folder, int64_t fromMs, int64_t toMs, const std::string& path);
    bool Running() const { return m_running.load(); }
    // 0..100 while running.
    int Percent() const { return m_percent.load(); }
    // Host thread: the finished export's line ("exported FILE" or the failure), once;
    // empty while running or when there is none.
    std::string TakeResult();
    // Stops a running export at its next picture and waits for its thread.
    void Cancel();

private:
    std::thread m_thread;
    std::atomic<bool> m_running{false}, m_cancel{false};
    std::atomic<int> m_percent{0};
    std::mutex m_lock; // m_result
    std::string m_result;
};

// "NAME-YYYYMMDD-HHMMSS-HHMMSS.mp4" in `dir` (local time of the span's ends), the first
// of NAME-...-2.mp4, -3.mp4 that does not exist yet.
std::string ExportFileName(const std::string& dir, const std::string& name, int64_t fromMs, int64_t toMs);

} // namespace mp4play
