// A camera's folder listed: what counts as a recording, the order and the ends, the
// repeated hour of a clock change, the errors; on a scripted folder and zone, and once on
// a real folder with the things a folder can hold besides recordings.
#include "ScriptedFolder.h"

#include "recordings/FolderListing.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using recordings::ListRecordings;
using recordings::Recording;
using namespace recordings_test;

constexpr int64_t kSecond = 1000;
constexpr int64_t kHour = 3600 * kSecond;

// Local (summer) 1 July 2024 hh:mm:ss of the scripted zone, in ms since the epoch.
int64_t July(int hour, int minute, int second)
{
    return (UtcSeconds(2024, 7, 1, hour, minute, second) - 7200) * kSecond;
}
std::string JulyName(int hour, int minute, int second) { return NameAt(2024, 7, 1, hour, minute, second); }

std::vector<Recording> List(const ScriptedFiles& files, const ScriptedZone& zone = ScriptedZone())
{
    std::vector<Recording> list;
    EXPECT_EQ(ListRecordings(files.Folder(), &list, files, zone), 0);
    return list;
}

TEST(FolderListing, OnlyRegularFilesWithARecordingsNameAreListed)
{
    ScriptedFiles files;
    files.Add(JulyName(10, 0, 0), 1000, July(10, 30, 0));
    files.Add(JulyName(11, 0, 0), 2000, July(11, 30, 0));
    files.Add(JulyName(12, 0, 0), 0, July(12, 0, 0), /*regular=*/false); // a folder, link or device
    files.Add(JulyName(13, 0, 0) + ".part", 100, July(13, 0, 0));
    files.Add("notes.txt", 100, July(13, 0, 0));
    files.Add("202407011400000_Z000000_1F.da", 100, July(14, 0, 0));
    files.Add("202407311460000_Z000000_1F.dat", 100, July(14, 0, 0)); // minute 60
    const std::vector<Recording> list = List(files);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, JulyName(10, 0, 0));
    EXPECT_EQ(list[0].path, "/cam/" + JulyName(10, 0, 0));
    EXPECT_EQ(list[0].bytes, 1000u);
    EXPECT_EQ(list[1].name, JulyName(11, 0, 0));
    EXPECT_EQ(list[1].bytes, 2000u);
}

TEST(FolderListing, EachStartsAtItsNameAndEndsAtItsLastWriteButNotAfterTheNextStart)
{
    struct File {
        int hour, minute;
        int64_t modifiedMs;
        int64_t startMs, endMs; // expected
    } table[] = {
        {8, 0, July(9, 0, 0), July(8, 0, 0), July(9, 0, 0)},           // a gap after it
        {10, 0, July(10, 30, 1), July(10, 0, 0), July(10, 30, 0)},     // cut by the next, written 1 s later
        {10, 30, July(10, 29, 0), July(10, 30, 0), July(10, 30, 0)},   // written before its name: empty span
        {11, 0, July(12, 15, 500), July(11, 0, 0), July(12, 15, 500)}, // the newest: to its last write
    };
    ScriptedFiles files;
    for (const File& f : table)
        files.Add(JulyName(f.hour, f.minute, 0), 5, f.modifiedMs);
    const std::vector<Recording> list = List(files);
    ASSERT_EQ(list.size(), std::size(table));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].startMs, table[i].startMs) << i;
        EXPECT_EQ(list[i].endMs, table[i].endMs) << i;
        EXPECT_EQ(list[i].modifiedMs, table[i].modifiedMs) << i;
    }
    EXPECT_FALSE(recordings::Joins(list[0], list[1]));
    EXPECT_TRUE(recordings::Joins(list[1], list[2]));
    EXPECT_FALSE(recordings::Joins(list[2], list[3])); // 30 minutes of nothing
    EXPECT_FALSE(recordings::Joins(list[2], Recording{"", "", list[2].endMs + 2 * kSecond + 1, 0, 0, 0}));
    EXPECT_TRUE(recordings::Joins(list[2], Recording{"", "", list[2].endMs + 2 * kSecond, 0, 0, 0}));
}

// The scripted zone's 27 October 2024 at a wall clock, in summer time (first) or winter
// time (second), ms since the epoch.
int64_t October(int hour, int minute, bool second)
{
    return (UtcSeconds(2024, 10, 27, hour, minute, 0) - (second ? 3600 : 7200)) * kSecond;
}

TEST(FolderListing, TheRepeatedHourIsOrderedAsTheFilesWereWritten)
{
    // A camera recording through the change, rotating every 20 to 40 minutes: in name
    // order 02:00, 02:10, 02:40, 02:50, but written 02:00, 02:40 (summer), 02:10, 02:50
    // (winter).
    struct File {
        int hour, minute;
        bool secondPass; // its moment is the winter one
        int endHour, endMinute;
        bool endSecondPass;
    } written[] = {
        {1, 20, false, 2, 0, false}, {2, 0, false, 2, 40, false}, {2, 40, false, 2, 10, true},
        {2, 10, true, 2, 50, true},  {2, 50, true, 3, 30, true},  {3, 30, true, 4, 0, true},
    };
    ScriptedFiles files;
    for (const File& f : written)
        files.Add(NameAt(2024, 10, 27, f.hour, f.minute, 0), 1, October(f.endHour, f.endMinute, f.endSecondPass));
    const std::vector<Recording> list = List(files);
    ASSERT_EQ(list.size(), std::size(written));
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].name, NameAt(2024, 10, 27, written[i].hour, written[i].minute, 0)) << i;
        EXPECT_EQ(list[i].startMs, October(written[i].hour, written[i].minute, written[i].secondPass)) << i;
        if (i + 1 < list.size()) {
            EXPECT_TRUE(recordings::Joins(list[i], list[i + 1])) << i;
        }
    }
}

