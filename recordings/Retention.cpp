// Retention of a camera's folder: the recordings listed by name, the choice of those
// that go, and their removal with a last look that the file is still the one chosen.
#include "recordings/Retention.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace recordings {
namespace {

// The comparison is arranged so that it cannot wrap itself: a + b exceeds the maximum exactly when
// a > UINT64_MAX - b.
uint64_t SaturatedAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// 0 once `file` is gone (removed here, or by another process first), else errno's value;
// EBUSY when it is open or no longer the file that was listed. `removedBytes` is its size
// as last looked at: a listing may be older than the writes another recorder finished.
int RemoveIfStillListed(const std::string& folder, const RetainedFile& file, const OpenRecordings& open,
                        const FileSystem& fs, bool* removedHere, uint64_t* removedBytes)
{
    *removedHere = false;
    *removedBytes = 0;
    FileFacts now;
    // A name that no longer answers counts as gone, with removedHere still false, so callers leave
    // it out of their tally.
    if (!fs.Facts(folder, file.name, &now))
        return 0;
    // The same name may now stand for another file; device and inode must both match what the
    // listing saw.
    if (!now.regular || now.device != file.facts.device || now.inode != file.facts.inode)
        return EBUSY;
    // Asked again here because a recording may have been registered since the listing was made.
    if (open.Contains(now.device, now.inode))
        return EBUSY;
    const int error = fs.Remove(folder, file.name);
    if (error == ENOENT)
        return 0;
    *removedHere = error == 0;
    *removedBytes = now.bytes;
    return error;
}

} // namespace

// Lists the names, keeps those that parse as recordings, and takes each one's facts from the cache
// or from a fresh look. If the folder cannot be listed, files is left empty and the cache
// untouched.
int ListForRetention(const std::string& folder, std::vector<RetainedFile>* files, const OpenRecordings& open,
                     const FileSystem& fs, const Clock& clock, RetentionCache* cache)
{
    try {
        files->clear();
        std::vector<std::string> names;
        if (const int error = fs.ListNames(folder, &names); error != 0)
            return error;
        // Stamps have a fixed width of 14 digits, so text order is the order of the local times
        // they carry. ChooseDeletions relies on this to take the oldest first.
        std::sort(names.begin(), names.end());
        files->reserve(names.size());
        const int64_t nowMs = clock.NowMs();
        bool refresh = true;
        if (cache) {
            // Every file is looked at again on the first round, after kRefreshMs, and when the
            // clock has stepped back, since the stored time then says nothing about how much time
            // has passed.
            refresh = !cache->m_refreshed || nowMs - cache->m_refreshMs >= RetentionCache::kRefreshMs ||
                      nowMs < cache->m_refreshMs;
            if (refresh) {
                cache->m_refreshed = true;
                cache->m_refreshMs = nowMs;
            }
            ++cache->m_round;
            cache->m_lookedAt = 0;
        }
        for (std::string& name : names) {
            LocalStamp stamp;
            if (!ParseRecordingName(name, &stamp))
                continue;
            FileFacts facts;
            RetentionCache::Entry* known = nullptr;
            if (cache) {
                const auto found = cache->m_entries.find(name);
                if (found != cache->m_entries.end())
                    known = &found->second;
            }
            // An open file may still grow, so its cached size is not used even if it had settled
            // before.
            const bool reuse =
                known && !refresh && known->settled && !open.Contains(known->facts.device, known->facts.inode);
            if (reuse) {
                facts = known->facts;
            } else {
                // A name that vanished keeps its old round number, so its cache entry is dropped
                // at the end.
                if (!fs.Facts(folder, name, &facts))
                    continue;
                if (cache) {
                    if (!known)
                        known = &cache->m_entries[name];
                    known->facts = facts;
                    // With now at 1,000,000 ms, a file modified at 939,999 is settled and one
                    // modified at 940,000 is not.
                    known->settled = facts.modifiedMs < nowMs - RetentionCache::kSettledMs;
                    ++cache->m_lookedAt;
                }
            }
            if (known)
                known->round = cache->m_round;
            if (!facts.regular)
                continue;
            RetainedFile& file = files->emplace_back();
            // The name is moved only here, after its last use as a cache key.
            file.name = std::move(name);
            file.facts = facts;
            file.open = open.Contains(facts.device, facts.inode);
        }
        // Entries not met in this round belong to names that are gone; without this the cache
        // would grow with each file ever deleted.
        if (cache)
            std::erase_if(cache->m_entries, [&](const auto& entry) { return entry.second.round != cache->m_round; });
        return 0;
    } catch (const std::bad_alloc&) {
        files->clear();
        // The round may have stopped halfway; with no entries left, the next one looks at every
        // file.
        if (cache)
            cache->m_entries.clear();
        return ENOMEM;
    }
}

