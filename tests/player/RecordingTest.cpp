// Recording and snapshots: the file names, the BMP image, what a live connection
// writes to the recording files (every byte, in order, across file changes), the size
// warnings by the threshold rule, recording calls during file playback, and the
// snapshot of a picture the player holds.
#include "PlayerTestSupport.h"
#include "ScriptedServer.h"

#include "player/Recording.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace playertest;

namespace {

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// File playback stays at the end of its file: it is over once no picture has come for
// half a second.
bool WaitUntilQuiet(const PictureLog& log, uint32_t timeoutMs)
{
    size_t last = SIZE_MAX;
    return WaitFor(
        [&] {
            const size_t now = log.Count();
            if (now == last && now > 0)
                return true;
            last = now;
            platform::SleepMs(500);
            return false;
        },
        timeoutMs);
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(RecordingNames, DirectoryTimeAndFixedTexts)
{
    const std::time_t when = LocalTime(2024, 3, 5, 7, 8, 9);
    struct Case {
        const char* directory;
        const char* expected;
    } cases[] = {
        {"/rec", "/rec/202403050708090_Z000000_1F.dat"},
        {"/rec/", "/rec/202403050708090_Z000000_1F.dat"},
        {"", "/202403050708090_Z000000_1F.dat"},
        {"rel/dir", "rel/dir/202403050708090_Z000000_1F.dat"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recording::RecordFileName(c.directory, when), c.expected) << c.directory;
    EXPECT_EQ(recording::RecordFileName("/r", LocalTime(1999, 12, 31, 23, 59, 58)), "/r/199912312359580_Z000000_1F.dat");
}

TEST(RecordingNames, SnapshotPrefixUsedUnchanged)
{
    const std::time_t when = LocalTime(2024, 3, 5, 7, 8, 9);
    EXPECT_EQ(recording::SnapshotFileName("/snap/", when), "/snap/20240305 070809.bmp");
    EXPECT_EQ(recording::SnapshotFileName("/snap", when), "/snap20240305 070809.bmp");
    EXPECT_EQ(recording::SnapshotFileName("", when), "20240305 070809.bmp");
}

TEST(SnapshotImage, HeaderFieldsAndBottomUpRows)
{
    std::vector<uint8_t> picture(kPictureBytes);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 7 + i / 1408);
    std::vector<uint8_t> image(recording::kBmpFileBytes, 0xEE);
    recording::BuildBmpImage(picture.data(), image.data());

    EXPECT_EQ(image[0], 'B');
    EXPECT_EQ(image[1], 'M');
    struct Field {
        size_t offset;
        uint32_t value;
    } fields32[] = {{2, 304182}, {10, 54}, {14, 40}, {18, 352}, {22, 288}, {30, 0},
                    {34, 304128}, {38, 0}, {42, 0}, {46, 0}, {50, 0}};
    for (const Field& f : fields32)
        EXPECT_EQ(Le32(image, f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(image[6] | image[7] | image[8] | image[9], 0);
    EXPECT_EQ(image[26] | (image[27] << 8), 1);
    EXPECT_EQ(image[28] | (image[29] << 8), 24);

    // Every pixel: picture row y, column x at 54 + 1056 (287 - y) + 3x, fourth byte dropped.
    size_t wrong = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* from = &picture[(static_cast<size_t>(y) * kW + x) * 4];
            const uint8_t* to = &image[54 + 1056 * static_cast<size_t>(287 - y) + 3 * static_cast<size_t>(x)];
            wrong += (from[0] != to[0]) + (from[1] != to[1]) + (from[2] != to[2]);
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(image[303126], picture[0]) << "top-left pixel";
    EXPECT_EQ(image[54], picture[static_cast<size_t>(287) * kW * 4]) << "bottom-left pixel";
}

class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.created);
        rig.host.SetExtraHandler([this](uint32_t message, uintptr_t wParam) {
            if (message != WM_PLAYER_RECORD_SIZE)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sizes.push_back(wParam);
        });
    }

    std::vector<uintptr_t> Sizes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sizes;
    }

    // Serves `stream` to the player until every block has been read (the player has
    // asked for the one after the last), then stops the player.
    void PlayAll(ScriptedServer& server, const std::vector<uint8_t>& stream)
    {
        ScriptedServer::Script script;
        script.stream = stream;
        ASSERT_TRUE(server.Start(script));
        ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
        const size_t blocks = stream.size() / 1024;
        ASSERT_TRUE(WaitFor([&] { return server.Requests() > blocks; }, 20000));
        rig.player.Stop();
    }

