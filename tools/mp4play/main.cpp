// mp4play: the host program. Opens a window (or runs headless), puts one player per
// cell of a video wall into it, plays live servers and recorded files, takes the keys,
// and at the end prints what each player showed. --demo serves itself a live stream.
#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"
#include "tools/mp4play/Options.h"
#include "tools/mp4play/SdlInput.h"
#include "tools/mp4play/VideoWall.h"
#include "tools/mp4serve/VideoServer.h"
#include "tools/RunProgram.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;
constexpr uint32_t kLoopMs = 10;
constexpr uint32_t kTitleEveryMs = 250;
// A file cell counts as played to its end once its last unit has been read and
// nothing has happened for this long (headless runs end then).
constexpr uint32_t kEndQuietMs = 1000;

std::atomic<int> g_quitSignal{0};

void OnSignal(int) { g_quitSignal.store(1); }

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "mp4play: %s\n", problem.c_str());
    mp4play::PrintUsage(stderr);
    return kExitUsage;
}

bool FileCellAtEnd(mp4play::Cell& c)
{
    if (c.source.live)
        return false;
    const bool lastUnitRead = static_cast<unsigned long>(c.position.load()) >= mp4play::VideoWall::Units(c);
    const uint32_t sincePosition = c.lastPositionTick.load() ? platform::TicksSince(c.lastPositionTick.load())
                                                             : UINT32_MAX;
    return lastUnitRead && c.stats.MsSinceLastPicture() > kEndQuietMs && sincePosition > kEndQuietMs;
}

} // namespace

