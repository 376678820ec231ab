// A cell's marked span to a clip file in the background (see CellExport.h).
#include "tools/mp4play/CellExport.h"

#include "export/ClipExport.h"
#include "export/ClipOutputFile.h"
#include "export/FolderClipSource.h"
#include "export/RecordingFileSource.h"

#include <ctime>
#include <memory>
#include <sys/stat.h>

namespace mp4play {

// Names a clip after its span and exports it on a worker thread that the host polls. Start
// launches the worker, which reports through the atomic percent and leaves one line in m_result
// under the lock; TakeResult collects that line after m_running has dropped. Cancel raises a flag
// that the worker reads in its progress callback, then joins, so the object outlives the thread
// that uses it.
std::string ExportFileName(const std::string& dir, const std::string& name, int64_t fromMs, int64_t toMs)
{
    auto stamp = [](int64_t ms, const char* format) {
        const time_t t = static_cast<time_t>(ms / 1000);
        struct tm local {};
        localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, format, &local);
        return std::string(text);
    };
    const std::string where = dir.empty() ? "" : (dir.back() == '/' ? dir : dir + "/");
    const std::string base = where + name + "-" + stamp(fromMs, "%Y%m%d-%H%M%S") + "-" + stamp(toMs, "%H%M%S");
    std::string path = base + ".mp4";
    struct stat st {};
    // lstat does not follow links, so a dangling symlink also counts as a taken name.
    for (int n = 2; lstat(path.c_str(), &st) == 0; ++n)
        path = base + "-" + std::to_string(n) + ".mp4";
    return path;
}

bool CellExport::Start(const std::string& source, bool folder, int64_t fromMs, int64_t toMs, const std::string& path)
{
    if (m_running.load())
        return false;
    // An export that has ended still leaves a joinable thread, and assigning over one would
    // terminate the program.
    if (m_thread.joinable())
        m_thread.join();
    m_cancel.store(false);
    m_percent.store(0);
    // Set here and not in the thread, so Running() is already true when Start returns.
    m_running.store(true);
    // The strings are captured by value because the thread outlives this call.
    m_thread = std::thread([this, source, folder, fromMs, toMs, path] {
        std::unique_ptr<clip::ClipSource> from;
        if (folder)
            from = std::make_unique<clip::FolderClipSource>(source);
        else
            from = std::make_unique<clip::RecordingFileSource>(source);
        clip::ExportSettings settings;
        settings.fromMs = fromMs;
        settings.toMs = toMs;
        settings.container = clip::Container::Mp4;
        const clip::ProgressFn progress = [this](const clip::ExportProgress& p) {
            // Held at 99 until the worker is through, since writing may go on after the last
            // picture: 30000 of 120000 ms gives 25. A total of 0 would divide by zero, so the
            // percent then stays.
            if (p.totalMs > 0)
                m_percent.store(static_cast<int>(std::min<int64_t>(99, p.doneMs * 100 / p.totalMs)));
            return !m_cancel.load();
        };
        std::string error, line;
        clip::ClipOutputFile out(path);
        if (!out.Open(error)) {
            line = "cannot export: " + error;
        } else {
            clip::ExportSummary summary;
            const clip::ExportResult result =
                clip::ExportClip(*from, settings, out.Fd(), true, progress, &summary, error);
            // Commit is tried only after a complete export; when it fails, its error falls through
            // to the last branch.
            if (result == clip::ExportResult::Done && out.Commit(error))
                line = "exported " + path;
            else if (result == clip::ExportResult::NoPictures)
                line = "cannot export: no picture between the marks";
            else if (result == clip::ExportResult::Cancelled)
                line = "export cancelled";
            else
                line = "cannot export: " + error;
        }
        out.Discard();
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_result = line;
        }
        m_percent.store(100);
        // Cleared last: whoever sees false here finds the line already stored and the output dealt
        // with.
        m_running.store(false);
    });
    return true;
}

std::string CellExport::TakeResult()
{
    if (m_running.load())
        return {};
    std::lock_guard<std::mutex> hold(m_lock);
    std::string line;
    // The swap empties m_result, which is why a line is handed out only once.
    line.swap(m_result);
    return line;
}

void CellExport::Cancel()
{
    m_cancel.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace mp4play
