// Playback of recorded files: LoadFile's results, the position messages, seeking with
// SetPos (also to the start after the end, and with a negative position), pause and
// single step, the 40 ms grid, and Stop from a parent-message handler.
#include "PlayerTestSupport.h"

#include <atomic>
#include <future>
#include <thread>

using namespace playertest;

namespace {

const std::vector<uint8_t>& Recording()
{
    // Eight seconds, an I-VOP every second: enough blocks to seek around in.
    static const std::vector<uint8_t> bytes = MakeStream(8000);
    return bytes;
}

class FilePlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartHeadless();
        ASSERT_TRUE(rig.created);
        ASSERT_GT(Recording().size(), 40u * 1024) << "the recording must reach beyond block 30";
        recordingPath = scratch.File("recording.dat");
        ASSERT_TRUE(WriteFile(recordingPath, Recording()));
    }

    // A file of `bytes` zero bytes: it gives no picture, so the file thread runs through
    // it as fast as it reads.
    std::string ZeroFile(size_t bytes, const char* name = "zeros.dat")
    {
        const std::string path = scratch.File(name);
        EXPECT_TRUE(WriteFile(path, std::vector<uint8_t>(bytes, 0)));
        return path;
    }

    // Waits until no position message has come for `quietMs`.
    void WaitForQuiet(uint32_t quietMs = 200)
    {
        size_t seen = rig.host.Positions().size();
        uint32_t since = platform::TickCount();
        const uint32_t start = since;
        while (platform::TicksSince(since) < quietMs && platform::TicksSince(start) < 10000) {
            platform::SleepMs(10);
            const size_t now = rig.host.Positions().size();
            if (now != seen) {
                seen = now;
                since = platform::TickCount();
            }
        }
    }

    HeadlessScope headless;
    ScratchDir scratch;
    std::string recordingPath;
    PlayerRig rig;
};

TEST_F(FilePlaybackTest, LoadFileGivesTheSizeMinusOne)
{
    struct Case {
        size_t bytes;
        unsigned long expected;
    };
    // An empty and a one-byte file give 0 although playback starts.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {10 * 1024, 10 * 1024 - 1}, {10 * 1024 + 1, 10 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(rig.player.LoadFile(ZeroFile(c.bytes).c_str()), c.expected);
        EXPECT_EQ(rig.player.GetState(), PlayState::File);
        rig.player.Stop();
        EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
    }
}

TEST_F(FilePlaybackTest, MissingFileGivesZeroAndNoThread)
{
    const int threadsBefore = ThreadCount();
    EXPECT_EQ(rig.player.LoadFile(scratch.File("no-such-file.dat").c_str()), 0u);
    EXPECT_EQ(rig.player.LoadFile(nullptr), 0u);
    EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
    EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
    EXPECT_FALSE(Mp4PlayerTestAccess::SoundThreadRunning(rig.player));
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST_F(FilePlaybackTest, PositionMessagesEveryTenBlocksThenNoneAtTheEnd)
{
    // 25 whole blocks and a piece: the piece is never a block.
    const std::string path = ZeroFile(25 * 1024 + 600);
    ASSERT_EQ(rig.player.LoadFile(path.c_str()), 25u * 1024 + 599);
    ASSERT_TRUE(rig.host.WaitForPositions(2, 5000));
    WaitForQuiet(300);
    EXPECT_EQ(rig.host.Positions(), (std::vector<uintptr_t>{1, 2}));
    EXPECT_EQ(rig.player.GetState(), PlayState::File); // waits at the end
    EXPECT_EQ(rig.player.SetPictureShownHook(nullptr, nullptr), 0) << "only while idle";
    rig.player.Stop();
    EXPECT_FALSE(IsFileOpen(path));
}

TEST_F(FilePlaybackTest, SetPosReadsOnFromThatUnitWithDecodingStartedAfresh)
{
    rig.log.KeepPictures(1000);
    ASSERT_GT(rig.player.LoadFile(recordingPath.c_str()), 0u);
    ASSERT_TRUE(rig.log.WaitForCount(1, 5000));
    rig.player.SetPause(1);
    platform::SleepMs(60);
    rig.host.ClearMessages();
    const size_t before = rig.log.Count();

    // While paused the seek waits; the single step then takes it and shows the first
    // picture decoded from block 30 on.
    rig.player.SetPos(3);
    rig.player.PlayOneFrame();
    ASSERT_TRUE(rig.log.WaitForCount(before + 1, 5000));
    const std::vector<uint8_t> expected = FirstFilePicture(Recording(), 30);
    ASSERT_EQ(expected.size(), kPictureBytes);
    EXPECT_TRUE(rig.log.Picture(before) == expected);
    EXPECT_GT(StampOf(expected), rig.log.Entries().front().frame);

    rig.player.SetPause(0);
    ASSERT_TRUE(rig.host.WaitForPositions(1, 5000));
    EXPECT_EQ(rig.host.Positions().front(), 4u);
    rig.player.Stop();
}

TEST_F(FilePlaybackTest, SetPosZeroAtTheEndPlaysAgainFromTheStart)
{
    const std::vector<uint8_t> shortRecording = MakeStream(1500);
    const std::string path = scratch.File("short.dat");
    ASSERT_TRUE(WriteFile(path, shortRecording));
    const size_t units = shortRecording.size() / (10 * 1024);
    ASSERT_GE(units, 1u);

    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
    ASSERT_TRUE(rig.host.WaitForPositions(units, 8000));
    WaitForQuiet(300);
    const std::vector<PictureLog::Entry> firstPass = rig.log.Entries();
    ASSERT_FALSE(firstPass.empty());
    EXPECT_EQ(rig.host.Positions().back(), units);

    rig.host.ClearMessages();
    rig.player.SetPos(0);
    ASSERT_TRUE(rig.log.WaitForCount(firstPass.size() + 1, 5000));
    EXPECT_EQ(rig.log.Entries()[firstPass.size()].frame, firstPass.front().frame);
    ASSERT_TRUE(rig.host.WaitForPositions(1, 5000));
    EXPECT_EQ(rig.host.Positions().front(), 1u);
    rig.player.Stop();
}

TEST_F(FilePlaybackTest, NegativePositionIsTakenAsTheStart)
{
    const std::string path = ZeroFile(30 * 1024);
    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
    ASSERT_TRUE(rig.host.WaitForPositions(3, 5000));
    WaitForQuiet();
    rig.host.ClearMessages();
    rig.player.SetPos(-5);
    ASSERT_TRUE(rig.host.WaitForPositions(3, 5000));
    WaitForQuiet();
    EXPECT_EQ(rig.host.Positions(), (std::vector<uintptr_t>{1, 2, 3}));
    rig.player.Stop();
}

TEST_F(FilePlaybackTest, PauseStopsPicturesAndMessagesAndSingleStepShowsOneEach)
{
    ASSERT_GT(rig.player.LoadFile(recordingPath.c_str()), 0u);
    ASSERT_TRUE(rig.log.WaitForCount(3, 5000));
    rig.player.SetPause(1);
    platform::SleepMs(60);
    const size_t pictures = rig.log.Count();
    const size_t messages = rig.host.Positions().size();
    platform::SleepMs(400);
    EXPECT_EQ(rig.log.Count(), pictures);
    EXPECT_EQ(rig.host.Positions().size(), messages);

    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        rig.player.PlayOneFrame();
        ASSERT_TRUE(rig.log.WaitForCount(pictures + step, 5000));
        platform::SleepMs(150);
        EXPECT_EQ(rig.log.Count(), pictures + step);
    }
    // Each step is the next picture of the recording.
    const auto entries = rig.log.Entries();
    for (size_t i = pictures; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].frame, entries[i - 1].frame + 1);

    rig.player.SetPause(0);
    ASSERT_TRUE(rig.log.WaitForCount(pictures + 6, 5000));
    rig.player.Stop();
}

