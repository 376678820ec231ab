// Playback of a camera's folder: every picture once and in order across files cut at
// arbitrary reads, 40 ms apart in time from the first file's name, a gap jumped, files
// that are no recording passed over; seeks by time before, inside, in a gap and after
// (paused: the picture of the time, and the player stays paused; a step then shows the
// next); the time messages; a newest file that grows and a rotation while watching; and
// the folders refused; each file passed over told once. The file thread runs on a
// simulated clock.
#include "PlayerTestSupport.h"
#include "SimulatedClock.h"
#include "TimedLog.h"
#include "tests/timeline/TimelineFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

using namespace playertest;
using timeline_test::SetModified;

namespace {

constexpr int64_t kStart = 1719820800; // 1 July 2024, 08:00 UTC
constexpr int64_t kSecondRun = kStart + 30;

// The WM_PLAYER_FOLDER_SKIPPED messages so far, each with the name its handler read.
class SkippedLog {
public:
    using Told = std::vector<std::pair<std::string, uintptr_t>>;
    void Attach(HostWindow& host, Mp4Player& player)
    {
        host.SetExtraHandler([this, &player](uint32_t message, uintptr_t wParam) {
            if (message != WM_PLAYER_FOLDER_SKIPPED)
                return;
            char name[256];
            const size_t length = player.GetFolderSkippedName(name, sizeof name);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_told.emplace_back(length == std::strlen(name) ? name : "(cut)", wParam);
        });
    }
    Told Now() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_told;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_told.clear();
    }

private:
    mutable std::mutex m_mutex;
    Told m_told;
};

// Writes one stream cut into files, each file's modification time its last byte's time.
std::vector<std::string> WriteRun(const std::string& folder, uint64_t ms, const std::vector<size_t>& reads,
                                  int64_t startSeconds, uint32_t seed, size_t* pictures)
{
    const std::vector<uint8_t> stream = timeline_test::MakeStream(ms, 25, seed);
    const double rate = static_cast<double>(stream.size()) * 1000.0 / static_cast<double>(ms);
    const std::vector<std::string> paths = timeline_test::CutIntoFolder(folder, stream, reads, startSeconds, rate);
    size_t at = 0;
    for (const std::string& path : paths) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        at += static_cast<size_t>(st.st_size);
        SetModified(path, startSeconds * 1000 + static_cast<int64_t>(static_cast<double>(at) * 1000.0 / rate));
    }
    *pictures = static_cast<size_t>(ms / 40);
    return paths;
}

class FolderPlaybackTest : public TimedPlaybackTest {
protected:
    void SetUp() override
    {
        TimedPlaybackTest::SetUp();
        told.Attach(host, player);
    }
    // Two runs: 8 s cut at arbitrary reads into five files, a file that holds no
    // program stream and a foreign file in the gap, then 3 s in two files.
    void WriteFolder()
    {
        WriteRun(scratch.Path(), 8000, {37, 101, 5, 230}, kStart, 1, &firstPictures);
        const std::string broken = recordings::RecordFileName(scratch.Path(), kStart + 15);
        std::ofstream(broken) << std::string(30000, 'x');
        SetModified(broken, (kStart + 16) * 1000);
        std::ofstream(scratch / "camera.ini") << "[camera]";
        WriteRun(scratch.Path(), 3000, {60}, kSecondRun, 2, &secondPictures);
    }

    // Paused, a seek to each of the times (ms after kStart) shows one picture: the one
    // that playing through (`through`) showed at that time, with its time.
    void SeeksShowWhatPlayingThroughShowed(const std::vector<TimedLog::Entry>& through,
                                           const std::vector<int64_t>& times)
    {
        player.SetPause(1);
        for (const int64_t into : times) {
            const int64_t when = kStart * 1000 + into;
            size_t k = 0;
            while (k + 1 < through.size() && through[k + 1].timeMs <= when)
                ++k;
            const size_t before = log.Count();
            player.SetPosTime(when);
            ASSERT_TRUE(log.WaitForCount(before + 1)) << into;
            ASSERT_TRUE(Quiet()) << into;
            const std::vector<TimedLog::Entry> entries = log.Entries();
            ASSERT_EQ(entries.size(), before + 1) << into;
            EXPECT_EQ(entries.back().frame, through[k].frame) << into;
            EXPECT_EQ(entries.back().timeMs, through[k].timeMs) << into;
        }
    }

