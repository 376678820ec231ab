// A host that uses the library as an application does (screen, sound, a window, one
// player playing a recording, another showing and recording a live stream, a snapshot
// from each, a stop), run under the failing-allocation shim: whatever allocation fails,
// the calls give their failure results and the program ends normally. A set-up call
// that fails is made once more: with the one failing allocation spent it must succeed,
// or the failure left its object unusable (exit 3); so must a playback that started
// and shows no picture. Otherwise exit 0 whatever the calls answered; a crash is the
// fault.
//   allocation_host RECORDING SNAPSHOT_PREFIX RECORD_DIRECTORY
// The live stream comes from a video server serving RECORDING in a process forked at
// the start, which takes itself out of the shim's count: its allocations are not the
// library's.
#include "platform/Display.h"
#include "platform/Event.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"
#include "tests/support/ChildProcess.h"
#include "tools/mp4serve/VideoServer.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// The shim's, when it is preloaded (tests/allocfail/FailNthAllocation.c).
extern "C" void mp4_allocation_disarm() __attribute__((weak));

namespace {

constexpr int kExitUnusable = 3;
constexpr int kExitNoServer = 4;
// Bounds that only keep a broken run from holding the sweep up.
constexpr uint32_t kPictureWaitMs = 10000;
constexpr int kServerStartMs = 10000;
constexpr int kServerEndMs = 10000;

void OnShown(void* context, const uint8_t*) { static_cast<platform::Event*>(context)->Set(); }

// Makes `call` (true on success) a second time when the first failed, after `undo`
// has taken back what a failed call may leave (a window without a renderer); false
// when the second fails too, after saying which call it was.
template <typename Call, typename Undo> bool SucceedsOnRetry(const char* name, Call call, Undo undo)
{
    if (call())
        return true;
    undo();
    if (call())
        return true;
    std::fprintf(stderr, "allocation_host: %s failed again once memory was back\n", name);
    return false;
}

template <typename Call> bool SucceedsOnRetry(const char* name, Call call)
{
    return SucceedsOnRetry(name, call, [] {});
}

// The server process: serves `recording` live, from its start to each client, until
// the host closes `lifeline` (or ends); its port goes out through `portOut` (0: none).
[[noreturn]] void RunServer(const char* recording, int portOut, int lifeline)
{
    if (mp4_allocation_disarm)
        mp4_allocation_disarm();
    uint16_t port = 0;
    {
        mp4serve::ServerOptions options;
        options.files.push_back(recording);
        options.fromStart = true;
        options.loop = true;
        options.log = [](const std::string&) {};
        mp4serve::VideoServer server;
        if (server.Start(options) == mp4serve::kServerOk)
            port = server.Port();
        if (write(portOut, &port, sizeof port) == static_cast<ssize_t>(sizeof port) && port != 0) {
            char byte = 0;
            while (read(lifeline, &byte, 1) < 0 && errno == EINTR) {
            }
        }
        server.Stop();
    }
    _exit(port != 0 ? 0 : 1);
}

// The forked server seen from the host.
struct ServerProcess {
    pid_t pid = -1;
    int lifeline = -1; // the host's end: closing it ends the server
    uint16_t port = 0;

