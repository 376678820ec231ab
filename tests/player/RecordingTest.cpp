// Recording and snapshots: the file names, the BMP image, what a live connection
// writes to the recording files (every byte, in order, across file changes), the size
// warnings by the threshold rule, recording calls during file playback, the snapshot
// of a picture the player holds; files never shared, extreme spans, and what failing
// writes, opens and deleted files leave behind and tell the host.
#include "PlayerTestSupport.h"
#include "ScriptedServer.h"

#include "player/Recording.h"
#include "recordings/RecordingName.h"
#include "player/Snapshot.h"
#include "render/BmpImage.h"
#include "tools/mp4play/VideoWall.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>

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

// File playback shows every picture of its file, the last one included: a playback is
// over once the picture with the highest frame number written has been shown.
bool WaitForLastFrame(const PictureLog& log, int64_t lastFrame, uint32_t timeoutMs)
{
    return WaitFor(
        [&] {
            const std::vector<PictureLog::Entry> entries = log.Entries();
            return !entries.empty() && entries.back().frame >= lastFrame;
        },
        timeoutMs);
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A stream of exactly `blocks` 1024-byte blocks: a generated recording over and over.
std::vector<uint8_t> StreamOfBlocks(size_t blocks)
{
    const std::vector<uint8_t> piece = MakeStream(2000);
    std::vector<uint8_t> stream;
    while (!piece.empty() && stream.size() < blocks * 1024)
        stream.insert(stream.end(), piece.begin(), piece.end());
    stream.resize(blocks * 1024);
    return stream;
}

// Blocks first..last (1-based, as the reads that brought them are counted).
std::vector<uint8_t> Blocks(const std::vector<uint8_t>& stream, size_t first, size_t last)
{
    return {stream.begin() + static_cast<std::ptrdiff_t>((first - 1) * 1024),
            stream.begin() + static_cast<std::ptrdiff_t>(last * 1024)};
}

// The recording step's clock: each reading 10 ms after the one before, as if a read
// came every 10 ms (the step reads it once for every read while recording is on).
constexpr uint32_t kStepMs = 10;
constexpr size_t kRetryReads = recording::kRetryMs / kStepMs;
constexpr size_t kCheckReads = recording::kLinkCheckMs / kStepMs;
struct StepClock {
    std::atomic<uint32_t> next{0};
    static uint32_t Read(void* c) { return static_cast<StepClock*>(c)->next.fetch_add(kStepMs); }
    platform::Clock Get() { return platform::Clock{&StepClock::Read, this}; }
};

// While it lives no file of this process may grow past `bytes`: a write beyond that
// stores what fits and then fails with EFBIG, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }
    bool ok = false;

private:
    rlimit m_previous{};
    void (*m_handler)(int) = SIG_DFL;
};