    SkippedLog told;
    size_t firstPictures = 0, secondPictures = 0;
};

TEST_F(FolderPlaybackTest, EveryPictureOnceInOrderAcrossTheJoinsWithItsTimeAndTheGapJumped)
{
    WriteFolder();
    ASSERT_EQ(player.LoadFolder(scratch.Path().c_str()), 1);
    ASSERT_TRUE(log.WaitForCount(firstPictures + secondPictures));
    ASSERT_TRUE(Quiet());
    const std::vector<TimedLog::Entry> entries = log.Entries();
    ASSERT_EQ(entries.size(), firstPictures + secondPictures);
    for (size_t i = 0; i < entries.size(); ++i) {
        const bool second = i >= firstPictures;
        const int64_t n = static_cast<int64_t>(second ? i - firstPictures : i);
        const int64_t start = (second ? kSecondRun : kStart) * 1000;
        EXPECT_EQ(entries[i].frame, n) << i;
        EXPECT_NEAR(static_cast<double>(entries[i].timeMs), static_cast<double>(start + 40 * n), 5.0) << i;
        if (i > 0 && i != firstPictures) {
            EXPECT_NEAR(static_cast<double>(entries[i].timeMs - entries[i - 1].timeMs), 40.0, 2.0) << i;
        }
    }
    // One time message per second of pictures, in order, naming that second.
    const std::vector<uintptr_t> seconds = host.Of(WM_PLAYER_TIME);
    ASSERT_EQ(seconds.size(), 8u + 3u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(seconds[i], static_cast<uintptr_t>(kStart + static_cast<int64_t>(i)));
    EXPECT_EQ(seconds[8], static_cast<uintptr_t>(kSecondRun));
    EXPECT_EQ(player.GetPictureTime(), entries.back().timeMs);
    EXPECT_EQ(player.GetState(), PlayState::File); // at the live edge of the newest file
}

// The files passed over as gaps are told once each, by name and cause: one with no
// program stream and one removed after the folder was listed (as retention does); a
// seek back over them tells nothing again, and every picture of the rest is shown.
TEST_F(FolderPlaybackTest, EachFilePassedOverIsToldOnceWithItsNameAndCause)
{
    WriteFolder();
    const std::string removed = recordings::RecordFileName(scratch.Path(), kStart + 20);
    std::ofstream(removed) << std::string(30000, 'y');
    SetModified(removed, (kStart + 21) * 1000);
    log.Then([&](size_t count) {
        if (count == 1)
            ::unlink(removed.c_str());
    });
    ASSERT_EQ(player.LoadFolder(scratch.Path().c_str()), 1);
    ASSERT_TRUE(log.WaitForCount(firstPictures + secondPictures));
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(log.Count(), firstPictures + secondPictures);
    const auto nameOf = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    const SkippedLog::Told expected{{nameOf(recordings::RecordFileName(scratch.Path(), kStart + 15)), 0},
                                    {nameOf(removed), static_cast<uintptr_t>(ENOENT)}};
    EXPECT_EQ(told.Now(), expected);
    player.SetPosTime(kStart * 1000);
    ASSERT_TRUE(log.WaitForCount(2 * (firstPictures + secondPictures)));
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(told.Now(), expected);
}

// A seek whose time lies in a file that can never be shown tells that file, once, and
// shows the next run; a seek that jumps over such a file without reading it tells
// nothing (the operator did not watch that stretch; playing over it tells it).
TEST_F(FolderPlaybackTest, ASeekIntoAFileThatCanNeverBeShownTellsItOnce)
{
    WriteFolder();
    const std::string broken = recordings::RecordFileName(scratch.Path(), kStart + 15);
    const std::string brokenName = broken.substr(broken.rfind('/') + 1);
    ASSERT_EQ(player.LoadFolder(scratch.Path().c_str()), 1);
    ASSERT_TRUE(log.WaitForCount(1));
    player.SetPause(1);
    ASSERT_TRUE(Quiet());
    struct Case {
        const char* what;
        int64_t timeMs;
        int64_t frame; // of the second run
        bool toldThen;
    } cases[] = {
        {"over the broken file into the second run", kSecondRun * 1000 + 1000, 25, false},
        {"into the broken file", (kStart + 15) * 1000 + 300, 0, true},
        {"into it again", (kStart + 15) * 1000 + 700, 0, true},
    };
    for (const Case& c : cases) {
        const size_t before = log.Count();
        player.SetPosTime(c.timeMs);
        ASSERT_TRUE(log.WaitForCount(before + 1)) << c.what;
        ASSERT_TRUE(Quiet()) << c.what;
        EXPECT_EQ(log.Entries().back().frame, c.frame) << c.what;
        EXPECT_NEAR(static_cast<double>(log.Entries().back().timeMs), kSecondRun * 1000.0 + 40.0 * double(c.frame), 5.0)
            << c.what;
        const SkippedLog::Told expected = c.toldThen ? SkippedLog::Told{{brokenName, 0}} : SkippedLog::Told{};
        EXPECT_EQ(told.Now(), expected) << c.what;
    }
}

// The newest file, where the camera writes: one that holds no program stream is told
// once it has stayed as it is (not only when rotation begins the next one); one whose
// first bytes are still to come is not, until it is finished with nothing in it. Either
// way the folder is still followed: the file rotation begins next plays.
TEST_F(FolderPlaybackTest, ANewestFileWithoutAProgramStreamIsToldOnceItStaysAsItIs)
{
    const std::string garbage(200000, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        bool toldWhileNewest;
    } cases[] = {
        {"garbage", garbage, true},
        {"zeros, as a crash leaves a file", std::string(256 * 1024, '\0'), true},
        {"empty: the camera's first bytes are still to come", "", false},
        {"a first partial block", garbage.substr(0, 300), false},
        {"less garbage than a packet may be long: too little to tell", garbage.substr(0, 60000), false},
    };
    for (const Case& c : cases) {
        test_support::ScratchFolder folder;
        ASSERT_TRUE(folder.Made());
        size_t pictures = 0, later = 0;
        WriteRun(folder.Path(), 1000, {}, kStart, 1, &pictures);
        const std::string newest = recordings::RecordFileName(folder.Path(), kStart + 30);
        std::ofstream(newest, std::ios::binary) << c.bytes;
        const std::string newestName = newest.substr(newest.rfind('/') + 1);
        told.Clear();
        const size_t before = log.Count();
        ASSERT_EQ(player.LoadFolder(folder.Path().c_str()), 1) << c.what;
        ASSERT_TRUE(log.WaitForCount(before + pictures)) << c.what;
        ASSERT_TRUE(Quiet(3000)) << c.what;
        using Told = SkippedLog::Told;
        EXPECT_EQ(told.Now(), (c.toldWhileNewest ? Told{{newestName, 0}} : Told{})) << c.what;
        // Rotation: the camera is back, in a new file.
        SetModified(newest, (kStart + 31) * 1000);
        WriteRun(folder.Path(), 1000, {}, kStart + 60, 2, &later);
        ASSERT_TRUE(log.WaitForCount(before + pictures + later)) << c.what;
        ASSERT_TRUE(Quiet(3000)) << c.what;
        const std::vector<TimedLog::Entry> entries = log.Entries();
        ASSERT_EQ(entries.size(), before + pictures + later) << c.what;
        EXPECT_EQ(entries.back().frame, static_cast<int64_t>(later) - 1) << c.what;
        EXPECT_NEAR(static_cast<double>(entries.back().timeMs), (kStart + 60) * 1000.0 + 40.0 * double(later - 1), 5.0)
            << c.what;
        EXPECT_EQ(told.Now(), (Told{{newestName, 0}})) << c.what << ": once, by the time it was passed over";
        player.Stop();
    }
}

// A folder whose only file holds no program stream: told at once, and the file the
// camera begins next is joined when it comes.
TEST_F(FolderPlaybackTest, AFolderOfOnlyABrokenFileTellsItAndJoinsTheNextFile)
{
    const std::string broken = recordings::RecordFileName(scratch.Path(), kStart);
    std::ofstream(broken) << std::string(200000, 'x');
    SetModified(broken, (kStart + 1) * 1000);
    ASSERT_EQ(player.LoadFolder(scratch.Path().c_str()), 1);
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(host.Of(WM_PLAYER_FOLDER_SKIPPED), std::vector<uintptr_t>{0});
    char name[256];
    player.GetFolderSkippedName(name, sizeof name);
    EXPECT_EQ(std::string(name), broken.substr(broken.rfind('/') + 1));
    size_t pictures = 0;
    WriteRun(scratch.Path(), 1000, {}, kStart + 60, 3, &pictures);
    ASSERT_TRUE(log.WaitForCount(pictures));
    ASSERT_TRUE(Quiet());
    const std::vector<TimedLog::Entry> entries = log.Entries();
    ASSERT_EQ(entries.size(), pictures);
    EXPECT_EQ(entries.front().frame, 0);
    EXPECT_NEAR(static_cast<double>(entries.front().timeMs), (kStart + 60) * 1000.0, 5.0);
    EXPECT_EQ(host.Of(WM_PLAYER_FOLDER_SKIPPED).size(), 1u);
}

TEST_F(FolderPlaybackTest, ASeekShowsThePictureOfItsTimeAndPausedStaysPaused)
{
    WriteFolder();
    ASSERT_EQ(player.LoadFolder(scratch.Path().c_str()), 1);
    ASSERT_TRUE(log.WaitForCount(1));
    player.SetPause(1);
    ASSERT_TRUE(Quiet());
    const int64_t lastOfSecond = static_cast<int64_t>(secondPictures) - 1;
    struct Case {
        const char* what;
        int64_t timeMs;
        int64_t frame;
        int64_t expectedMs;
    } cases[] = {
        {"inside, between two pictures", kStart * 1000 + 2 * 1000 + 130, 53, kStart * 1000 + 2120},
        {"before the first recording", (kStart - 86400) * 1000, 0, kStart * 1000},
        {"an I-VOP", kStart * 1000 + 4000, 100, kStart * 1000 + 4000},
        {"the picture before an I-VOP", kStart * 1000 + 3985, 99, kStart * 1000 + 3960},
        {"across a join, deep in the run", kStart * 1000 + 7777, 194, kStart * 1000 + 7760},
        {"in the gap", (kStart + 20) * 1000, 0, kSecondRun * 1000},
        {"the second run", kSecondRun * 1000 + 1500, 37, kSecondRun * 1000 + 1480},
        {"after the end", (kSecondRun + 3600) * 1000, lastOfSecond, kSecondRun * 1000 + 40 * lastOfSecond},
    };
    for (const Case& c : cases) {
        const size_t before = log.Count();
        player.SetPosTime(c.timeMs);
        ASSERT_TRUE(log.WaitForCount(before + 1)) << c.what;
        ASSERT_TRUE(Quiet()) << c.what;
        const std::vector<TimedLog::Entry> entries = log.Entries();
        ASSERT_EQ(entries.size(), before + 1) << c.what << ": one picture, and paused again";
        EXPECT_EQ(entries.back().frame, c.frame) << c.what;
        EXPECT_NEAR(static_cast<double>(entries.back().timeMs), static_cast<double>(c.expectedMs), 5.0) << c.what;
        EXPECT_EQ(player.GetPictureTime(), entries.back().timeMs) << c.what;
    }
    // A step shows the next picture, then the player is paused again.
    const size_t sought = log.Count();
    player.SetPosTime(kStart * 1000 + 1000);
    ASSERT_TRUE(log.WaitForCount(sought + 1));
    ASSERT_TRUE(Quiet());
    EXPECT_EQ(log.Entries().back().frame, 25);
    const size_t before = log.Count();
    player.PlayOneFrame();
    ASSERT_TRUE(log.WaitForCount(before + 1));
    ASSERT_TRUE(Quiet());
    ASSERT_EQ(log.Count(), before + 1);
    EXPECT_EQ(log.Entries().back().frame, 26);
    // And SetPause(0) plays on from there.
    player.SetPause(0);
    ASSERT_TRUE(log.WaitForCount(before + 5));
    EXPECT_EQ(log.Entries()[before + 4].frame, 30);
}

// A step asked for as soon as a stepped picture is shown (here from the hook itself)
// is not lost: each shows the next picture, across the joins too.
TEST_F(FolderPlaybackTest, AStepAskedForOnThePictureOfTheLastOneIsTaken)
{
    WriteFolder();
    ASSERT_EQ(player.LoadFolder(scratch.Path().c_str()), 1);
    ASSERT_TRUE(log.WaitForCount(1));
    player.SetPause(1);
    ASSERT_TRUE(Quiet());
    const size_t sought = log.Count();
    player.SetPosTime(kStart * 1000 + 1000); // picture 25, a few joins before picture 80
    ASSERT_TRUE(log.WaitForCount(sought + 1));
    ASSERT_TRUE(Quiet());
    const size_t first = log.Count();
    log.Then([&](size_t count) {
        if (count < first + 60)
            player.PlayOneFrame();
    });
    player.PlayOneFrame();
    ASSERT_TRUE(log.WaitForCount(first + 60));
    ASSERT_TRUE(Quiet());
    log.Then(nullptr);
    const std::vector<TimedLog::Entry> entries = log.Entries();
    ASSERT_EQ(entries.size(), first + 60);
    for (size_t i = first; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].frame, static_cast<int64_t>(25 + i - first + 1)) << i;
}

