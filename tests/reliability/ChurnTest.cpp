// Churn: several players in one process, each with its own live server or file,
// driven from the host thread by a seeded random sequence of every public call while
// the streams run. Nothing may crash or hang, nothing may be left behind, and every
// recording file must hold whole received reads. MP4_CHURN_SECONDS makes the run
// longer (scripts/churn), MP4_CHURN_SEED picks another sequence.
#include "tests/player/PlayerTestSupport.h"
#include "tests/reliability/Resources.h"

#include "tools/mp4serve/VideoServer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <random>

using namespace playertest;

namespace {

uint32_t EnvNumber(const char* name, uint32_t fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    return end && *end == '\0' ? static_cast<uint32_t>(v) : fallback;
}

TEST(Churn, RandomCallsOnSeveralPlayers)
{
    StartHeadless();
    {
        PlayerRig warm; // one-time set-up is not counted as left behind
        ASSERT_TRUE(warm.created);
    }
    const uint32_t seconds = EnvNumber("MP4_CHURN_SECONDS", 3);
    const uint32_t seed = EnvNumber("MP4_CHURN_SEED", 20261222);
    const size_t threads = reliability::Threads();
    const size_t fds = reliability::Descriptors();

    ScratchDir dir;
    const std::string file = dir.File("stream.bin");
    ASSERT_TRUE(WriteFile(file, MakeStream(3000)));
    const std::string recDir = dir.File("rec");
    ASSERT_EQ(::mkdir(recDir.c_str(), 0700), 0);

    mp4serve::VideoServer server;
    mp4serve::ServerOptions options;
    options.generate = true;
    options.generator.video.quant = 8;
    options.shortEvery = 11;
    options.log = [](const std::string&) {};
    ASSERT_EQ(server.Start(options), mp4serve::kServerOk) << server.Error();

    constexpr int kPlayers = 3;
    size_t calls = 0;
    uint32_t longestStop = 0;
    {
        HostWindow host(platform::MakeRect(0, 0, 1056, 288));
        ASSERT_TRUE(host.created);
        std::unique_ptr<Mp4Player> players[kPlayers];
        for (int i = 0; i < kPlayers; ++i) {
            players[i] = std::make_unique<Mp4Player>();
            ASSERT_EQ(players[i]->Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                                         platform::MakeRect(i * 352, 0, 352, 288), &host, static_cast<uint32_t>(i + 1)),
                      1);
        }
        // Each player records into its own directory, as cameras do.
        std::vector<std::string> recDirs;
        for (int i = 0; i < kPlayers; ++i) {
            recDirs.push_back(recDir + "/" + std::to_string(i));
            ASSERT_EQ(::mkdir(recDirs.back().c_str(), 0700), 0);
        }
        std::mt19937 random(seed);
        const uint32_t start = platform::TickCount();
        while (platform::TicksSince(start) < seconds * 1000u) {
            const int who = static_cast<int>(random() % kPlayers);
            Mp4Player& p = *players[who];
            const uint32_t op = random() % 17;
            const int arg = static_cast<int>(random() % 300);
            switch (op) {
            case 0:
                p.Connect("127.0.0.1", server.Port());
                break;
            case 1:
                p.LoadFile(file.c_str());
                break;
            case 2: {
                const uint32_t t0 = platform::TickCount();
                p.Stop();
                longestStop = std::max(longestStop, platform::TicksSince(t0));
                break;
            }
            case 3:
                p.SetPos(arg % 40 - 5);
                break;
            case 4:
                p.SetPause(arg & 1);
                break;
            case 5:
                p.PlayOneFrame();
                break;
            case 6:
                p.SetSpeed(arg % 5 - 2);
                break;
            case 7:
                p.StarRec(arg % 3, recDirs[static_cast<size_t>(who)].c_str(), static_cast<unsigned long>(arg));
                break;
            case 8:
                p.StopRec();
                break;
            case 9:
                p.GrabBmpFile((dir.path + "/").c_str());
                break;
            case 10:
                p.SetColors(arg, 300 - arg, arg - 150, arg / 2);
                break;
            case 11:
                p.SetMovieSize(arg % 4);
                break;
            case 12:
                p.SetShowFrame(arg & 1);
                break;
            case 13:
                p.SetSoundVolume(arg % 120 - 10);
                break;
            case 14:
                p.SetSoundMute(arg & 1);
                break;
            case 15:
                p.DisplayFrame();
                break;
            default:
                arg & 1 ? p.SetDoubleSpeed() : p.SetHalfSpeed();
                break;
            }
            ++calls;
            platform::SleepMs(static_cast<uint32_t>(random() % 20));
        }
        for (auto& p : players) {
            const uint32_t t0 = platform::TickCount();
            p->Stop();
            longestStop = std::max(longestStop, platform::TicksSince(t0));
            EXPECT_EQ(p->GetState(), PlayState::Idle);
            EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(*p));
        }
        // Every recording file was written whole: a read is at most one block, and
        // only the reads the server cut short (600 bytes) are not whole blocks, so a
        // file's length is made of 1024- and 600-byte pieces.
        for (const std::string& d : recDirs)
            if (DIR* listing = ::opendir(d.c_str())) {
                while (dirent* e = ::readdir(listing)) {
                    if (e->d_name[0] == '.')
                        continue;
                    struct stat st {};
                    ASSERT_EQ(::stat((d + "/" + e->d_name).c_str(), &st), 0);
                    bool made = false;
                    for (off_t shortReads = 0; shortReads * 600 <= st.st_size && !made; ++shortReads)
                        made = (st.st_size - shortReads * 600) % 1024 == 0;
                    EXPECT_TRUE(made) << e->d_name << " " << st.st_size;
                }
                ::closedir(listing);
            }
    }
    server.Stop();
    EXPECT_LT(longestStop, kPromptStopMs);
    EXPECT_EQ(reliability::ThreadsSettled(threads), threads);
    EXPECT_EQ(reliability::Descriptors(), fds);
    std::printf("churn: seed %u, %u s, %zu calls on %d players, longest Stop %u ms\n", seed, seconds, calls, kPlayers,
                longestStop);
}

} // namespace
