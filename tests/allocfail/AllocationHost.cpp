// A host that uses the library as an application does (screen, sound, a window, a
// player playing a recording, a snapshot, a stop), run under the failing-allocation
// shim: whatever allocation fails, the calls give their failure results and the
// program ends normally. Exit 0 whatever the calls answered; a crash is the fault.
//   allocation_host RECORDING SNAPSHOT_PREFIX
#include "platform/Display.h"
#include "platform/Event.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"

#include <cstdio>

namespace {

void OnShown(void* context, const uint8_t*)
{
    static_cast<platform::Event*>(context)->Set();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: allocation_host RECORDING SNAPSHOT_PREFIX\n", stderr);
        return 2;
    }
    platform::DisplayConfig display;
    display.kind = platform::DisplayKind::Headless;
    platform::StartDisplay(display);
    platform::SoundConfig sound;
    sound.kind = platform::SoundKind::Null;
    platform::StartSoundOutput(sound);
    {
        platform::Event shown(platform::Event::Mode::AutoReset);
        platform::Window host;
        host.CreateTopLevel("host", platform::MakeRect(0, 0, 352, 288));
        Mp4Player player;
        player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                      platform::MakeRect(0, 0, 352, 288), &host, 1);
        player.SetPictureShownHook(&OnShown, &shown);
        player.SetColors(140, 120, 128, 64);
        if (player.LoadFile(argv[1]) != 0) {
            // A picture, or none when an allocation on the way failed; the bound
            // only keeps a player that shows nothing from holding the sweep up.
            for (int i = 0; i < 1 && shown.Wait(2000); ++i) {
            }
            player.GrabBmpFile(argv[2]);
        }
        player.Stop();
    }
    platform::StopSoundOutput();
    platform::StopDisplay();
    return 0;
}