TEST_F(FolderPlaybackTest, TheNewestFileIsFollowedAsItGrowsAndARotationWhileWatchingIsJoined)
{
    const std::vector<uint8_t> stream = timeline_test::MakeStream(6000, 25, 3);
    const int64_t now = std::time(nullptr);
    const std::string first = recordings::RecordFileName(scratch.Path(), now - 10);
    const size_t third = stream.size() / 3 / 1024 * 1024;
    ASSERT_TRUE(timeline_test::WriteBytes(first, stream.data(), third));
    ASSERT_EQ(player.LoadFolder(scratch.Path().c_str()), 1);
    ASSERT_TRUE(log.WaitForCount(10));
    ASSERT_TRUE(Quiet());
    const size_t early = log.Count();
    // The camera writes on: the same file grows.
    {
        FILE* f = std::fopen(first.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(stream.data() + third, 1, third, f), third);
        std::fclose(f);
    }
    ASSERT_TRUE(log.WaitForCount(early + 10));
    ASSERT_TRUE(Quiet());
    // Rotation: the file is full, and the rest goes on in a new one begun at once.
    SetModified(first, (now - 10) * 1000 + 4000);
    const std::string next = recordings::RecordFileName(scratch.Path(), now - 6);
    ASSERT_TRUE(timeline_test::WriteBytes(next, stream.data() + 2 * third, stream.size() - 2 * third));
    ASSERT_TRUE(log.WaitForCount(150));
    ASSERT_TRUE(Quiet(3000));
    EXPECT_TRUE(host.Of(WM_PLAYER_FOLDER_SKIPPED).empty()) << "a file that grows, or stays as it is, is no broken one";
    const std::vector<TimedLog::Entry> entries = log.Entries();
    ASSERT_EQ(entries.size(), 150u);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].frame, static_cast<int64_t>(i)) << i;
        EXPECT_NEAR(static_cast<double>(entries[i].timeMs), static_cast<double>((now - 10) * 1000 + 40 * int64_t(i)),
                    5.0)
            << i;
    }
}

