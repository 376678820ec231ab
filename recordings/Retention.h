// Retention of a camera's folder: which recordings go (oldest name first) so that the
// folder keeps within a byte budget and an age limit, and their deletion. Only
// regular files directly in the folder with a recording's name are ever counted or
// removed; a file a recording of this process has open is counted but never removed;
// other files, folders and links are left alone. Pure code over FileSystem and Clock.
//
//   recordings::RetentionLimits limits{64LL << 30, 30 * 86400}; // 64 GiB, 30 days
//   recordings::RetentionRound round = recordings::RunRetention("/srv/camera3", limits,
//       recordings::FileCapBytes(limits.maxBytes), recordings::ProcessOpenRecordings());
#pragma once

#include "recordings/FolderSource.h"
#include "recordings/OpenRecordings.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace recordings {

struct RetentionLimits {
    int64_t maxBytes = 0;      // the folder's recordings together; 0: no budget
    int64_t maxAgeSeconds = 0; // a recording last written longer ago than this goes; 0: no limit
    bool On() const { return maxBytes > 0 || maxAgeSeconds > 0; }
};

// What a recording file may hold under a byte budget: an eighth of it (0 without a
// budget), so that a folder kept to the budget before each file begins never holds more
// than the budget and one eighth of it.
inline uint64_t FileCapBytes(int64_t maxBytes) { return maxBytes > 0 ? static_cast<uint64_t>(maxBytes) / 8 : 0; }

// One recording of the folder as retention sees it.
struct RetainedFile {
    std::string name;
    FileFacts facts;
    bool open = false; // a recording of this process writes it
};

// What earlier rounds learnt of one folder, so that a round over thousands of files
// looks again only at those that may have changed. A recording last written well
// before it was looked at (kSettledMs) has been closed, so its size is taken from the
// cache; new names, open files and recent ones are looked at every round, and every
// file again once every kRefreshMs. One per folder and per caller (not shared between
// threads).
class RetentionCache {
public:
    static constexpr int64_t kSettledMs = 60 * 1000;
    static constexpr int64_t kRefreshMs = 5 * 60 * 1000;

    // How many names the last listing looked at (for tests and the benchmark).
    size_t LookedAt() const { return m_lookedAt; }

private:
    friend int ListForRetention(const std::string&, std::vector<RetainedFile>*, const OpenRecordings&,
                                const FileSystem&, const Clock&, RetentionCache*);
    struct Entry {
        FileFacts facts;
        bool settled = false;
        uint64_t round = 0;
    };
    std::unordered_map<std::string, Entry> m_entries;
    uint64_t m_round = 0;
    bool m_refreshed = false;
    int64_t m_refreshMs = 0; // when every file was last looked at
    size_t m_lookedAt = 0;
};

// The recordings of `folder` in `files` (replaced), oldest name first, each marked open
// when `open` holds it. 0, or errno's value when the folder cannot be read. With a
// cache, what it holds stands for the files it knows to be settled.
int ListForRetention(const std::string& folder, std::vector<RetainedFile>* files, const OpenRecordings& open,
                     const FileSystem& fs, const Clock& clock, RetentionCache* cache);

// Which of `files` (oldest name first) go, as indices in the same order: every one not
// open last written more than the age limit before `nowMs`; then, with a budget, the
// oldest of those left until all of them together and `roomBytes` (the room the file
// being written may still take) fit within it. Open files count but never go.
std::vector<size_t> ChooseDeletions(const std::vector<RetainedFile>& files, const RetentionLimits& limits,
                                    uint64_t roomBytes, int64_t nowMs);

// What one round did.
struct RetentionRound {
    int error = 0;             // errno's value when the folder could not be read, else 0
    uint32_t deleted = 0;      // recordings this round removed
    uint64_t deletedBytes = 0; // their bytes
    uint64_t keptBytes = 0;    // the folder's recordings after the round
};

// Lists `folder`, chooses as ChooseDeletions does and removes what it chose, oldest
// first. A file is removed only if it is still the one listed (same identity, still a
// regular file) and not open by then; one that another process removed first is not
// counted. Ends early, between two removals, once `stop` is set.
RetentionRound RunRetention(const std::string& folder, const RetentionLimits& limits, uint64_t roomBytes,
                            const OpenRecordings& open, RetentionCache* cache = nullptr,
                            const FileSystem& fs = SystemFileSystem(), const Clock& clock = SystemClock(),
                            const std::atomic<bool>* stop = nullptr);

// A full disk: removes the oldest recording of `folder` that is not open, looking only
// at names until one is chosen. True when one went (counted in `tally` when removed
// here rather than by another process first), false when nothing of the folder can go.
bool RemoveOldestRecording(const std::string& folder, const OpenRecordings& open, RetentionRound* tally,
                           const FileSystem& fs = SystemFileSystem());

} // namespace recordings