TEST(RecordingNames, DirectoryTimeAndFixedTexts)
{
    const std::time_t when = LocalTime(2024, 3, 5, 7, 8, 9);
    struct Case {
        const char* directory;
        const char* expected;
    } cases[] = {
        {"/rec", "/rec/202403050708090_Z000000_1F.dat"},
        {"/rec/", "/rec/202403050708090_Z000000_1F.dat"},
        {"", "202403050708090_Z000000_1F.dat"}, // the current directory
        {"rel/dir", "rel/dir/202403050708090_Z000000_1F.dat"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recordings::RecordFileName(c.directory, when), c.expected) << c.directory;
    EXPECT_EQ(recordings::RecordFileName("/r", LocalTime(1999, 12, 31, 23, 59, 58)),
              "/r/199912312359580_Z000000_1F.dat");
}

TEST(RecordingNames, TimesOutsideFourDigitYearsAndSpansThatOverflow)
{
    // The name's time is the nearest one with a four-digit year; the span is
    // subtracted without overflow.
    const std::time_t latest = LocalTime(9999, 12, 31, 23, 59, 59);
    const std::time_t earliest = LocalTime(1000, 1, 1, 0, 0, 0);
    struct NameCase {
        std::time_t when;
        const char* stamp;
    } names[] = {
        {earliest, "10000101000000"},
        {earliest - 1, "10000101000000"},
        {LocalTime(999, 6, 1, 0, 0, 0), "10000101000000"},
        {LLONG_MIN, "10000101000000"},
        {latest, "99991231235959"},
        {latest + 1, "99991231235959"},
        {LLONG_MAX, "99991231235959"},
        {LocalTime(2024, 3, 5, 7, 8, 9), "20240305070809"},
    };
    for (const NameCase& c : names)
        EXPECT_EQ(recordings::RecordFileName("/r", c.when), std::string("/r/") + c.stamp + "0_Z000000_1F.dat")
            << c.when;

    struct SpanCase {
        std::time_t now;
        long long span;
        std::time_t when;
    } spans[] = {
        {1000, 3600, 1000 - 3600},     {1000, -3600, 1000 + 3600}, {1000, LLONG_MIN, LLONG_MAX},
        {0, LLONG_MIN + 1, LLONG_MAX}, {-1, LLONG_MAX, LLONG_MIN}, {-2, LLONG_MAX, LLONG_MIN},
        {1, LLONG_MIN, LLONG_MAX},
    };
    for (const SpanCase& c : spans)
        EXPECT_EQ(recordings::RecordTime(c.now, c.span), c.when) << c.now << " - " << c.span;
}

TEST(RecordingNames, SnapshotPrefixUsedUnchanged)
{
    const std::time_t when = LocalTime(2024, 3, 5, 7, 8, 9);
    EXPECT_EQ(snapshot::SnapshotFileName("/snap/", when), "/snap/20240305 070809.bmp");
    EXPECT_EQ(snapshot::SnapshotFileName("/snap", when), "/snap20240305 070809.bmp");
    EXPECT_EQ(snapshot::SnapshotFileName("", when), "20240305 070809.bmp");
}

TEST(SnapshotImage, HeaderFieldsAndBottomUpRows)
{
    std::vector<uint8_t> picture(kPictureBytes);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 7 + i / 1408);
    std::vector<uint8_t> image(bmp::kFileBytes, 0xEE);
    bmp::BuildPictureFile(picture.data(), image.data());

    EXPECT_EQ(image[0], 'B');
    EXPECT_EQ(image[1], 'M');
    struct Field {
        size_t offset;
        uint32_t value;
    } fields32[] = {{2, 304182},  {10, 54}, {14, 40}, {18, 352}, {22, 288}, {30, 0},
                    {34, 304128}, {38, 0},  {42, 0},  {46, 0},   {50, 0}};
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
            if (message != WM_PLAYER_RECORD_SIZE && message != WM_PLAYER_RECORD_ERROR)
                return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                (message == WM_PLAYER_RECORD_SIZE ? m_sizes : m_errors).push_back(wParam);
            }
            if (onMessage)
                onMessage(message, wParam);
        });
    }

    std::vector<uintptr_t> Sizes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sizes;
    }
    std::vector<uintptr_t> Errors()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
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

    // Waits until the live playback has ended by itself.
    bool WaitForOwnEnd()
    {
        return WaitFor([&] { return rig.player.GetRecvExitCode() != 0 && rig.player.GetState() == PlayState::Idle; },
                       kPatienceMs);
    }

    HeadlessScope headless;
    PlayerRig rig;
    ScratchDir dir;
    std::mutex m_mutex;
    std::vector<uintptr_t> m_sizes;
    std::vector<uintptr_t> m_errors;
    // Runs on the receive thread after each recording message is logged; set before
    // the connection starts.
    std::function<void(uint32_t, uintptr_t)> onMessage;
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
    ASSERT_TRUE(WaitForLastFrame(replay.log, live.back().frame, 20000));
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
        {0, 2600, 0, 2},   // every read from the first
        {301, 1025, 1, 2}, // from the 1024th read of the first file to its end
        {302, 1, 2, 2},    // the 2048th read only, which also ends the file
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
    EXPECT_GE(files[0], recordings::RecordFileName("", before));
    EXPECT_LE(files[0], recordings::RecordFileName("", after));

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
    // A second of pictures at 25 a second, numbered from 0.
    ASSERT_TRUE(WaitForLastFrame(rig.log, 24, 20000));
    // After Stop the picture decoded last is the one saved.
    rig.player.Stop();

    const std::string prefix = dir.path + "/";
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(rig.player.GrabBmpFile(prefix.c_str()), 1);
    const std::time_t after = std::time(nullptr);
    std::vector<std::string> files = FilesIn(dir.path);
    files.erase(std::remove(files.begin(), files.end(), "played.bin"), files.end());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GE(files[0], snapshot::SnapshotFileName("", before));
    EXPECT_LE(files[0], snapshot::SnapshotFileName("", after));

    const std::vector<uint8_t> saved = ReadAll(dir.File(files[0]));
    std::vector<uint8_t> expected(bmp::kFileBytes);
    bmp::BuildPictureFile(rig.player.GetPicture(), expected.data());
    EXPECT_EQ(saved.size(), 304182u);
    EXPECT_TRUE(saved == expected);

    EXPECT_EQ(rig.player.GrabBmpFile((dir.path + "/missing/").c_str()), 0);
}