// A newest file cut inside a packet (the recorder stopped or killed): once it has
// stayed as it is, every picture whose packets are whole is shown, the last one too.
TEST_F(FolderPlaybackTest, ANewestFileCutInsideAPacketShowsItsLastWholePicture)
{
    const std::vector<uint8_t> stream = timeline_test::MakeStream(3000, 25, 4);
    // A cut at a block boundary, inside a packet: the prefix of a structure lies within
    // the 200 bytes before it, and no structure ends exactly there.
    size_t cut = stream.size() * 2 / 3 / 512 * 512;
    for (;; cut += 512) {
        ASSERT_LT(cut, stream.size());
        bool inside = false;
        for (size_t i = cut - 200; i + 3 < cut; ++i)
            inside = inside || (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
                                (stream[i + 3] == 0xE0 || stream[i + 3] == 0xC0) &&
                                i + 6 + ((size_t(stream[i + 4]) << 8) | stream[i + 5]) > cut);
        if (inside)
            break;
    }
    StreamDecoder whole;
    for (size_t at = 0; at < cut; at += 1024) {
        ASSERT_EQ(whole.IntakeFile(stream.data() + at, uint32_t(std::min<size_t>(1024, cut - at))), 0);
        whole.VideoQueue().Read(nullptr, StreamDecoder::kVideoQueueBytes);
        whole.AudioQueue().Read(nullptr, StreamDecoder::kAudioQueueBytes);
    }
    whole.DemultiplexRemaining(true);
    const size_t expected = size_t(whole.GetFrameCount());
    ASSERT_GT(expected, 40u);

    const std::string path = recordings::RecordFileName(scratch.Path(), std::time(nullptr) - 10);
    ASSERT_TRUE(timeline_test::WriteBytes(path, stream.data(), cut));
    ASSERT_EQ(player.LoadFolder(scratch.Path().c_str()), 1);
    ASSERT_TRUE(log.WaitForCount(expected)) << log.Count() << " of " << expected;
    ASSERT_TRUE(Quiet());
    const std::vector<TimedLog::Entry> entries = log.Entries();
    ASSERT_EQ(entries.size(), expected);
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].frame, static_cast<int64_t>(i)) << i;
}

