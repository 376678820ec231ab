// The player against a misbehaving server and bad files: whatever comes, it does not
// crash, it shows what it can decode, Stop returns within its bound, and no thread or
// file descriptor is left behind.
#include "tests/player/PlayerTestSupport.h"
#include "tests/reliability/Resources.h"

#include "tools/mp4serve/VideoServer.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace playertest;

namespace {

// Stop must be prompt even against a stalled server or a file at its end.
constexpr uint32_t kStopBoundMs = kPromptStopMs;
// Answers the player is given before it is stopped when no picture is sure to come.
constexpr uint64_t kAnswersBeforeStop = 40;

struct Fault {
    const char* name;
    uint32_t stallAfter, closeAfter, shortEvery, garbageEvery, delayMs;
    bool picturesExpected;
};

class FaultMatrixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartHeadless();
        // A first player made and gone, so that one-time set-up (the screen, the sound
        // layer's threads) is not counted as left behind.
        PlayerRig warm;
        ASSERT_TRUE(warm.created);
    }

    // Stops the player and returns how long Stop took.
    static uint32_t TimedStop(Mp4Player& player)
    {
        const uint32_t start = platform::TickCount();
        player.Stop();
        return platform::TicksSince(start);
    }
};

TEST_F(FaultMatrixTest, ServerFaults)
{
    const Fault faults[] = {
        {"none", 0, 0, 0, 0, 0, true},
        {"stall after 40 blocks", 40, 0, 0, 0, 0, true},
        {"close after 60 blocks", 0, 60, 0, 0, 0, true},
        {"600-byte answer every 7th", 0, 0, 7, 0, 0, true},
        {"garbage every 5th block", 0, 0, 0, 5, 0, true},
        {"30 ms before each answer", 0, 0, 0, 0, 30, false},
        {"everything at once", 0, 200, 3, 4, 2, false},
    };
    uint32_t longestStop = 0;
    const size_t threads = reliability::Threads();
    const size_t fds = reliability::Descriptors();
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        mp4serve::VideoServer server;
        mp4serve::ServerOptions options;
        options.generate = true;
        options.generator.video.quant = 8;
        options.stallAfter = f.stallAfter;
        options.closeAfter = f.closeAfter;
        options.shortEvery = f.shortEvery;
        options.garbageEvery = f.garbageEvery;
        options.delayMs = f.delayMs;
        options.log = [](const std::string&) {};
        ASSERT_EQ(server.Start(options), mp4serve::kServerOk) << server.Error();
        ScratchDir dir;
        {
            PlayerRig rig;
            ASSERT_TRUE(rig.created);
            rig.player.StarRec(0, dir.path.c_str(), 0);
            ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
            // The player meets the fault before it is stopped: it shows pictures, or
            // where none are sure to come it has been answered a number of times.
            if (f.picturesExpected) {
                EXPECT_TRUE(rig.log.WaitForCount(5, kPatienceMs)) << rig.log.Count() << " pictures";
            } else {
                EXPECT_TRUE(WaitFor([&] { return server.Stats().answers >= kAnswersBeforeStop; }, kPatienceMs))
                    << server.Stats().answers << " answers";
            }
            EXPECT_EQ(rig.player.GrabBmpFile((dir.path + "/").c_str()), 1);
            const uint32_t took = TimedStop(rig.player);
            longestStop = std::max(longestStop, took);
            EXPECT_LT(took, kStopBoundMs);
            EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
            EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
        }
        server.Stop();
        EXPECT_EQ(reliability::ThreadsSettled(threads), threads);
        EXPECT_EQ(reliability::Descriptors(), fds);
    }
    std::printf("server faults: %zu tried, longest Stop %u ms\n", std::size(faults), longestStop);
}

TEST_F(FaultMatrixTest, BadFiles)
{
    ScratchDir dir;
    const std::vector<uint8_t> stream = MakeStream(2000);
    std::vector<uint8_t> garbage(64 * 1024);
    uint32_t x = 12345;
    for (uint8_t& b : garbage) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2 + 517));
    std::vector<uint8_t> spliced = cut;
    spliced.insert(spliced.end(), garbage.begin(), garbage.begin() + 5000);
    spliced.insert(spliced.end(), stream.begin(), stream.end());
    ASSERT_TRUE(WriteFile(dir.File("truncated"), cut));
    ASSERT_TRUE(WriteFile(dir.File("garbage"), garbage));
    ASSERT_TRUE(WriteFile(dir.File("empty"), {}));
    ASSERT_TRUE(WriteFile(dir.File("spliced"), spliced));
    ASSERT_TRUE(WriteFile(dir.File("unreadable"), stream));
    ASSERT_EQ(::chmod(dir.File("unreadable").c_str(), 0), 0);
    ASSERT_EQ(::mkdir(dir.File("directory").c_str(), 0700), 0);
    const bool root = ::geteuid() == 0; // root reads a file without permissions

    struct Case {
        const char* name;
        bool opens;
        bool pictures;
    };
    const Case cases[] = {
        {"truncated", true, true}, {"garbage", true, false},   {"empty", true, false},
        {"spliced", true, true},   {"unreadable", root, root}, {"directory", false, false},
    };
    uint32_t longestStop = 0;
    const size_t threads = reliability::Threads();
    const size_t fds = reliability::Descriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            PlayerRig rig;
            ASSERT_TRUE(rig.created);
            const unsigned long last = rig.player.LoadFile(dir.File(c.name).c_str());
            EXPECT_EQ(rig.player.GetState() != PlayState::Idle, c.opens);
            if (c.pictures) {
                EXPECT_TRUE(rig.log.WaitForCount(3, kPatienceMs)) << last;
            } else if (c.opens) {
                // No picture: the file thread has been through the whole file once its
                // last position message (one per ten 1024-byte reads) has come.
                struct stat st {};
                ASSERT_EQ(::stat(dir.File(c.name).c_str(), &st), 0);
                const uintptr_t units = static_cast<uintptr_t>(st.st_size) / (10 * 1024);
                if (units > 0) {
                    EXPECT_TRUE(WaitFor(
                        [&] {
                            const auto positions = rig.host.Positions();
                            return !positions.empty() && positions.back() == units;
                        },
                        kPatienceMs));
                }
            }
            rig.player.SetPos(1);
            rig.player.PlayOneFrame();
            const uint32_t took = TimedStop(rig.player);
            longestStop = std::max(longestStop, took);
            EXPECT_LT(took, kStopBoundMs);
            EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
        }
        EXPECT_EQ(reliability::ThreadsSettled(threads), threads);
        EXPECT_EQ(reliability::Descriptors(), fds);
    }
    std::printf("bad files: %zu tried, longest Stop %u ms\n", std::size(cases), longestStop);
}

} // namespace