TEST_F(FilePlaybackTest, PicturesFollowTheFortyMillisecondGridInOrder)
{
    ASSERT_GT(rig.player.LoadFile(recordingPath.c_str()), 0u);
    ASSERT_TRUE(rig.log.WaitForCount(40, 8000));
    rig.player.Stop();
    const auto entries = rig.log.Entries();
    for (size_t i = 1; i < entries.size(); ++i)
        ASSERT_EQ(entries[i].frame, entries[i - 1].frame + 1) << "picture " << i;
    // The grid: n pictures after the first take about 40 n ms, neither much less
    // (pictures come early only by the 3 ms lead) nor much more.
    const double span = platform::TicksBetween(entries.front().tick, entries.back().tick);
    const double grid = 40.0 * static_cast<double>(entries.size() - 1);
    EXPECT_GT(span / grid, 0.85);
    EXPECT_LT(span / grid, 1.5);
}

TEST_F(FilePlaybackTest, StopFromAParentMessageHandlerEndsThePlayback)
{
    rig.host.SetExtraHandler([this](uint32_t message, uintptr_t wParam) {
        if (message == WM_PLAYER_POSITION && wParam == 1)
            rig.player.Stop();
    });
    const std::string path = ZeroFile(40 * 1024);
    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
    ASSERT_TRUE(WaitFor([&] { return rig.player.GetState() == PlayState::Idle; }, 5000));
    EXPECT_EQ(rig.host.Positions(), (std::vector<uintptr_t>{1}));
    EXPECT_FALSE(IsFileOpen(path));
    EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
    rig.host.SetExtraHandler(nullptr);
    rig.player.Stop();
}

TEST_F(FilePlaybackTest, StopWhileTheFileThreadIsInsideAParentMessageDoesNotDeadlock)
{
    struct Case {
        const char* name;
        bool handlerStops; // the handler itself calls Stop while the host's Stop waits
    };
    const Case cases[] = {{"handler busy", false}, {"handler stops too", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> inside;
        std::atomic<bool> once{false};
        rig.host.SetExtraHandler([&](uint32_t message, uintptr_t) {
            if (message != WM_PLAYER_POSITION || once.exchange(true))
                return;
            inside.set_value();
            platform::SleepMs(300);
            if (c.handlerStops)
                rig.player.Stop();
        });
        const std::string path = ZeroFile(40 * 1024);
        ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
        ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const uint32_t start = platform::TickCount();
        rig.player.Stop();
        EXPECT_LT(platform::TicksSince(start), 3000u);
        EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
        EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
        EXPECT_FALSE(IsFileOpen(path));
        rig.host.SetExtraHandler(nullptr);
        rig.host.ClearMessages();
    }
}

} // namespace