// A camera recorded from short answers (block headers anywhere) into files cut inside
// headers: every picture once, in order, with its time; and a seek, paused, shows
// exactly the picture that playing through showed at that time, with the same time.
TEST_F(FolderPlaybackTest, ShortAnswersCutInsideHeadersPlayEveryPictureOnceAndASeekShowsThePictureOfItsTime)
{
    const timeline_test::Answered answered =
        timeline_test::AnswerInShortReads(timeline_test::MakeStream(6000, 25, 5, false), 5);
    const double rate = static_cast<double>(answered.bytes.size()) / 6000.0 * 1000.0;
    const std::vector<std::string> paths = timeline_test::CutBytesIntoFolder(
        scratch.Path(), answered.bytes, timeline_test::CutsInsideHeaders(answered), kStart, rate);
    ASSERT_EQ(paths.size(), 4u);
    for (size_t i = 0; i < paths.size(); ++i)
        SetModified(paths[i], kStart * 1000 + 1500 * static_cast<int64_t>(i + 1));
    ASSERT_EQ(player.LoadFolder(scratch.Path().c_str()), 1);
    ASSERT_TRUE(log.WaitForCount(150));
    ASSERT_TRUE(Quiet());
    const std::vector<TimedLog::Entry> through = log.Entries();
    ASSERT_EQ(through.size(), 150u);
    for (size_t i = 0; i < through.size(); ++i) {
        EXPECT_EQ(through[i].frame, static_cast<int64_t>(i)) << i;
        EXPECT_NEAR(static_cast<double>(through[i].timeMs), static_cast<double>(kStart * 1000 + 40 * int64_t(i)), 5.0)
            << i;
    }
    SeeksShowWhatPlayingThroughShowed(through, {0, 1, 977, 999, 1001, 2222, 3000, 3999, 4001, 4500, 5555, 5970});
}