TEST(FolderListing, ARepeatedHourNameTakesTheFirstMomentUnlessTheFileBeforeItWasStillBeingWritten)
{
    struct Case {
        const char* what;
        int previousEndHour, previousEndMinute;
        bool previousEndSecondPass;
        bool expectSecondPass;
    } cases[] = {
        {"camera off until the first 02:20", 1, 0, false, false},
        {"the file before ends just before", 2, 19, false, false},
        {"the file before ends 2 s after", 2, 20, false, false}, // within a join
        {"the file before ran past the first 02:20", 2, 45, false, true},
        {"the file before ran into the second hour", 2, 5, true, true},
    };
    for (const Case& c : cases) {
        ScriptedFiles files;
        files.Add(NameAt(2024, 10, 27, 0, 30, 0), 1,
                  October(c.previousEndHour, c.previousEndMinute, c.previousEndSecondPass) +
                      (c.previousEndMinute == 20 ? 2 * kSecond : 0));
        files.Add(NameAt(2024, 10, 27, 2, 20, 0), 1, October(3, 30, true));
        const std::vector<Recording> list = List(files);
        ASSERT_EQ(list.size(), 2u) << c.what;
        EXPECT_EQ(list[1].startMs, October(2, 20, c.expectSecondPass)) << c.what;
    }
}

TEST(FolderListing, AFolderThatCannotBeReadIsAnErrorAndOneWithoutRecordingsAnEmptyList)
{
    ScriptedFiles files;
    std::vector<Recording> list{Recording{}};
    EXPECT_EQ(ListRecordings("/elsewhere", &list, files, ScriptedZone()), ENOENT);
    EXPECT_TRUE(list.empty());
    files.Add("readme.txt", 3, 0);
    list.assign(1, Recording{});
    EXPECT_EQ(ListRecordings(files.Folder(), &list, files, ScriptedZone()), 0);
    EXPECT_TRUE(list.empty());
    files.Add(JulyName(10, 0, 0), 3, July(10, 0, 0));
    files.FailWith(EACCES);
    EXPECT_EQ(ListRecordings(files.Folder(), &list, files, ScriptedZone()), EACCES);
    EXPECT_TRUE(list.empty());
}

void SetModified(const std::string& path, int64_t ms)
{
    const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(FolderListing, ARealFolderListsItsRegularRecordingsOnlyAndIsLeftAsItWas)
{
    test_support::ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    const std::string first = recordings::RecordFileName(folder.Path(), 1719820800);  // 1 July 2024, 08:00 UTC
    const std::string second = recordings::RecordFileName(folder.Path(), 1719824400); // an hour later
    std::ofstream(first) << std::string(3000, 'a');
    std::ofstream(second) << std::string(700, 'b');
    SetModified(first, 1719824400LL * 1000 - 250);
    SetModified(second, 1719826200LL * 1000 + 125);
    // Named as recordings, but a folder, a link, a pipe, and a file inside a folder.
    const std::string named = recordings::RecordFileName(folder.Path(), 1719828000);
    ASSERT_EQ(::mkdir(named.c_str(), 0755), 0);
    std::ofstream(recordings::RecordFileName(named, 1719831600)) << "inside";
    ASSERT_EQ(::symlink(first.c_str(), recordings::RecordFileName(folder.Path(), 1719831600).c_str()), 0);
    ASSERT_EQ(::mkfifo(recordings::RecordFileName(folder.Path(), 1719835200).c_str(), 0644), 0);
    std::ofstream(folder / "index.db") << "x";
    const std::vector<std::string> before = folder.Names();

    std::vector<Recording> list;
    ASSERT_EQ(ListRecordings(folder.Path(), &list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, first);
    EXPECT_EQ(list[0].startMs, 1719820800LL * 1000);
    EXPECT_EQ(list[0].endMs, 1719824400LL * 1000 - 250);
    EXPECT_EQ(list[0].bytes, 3000u);
    EXPECT_EQ(list[1].path, second);
    EXPECT_EQ(list[1].startMs, 1719824400LL * 1000);
    EXPECT_EQ(list[1].endMs, 1719826200LL * 1000 + 125);
    EXPECT_EQ(list[1].bytes, 700u);
    EXPECT_TRUE(recordings::Joins(list[0], list[1]));
    EXPECT_EQ(folder.Names(), before);
    // A trailing '/' on the folder makes no double one in the paths.
    ASSERT_EQ(ListRecordings(folder.Path() + "/", &list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, first);

    EXPECT_EQ(ListRecordings(folder / "missing", &list), ENOENT);
    EXPECT_EQ(ListRecordings(first, &list), ENOTDIR);
}

} // namespace