static int ProgramMain(int argc, char** argv)
{
    mp4play::Options options;
    std::string problem;
    if (!mp4play::ParseOptions(argc, argv, options, problem))
        return Usage(problem);
    if (options.help) {
        mp4play::PrintUsage(stdout);
        return 0;
    }
    if (!options.snapshotDir.empty()) {
        struct stat st{};
        if (stat(options.snapshotDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Usage("--snapshot-dir " + options.snapshotDir + " is no directory");
    }
    if (!options.recordDir.empty()) {
        struct stat st{};
        if (stat(options.recordDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Usage("--record-dir " + options.recordDir + " is no directory");
    }
    for (const mp4play::Source& s : options.sources) {
        if (s.live)
            continue;
        // The player plays regular files only; the look never waits on a FIFO or opens a
        // device.
        struct stat st{};
        int fd = -1;
        const bool readable = stat(s.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                              (fd = open(s.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
        if (fd >= 0)
            close(fd);
        if (!readable) {
            std::fprintf(stderr, "mp4play: cannot open %s (neither a readable file nor ADDR:PORT)\n",
                         s.path.c_str());
            return kExitFailed;
        }
    }

    // Without any display named in the environment there is nothing to probe for (and
    // the window system's probing only prints noise).
    const bool displayNamed = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("MP4_DISPLAY");
    platform::DisplayConfig display;
    display.kind = options.headless || !displayNamed ? platform::DisplayKind::Headless : platform::DisplayKind::Auto;
    if (platform::StartDisplay(display) != platform::kDisplayOk) {
        std::fprintf(stderr, "mp4play: no display\n");
        return kExitFailed;
    }
    const std::shared_ptr<platform::Screen> screen = platform::ActiveScreen();
    const bool headless = screen->Kind() == platform::DisplayKind::Headless;
    platform::SoundConfig sound;
    sound.kind = headless ? platform::SoundKind::Null : platform::SoundKind::Auto;
    platform::StartSoundOutput(sound); // without sound the pictures still play

    mp4serve::VideoServer server;
    if (options.demo) {
        mp4serve::ServerOptions serverOptions;
        serverOptions.generate = true;
        serverOptions.log = [](const std::string&) {};
        if (server.Start(serverOptions) != mp4serve::kServerOk) {
            std::fprintf(stderr, "mp4play: cannot start the demo server: %s\n", server.Error().c_str());
            return kExitFailed;
        }
        mp4play::Source live;
        mp4play::ParseLiveSource("127.0.0.1:" + std::to_string(server.Port()), live);
        options.sources.insert(options.sources.begin(), live);
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    mp4play::SdlInput input;
    if (!headless)
        input.Attach();
    const int32_t cellW = options.size == 2 ? 2 * Mp4Player::kPictureWidth : Mp4Player::kPictureWidth;
    const int32_t cellH = options.size == 2 ? 2 * Mp4Player::kPictureHeight : Mp4Player::kPictureHeight;
    int exitCode = 0;
    {
        platform::Window host;
        if (!host.CreateTopLevel("mp4play",
                                 platform::MakeRect(40, 40, options.columns * cellW, options.rows * cellH))) {
            std::fprintf(stderr, "mp4play: cannot make the window\n");
            return kExitFailed;
        }
        std::atomic<bool> closeAsked{false};
        host.SetMessageHandler([&](platform::WindowHandle, uint32_t message, uintptr_t, intptr_t) {
            if (message == platform::kMessageClose)
                closeAsked.store(true);
            return intptr_t{0};
        });

        mp4play::VideoWall wall;
        if (wall.Build(options, host, problem) != 0) {
            std::fprintf(stderr, "mp4play: %s\n", problem.c_str());
            return kExitFailed;
        }

        const uint32_t start = platform::TickCount();
        const uint64_t limitMs = static_cast<uint64_t>(options.seconds * 1000.0);
        uint32_t lastTitle = 0;
        std::vector<mp4play::InputEvent> events;
        bool running = true;
        while (running) {
            if (!screen->PumpEvents() || closeAsked.load() || g_quitSignal.load())
                break;
            screen->Present();
            input.Take(&events);
            for (const mp4play::InputEvent& e : events) {
                if (e.kind == mp4play::InputEvent::Click)
                    wall.OnClick(e.x, e.y);
                else if (!wall.OnKey(e.key))
                    running = false;
            }

            bool allDone = true;
            for (size_t i = 0; i < wall.Count(); ++i) {
                mp4play::Cell& c = wall.At(i);
                if (c.source.live) {
                    const bool idle = c.player.GetState() == PlayState::Idle;
                    const int32_t code = c.player.GetRecvExitCode();
                    if (idle && code < 0) {
                        std::fprintf(stderr, "mp4play: cannot connect to %s\n", c.source.text.c_str());
                        running = false;
                        exitCode = kExitFailed;
                    } else if (idle && !c.endReported) {
                        std::fprintf(stderr, "mp4play: the connection to %s has ended\n", c.source.text.c_str());
                        c.endReported = true;
                    }
                    allDone = allDone && idle;
                } else {
                    allDone = allDone && FileCellAtEnd(c);
                }
            }
            // A window stays until it is closed; a headless run ends with its sources.
            if (headless && allDone)
                break;
            if (limitMs && platform::TicksSince(start) >= limitMs)
                break;
            if (!headless && platform::TicksSince(lastTitle) >= kTitleEveryMs) {
                input.SetTitle(wall.Title());
                lastTitle = platform::TickCount();
            }
            platform::SleepMs(kLoopMs);
        }
        wall.StopAll();
        if (options.stats) {
            for (size_t i = 0; i < wall.Count(); ++i) {
                mp4play::Cell& c = wall.At(i);
                std::printf("player %zu %s: %s\n", i + 1, c.source.text.c_str(),
                            mp4play::PictureStats::Format(c.stats.Summarise()).c_str());
            }
            std::fflush(stdout);
        }
    }
    input.Detach();
    server.Stop();
    platform::StopSoundOutput();
    platform::StopDisplay();
    return exitCode;
}

int main(int argc, char** argv) { return tools::RunProgram("mp4play", &ProgramMain, argc, argv); }