// 14 digits and the fixed texts.
bool IsRecordingName(const std::string& name)
{
    return name.size() == 30 && std::all_of(name.begin(), name.begin() + 14, ::isdigit) &&
           name.compare(14, 16, "0_Z000000_1F.dat") == 0;
}

TEST_F(RecordingTest, ExtremeSpansGiveNamesOfFourteenDigits)
{
    struct Case {
        long long span;
        const char* stamp;
    } cases[] = {
        {LLONG_MIN, "99991231235959"}, {LLONG_MIN + 1, "99991231235959"},  {-(1LL << 40), "99991231235959"},
        {LLONG_MAX, "10000101000000"}, {400000000000LL, "10000101000000"},
    };
    const std::vector<uint8_t> stream = MakeStream(500);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.span);
        const std::string caseDir = dir.File("case" + std::to_string(n++));
        ASSERT_EQ(::mkdir(caseDir.c_str(), 0700), 0);
        rig.player.StarRec(c.span, caseDir.c_str(), 100000);
        ScriptedServer server;
        PlayAll(server, stream);
        EXPECT_EQ(FilesIn(caseDir), std::vector<std::string>{std::string(c.stamp) + "0_Z000000_1F.dat"});
    }
}

// Two players record into one folder, each starting a new file every 16 reads, so that
// many files begin within one second; the names of the next half minute are taken
// already. Every file holds whole pieces of one stream only, each player's files in
// name order give back its stream, and the files that were there are untouched.
TEST_F(RecordingTest, ARecordingNeverWritesIntoAFileThatExistsOrIsOpen)
{
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> taken;
    for (std::time_t t = now - 1; t <= now + 30; ++t) {
        taken.push_back(recordings::RecordFileName("", t));
        ASSERT_TRUE(WriteFile(dir.File(taken.back()), {'k', 'e', 'e', 'p'}));
    }
    PlayerRig other;
    ASSERT_TRUE(other.created);
    std::vector<uint8_t> streams[2] = {MakeStream(8000, 25, 1), MakeStream(8000, 25, 2)};
    Mp4Player* players[2] = {&rig.player, &other.player};
    ScriptedServer servers[2];
    for (int i = 0; i < 2; ++i) {
        streams[i].resize(streams[i].size() / 1024 * 1024);
        ASSERT_GT(streams[i].size(), 200u * 1024);
        Mp4PlayerTestAccess::SetRecordReadsPerFile(*players[i], 16);
        players[i]->StarRec(0, dir.path.c_str(), 100000);
        ScriptedServer::Script script;
        script.stream = streams[i];
        ASSERT_TRUE(servers[i].Start(script));
    }
    // A file is told apart by its first block: no block is in both streams.
    std::set<std::vector<uint8_t>> firstBlocks;
    for (size_t at = 0; at < streams[0].size(); at += 1024)
        firstBlocks.insert(Blocks(streams[0], at / 1024 + 1, at / 1024 + 1));
    for (size_t at = 0; at < streams[1].size(); at += 1024)
        ASSERT_EQ(firstBlocks.count(Blocks(streams[1], at / 1024 + 1, at / 1024 + 1)), 0u) << at;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(players[i]->Connect("127.0.0.1", servers[i].Port()), 1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WaitFor([&] { return servers[i].Requests() > streams[i].size() / 1024; }, 20000));
        players[i]->Stop();
    }

    std::vector<uint8_t> recorded[2];
    size_t files = 0;
    for (const std::string& name : FilesIn(dir.path)) {
        const std::vector<uint8_t> bytes = ReadAll(dir.File(name));
        if (std::find(taken.begin(), taken.end(), name) != taken.end()) {
            EXPECT_EQ(bytes, (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << name;
            continue;
        }
        ++files;
        EXPECT_TRUE(IsRecordingName(name)) << name;
        EXPECT_GT(name, taken.back()) << "a name that was taken";
        ASSERT_FALSE(bytes.empty()) << name;
        // Whose file it is: the stream its first block comes from.
        int owner = -1;
        for (int i = 0; i < 2 && owner < 0; ++i)
            for (size_t at = 0; at + 1024 <= streams[i].size() && owner < 0; at += 1024)
                if (std::equal(bytes.begin(), bytes.begin() + 1024,
                               streams[i].begin() + static_cast<std::ptrdiff_t>(at)))
                    owner = i;
        ASSERT_GE(owner, 0) << name << " begins with no block of either stream";
        recorded[owner].insert(recorded[owner].end(), bytes.begin(), bytes.end());
    }
    EXPECT_GE(files, 2 * 200u / 16);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(recorded[i] == streams[i])
            << "player " << i << ": " << recorded[i].size() << " of " << streams[i].size() << " bytes in its files";
}

// The disk fills up while a stream is recorded (a file size limit makes every file
// full after a number of reads and a half). Each time the file ends at its last whole
// read, the host is told, and a new file is tried with the next read; when that fails
// too, once a second. A file that took no read is not left behind. The reads counted
// by the size messages are the reads in the files.
TEST_F(RecordingTest, AFailedWriteEndsTheFileAtItsLastWholeReadAndANewFileFollows)
{
    constexpr size_t kBlocks = 600;
    const std::vector<uint8_t> stream = StreamOfBlocks(kBlocks);
    const size_t cases[] = {64, 0}; // reads that fit in a file
    int n = 0;
    for (const size_t fit : cases) {
        SCOPED_TRACE(fit);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_errors.clear();
            m_sizes.clear();
        }
        const std::string recDir = dir.File("rec" + std::to_string(n++));
        ASSERT_EQ(::mkdir(recDir.c_str(), 0700), 0);
        StepClock clock;
        Mp4PlayerTestAccess::SetRecordClock(rig.player, clock.Get());
        rig.player.StarRec(0, recDir.c_str(), 0); // a size message with every read written
        {
            FileSizeLimit limit(fit * 1024 + (fit ? 512 : 0));
            ASSERT_TRUE(limit.ok);
            ScriptedServer server;
            PlayAll(server, stream);
        }

        // Reads r .. r + fit - 1 go in, the next one fails, and the next file is tried
        // with the read after it; after failures in a row, a second after the last.
        std::vector<std::pair<size_t, size_t>> runs;
        std::vector<uintptr_t> errors;
        size_t inRow = 0;
        for (size_t r = 1; r <= kBlocks;) {
            if (fit > 0) {
                if (r > 1)
                    errors.push_back(0);
                runs.emplace_back(r, std::min(r + fit - 1, kBlocks));
                inRow = 0;
            }
            const size_t failed = r + fit;
            if (failed > kBlocks)
                break;
            if (errors.empty() || errors.back() != EFBIG)
                errors.push_back(EFBIG);
            ++inRow;
            r = failed + (inRow > recording::kRetriesAtOnce ? kRetryReads : 1);
        }
        const std::vector<std::string> files = FilesIn(recDir);
        ASSERT_EQ(files.size(), runs.size());
        size_t onDisk = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i]);
            const std::vector<uint8_t> bytes = ReadAll(recDir + "/" + files[i]);
            onDisk += bytes.size();
            EXPECT_EQ(bytes.size() % 1024, 0u) << "no part of a read";
            EXPECT_TRUE(bytes == Blocks(stream, runs[i].first, runs[i].second))
                << bytes.size() << " bytes; reads " << runs[i].first << ".." << runs[i].second << " expected";
        }
        EXPECT_EQ(Sizes().size() * 1024, onDisk) << "reads claimed against bytes on disk";
        EXPECT_EQ(Errors(), errors);
        EXPECT_EQ(rig.player.GetRecordError(), errors.back() == 0 ? 0 : EFBIG);
    }
}