std::vector<size_t> ChooseDeletions(const std::vector<RetainedFile>& files, const RetentionLimits& limits,
                                    uint64_t roomBytes, int64_t nowMs)
{
    std::vector<size_t> chosen;
    // Marks rather than a list, so that the age and budget passes do not choose a file twice and
    // the result comes out in index order.
    std::vector<bool> goes(files.size(), false);
    uint64_t total = 0;
    for (const RetainedFile& file : files)
        total = SaturatedAdd(total, file.facts.bytes);
    if (limits.maxAgeSeconds > 0) {
        // Capped, since multiplying a huge limit by 1000 would overflow.
        const int64_t ageMs = limits.maxAgeSeconds > INT64_MAX / 1000 ? INT64_MAX : limits.maxAgeSeconds * 1000;
        for (size_t i = 0; i < files.size(); ++i) {
            // nowMs - modifiedMs > ageMs, without overflow for any clock or stamp.
            const int64_t modified = files[i].facts.modifiedMs;
            // Subtracting a negative stamp may overflow; a difference beyond INT64_MAX is caught
            // first and counts as old. A stamp later than nowMs is never old.
            const bool old = modified < 0 ? nowMs > INT64_MAX + modified || nowMs - modified > ageMs
                                          : nowMs > modified && nowMs - modified > ageMs;
            if (old && !files[i].open) {
                goes[i] = true;
                // std::min keeps total from wrapping below zero, which could otherwise happen once
                // the sum has saturated.
                total -= std::min(total, files[i].facts.bytes);
            }
        }
    }
    if (limits.maxBytes > 0) {
        const uint64_t budget = static_cast<uint64_t>(limits.maxBytes);
        // With a budget of 100, room of 12 and files of 40, 40 and 30, the sum is 122: the first
        // file goes, 82 remains and the loop stops. An open file is passed over but its bytes
        // still count, so newer files go in its place.
        for (size_t i = 0; i < files.size() && SaturatedAdd(total, roomBytes) > budget; ++i) {
            if (goes[i] || files[i].open)
                continue;
            goes[i] = true;
            total -= std::min(total, files[i].facts.bytes);
        }
    }
    for (size_t i = 0; i < files.size(); ++i)
        if (goes[i])
            chosen.push_back(i);
    return chosen;
}

RetentionRound RunRetention(const std::string& folder, const RetentionLimits& limits, uint64_t roomBytes,
                            const OpenRecordings& open, RetentionCache* cache, const FileSystem& fs, const Clock& clock,
                            const std::atomic<bool>* stop)
{
    RetentionRound round;
    try {
        std::vector<RetainedFile> files;
        round.error = ListForRetention(folder, &files, open, fs, clock, cache);
        if (round.error != 0)
            return round;
        const std::vector<size_t> chosen = ChooseDeletions(files, limits, roomBytes, clock.NowMs());
        std::vector<bool> gone(files.size(), false);
        for (const size_t i : chosen) {
            // Files chosen but not reached before the stop are counted in keptBytes.
            if (stop && stop->load())
                break;
            bool removedHere = false;
            uint64_t removedBytes = 0;
            // A file that cannot be removed does not end the round or set its error; it counts as
            // kept and the next one is tried.
            if (RemoveIfStillListed(folder, files[i], open, fs, &removedHere, &removedBytes) != 0)
                continue;
            gone[i] = true;
            if (removedHere) {
                ++round.deleted;
                round.deletedBytes = SaturatedAdd(round.deletedBytes, removedBytes);
            }
        }
        for (size_t i = 0; i < files.size(); ++i)
            if (!gone[i])
                round.keptBytes = SaturatedAdd(round.keptBytes, files[i].facts.bytes);
    } catch (const std::bad_alloc&) {
        // Deletions made before memory ran out stay in the tally.
        round.error = ENOMEM;
    }
    return round;
}

bool RemoveOldestRecording(const std::string& folder, const OpenRecordings& open, RetentionRound* tally,
                           const FileSystem& fs)
{
    try {
        // The write waits for this: the names are sorted, and only the oldest are looked at.
        std::vector<std::string> names;
        if (fs.ListNames(folder, &names) != 0)
            return false;
        // Filtered before the sort, so that other names cost neither sorting nor a look at the
        // file.
        std::erase_if(names, [](const std::string& name) {
            LocalStamp stamp;
            return !ParseRecordingName(name, &stamp);
        });
        std::sort(names.begin(), names.end());
        for (std::string& name : names) {
            RetainedFile file;
            if (!fs.Facts(folder, name, &file.facts) || !file.facts.regular)
                continue;
            file.name = std::move(name);
            bool removedHere = false;
            uint64_t removedBytes = 0;
            // An open file gives EBUSY here, and the search moves on to the next oldest.
            if (RemoveIfStillListed(folder, file, open, fs, &removedHere, &removedBytes) != 0)
                continue;
            if (removedHere) {
                ++tally->deleted;
                tally->deletedBytes = SaturatedAdd(tally->deletedBytes, removedBytes);
            }
            // Also reached when another process removed the file first; the tally is then
            // unchanged.
            return true;
        }
    } catch (const std::bad_alloc&) {
    }
    return false;
}

} // namespace recordings