    std::vector<uint8_t> Concatenated()
    {
        std::vector<uint8_t> all;
        for (const std::string& name : FilesIn(dir.path)) {
            const std::vector<uint8_t> bytes = ReadAll(dir.File(name));
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        return all;
    }

    HeadlessScope headless;
    PlayerRig rig;
    ScratchDir dir;
    std::mutex m_mutex;
    std::vector<uintptr_t> m_sizes;
};

TEST_F(RecordingTest, EveryReceivedByteIsRecordedInOrderAcrossFileChanges)
{
    const std::vector<uint8_t> stream = MakeStream(6000);
    ASSERT_GT(stream.size(), 300u * 1024);
    Mp4PlayerTestAccess::SetRecordReadsPerFile(rig.player, 64);
    rig.player.StarRec(0, dir.path.c_str(), 100000);
    ScriptedServer server;
    PlayAll(server, stream);

    EXPECT_FALSE(FilesIn(dir.path).empty());
    for (const std::string& name : FilesIn(dir.path))
        EXPECT_TRUE(name.size() == 30 && name.compare(14, 16, "0_Z000000_1F.dat") == 0) << name;
    EXPECT_TRUE(Concatenated() == stream) << "recorded " << Concatenated().size() << " of " << stream.size();
    EXPECT_FALSE(Mp4PlayerTestAccess::Recording(rig.player)) << "the end of the connection ends recording";
    EXPECT_TRUE(Sizes().empty());
}

TEST_F(RecordingTest, RecordedFilePlaysBackTheSamePictures)
{
    const std::vector<uint8_t> stream = MakeStream(2000);
    rig.player.StarRec(0, (dir.path + "/").c_str(), 100000);
    ScriptedServer server;
    PlayAll(server, stream);
    const std::vector<PictureLog::Entry> live = rig.log.Entries();
    ASSERT_FALSE(live.empty());

    const std::vector<std::string> files = FilesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    PlayerRig replay;
    ASSERT_TRUE(replay.created);
    ASSERT_GT(replay.player.LoadFile(dir.File(files[0]).c_str()), 0ul);
    ASSERT_TRUE(WaitUntilQuiet(replay.log, 20000));
    replay.player.Stop();
    std::vector<int64_t> liveFrames, fileFrames;
    for (const auto& e : live)
        liveFrames.push_back(e.frame);
    for (const auto& e : replay.log.Entries())
        fileFrames.push_back(e.frame);
    // Every picture shown live is in the recording, in the same order.
    EXPECT_TRUE(std::includes(fileFrames.begin(), fileFrames.end(), liveFrames.begin(), liveFrames.end()))
        << live.size() << " live, " << fileFrames.size() << " from the file";
}

TEST_F(RecordingTest, SizeWarningsFollowTheThreshold)
{
    // 2600 reads, 2048 per file: wParam = reads in the current file / 1024.
    const std::vector<uint8_t> stream = MakeStream(2000);
    std::vector<uint8_t> longer;
    while (longer.size() < 2600u * 1024)
        longer.insert(longer.end(), stream.begin(), stream.end());
    longer.resize(2600u * 1024);

    struct Case {
        unsigned long threshold;
        size_t messages;      // how many warnings
        uintptr_t firstParam; // wParam of the first one
        uintptr_t maxParam;
    } cases[] = {
        {0, 2600, 0, 2},  // every read from the first
        {301, 1025, 1, 2}, // from the 1024th read of the first file to its end
        {302, 1, 2, 2},   // the 2048th read only, which also ends the file
        {303, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sizes.clear();
        }
        Mp4PlayerTestAccess::SetRecordReadsPerFile(rig.player, 2048);
        rig.player.StarRec(0, dir.path.c_str(), c.threshold);
        ScriptedServer server;
        PlayAll(server, longer);
        const std::vector<uintptr_t> sizes = Sizes();
        ASSERT_EQ(sizes.size(), c.messages);
        if (!sizes.empty()) {
            EXPECT_EQ(sizes.front(), c.firstParam);
            EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), c.maxParam);
        }
        if (c.threshold == 0) {
            // The count starts again with the second file.
            EXPECT_EQ(sizes[2047], 2u);
            EXPECT_EQ(sizes[2048], 0u);
        }
        EXPECT_TRUE(Concatenated() == longer);
        std::system(("rm -f '" + dir.path + "'/*").c_str());
    }
}