// A folder that cannot take a file (here a file stands in its place) is reported once
// and tried again with the next read, then once a second; once it can take files
// again, recording goes on.
TEST_F(RecordingTest, AFailedOpenIsReportedOnceAndTriedAgainAtOnceThenOnceASecond)
{
    constexpr size_t kBlocks = 300;
    const std::vector<uint8_t> stream = StreamOfBlocks(kBlocks);
    constexpr size_t kNever = SIZE_MAX;
    constexpr size_t kWhenReported = 0;
    struct Case {
        const char* name;
        size_t mendAtRead; // the folder is made right before this read (or when reported)
        std::vector<uintptr_t> errors;
        int32_t lastError;
        size_t firstRead; // of the file recorded, 0: none
    } cases[] = {
        // A passing failure costs one read only.
        {"mended when reported", kWhenReported, {ENOTDIR, 0}, 0, 2},
        // Tries at reads 1, 2, then a second after the second failure, and so on.
        {"mended at read 50", 50, {ENOTDIR, 0}, 0, 2 + kRetryReads},
        {"mended at read 150", 150, {ENOTDIR, 0}, 0, 2 + 2 * kRetryReads},
        {"left", kNever, {ENOTDIR}, ENOTDIR, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_errors.clear();
        }
        const std::string recDir = dir.File("rec" + std::to_string(n++));
        ASSERT_TRUE(WriteFile(recDir, {}));
        auto mend = [&] {
            ::unlink(recDir.c_str());
            ::mkdir(recDir.c_str(), 0700);
        };
        onMessage = [&](uint32_t message, uintptr_t wParam) {
            if (c.mendAtRead == kWhenReported && message == WM_PLAYER_RECORD_ERROR && wParam == ENOTDIR)
                mend();
        };
        // The step clock, which also mends the folder as the chosen read begins.
        struct MendingClock {
            StepClock steps;
            size_t mendAtRead;
            std::function<void()> mend;
            static uint32_t Read(void* c)
            {
                auto* self = static_cast<MendingClock*>(c);
                const uint32_t now = StepClock::Read(&self->steps);
                if (now / kStepMs + 1 == self->mendAtRead)
                    self->mend();
                return now;
            }
        } clock{{}, c.mendAtRead, mend};
        Mp4PlayerTestAccess::SetRecordClock(rig.player, platform::Clock{&MendingClock::Read, &clock});
        rig.player.StarRec(0, recDir.c_str(), 100000);
        ScriptedServer server;
        PlayAll(server, stream);
        EXPECT_EQ(Errors(), c.errors);
        EXPECT_EQ(rig.player.GetRecordError(), c.lastError);
        if (c.firstRead) {
            const std::vector<std::string> files = FilesIn(recDir);
            ASSERT_EQ(files.size(), 1u);
            EXPECT_TRUE(ReadAll(recDir + "/" + files[0]) == Blocks(stream, c.firstRead, kBlocks))
                << ReadAll(recDir + "/" + files[0]).size() / 1024 << " reads recorded";
        }
        onMessage = nullptr;
    }
}

