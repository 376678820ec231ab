// The C entry points of the embedding tests' Xlib host, over the C++ player: what the
// library's C interface does for a native parent, and no more.
#include "tests/embed/EmbedShim.h"

#include "platform/Display.h"
#include "platform/Sound.h"
#include "player/Mp4Player.h"

#include <atomic>
#include <new>

// Couples a player with its picture count, so the one pointer the C host holds also serves as the
// hook's context.
struct embed_player {
    Mp4Player player;
    std::atomic<unsigned long> shown{0};

    // Can run on a player thread while the host reads the count, hence the atomic. Relaxed order
    // is enough because the number publishes no other data.
    static void Shown(void* context, const uint8_t*)
    {
        static_cast<embed_player*>(context)->shown.fetch_add(1, std::memory_order_relaxed);
    }
};

extern "C" int embed_init(void)
{
    platform::DisplayConfig display;
    display.kind = platform::DisplayKind::Headless;
    if (platform::StartDisplay(display) != platform::kDisplayOk)
        return 1;
    platform::SoundConfig sound;
    sound.kind = platform::SoundKind::Null;
    return platform::StartSoundOutput(sound) == platform::kSoundOk ? 0 : 1;
}

extern "C" void embed_shutdown(void)
{
    // Stops in the reverse of the order embed_init starts them.
    platform::StopSoundOutput();
    platform::StopDisplay();
}

extern "C" embed_player* embed_create(unsigned long parent, int x, int y, int width, int height)
{
    // A failed allocation becomes null here, since the C caller cannot catch an exception.
    auto* p = new (std::nothrow) embed_player;
    if (!p)
        return nullptr;
    // The hook is set only once the window exists, and before embed_connect can be called, so the
    // count starts with the first picture.
    if (p->player.CreateInNativeWindow(parent, platform::MakeRect(x, y, width, height)) != 1 ||
        p->player.SetPictureShownHook(&embed_player::Shown, p) != 1) {
        delete p;
        return nullptr;
    }
    return p;
}

extern "C" void embed_destroy(embed_player* player) { delete player; }

extern "C" int embed_connect(embed_player* player, const char* address, int port)
{
    return player->player.Connect(address, port);
}

extern "C" int embed_move(embed_player* player, int x, int y, int width, int height)
{
    // Takes a size, not a far corner: 200, 120, 352, 288 ends at right 552, bottom 408.
    return player->player.MoveInNativeWindow(platform::MakeRect(x, y, width, height));
}

extern "C" void embed_set_movie_size(embed_player* player, int mode) { player->player.SetMovieSize(mode); }

extern "C" unsigned long embed_pictures_shown(const embed_player* player)
{
    return player->shown.load(std::memory_order_relaxed);
}

extern "C" void embed_pump(void)
{
    // The held pointer keeps the screen alive through both calls; without a screen the pump does
    // nothing.
    if (const auto screen = platform::ActiveScreen()) {
        screen->PumpEvents();
        screen->Present();
    }
}

extern "C" int embed_sync(void)
{
    const auto screen = platform::ActiveScreen();
    // No active screen gives 0, just as a failed sync does.
    return screen && screen->SyncNativeWindows() ? 1 : 0;
}
