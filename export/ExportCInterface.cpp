// mp4p_export: the clip export behind the C interface. No player is needed; the call
// blocks on the caller's thread until the clip is complete, refused or cancelled.
#include "export/ClipExport.h"
#include "export/ClipOutputFile.h"
#include "export/FolderClipSource.h"
#include "export/RecordingFileSource.h"
#include "mp4player/mp4player.h"

#include <sys/stat.h>

#include <memory>
#include <new>

// Checks the arguments, turns them into export settings, chooses a source by whether the path is a
// directory, and runs the export into an output file. That file is committed only when the export
// reports Done; the other results return without Commit. Failures leave as codes while the error
// text stays inside, and the catch blocks keep exceptions from crossing the C boundary.
extern "C" MP4P_API int mp4p_export(const char* source, int64_t from_ms, int64_t to_ms, const char* out, int flags,
                                    mp4p_export_progress progress, void* ctx)
{
    constexpr int kKnownFlags = MP4P_EXPORT_COPY | MP4P_EXPORT_STAMP;
    // The order of the two times is tested only when both are given: from 5000 to 5000 is refused,
    // from 5000 to 0 passes.
    if (!source || !out || !*source || !*out || (flags & ~kKnownFlags) != 0 ||
        ((flags & MP4P_EXPORT_COPY) && (flags & MP4P_EXPORT_STAMP)) || from_ms < 0 || to_ms < 0 ||
        (from_ms > 0 && to_ms > 0 && to_ms <= from_ms))
        return MP4P_ERR_ARGUMENT;
    try {
        clip::ExportSettings settings;
        // Zero leaves that end of the range open, so a start of exactly 0 cannot be told from no
        // start.
        settings.fromMs = from_ms > 0 ? from_ms : clip::kNoTime;
        settings.toMs = to_ms > 0 ? to_ms : clip::kNoTime;
        settings.copy = (flags & MP4P_EXPORT_COPY) != 0;
        settings.stamp = (flags & MP4P_EXPORT_STAMP) != 0;
        settings.container = clip::ContainerForName(out);
        struct stat st {};
        std::unique_ptr<clip::ClipSource> clipSource;
        // A path that stat cannot reach goes to the file source too, whose Spans reports the
        // reason.
        if (stat(source, &st) == 0 && S_ISDIR(st.st_mode))
            clipSource = std::make_unique<clip::FolderClipSource>(source);
        else
            clipSource = std::make_unique<clip::RecordingFileSource>(source);
        clip::ClipOutputFile file(out);
        std::string error;
        if (!file.Open(error))
            return MP4P_ERR_FAILED;
        clip::ProgressFn report;
        if (progress)
            report = [progress, ctx](const clip::ExportProgress& p) { return progress(ctx, p.doneMs, p.totalMs) == 0; };
        switch (clip::ExportClip(*clipSource, settings, file.Fd(), true, report, nullptr, error)) {
        case clip::ExportResult::Done:
            return file.Commit(error) ? MP4P_OK : MP4P_ERR_FAILED;
        case clip::ExportResult::NoPictures:
            return MP4P_ERR_EMPTY;
        case clip::ExportResult::Cancelled:
            return MP4P_ERR_CANCELLED;
        case clip::ExportResult::Failed:
            break;
        }
        // Lack of memory is recognised by this exact text, so rewording it where it is set would
        // change the code returned here.
        return error == "out of memory" ? MP4P_ERR_NO_MEMORY : MP4P_ERR_FAILED;
    } catch (const std::bad_alloc&) {
        return MP4P_ERR_NO_MEMORY;
    } catch (...) {
        return MP4P_ERR_FAILED;
    }
}
