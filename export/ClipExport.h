// A clip of a recording to a standard file: the pictures from one time to another, with
// their speech, as H.264 and AAC (what browsers, phones and editors play) or, as a copy,
// the camera's own MPEG-4 pictures bit for bit; in MP4 with the index first, or in
// Matroska. A gap in the recording inside the range is cut out.
#pragma once

#include "export/ClipSource.h"
#include "export/ContainerWriter.h"

#include <cstdint>
#include <functional>
#include <string>

namespace clip {

inline constexpr int64_t kNoTime = INT64_MIN; // a range open at that end

struct ExportSettings {
    int64_t fromMs = kNoTime; // from the first picture
    int64_t toMs = kNoTime;   // to the last picture (the range is [from, to))
    bool copy = false;        // the camera's pictures, from the I-VOP at or before fromMs
    bool stamp = false;       // the date and time burned into each picture (not with copy)
    Container container = Container::Mp4;
};

struct ExportProgress {
    int64_t doneMs = 0;  // clip time written
    int64_t totalMs = 0; // the clip's expected length (an estimate until the end)
    uint64_t pictures = 0;
};
// Called on the exporting thread as the clip grows; false cancels the export.
using ProgressFn = std::function<bool(const ExportProgress&)>;

struct ExportSummary {
    int64_t firstMs = 0, lastMs = 0; // wall-clock times of the first and last picture
    int64_t durationMs = 0;          // the clip's length
    uint64_t pictures = 0;
    int spans = 0; // runs of pictures between cut gaps
};

enum class ExportResult {
    Done,
    NoPictures, // no picture of the source lies in the range
    Cancelled,  // the progress function asked to stop
    Failed,     // the source or the output failed (the line in `error`)
};

// Writes the clip to `fd` (the caller makes the file complete-or-nothing: a result other
// than Done leaves a partial container in it). `seekable`: the descriptor can be read,
// written and sought at will (MP4 needs it).
ExportResult ExportClip(ClipSource& source, const ExportSettings& settings, int fd, bool seekable,
                        const ProgressFn& progress, ExportSummary* summary, std::string& error);

// The container a file name asks for: Matroska for .mkv (any case), else MP4.
Container ContainerForName(const std::string& path);

// "2027-01-03 14:32:05.120" in local time, for messages and metadata.
std::string LocalTimeText(int64_t ms, bool withMs = true);

} // namespace clip