// The file being recorded, or its whole folder, is deleted after 50 reads: the next
// check notices it, the host is told, and a new file takes the rest, at once when
// the folder is still there, from the next read when it had to be made again.
TEST_F(RecordingTest, ADeletedFileOrFolderIsNoticedAndANewFileBegun)
{
    constexpr size_t kBlocks = 300;
    constexpr size_t kDeletedAfter = 50;
    const std::vector<uint8_t> stream = StreamOfBlocks(kBlocks);
    struct Case {
        bool folder; // the folder goes, and is made again when the loss is reported
        size_t firstRead;
    } cases[] = {
        {false, 1 + kCheckReads},
        {true, 1 + kCheckReads + recording::kRetriesAtOnce},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder ? "folder deleted" : "file deleted");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_errors.clear();
            m_sizes.clear();
        }
        const std::string recDir = dir.File("rec" + std::to_string(n++));
        ASSERT_EQ(::mkdir(recDir.c_str(), 0700), 0);
        size_t written = 0;
        onMessage = [&](uint32_t message, uintptr_t wParam) {
            if (message == WM_PLAYER_RECORD_SIZE && ++written == kDeletedAfter) {
                if (c.folder)
                    std::system(("rm -rf '" + recDir + "'").c_str());
                else
                    for (const std::string& name : FilesIn(recDir))
                        ::unlink((recDir + "/" + name).c_str());
            }
            if (c.folder && message == WM_PLAYER_RECORD_ERROR && wParam == ENOENT)
                ::mkdir(recDir.c_str(), 0700);
        };
        StepClock clock;
        Mp4PlayerTestAccess::SetRecordClock(rig.player, clock.Get());
        rig.player.StarRec(0, recDir.c_str(), 0);
        ScriptedServer server;
        PlayAll(server, stream);
        EXPECT_EQ(Errors(), (std::vector<uintptr_t>{ENOENT, 0}));
        EXPECT_EQ(rig.player.GetRecordError(), 0);
        const std::vector<std::string> files = FilesIn(recDir);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(ReadAll(recDir + "/" + files[0]) == Blocks(stream, c.firstRead, kBlocks))
            << ReadAll(recDir + "/" + files[0]).size() / 1024 << " reads in the new file";
        onMessage = nullptr;
    }
}

