// Retention of the recording folder through a live player: the budget kept while
// recording (the folder sampled after every read), only the oldest footage lost and no
// gap in what is kept, the age limit, the oldest name first, the folder's other things
// left alone, two players in one folder, a full disk (a small tmpfs, and a simulated
// disk) that recording goes on through, and nothing ever removed while retention is off.
#include "PlayerTestSupport.h"
#include "ScriptedServer.h"

#include "player/Recording.h"
#include "recordings/RecordingName.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

using namespace playertest;

namespace {

constexpr int64_t kKiB = 1024;

// A stream of exactly `blocks` 1024-byte blocks: a generated recording over and over.
std::vector<uint8_t> StreamOfBlocks(size_t blocks, uint32_t seed = 1)
{
    const std::vector<uint8_t> piece = MakeStream(2000, 25, seed);
    std::vector<uint8_t> stream;
    while (!piece.empty() && stream.size() < blocks * 1024)
        stream.insert(stream.end(), piece.begin(), piece.end());
    stream.resize(blocks * 1024);
    return stream;
}

bool IsRecordingName(const std::string& name)
{
    recordings::LocalStamp stamp;
    return recordings::ParseRecordingName(name, &stamp);
}

// The bytes of the regular files with a recording's name in `dir`.
uint64_t RecordingBytes(const std::string& dir)
{
    uint64_t total = 0;
    for (const std::string& name : FilesIn(dir)) {
        struct stat st {};
        if (IsRecordingName(name) && ::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

std::vector<std::string> RecordingsIn(const std::string& dir)
{
    std::vector<std::string> names = FilesIn(dir);
    std::erase_if(names, [](const std::string& n) { return !IsRecordingName(n); });
    return names;
}

// The recordings of `dir` one after the other, oldest name first.
std::vector<uint8_t> Concatenated(const std::string& dir)
{
    std::vector<uint8_t> all;
    for (const std::string& name : RecordingsIn(dir)) {
        const std::vector<uint8_t> bytes = ReadAll(dir + "/" + name);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

bool EndsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& tail)
{
    return tail.size() <= whole.size() && std::equal(tail.begin(), tail.end(), whole.end() - long(tail.size()));
}

// A file `bytes` long, last written `agoSeconds` ago (a link itself, not its target).
void MakeOld(const std::string& path, size_t bytes, int64_t agoSeconds, bool link = false)
{
    if (!link) {
        ASSERT_TRUE(WriteFile(path, std::vector<uint8_t>(bytes, 0x5A))) << path;
    }
    timeval times[2] = {};
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - agoSeconds;
    ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
}

// The name of a recording begun in July 2017, n minutes after the first.
std::string OldName(int n)
{
    const std::string path = recordings::RecordFileName("/", 1500000000 + n * 60);
    return path.substr(path.rfind('/') + 1);
}

// One recording player and what it tells: after every read written (a size message with
// threshold 0) the receive thread waits for the retention rounds asked so far, then the
// folder is sampled, so that what a round does shows at once.
struct RetainingPlayer {
    explicit RetainingPlayer(std::string folder) : dir(std::move(folder))
    {
        rig.host.SetExtraHandler([this](uint32_t message, uintptr_t wParam) {
            std::lock_guard<std::mutex> lock(mutex);
            if (message == WM_PLAYER_RECORD_SIZE) {
                ++reads;
                EXPECT_TRUE(WaitFor([&] { return Mp4PlayerTestAccess::RetentionIdle(rig.player); }, 20000));
                largest = std::max(largest, RecordingBytes(dir));
            } else if (message == WM_PLAYER_RECORD_ERROR) {
                errors.push_back(wParam);
            } else if (message == WM_PLAYER_RECORD_DELETED) {
                deleted.push_back(wParam);
                deletedBytes += rig.player.GetRecordDeletedBytes();
            }
        });
    }

    // Serves `stream` until every block has been read, then stops the player.
    void PlayAll(ScriptedServer& server, const std::vector<uint8_t>& stream)
    {
        ScriptedServer::Script script;
        script.stream = stream;
        ASSERT_TRUE(server.Start(script));
        ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
        ASSERT_TRUE(WaitFor([&] { return server.Requests() > stream.size() / 1024; }, 60000));
        rig.player.Stop();
    }
    size_t Deleted()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::accumulate(deleted.begin(), deleted.end(), size_t{0});
    }

    std::string dir;
    PlayerRig rig;
    std::mutex mutex;
    size_t reads = 0;
    uint64_t largest = 0; // the folder's recordings at their largest
    std::vector<uintptr_t> errors;
    std::vector<uintptr_t> deleted;
    uint64_t deletedBytes = 0;
};

// The folder never holds more than the budget and an eighth while recording, the
// footage lost is only the oldest, and what is kept has no gap; each file holds at
// most an eighth of the budget. Files end by the budget's eighth or by reads.
TEST(RecordRetention, TheBudgetIsKeptAndOnlyTheOldestFootageGoes)
{
    HeadlessScope headless;
    struct Case {
        int64_t budget;
        uint32_t readsPerFile;
        size_t readsInAFile; // what the files hold
    } cases[] = {
        {64 * kKiB, 0x100000, 8},
        {200 * kKiB, 10, 10},
        {4 * kKiB, 0x100000, 1},
    };
    constexpr size_t kBlocks = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        ScratchDir scratch;
        RetainingPlayer p(scratch.path);
        ASSERT_TRUE(p.rig.created);
        Mp4PlayerTestAccess::SetRecordReadsPerFile(p.rig.player, c.readsPerFile);
        p.rig.player.SetRecordRetention(c.budget, 0);
        p.rig.player.StarRec(0, scratch.path.c_str(), 0);
        const std::vector<uint8_t> stream = StreamOfBlocks(kBlocks);
        ScriptedServer server;
        p.PlayAll(server, stream);

        EXPECT_EQ(p.reads, kBlocks);
        EXPECT_LE(p.largest, static_cast<uint64_t>(c.budget + c.budget / 8));
        EXPECT_TRUE(p.errors.empty());
        const std::vector<std::string> left = RecordingsIn(scratch.path);
        ASSERT_FALSE(left.empty());
        for (const std::string& name : left)
            EXPECT_EQ(ReadAll(scratch.File(name)).size(), c.readsInAFile * 1024) << name;
        const std::vector<uint8_t> kept = Concatenated(scratch.path);
        EXPECT_TRUE(EndsWith(stream, kept)) << kept.size() << " bytes kept are not the stream's last";
        EXPECT_EQ(p.Deleted(), kBlocks / c.readsInAFile - left.size()) << "every file made is kept or deleted once";
        EXPECT_EQ(p.deletedBytes + kept.size(), stream.size());
    }
}

// The age limit takes recordings last written longer ago; a budget takes the oldest by
// name (not by when they were written). Other files, a folder and a link with a
// recording's name, and what the link points to are left alone in both.
TEST(RecordRetention, AgeLimitOldestNameFirstAndTheFolderOthersLeftAlone)
{
    HeadlessScope headless;
    constexpr int64_t kDay = 86400;
    struct Case {
        const char* what;
        int64_t budget;
        int64_t age;
        std::vector<int> gone; // of the old recordings 0..4
    } cases[] = {
        {"age", 0, 2 * kDay, {0, 2, 4}},
        {"budget", 400 * kKiB, 0, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::string cam = scratch.File("cam");
        ASSERT_EQ(::mkdir(cam.c_str(), 0700), 0);
        // Five old recordings of 100 KiB; 0, 2 and 4 last written ten days ago, 1 and 3
        // an hour ago (so the oldest name is not always the oldest write).
        std::vector<std::string> old;
        for (int i = 0; i < 5; ++i) {
            old.push_back(OldName(i));
            MakeOld(cam + "/" + old.back(), 100 * kKiB, i % 2 ? 3600 : 10 * kDay);
        }
        MakeOld(cam + "/notes.txt", 100 * kKiB, 30 * kDay);
        ASSERT_EQ(::mkdir((cam + "/" + OldName(-2)).c_str(), 0700), 0);
        MakeOld(scratch.File("elsewhere.dat"), 100 * kKiB, 30 * kDay);
        ASSERT_EQ(::symlink(scratch.File("elsewhere.dat").c_str(), (cam + "/" + OldName(-1)).c_str()), 0);
        MakeOld(cam + "/" + OldName(-1), 0, 30 * kDay, /*link=*/true);

        RetainingPlayer p(cam);
        ASSERT_TRUE(p.rig.created);
        p.rig.player.SetRecordRetention(c.budget, c.age);
        p.rig.player.StarRec(0, cam.c_str(), 0);
        ScriptedServer server;
        p.PlayAll(server, StreamOfBlocks(20));

        std::vector<std::string> expected = {OldName(-2), OldName(-1)};
        uint64_t goneBytes = 0;
        for (int i = 0; i < 5; ++i) {
            if (std::find(c.gone.begin(), c.gone.end(), i) == c.gone.end())
                expected.push_back(old[size_t(i)]);
            else
                goneBytes += 100 * kKiB;
        }
        std::vector<std::string> now = RecordingsIn(cam);
        ASSERT_FALSE(now.empty());
        const std::string recorded = now.back(); // the new recording, named from now
        EXPECT_EQ(ReadAll(cam + "/" + recorded).size(), 20u * 1024);
        now = FilesIn(cam);
        now.erase(std::find(now.begin(), now.end(), recorded));
        expected.push_back("notes.txt");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(now, expected);
        EXPECT_EQ(p.deleted, (std::vector<uintptr_t>{c.gone.size()}));
        EXPECT_EQ(p.deletedBytes, goneBytes);
        EXPECT_EQ(ReadAll(scratch.File("elsewhere.dat")).size(), size_t(100 * kKiB));
        EXPECT_TRUE(p.errors.empty());
    }
}

// Two players record into one folder with the same budget: each counts the whole
// folder, neither deletes a file the other is writing (that would be reported as a
// deleted file), and every file made is kept or deleted once.
TEST(RecordRetention, TwoPlayersInOneFolder)
{
    HeadlessScope headless;
    ScratchDir scratch;
    constexpr int64_t kBudget = 64 * kKiB;
    constexpr size_t kBlocks = 320; // 40 files of 8 reads each
    RetainingPlayer a(scratch.path), b(scratch.path);
    ASSERT_TRUE(a.rig.created && b.rig.created);
    for (RetainingPlayer* p : {&a, &b}) {
        p->rig.player.SetRecordRetention(kBudget, 0);
        p->rig.player.StarRec(0, scratch.path.c_str(), 0);
    }
    const std::vector<uint8_t> streams[2] = {StreamOfBlocks(kBlocks, 1), StreamOfBlocks(kBlocks, 2)};
    ScriptedServer servers[2];
    ScriptedServer::Script scripts[2];
    for (int i = 0; i < 2; ++i) {
        scripts[i].stream = streams[i];
        ASSERT_TRUE(servers[i].Start(scripts[i]));
    }
    ASSERT_EQ(a.rig.player.Connect("127.0.0.1", servers[0].Port()), 1);
    ASSERT_EQ(b.rig.player.Connect("127.0.0.1", servers[1].Port()), 1);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(WaitFor([&] { return servers[i].Requests() > kBlocks; }, 60000));
    a.rig.player.Stop();
    b.rig.player.Stop();

    EXPECT_TRUE(a.errors.empty() && b.errors.empty()) << "an open file was deleted under its recorder";
    // Each round keeps the folder within the budget with room for its own file; the
    // other player's file grows by at most an eighth meanwhile.
    EXPECT_LE(std::max(a.largest, b.largest), static_cast<uint64_t>(kBudget + kBudget / 8));
    const size_t left = RecordingsIn(scratch.path).size();
    EXPECT_EQ(a.Deleted() + b.Deleted(), 2 * kBlocks / 8 - left);
    EXPECT_EQ(a.deletedBytes + b.deletedBytes + RecordingBytes(scratch.path), 2 * kBlocks * 1024);
    EXPECT_GT(a.Deleted(), 0u);
    EXPECT_GT(b.Deleted(), 0u);
}

// Retention is off until the host turns it on, and off again with (0, 0): then old
// recordings, however many and old, all stay, and files change only by reads.
TEST(RecordRetention, OffByDefaultNothingIsEverDeleted)
{
    HeadlessScope headless;
    struct Case {
        const char* what;
        bool turnedOnAndOff;
    } cases[] = {{"never set", false}, {"set, then (0, 0)", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        for (int i = 0; i < 5; ++i)
            MakeOld(scratch.File(OldName(i)), 50 * kKiB, 400 * 86400);
        RetainingPlayer p(scratch.path);
        ASSERT_TRUE(p.rig.created);
        Mp4PlayerTestAccess::SetRecordReadsPerFile(p.rig.player, 100);
        if (c.turnedOnAndOff) {
            p.rig.player.SetRecordRetention(1, 1);
            p.rig.player.SetRecordRetention(0, 0);
        }
        p.rig.player.StarRec(0, scratch.path.c_str(), 0);
        ScriptedServer server;
        p.PlayAll(server, StreamOfBlocks(300));
        EXPECT_EQ(RecordingsIn(scratch.path).size(), 5u + 3u);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ReadAll(scratch.File(OldName(i))).size(), size_t(50 * kKiB));
        EXPECT_TRUE(p.deleted.empty());
    }
}

// A disk of 4 MiB: a tmpfs mounted for the test when it can be (as root), and always a
// simulated one, whose writes store what fits in the folder's 4 MiB and then fail with
// ENOSPC, as a full disk's do.
struct SmallDisk {
    static constexpr uint64_t kBytes = 4 * 1024 * 1024;
    static inline std::string folder;
    // Everything in the folder takes room (not only recordings).
    static uint64_t Used()
    {
        uint64_t used = 0;
        for (const std::string& name : FilesIn(folder)) {
            struct stat st {};
            if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                used += static_cast<uint64_t>(st.st_size);
        }
        return used;
    }
    static ssize_t Write(int fd, const void* bytes, size_t count)
    {
        const uint64_t used = Used();
        const uint64_t room = used < kBytes ? kBytes - used : 0;
        if (room == 0) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, bytes, std::min<uint64_t>(count, room));
    }
};

// The disk fills up with retention on (a budget far above the disk, so that only the
// full disk removes anything): the oldest recording goes and the write goes on, with no
// failure reported. What is kept is the stream's end with no gap, no file holds part of
// a read, and the reads the size messages claimed are the bytes on disk and those
// removed. The folder's other file stays. When it alone fills the disk, nothing of the
// folder can go while the first file is written: the failure is reported as without
// retention, and that file, closed at its last whole read, makes room for the next.
TEST(RecordRetention, AFullDiskRemovesTheOldestAndRecordingGoesOn)
{
    HeadlessScope headless;
    struct Case {
        const char* what;
        bool tmpfs;
        size_t otherBytes; // a file that is no recording, taking room
    } cases[] = {
        {"tmpfs", true, 64 * 1024},
        {"simulated", false, 64 * 1024},
        {"tmpfs, nothing to remove", true, SmallDisk::kBytes - 8 * 1024},
        {"simulated, nothing to remove", false, SmallDisk::kBytes - 8 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::string disk = scratch.File("disk");
        ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
        struct Unmount {
            std::string path;
            ~Unmount()
            {
                if (!path.empty())
                    ::umount2(path.c_str(), MNT_DETACH);
            }
        } unmount;
        struct Unhook {
            ~Unhook() { recording::SetWriteCallForTests(nullptr); }
        } unhook;
        if (c.tmpfs) {
            if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) {
                // Without the right to mount, the simulated disk below stands for it.
                std::printf("[ NOTE ] no tmpfs (%s): the simulated disk only\n", std::strerror(errno));
                continue;
            }
            unmount.path = disk;
        } else {
            SmallDisk::folder = disk;
            recording::SetWriteCallForTests(&SmallDisk::Write);
        }
        const bool room = c.otherBytes < SmallDisk::kBytes / 2;
        ASSERT_TRUE(WriteFile(disk + "/notes.txt", std::vector<uint8_t>(c.otherBytes, 1)));
        if (room)
            MakeOld(disk + "/" + OldName(0), 300 * 1024, 3600);
        RetainingPlayer p(disk);
        ASSERT_TRUE(p.rig.created);
        Mp4PlayerTestAccess::SetRecordReadsPerFile(p.rig.player, 256);
        p.rig.player.SetRecordRetention(int64_t{1} << 40, 0);
        p.rig.player.StarRec(0, disk.c_str(), 0);
        const size_t blocks = room ? 10 * 1024 : 64; // 10 MiB into 4
        const std::vector<uint8_t> stream = StreamOfBlocks(blocks);
        ScriptedServer server;
        p.PlayAll(server, stream);

        const std::vector<uint8_t> kept = Concatenated(disk);
        for (const std::string& name : RecordingsIn(disk))
            EXPECT_EQ(ReadAll(disk + "/" + name).size() % 1024, 0u) << name;
        EXPECT_EQ(ReadAll(disk + "/notes.txt").size(), c.otherBytes);
        if (room) {
            EXPECT_TRUE(p.errors.empty()) << "first: " << (p.errors.empty() ? 0 : p.errors[0]);
            EXPECT_EQ(p.rig.player.GetRecordError(), 0);
            EXPECT_EQ(p.reads, blocks) << "every read written";
            EXPECT_GT(kept.size(), size_t(3 * 1024 * 1024)) << "the disk is used";
            EXPECT_TRUE(EndsWith(stream, kept)) << kept.size() << " bytes kept are not the stream's last";
            EXPECT_EQ(p.reads * 1024 + 300 * 1024, kept.size() + p.deletedBytes)
                << "claimed against on disk and removed";
            EXPECT_GT(p.Deleted(), 20u);
        } else {
            EXPECT_FALSE(p.errors.empty());
            EXPECT_EQ(p.errors.empty() ? 0 : p.errors.front(), uintptr_t{ENOSPC});
            // Once the file that failed is closed, it is the folder's oldest recording:
            // the next file makes room by removing it.
            EXPECT_EQ(p.reads * 1024, kept.size() + p.deletedBytes) << "claimed against on disk and removed";
        }
    }
}

} // namespace
