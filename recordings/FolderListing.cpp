// Listing a camera's folder: the names that are recordings, their moments (the
// repeated hour of a clock change settled by the order the files were written), and
// the end of each from the next one's start and its own modification time.
#include "recordings/FolderListing.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace recordings {
namespace {

struct Candidate {
    Recording recording;
    int64_t moments[2] = {0, 0}; // seconds since the epoch, earliest first
    int momentCount = 0;
};

void Settle(std::vector<Candidate>& files)
{
    // By name is by local time; a run of names in a repeated hour is taken in the
    // order the files were written, which is the order of their moments.
    std::sort(files.begin(), files.end(),
              [](const Candidate& a, const Candidate& b) { return a.recording.name < b.recording.name; });
    for (size_t i = 0; i < files.size();) {
        size_t end = i;
        while (end < files.size() && files[end].momentCount == 2)
            ++end;
        if (end == i) {
            ++i;
            continue;
        }
        std::stable_sort(
            files.begin() + static_cast<std::ptrdiff_t>(i), files.begin() + static_cast<std::ptrdiff_t>(end),
            [](const Candidate& a, const Candidate& b) { return a.recording.modifiedMs < b.recording.modifiedMs; });
        i = end;
    }
    const Candidate* previous = nullptr;
    for (Candidate& file : files) {
        int64_t chosen = file.moments[file.momentCount - 1];
        for (int m = 0; m < file.momentCount; ++m) {
            const int64_t ms = file.moments[m] * 1000;
            if (!previous || (ms >= previous->recording.startMs && ms >= previous->recording.modifiedMs - kJoinMs)) {
                chosen = file.moments[m];
                break;
            }
        }
        file.recording.startMs = chosen * 1000;
        previous = &file;
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const Candidate& a, const Candidate& b) { return a.recording.startMs < b.recording.startMs; });
}

} // namespace

int ListRecordings(const std::string& folder, std::vector<Recording>* list, const FileSystem& files, const Clock& clock)
{
    try {
        list->clear();
        std::vector<std::string> names;
        if (const int error = files.ListNames(folder, &names); error != 0)
            return error;
        std::vector<Candidate> found;
        for (const std::string& name : names) {
            LocalStamp stamp;
            FileFacts facts;
            if (!ParseRecordingName(name, &stamp) || !files.Facts(folder, name, &facts) || !facts.regular)
                continue;
            Candidate c;
            c.momentCount = clock.LocalMoments(stamp, c.moments);
            if (c.momentCount <= 0)
                continue;
            c.recording.name = name;
            c.recording.path = folder.empty() || folder.back() != '/' ? folder + "/" + name : folder + name;
            c.recording.bytes = facts.bytes;
            c.recording.modifiedMs = facts.modifiedMs;
            found.push_back(std::move(c));
        }
        Settle(found);
        list->reserve(found.size());
        for (size_t i = 0; i < found.size(); ++i) {
            Recording& r = found[i].recording;
            int64_t end = std::max(r.modifiedMs, r.startMs);
            if (i + 1 < found.size())
                end = std::min(end, found[i + 1].recording.startMs);
            r.endMs = end;
            list->push_back(std::move(r));
        }
        return 0;
    } catch (const std::bad_alloc&) {
        list->clear();
        return ENOMEM;
    }
}

} // namespace recordings