// A snapshot that the disk has no room for gives 0 and leaves nothing behind: no
// partial picture, and an earlier snapshot of the same name as it was. One that fits
// takes the next free name, whole, and leaves the earlier one as it was.
TEST_F(RecordingTest, ASnapshotThatCannotBeWrittenLeavesNoFileBehind)
{
    const std::string prefix = dir.path + "/";
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> earlier;
    for (std::time_t t = now - 1; t <= now + 30; ++t) {
        earlier.push_back(snapshot::SnapshotFileName("", t));
        ASSERT_TRUE(WriteFile(dir.File(earlier.back()), {'o', 'l', 'd'}));
    }
    {
        FileSizeLimit limit(100000);
        ASSERT_TRUE(limit.ok);
        EXPECT_EQ(rig.player.GrabBmpFile(prefix.c_str()), 0);
    }
    EXPECT_EQ(FilesIn(dir.path).size(), earlier.size());
    for (const std::string& name : FilesIn(dir.path))
        EXPECT_EQ(ReadAll(dir.File(name)), (std::vector<uint8_t>{'o', 'l', 'd'})) << name;

    std::string saved;
    ASSERT_EQ(rig.player.GrabBmpFile(prefix.c_str(), &saved), 1);
    EXPECT_EQ(FilesIn(dir.path).size(), earlier.size() + 1) << "the new picture replaced one";
    size_t whole = 0;
    for (const std::string& name : FilesIn(dir.path)) {
        const std::vector<uint8_t> bytes = ReadAll(dir.File(name));
        whole += bytes.size() == bmp::kFileBytes;
        if (bytes.size() != bmp::kFileBytes)
            EXPECT_EQ(bytes, (std::vector<uint8_t>{'o', 'l', 'd'})) << name;
        else
            EXPECT_EQ(dir.File(name), saved);
    }
    EXPECT_EQ(whole, 1u);
}

// Snapshots of one prefix within one second: each gets a file of its own, the first
// free name of the pattern ("-2", "-3", ...), and the caller learns it. A file already
// there, even one that is no snapshot, is never replaced.
TEST_F(RecordingTest, SnapshotsWithinOneSecondTakeTheNextFreeNames)
{
    const std::vector<uint8_t> stream = MakeStream(250);
    const std::string path = dir.File("played.bin");
    ASSERT_TRUE(WriteFile(path, stream));
    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0ul);
    ASSERT_TRUE(rig.log.WaitForCount(1, kPatienceMs));
    rig.player.Stop();
    const std::string folder = dir.File("shots");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string prefix = folder + "/cam ";

    EXPECT_EQ(snapshot::SnapshotFileName("/s/cam ", LocalTime(2024, 3, 5, 7, 8, 9), 2), "/s/cam 20240305 070809-2.bmp");
    EXPECT_EQ(snapshot::SnapshotFileName("", LocalTime(2024, 3, 5, 7, 8, 9), 17), "20240305 070809-17.bmp");

    // The same second for every snapshot: all taken within it, or tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::system(("rm -f '" + folder + "'/*").c_str());
        const std::time_t second = std::time(nullptr);
        // A file of another program holds the third name of the second.
        const std::string foreign = snapshot::SnapshotFileName(prefix, second, 3);
        ASSERT_TRUE(WriteFile(foreign, {'k', 'e', 'e', 'p'}));
        std::vector<std::string> saved(3);
        bool all = true;
        for (std::string& name : saved)
            all = rig.player.GrabBmpFile(prefix.c_str(), &name) == 1 && all;
        if (std::time(nullptr) != second)
            continue;
        ASSERT_TRUE(all);
        EXPECT_EQ(saved, (std::vector<std::string>{snapshot::SnapshotFileName(prefix, second),
                                                   snapshot::SnapshotFileName(prefix, second, 2),
                                                   snapshot::SnapshotFileName(prefix, second, 4)}));
        EXPECT_EQ(FilesIn(folder).size(), 4u) << "no file replaced, nothing else left";
        for (const std::string& name : saved)
            EXPECT_EQ(ReadAll(name).size(), bmp::kFileBytes) << name;
        EXPECT_EQ(ReadAll(foreign), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
        // The one-argument form names its files the same way.
        EXPECT_EQ(rig.player.GrabBmpFile(prefix.c_str()), 1);
        if (std::time(nullptr) == second) {
            EXPECT_EQ(ReadAll(snapshot::SnapshotFileName(prefix, second, 5)).size(), bmp::kFileBytes);
        }
        return;
    }
    FAIL() << "no three snapshots within one second";
}