    bool Start(const char* recording)
    {
        int ports[2], life[2];
        if (pipe(ports) != 0)
            return false;
        if (pipe(life) != 0) {
            close(ports[0]);
            close(ports[1]);
            return false;
        }
        pid = fork();
        if (pid == 0) {
            close(ports[0]);
            close(life[1]);
            RunServer(recording, ports[1], life[0]);
        }
        close(ports[1]);
        close(life[0]);
        lifeline = life[1];
        if (pid > 0) {
            pollfd ready{ports[0], POLLIN, 0};
            if (poll(&ready, 1, kServerStartMs) == 1 &&
                read(ports[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port))
                port = 0;
        }
        close(ports[0]);
        return port != 0;
    }

    void End()
    {
        if (lifeline >= 0)
            close(lifeline);
        lifeline = -1;
        if (pid <= 0)
            return;
        // The server ends once it sees the lifeline closed; one that does not is not
        // left running behind the sweep.
        test_support::WaitForExit(pid, kServerEndMs);
        pid = -1;
    }
};

// Creates `player` in `host` (a second try after the window of a failed first one is
// taken back, as the host may do when the renderer could not be set up).
bool CreatePlayer(Mp4Player& player, platform::Window& host, int32_t left, uint32_t childId)
{
    return SucceedsOnRetry(
        "Create",
        [&] {
            return player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                                 platform::MakeRect(left, 0, 352, 288), &host, childId) == 1;
        },
        [&] { player.DestroyWindow(); });
}

// A playback that `start`ed shows a picture, which is then saved.
bool ShowsAndSaves(const char* start, Mp4Player& player, platform::Event& shown, const char* prefix)
{
    if (!shown.Wait(kPictureWaitMs)) {
        std::fprintf(stderr, "allocation_host: %s started a playback that shows nothing\n", start);
        return false;
    }
    return SucceedsOnRetry("GrabBmpFile", [&] { return player.GrabBmpFile(prefix) == 1; });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: allocation_host RECORDING SNAPSHOT_PREFIX RECORD_DIRECTORY\n", stderr);
        return 2;
    }
    // Before anything else, while the host has no thread: the same start for every run.
    ServerProcess server;
    if (!server.Start(argv[1])) {
        std::fputs("allocation_host: the video server did not start\n", stderr);
        server.End();
        return kExitNoServer;
    }
    // In fixed buffers: the host's own allocations failing would say nothing of the library.
    char filePrefix[4096], livePrefix[4096];
    if (std::snprintf(filePrefix, sizeof filePrefix, "%sfile-", argv[2]) >= static_cast<int>(sizeof filePrefix) ||
        std::snprintf(livePrefix, sizeof livePrefix, "%slive-", argv[2]) >= static_cast<int>(sizeof livePrefix)) {
        std::fputs("allocation_host: SNAPSHOT_PREFIX too long\n", stderr);
        server.End();
        return 2;
    }
    int exitCode = 0;
    platform::DisplayConfig display;
    display.kind = platform::DisplayKind::Headless;
    if (!SucceedsOnRetry("StartDisplay", [&] { return platform::StartDisplay(display) == platform::kDisplayOk; }))
        exitCode = kExitUnusable;
    platform::SoundConfig sound;
    sound.kind = platform::SoundKind::Null;
    if (!SucceedsOnRetry("StartSoundOutput", [&] { return platform::StartSoundOutput(sound) == platform::kSoundOk; }))
        exitCode = kExitUnusable;
    {
        platform::Event shown(platform::Event::Mode::AutoReset);
        platform::Window host;
        if (!SucceedsOnRetry("CreateTopLevel",
                             [&] { return host.CreateTopLevel("host", platform::MakeRect(0, 0, 704, 288)) == 1; }))
            exitCode = kExitUnusable;

        Mp4Player player;
        if (!CreatePlayer(player, host, 0, 1))
            exitCode = kExitUnusable;
        player.SetPictureShownHook(&OnShown, &shown);
        player.SetColors(140, 120, 128, 64);
        if (!SucceedsOnRetry("LoadFile", [&] { return player.LoadFile(argv[1]) != 0; }) ||
            !ShowsAndSaves("LoadFile", player, shown, filePrefix))
            exitCode = kExitUnusable;
        player.Stop();

        Mp4Player live;
        if (!CreatePlayer(live, host, 352, 2))
            exitCode = kExitUnusable;
        live.SetPictureShownHook(&OnShown, &shown);
        live.StarRec(0, argv[3], 0xFFFFFFFFu);
        if (!SucceedsOnRetry("Connect", [&] { return live.Connect("127.0.0.1", server.port) == 1; }) ||
            !ShowsAndSaves("Connect", live, shown, livePrefix))
            exitCode = kExitUnusable;
        live.Stop();
        live.StopRec();
    }
    platform::StopSoundOutput();
    platform::StopDisplay();
    server.End();
    return exitCode;
}