// A camera whose stream has no PTS, only its VOP times, with a stall of 3 s after
// picture 40, in three joined files: playing through, each picture has the time its
// VOP header gives (the stall kept, the times after it not shifted), and a seek,
// paused, shows exactly the picture that playing through showed at that time.
TEST_F(FolderPlaybackTest, WithoutPtsTheVopTimesKeepAStallAndASeekShowsThePictureOfItsTime)
{
    std::vector<int> stall(100, 1);
    stall[40] = 76; // 3.04 s, in 25ths of a second
    const std::vector<uint8_t> stream = timeline_test::MakeVopTimedStream(4000, 25, 1, stall, false, true, 6);
    auto timeOf = [](int64_t k) { return kStart * 1000 + 40 * k + (k > 40 ? 3000 : 0); };
    const std::vector<size_t> cuts = {stream.size() / 3, stream.size() * 2 / 3};
    // Named and modified as the camera's clock had it when the bytes came.
    const double picturesPerByte = 100.0 / static_cast<double>(stream.size());
    timeline_test::WriteTimedFiles(scratch.Path(), stream, cuts, [&](size_t at) {
        return timeOf(static_cast<int64_t>(static_cast<double>(at) * picturesPerByte));
    });
    ASSERT_EQ(player.LoadFolder(scratch.Path().c_str()), 1);
    ASSERT_TRUE(log.WaitForCount(100));
    ASSERT_TRUE(Quiet());
    const std::vector<TimedLog::Entry> through = log.Entries();
    ASSERT_EQ(through.size(), 100u);
    for (size_t i = 0; i < through.size(); ++i) {
        EXPECT_EQ(through[i].frame, static_cast<int64_t>(i)) << i;
        EXPECT_EQ(through[i].timeMs, timeOf(static_cast<int64_t>(i))) << i;
    }
    SeeksShowWhatPlayingThroughShowed(through,
                                      {0, 1000, 1599, 1600, 2000, 4000, 4599, 4640, 4700, 5000, 6000, 6960, 9000});
}

TEST_F(FolderPlaybackTest, AFolderThatIsNotThereOrHoldsNoRecordingIsRefused)
{
    EXPECT_EQ(player.LoadFolder((scratch.Path() + "/missing").c_str()), 0);
    EXPECT_EQ(player.LoadFolder(scratch.Path().c_str()), 0);
    std::ofstream(scratch / "20240701080000_Z000000_1F.dat") << "short stamp";
    EXPECT_EQ(player.LoadFolder(scratch.Path().c_str()), 0);
    EXPECT_EQ(player.LoadFolder(nullptr), 0);
    EXPECT_EQ(player.GetState(), PlayState::Idle);
    EXPECT_EQ(player.GetPictureTime(), 0);
    // A folder of one recording that cannot be read plays nothing and stays alive.
    const std::string unreadable = recordings::RecordFileName(scratch.Path(), kStart);
    std::ofstream(unreadable) << std::string(4096, '\0');
    EXPECT_EQ(player.LoadFolder(scratch.Path().c_str()), 1);
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(log.Count(), 0u);
}

} // namespace
