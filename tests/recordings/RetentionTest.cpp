// Retention of a camera's folder: what goes under a byte budget and an age limit (oldest
// name first), what never goes (open files, other names, folders, links), removals that
// race with another process; on a scripted folder, and once on a real folder.
#include "ScriptedFolder.h"

#include "recordings/Retention.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace recordings_test;
using recordings::RetentionLimits;

constexpr int64_t kDay = 86400 * 1000LL;

// Ten recordings of 100 bytes, one a day from 1 July 2024 at noon (the scripted zone),
// each last written an hour after its name.
ScriptedFiles TenDays()
{
    ScriptedFiles files;
    for (int d = 0; d < 10; ++d)
        files.Add(NameAt(2024, 7, 1 + d, 12, 0, 0), 100, (UtcSeconds(2024, 7, 1 + d, 11, 0, 0)) * 1000);
    return files;
}
std::string Day(int d) { return NameAt(2024, 7, d, 12, 0, 0); }

TEST(Retention, WhatARoundRemoves)
{
    const int64_t tenthDayEnd = UtcSeconds(2024, 7, 10, 11, 0, 0) * 1000;
    struct Case {
        const char* what;
        RetentionLimits limits;
        uint64_t room;
        int64_t nowMs;
        std::vector<int> open;    // days whose file a recording has open
        std::vector<int> removed; // days, in the order removed
    } cases[] = {
        {"off: nothing", {0, 0}, 0, tenthDayEnd + 100 * kDay, {}, {}},
        {"within the budget", {1000, 0}, 0, tenthDayEnd, {}, {}},
        {"room for the file being written", {1000, 0}, 125, tenthDayEnd, {}, {1, 2}},
        {"a budget of one file", {150, 0}, 0, tenthDayEnd, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"an open oldest file is passed over", {800, 0}, 0, tenthDayEnd, {1}, {2, 3}},
        {"all open: nothing", {1, 0}, 0, tenthDayEnd, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
        {"age: last written more than 3 days ago", {0, 3 * 86400}, 0, tenthDayEnd, {}, {1, 2, 3, 4, 5, 6}},
        {"age, an open file stays", {0, 3 * 86400}, 0, tenthDayEnd, {2}, {1, 3, 4, 5, 6}},
        {"age exactly at the limit stays", {0, 86400}, 0, tenthDayEnd, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"age and budget together", {250, 5 * 86400}, 0, tenthDayEnd, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"a clock before every file: age takes nothing", {0, 86400}, 0, 0, {}, {}},
        {"huge limits: nothing", {INT64_MAX, INT64_MAX}, 1ULL << 40, tenthDayEnd, {}, {}},
        {"huge room: everything not open", {1000, 0}, UINT64_MAX, tenthDayEnd, {10}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFiles files = TenDays();
        recordings::OpenRecordings open;
        for (const int d : c.open) {
            recordings::FileFacts facts;
            ASSERT_TRUE(files.Facts(files.Folder(), Day(d), &facts));
            ASSERT_TRUE(open.Add(facts.device, facts.inode));
        }
        ScriptedZone zone;
        zone.SetNow(c.nowMs);
        const recordings::RetentionRound round =
            recordings::RunRetention(files.Folder(), c.limits, c.room, open, nullptr, files, zone);
        std::vector<std::string> expected;
        for (const int d : c.removed)
            expected.push_back(Day(d));
        EXPECT_EQ(files.Removed(), expected);
        EXPECT_EQ(round.error, 0);
        EXPECT_EQ(round.deleted, c.removed.size());
        EXPECT_EQ(round.deletedBytes, 100 * c.removed.size());
        EXPECT_EQ(round.keptBytes, 100 * (10 - c.removed.size()));
        if (c.limits.maxBytes > 0 && c.open.size() < 10 && c.room < UINT64_MAX) {
            EXPECT_LE(round.keptBytes + c.room, static_cast<uint64_t>(c.limits.maxBytes));
        }
    }
}

// Names that are not recordings, and recording names that are folders or links (not
// regular files), are neither counted nor removed, however far over the budget.
TEST(Retention, OnlyRecordingsAreCountedOrRemoved)
{
    ScriptedFiles files = TenDays();
    files.Add("notes.txt", 1u << 30, 0);
    files.Add(Day(1) + ".part", 1u << 30, 0);
    files.Add(NameAt(2020, 1, 1, 0, 0, 0), 1u << 30, 0, /*regular=*/false);
    ScriptedZone zone;
    zone.SetNow(UtcSeconds(2024, 8, 1, 0, 0, 0) * 1000);
    recordings::OpenRecordings open;
    const recordings::RetentionRound round =
        recordings::RunRetention(files.Folder(), {550, 0}, 0, open, nullptr, files, zone);
    EXPECT_EQ(files.Removed(), (std::vector<std::string>{Day(1), Day(2), Day(3), Day(4), Day(5)}));
    EXPECT_EQ(round.keptBytes, 500u);
    EXPECT_TRUE(files.Has("notes.txt") && files.Has(Day(1) + ".part") && files.Has(NameAt(2020, 1, 1, 0, 0, 0)));

    ScriptedFiles unreadable;
    unreadable.FailWith(EACCES);
    EXPECT_EQ(recordings::RunRetention(unreadable.Folder(), {1, 0}, 0, open, nullptr, unreadable, zone).error, EACCES);
}

// Two rounds race (two players' workers, or another process): a file the other removed
// first is not counted, is not an error, and the round goes on to the next one.
TEST(Retention, AFileRemovedByAnotherFirstIsNotCountedTwice)
{
    ScriptedFiles files = TenDays();
    files.beforeRemove = [&](const std::string& name) {
        if (name == Day(2)) {
            files.beforeRemove = nullptr;
            ASSERT_EQ(files.Remove(files.Folder(), name), 0); // the other one's removal
        }
    };
    recordings::OpenRecordings open;
    ScriptedZone zone;
    const recordings::RetentionRound round =
        recordings::RunRetention(files.Folder(), {700, 0}, 0, open, nullptr, files, zone);
    EXPECT_EQ(files.Removed(), (std::vector<std::string>{Day(1), Day(2), Day(3)}));
    EXPECT_EQ(round.deleted, 2u) << "day 2 went by the other's hand";
    EXPECT_EQ(round.deletedBytes, 200u);
    EXPECT_EQ(round.keptBytes, 700u);
}

// A round's listing may be older than the last writes to a file (a settled file is not
// looked at again; another recorder may close its file after the listing): the bytes
// told as removed are the file's when it was removed, not when it was listed.
TEST(Retention, RemovedBytesAreTheFilesSizeWhenItWasRemoved)
{
    ScriptedFiles files = TenDays();
    const int64_t now = UtcSeconds(2024, 7, 10, 13, 0, 0) * 1000;
    ScriptedZone zone;
    zone.SetNow(now);
    recordings::OpenRecordings open;
    recordings::RetentionCache cache;
    ASSERT_EQ(recordings::RunRetention(files.Folder(), {1000, 0}, 0, open, &cache, files, zone).deleted, 0u);
    files.Add(Day(1), 5000, UtcSeconds(2024, 7, 1, 11, 0, 0) * 1000); // grew, settled: not looked at
    zone.SetNow(now + 5000);
    const recordings::RetentionRound round =
        recordings::RunRetention(files.Folder(), {950, 0}, 0, open, &cache, files, zone);
    EXPECT_EQ(files.Removed(), (std::vector<std::string>{Day(1)}));
    EXPECT_EQ(round.deleted, 1u);
    EXPECT_EQ(round.deletedBytes, 5000u);
}

TEST(Retention, AFullDiskRemovesTheOldestThatIsNotOpen)
{
    ScriptedFiles files = TenDays();
    recordings::OpenRecordings open;
    recordings::FileFacts first;
    ASSERT_TRUE(files.Facts(files.Folder(), Day(1), &first));
    ASSERT_TRUE(open.Add(first.device, first.inode));
    files.Add(NameAt(2000, 1, 1, 0, 0, 0), 0, 0, /*regular=*/false); // an older folder stays
    recordings::RetentionRound tally;
    ASSERT_TRUE(recordings::RemoveOldestRecording(files.Folder(), open, &tally, files));
    ASSERT_TRUE(recordings::RemoveOldestRecording(files.Folder(), open, &tally, files));
    EXPECT_EQ(files.Removed(), (std::vector<std::string>{Day(2), Day(3)}));
    EXPECT_EQ(tally.deleted, 2u);
    EXPECT_EQ(tally.deletedBytes, 200u);

    open.Remove(first.device, first.inode);
    ScriptedFiles one;
    one.Add(Day(1), 100, 0);
    ASSERT_TRUE(one.Facts(one.Folder(), Day(1), &first));
    ASSERT_TRUE(open.Add(first.device, first.inode));
    EXPECT_FALSE(recordings::RemoveOldestRecording(one.Folder(), open, &tally, one)) << "only the open file is left";
    EXPECT_TRUE(one.Removed().empty());
}

// A player's rounds keep what they learnt: a file last written over a minute before a
// round is not looked at again until the next full look (every few minutes); new
// names and recent files are looked at every round, and a name that went is forgotten.
TEST(Retention, RoundsLookAgainOnlyAtFilesThatMayHaveChanged)
{
    ScriptedFiles files = TenDays();
    const int64_t now = UtcSeconds(2024, 7, 10, 11, 0, 30) * 1000; // day 10 written 30 s ago
    ScriptedZone zone;
    zone.SetNow(now);
    recordings::OpenRecordings open;
    recordings::RetentionCache cache;
    std::vector<recordings::RetainedFile> list;
    auto bytes = [&] {
        uint64_t total = 0;
        for (const auto& f : list)
            total += f.facts.bytes;
        return total;
    };
    ASSERT_EQ(recordings::ListForRetention(files.Folder(), &list, open, files, zone, &cache), 0);
    EXPECT_EQ(cache.LookedAt(), 10u) << "the first round looks at every file";
    EXPECT_EQ(bytes(), 1000u);

    files.Add(Day(1), 5000, UtcSeconds(2024, 7, 1, 11, 0, 0) * 1000); // settled: not looked at again
    files.Add(Day(10), 300, now);                                     // recent: looked at
    files.Add(Day(11), 50, now);                                      // new
    ASSERT_EQ(files.Remove(files.Folder(), Day(5)), 0);
    zone.SetNow(now + 5000);
    ASSERT_EQ(recordings::ListForRetention(files.Folder(), &list, open, files, zone, &cache), 0);
    EXPECT_EQ(cache.LookedAt(), 2u);
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(bytes(), 800u + 300 + 50);

    zone.SetNow(now + recordings::RetentionCache::kRefreshMs);
    ASSERT_EQ(recordings::ListForRetention(files.Folder(), &list, open, files, zone, &cache), 0);
    EXPECT_EQ(cache.LookedAt(), 10u) << "the full look every few minutes";
    EXPECT_EQ(bytes(), 5000u + 700 + 300 + 50);

    // An open file is looked at every round, however long ago it was written.
    recordings::FileFacts first;
    ASSERT_TRUE(files.Facts(files.Folder(), Day(1), &first));
    ASSERT_TRUE(open.Add(first.device, first.inode));
    files.Add(Day(1), 6000, UtcSeconds(2024, 7, 1, 11, 0, 0) * 1000);
    ASSERT_EQ(recordings::ListForRetention(files.Folder(), &list, open, files, zone, &cache), 0);
    EXPECT_EQ(cache.LookedAt(), 1u);
    EXPECT_TRUE(list[0].open);
    EXPECT_EQ(bytes(), 6000u + 700 + 300 + 50);
}

void WriteBytes(const std::string& path, size_t count)
{
    std::ofstream(path, std::ios::binary) << std::string(count, 'x');
}

// A real folder: a subfolder and a link with recordings' names, another file, a file
// open for recording, and the recordings; a budget of one byte removes only the
// recordings that are not open. The link's target, outside the folder, stays too.
TEST(Retention, RealFolderKeepsEverythingButClosedRecordings)
{
    test_support::ScratchFolder scratch;
    ASSERT_TRUE(scratch.Made());
    const std::string cam = scratch / "cam";
    ASSERT_EQ(::mkdir(cam.c_str(), 0700), 0);
    for (int d = 1; d <= 4; ++d)
        WriteBytes(cam + "/" + Day(d), 1000);
    WriteBytes(cam + "/notes.txt", 10);
    ASSERT_EQ(::mkdir((cam + "/" + Day(5)).c_str(), 0700), 0);
    WriteBytes(scratch / "outside.dat", 10);
    ASSERT_EQ(::symlink((scratch / "outside.dat").c_str(), (cam + "/" + Day(6)).c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat((cam + "/" + Day(3)).c_str(), &st), 0);
    recordings::OpenRecordings open;
    ASSERT_TRUE(open.Add(st.st_dev, st.st_ino));

    const recordings::RetentionRound round =
        recordings::RunRetention(cam + "/", {1, 0}, 0, open); // given with a '/': the same folder
    EXPECT_EQ(round.deleted, 3u);
    EXPECT_EQ(round.deletedBytes, 3000u);
    EXPECT_EQ(round.keptBytes, 1000u);
    EXPECT_EQ(test_support::FolderNames(cam), (std::vector<std::string>{Day(3), Day(5), Day(6), "notes.txt"}));
    EXPECT_EQ(::access((scratch / "outside.dat").c_str(), F_OK), 0);
}

} // namespace
