// A host that uses the library as an application does (screen, sound, a window, a
// player playing a recording, a snapshot, a stop), run under the failing-allocation
// shim: whatever allocation fails, the calls give their failure results and the
// program ends normally. A set-up call that fails is made once more: with the one
// failing allocation spent it must succeed, or the failure left its object unusable
// (exit 3). Otherwise exit 0 whatever the calls answered; a crash is the fault.
//   allocation_host RECORDING SNAPSHOT_PREFIX
#include "platform/Display.h"
#include "platform/Event.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"

#include <cstdio>

namespace {

constexpr int kExitUnusable = 3;

void OnShown(void* context, const uint8_t*)
{
    static_cast<platform::Event*>(context)->Set();
}

// Makes `call` (true on success) a second time when the first failed, after `undo`
// has taken back what a failed call may leave (a window without a renderer); false
// when the second fails too, after saying which call it was.
template <typename Call, typename Undo>
bool SucceedsOnRetry(const char* name, Call call, Undo undo)
{
    if (call())
        return true;
    undo();
    if (call())
        return true;
    std::fprintf(stderr, "allocation_host: %s failed again once memory was back\n", name);
    return false;
}

template <typename Call>
bool SucceedsOnRetry(const char* name, Call call)
{
    return SucceedsOnRetry(name, call, [] {});
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: allocation_host RECORDING SNAPSHOT_PREFIX\n", stderr);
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
                             [&] { return host.CreateTopLevel("host", platform::MakeRect(0, 0, 352, 288)) == 1; }))
            exitCode = kExitUnusable;
        Mp4Player player;
        if (!SucceedsOnRetry("Create", [&] {
                return player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                                     platform::MakeRect(0, 0, 352, 288), &host, 1) == 1;
            }, [&] { player.DestroyWindow(); }))
            exitCode = kExitUnusable;
        player.SetPictureShownHook(&OnShown, &shown);
        player.SetColors(140, 120, 128, 64);
        if (SucceedsOnRetry("LoadFile", [&] { return player.LoadFile(argv[1]) != 0; })) {
            // A picture, or none when an allocation on the way failed; the bound
            // only keeps a player that shows nothing from holding the sweep up.
            for (int i = 0; i < 1 && shown.Wait(2000); ++i) {
            }
            if (!SucceedsOnRetry("GrabBmpFile", [&] { return player.GrabBmpFile(argv[2]) == 1; }))
                exitCode = kExitUnusable;
        } else {
            exitCode = kExitUnusable;
        }
        player.Stop();
    }
    platform::StopSoundOutput();
    platform::StopDisplay();
    return exitCode;
}
