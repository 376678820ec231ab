// Listing a camera's folder: the names that are recordings, their moments (the
// repeated hour of a clock change settled by the order the files were written), and
// the end of each from the next one's start and its own modification time.
#include "recordings/FolderListing.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace recordings {
namespace {

// The zone's reading of local times, a day at a time: a day without a clock change
// (its first and last second one moment each, a day apart) reads every stamp in it as
// its midnight plus the time of day, so that a folder of many files asks the zone once
// a day instead of once a file.
class DayReader {
public:
    explicit DayReader(const Clock& clock) : m_clock(clock) {}
    int Moments(const LocalStamp& s, int64_t moments[2])
    {
        if (!m_known || s.year != m_year || s.month != m_month || s.day != m_day) {
            m_known = true;
            m_year = s.year, m_month = s.month, m_day = s.day;
            int64_t first[2] = {}, last[2] = {};
            const LocalStamp midnight{s.year, s.month, s.day, 0, 0, 0};
            const LocalStamp end{s.year, s.month, s.day, 23, 59, 59};
            m_plain = m_clock.LocalMoments(midnight, first) == 1 && m_clock.LocalMoments(end, last) == 1 &&
                      last[0] - first[0] == 86399;
            m_midnight = first[0];
        }
        if (!m_plain)
            return m_clock.LocalMoments(s, moments);
        moments[0] = m_midnight + s.hour * 3600 + s.minute * 60 + s.second;
        return 1;
    }

private:
    const Clock& m_clock;
    bool m_known = false, m_plain = false;
    int m_year = 0, m_month = 0, m_day = 0;
    int64_t m_midnight = 0;
};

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
        // By name is by day: the zone is asked about each day once.
        std::sort(names.begin(), names.end());
        DayReader days(clock);
        for (const std::string& name : names) {
            LocalStamp stamp;
            FileFacts facts;
            if (!ParseRecordingName(name, &stamp) || !files.Facts(folder, name, &facts) || !facts.regular)
                continue;
            Candidate c;
            c.momentCount = days.Moments(stamp, c.moments);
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

bool RecordingFromName(const std::string& path, Recording* recording, const Clock& clock)
{
    try {
        const size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        LocalStamp stamp;
        int64_t moments[2] = {0, 0};
        if (!ParseRecordingName(name, &stamp) || clock.LocalMoments(stamp, moments) <= 0)
            return false;
        Recording r;
        r.path = path;
        r.name = std::move(name);
        r.startMs = r.endMs = moments[0] * 1000;
        *recording = std::move(r);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace recordings