TEST_F(RecordingTest, StopRecFromTheWarningHandlerEndsTheFile)
{
    rig.host.SetExtraHandler([this](uint32_t message, uintptr_t) {
        if (message == WM_PLAYER_RECORD_SIZE)
            rig.player.StopRec();
    });
    const std::vector<uint8_t> stream = MakeStream(1000);
    rig.player.StarRec(0, dir.path.c_str(), 0);
    ScriptedServer server;
    PlayAll(server, stream);
    const std::vector<std::string> files = FilesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadAll(dir.File(files[0])), std::vector<uint8_t>(stream.begin(), stream.begin() + 1024));
}

TEST_F(RecordingTest, SpanMovesTheNameBackAndAMissingDirectoryRecordsNothing)
{
    const std::vector<uint8_t> stream = MakeStream(1000);
    const std::time_t before = std::time(nullptr) - 3600;
    rig.player.StarRec(3600, dir.path.c_str(), 100000);
    ScriptedServer server;
    PlayAll(server, stream);
    const std::time_t after = std::time(nullptr) - 3600;
    const std::vector<std::string> files = FilesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GE(files[0], recording::RecordFileName("", before).substr(1));
    EXPECT_LE(files[0], recording::RecordFileName("", after).substr(1));

    rig.player.StarRec(0, dir.File("missing").c_str(), 100000);
    ScriptedServer second;
    PlayAll(second, stream);
    EXPECT_EQ(FilesIn(dir.path).size(), 1u);
}

TEST_F(RecordingTest, RecordingCallsDuringFilePlaybackLeaveThePlayedFileAlone)
{
    const std::vector<uint8_t> stream = MakeStream(4000);
    const std::string path = dir.File("played.bin");
    ASSERT_TRUE(WriteFile(path, stream));
    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0ul);
    ASSERT_TRUE(rig.log.WaitForCount(5, 5000));
    const std::string recDir = dir.File("rec");
    ASSERT_EQ(::mkdir(recDir.c_str(), 0700), 0);
    rig.player.StarRec(0, recDir.c_str(), 0);
    rig.player.StopRec();
    rig.player.StarRec(0, recDir.c_str(), 100000);
    const size_t shown = rig.log.Count();
    EXPECT_TRUE(rig.log.WaitForCount(shown + 10, 5000)) << "file playback went on";
    EXPECT_EQ(rig.player.GetState(), PlayState::File);
    rig.player.Stop();
    EXPECT_TRUE(FilesIn(recDir).empty());

    // The StarRec made during the file takes effect with the next connection.
    ScriptedServer server;
    PlayAll(server, MakeStream(1000));
    EXPECT_EQ(FilesIn(recDir).size(), 1u);
}

TEST_F(RecordingTest, SnapshotSavesThePictureHeld)
{
    const std::vector<uint8_t> stream = MakeStream(1000);
    const std::string path = dir.File("played.bin");
    ASSERT_TRUE(WriteFile(path, stream));
    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0ul);
    ASSERT_TRUE(WaitUntilQuiet(rig.log, 20000));
    // After Stop the picture decoded last is the one saved.
    rig.player.Stop();

    const std::string prefix = dir.path + "/";
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(rig.player.GrabBmpFile(prefix.c_str()), 1);
    const std::time_t after = std::time(nullptr);
    std::vector<std::string> files = FilesIn(dir.path);
    files.erase(std::remove(files.begin(), files.end(), "played.bin"), files.end());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GE(files[0], recording::SnapshotFileName("", before));
    EXPECT_LE(files[0], recording::SnapshotFileName("", after));

    const std::vector<uint8_t> saved = ReadAll(dir.File(files[0]));
    std::vector<uint8_t> expected(recording::kBmpFileBytes);
    recording::BuildBmpImage(rig.player.GetPicture(), expected.data());
    EXPECT_EQ(saved.size(), 304182u);
    EXPECT_TRUE(saved == expected);

    EXPECT_EQ(rig.player.GrabBmpFile((dir.path + "/missing/").c_str()), 0);
}

} // namespace