// An empty recording folder is the current one, as an empty snapshot prefix is.
TEST_F(RecordingTest, AnEmptyFolderRecordsIntoTheCurrentDirectory)
{
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    const std::vector<uint8_t> stream = StreamOfBlocks(20);
    rig.player.StarRec(0, "", 100000);
    ScriptedServer server;
    PlayAll(server, stream);
    const std::string name = Mp4PlayerTestAccess::RecordName(rig.player);
    EXPECT_EQ(::chdir(previous), 0);
    EXPECT_TRUE(IsRecordingName(name)) << name;
    const std::vector<std::string> files = FilesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(ReadAll(dir.File(files[0])) == stream);
}

// Recording asked for while the camera cannot be reached waits for its data: a
// connection that is never made, or made and closed before any byte, leaves it on,
// and the next connection records. The host's Stop of the playback switches it off,
// and so does the end of a connection that delivered data.
TEST_F(RecordingTest, RecordingAskedForWhileTheCameraIsDownWaitsForItsData)
{
    const std::vector<uint8_t> stream = StreamOfBlocks(40);
    enum class First { Refused, ClosedEmpty, RefusedThenHostStop, DeliveredAndClosed };
    struct Case {
        const char* name;
        First first;
        bool stillOn;  // recording after the first connection ended
        bool recorded; // the second connection's stream is in a file
    } cases[] = {
        {"refused", First::Refused, true, true},
        {"closed without data", First::ClosedEmpty, true, true},
        {"refused, then the host's Stop", First::RefusedThenHostStop, false, false},
        {"delivered data, then closed", First::DeliveredAndClosed, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string recDir = dir.File("rec" + std::to_string(n++));
        ASSERT_EQ(::mkdir(recDir.c_str(), 0700), 0);
        rig.player.StarRec(0, recDir.c_str(), 100000);
        ScriptedServer first;
        if (c.first == First::Refused || c.first == First::RefusedThenHostStop) {
            ASSERT_EQ(rig.player.Connect("127.0.0.1", ClosedPort()), 1);
        } else {
            ScriptedServer::Script script;
            script.halfCloseAfter = c.first == First::ClosedEmpty ? 0 : 4;
            script.stream = c.first == First::ClosedEmpty ? std::vector<uint8_t>{} : Blocks(stream, 1, 4);
            ASSERT_TRUE(first.Start(script));
            ASSERT_EQ(rig.player.Connect("127.0.0.1", first.Port()), 1);
        }
        ASSERT_TRUE(WaitForOwnEnd());
        if (c.first == First::RefusedThenHostStop)
            rig.player.Stop();
        EXPECT_EQ(Mp4PlayerTestAccess::Recording(rig.player), c.stillOn);
        const size_t before = FilesIn(recDir).size();

        ScriptedServer second;
        PlayAll(second, stream);
        const std::vector<std::string> files = FilesIn(recDir);
        ASSERT_EQ(files.size(), before + (c.recorded ? 1 : 0));
        if (c.recorded) {
            EXPECT_TRUE(ReadAll(recDir + "/" + files.back()) == stream);
        }
        EXPECT_FALSE(Mp4PlayerTestAccess::Recording(rig.player)) << "the host's Stop ends it";
    }
}

// The process runs under a file-size limit with SIGXFSZ as the system leaves it
// (ending the process): a recording that reaches the limit, and a snapshot the limit
// has no room for, fail with EFBIG, which the host is told; the process goes on. Run
// in a process of its own.
void RecordAndSnapshotUnderAFileSizeLimit()
{
    HeadlessScope headless;
    PlayerRig rig;
    ScratchDir dir;
    std::vector<uintptr_t> errors;
    std::mutex mutex;
    rig.host.SetExtraHandler([&](uint32_t message, uintptr_t wParam) {
        if (message != WM_PLAYER_RECORD_ERROR)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(wParam);
    });
    const std::vector<uint8_t> stream = StreamOfBlocks(200);
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 64 * 1024 + 512;
    if (!rig.created || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::_Exit(2);
    rig.player.StarRec(0, dir.path.c_str(), 100000);
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = stream;
    if (!server.Start(script) || rig.player.Connect("127.0.0.1", server.Port()) != 1 ||
        !WaitFor([&] { return server.Requests() > 200; }, kPatienceMs))
        std::_Exit(3);
    rig.player.Stop();
    // Files of 64 reads, and the rest in the last one.
    size_t whole = 0, broken = 0;
    for (const std::string& name : FilesIn(dir.path)) {
        const size_t size = ReadAll(dir.File(name)).size();
        whole += size == 64 * 1024;
        broken += size % 1024 != 0;
    }
    int snapshotError = 0;
    std::string saved;
    const int snapshot = rig.player.GrabBmpFile((dir.path + "/").c_str(), &saved, &snapshotError);
    std::lock_guard<std::mutex> lock(mutex);
    std::fprintf(stderr, "%zu whole files, first error %d, snapshot %d (error %d)\n", whole,
                 errors.empty() ? 0 : static_cast<int>(errors[0]), snapshot, snapshotError);
    const bool expected = whole >= 2 && broken == 0 && !errors.empty() && errors[0] == EFBIG && snapshot == 0 &&
                          snapshotError == EFBIG && FilesIn(dir.path).size() == whole + 1;
    std::_Exit(expected ? 0 : 1);
}

TEST(RecordingUnderAFileSizeLimit, NoWriteOfTheLibraryEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RecordAndSnapshotUnderAFileSizeLimit(), ::testing::ExitedWithCode(0),
                "whole files, first error 27, snapshot 0 \\(error 27\\)");
}

// mp4play tells of a failing recording in its title and on stderr.
TEST(Mp4PlayRecordingErrors, TitleShowsTheFailure)
{
    HeadlessScope headless;
    ScratchDir scratch;
    HostWindow host{platform::MakeRect(0, 0, 352, 288)};
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = MakeStream(2000);
    ASSERT_TRUE(server.Start(script));
    mp4play::Options options;
    mp4play::Source live;
    ASSERT_TRUE(mp4play::ParseLiveSource("127.0.0.1:" + std::to_string(server.Port()), live));
    options.sources = {live};
    options.recordDir = scratch.File("not-a-folder");
    ASSERT_TRUE(WriteFile(options.recordDir, {}));
    mp4play::VideoWall wall;
    std::string problem;
    ASSERT_EQ(wall.Build(options, host, problem), 0) << problem;
    const std::string expected = "recording failed: " + mp4play::VideoWall::ErrorText(ENOTDIR);
    EXPECT_TRUE(WaitFor([&] { return wall.Title().find(expected) != std::string::npos; }, 10000)) << wall.Title();
    wall.StopAll();
}

TEST(Mp4PlayRecordingErrors, StderrTellsOfTheFailureAndTheNewFile)
{
    const char* bin = std::getenv("MP4_TEST_BIN");
    // Files of at most 16 KiB: the recording fails within a second of the start and
    // again after each new file. Whether the shell ignores SIGXFSZ or leaves it as the
    // system has it (ending the process), the program goes on.
    for (const char* signals : {"trap '' XFSZ; ", ""}) {
        SCOPED_TRACE(*signals ? "SIGXFSZ ignored" : "SIGXFSZ as the system leaves it");
        ScratchDir scratch;
        const std::string command =
            "bash -c \"" + std::string(signals) + "ulimit -f 16; exec '" + std::string(bin ? bin : "build/bin") +
            "/mp4play' --demo --headless --seconds 4 --record-dir '" + scratch.path + "'\" 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.append(chunk, got);
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << out;
        EXPECT_NE(out.find("recording of 127.0.0.1:"), std::string::npos) << out;
        EXPECT_NE(out.find("failed: " + mp4play::VideoWall::ErrorText(EFBIG)), std::string::npos) << out;
        EXPECT_NE(out.find("goes on in a new file"), std::string::npos) << out;
        for (const std::string& name : FilesIn(scratch.path))
            EXPECT_EQ(ReadAll(scratch.File(name)).size() % 1024, 0u) << name;
    }
}

} // namespace
