// Reconnection over many outages: a video server stopped and started again on the same
// port fifty times while one player, with reconnection on, shows and records its
// stream. Each time the pictures come back; afterwards every recording file holds
// whole reads, and no thread or file descriptor is left behind.
#include "tests/player/PlayerTestSupport.h"
#include "tests/reliability/Resources.h"

#include "tools/mp4serve/VideoServer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

using namespace playertest;

namespace {

constexpr int kCycles = 50;

TEST(ReconnectCycles, FiftyOutagesOfTheServerOnTheSamePort)
{
    StartHeadless();
    {
        // One-time set-up (the screen, the sound layer's threads) is not counted.
        PlayerRig warm;
        ASSERT_TRUE(warm.created);
    }
    const size_t threads = reliability::Threads();
    const size_t fds = reliability::Descriptors();
    ScratchDir dir;
    std::vector<uint32_t> resumedMs;
    {
        mp4serve::ServerOptions options = QuietGeneratedServer();
        auto server = std::make_unique<mp4serve::VideoServer>();
        ASSERT_EQ(server->Start(options), mp4serve::kServerOk) << server->Error();
        options.port = server->Port();

        PlayerRig rig;
        ASSERT_TRUE(rig.created);
        rig.player.SetReconnect(1);
        rig.player.StarRec(0, dir.path.c_str(), 0xFFFFFFFFul);
        ASSERT_EQ(rig.player.Connect("127.0.0.1", options.port), 1);
        ASSERT_TRUE(rig.log.WaitForCount(3, 10000));
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            SCOPED_TRACE(cycle);
            server->Stop();
            server.reset();
            // Once the window is black every picture of the lost connection has been
            // shown; the next one comes from the server started again.
            ASSERT_TRUE(WaitFor(
                [&] {
                    return rig.player.GetLiveState() == LiveState::Reconnecting && AllBlack(WindowPixels(rig.player));
                },
                10000));
            const size_t shown = rig.log.Count();
            server = std::make_unique<mp4serve::VideoServer>();
            ASSERT_EQ(server->Start(options), mp4serve::kServerOk) << server->Error();
            const uint32_t back = platform::TickCount();
            ASSERT_TRUE(rig.log.WaitForCount(shown + 1, 30000)) << "pictures resume";
            resumedMs.push_back(platform::TicksSince(back));
            EXPECT_EQ(rig.player.GetLiveState(), LiveState::Connected);
        }
        rig.player.Stop();
        EXPECT_EQ(rig.player.GetLiveState(), LiveState::Off);
        EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
        server->Stop();
    }
    std::sort(resumedMs.begin(), resumedMs.end());
    if (!resumedMs.empty()) {
        std::printf("pictures resumed after the server's return: median %u ms, longest %u ms over %zu outages\n",
                    resumedMs[resumedMs.size() / 2], resumedMs.back(), resumedMs.size());
        RecordProperty("resumed_median_ms", static_cast<int>(resumedMs[resumedMs.size() / 2]));
        RecordProperty("resumed_longest_ms", static_cast<int>(resumedMs.back()));
    }

    // One recording file per connection, each of whole 1024-byte reads.
    size_t files = 0;
    if (DIR* d = ::opendir(dir.path.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            ++files;
            struct stat st {};
            ASSERT_EQ(::stat(dir.File(e->d_name).c_str(), &st), 0);
            EXPECT_GT(st.st_size, 0) << e->d_name;
            EXPECT_EQ(st.st_size % 1024, 0) << e->d_name;
        }
        ::closedir(d);
    }
    EXPECT_EQ(files, static_cast<size_t>(kCycles + 1));
    EXPECT_EQ(reliability::ThreadsSettled(threads), threads);
    EXPECT_EQ(reliability::Descriptors(), fds);
}

} // namespace
