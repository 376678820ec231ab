// A host as a host is built: the public header and the platform window, display and
// sound headers only, linked against libmp4player.so alone. It makes its window, plays
// the sample recording and sees the position messages and the picture.
#include "platform/Display.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#ifndef MP4_SAMPLE_RECORDING
#error "the build gives the sample recording's path"
#endif

namespace {

TEST(HostOfTheSharedLibrary, PlaysTheSampleRecordingInItsWindow)
{
    platform::DisplayConfig display;
    display.kind = platform::DisplayKind::Headless;
    ASSERT_EQ(platform::StartDisplay(display), platform::kDisplayOk);
    platform::SoundConfig sound;
    sound.kind = platform::SoundKind::Null;
    ASSERT_EQ(platform::StartSoundOutput(sound), platform::kSoundOk);

    platform::Window host;
    ASSERT_EQ(host.CreateTopLevel("host", platform::MakeRect(0, 0, 800, 600)), 1);
    // What the player's threads tell: the last position message and the pictures shown.
    struct Told {
        std::mutex mutex;
        std::condition_variable changed;
        uintptr_t lastPosition = 0;
        int shown = 0;
        // A safety net only: the wait ends when what it waits for has come.
        bool WaitUntil(const std::function<bool()>& done)
        {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(30), done);
        }
    } told;
    host.SetMessageHandler([&](platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) {
        if (message == WM_PLAYER_POSITION) {
            std::lock_guard<std::mutex> lock(told.mutex);
            told.lastPosition = wParam;
            told.changed.notify_all();
        }
        return intptr_t{0};
    });
    {
        Mp4Player player;
        ASSERT_EQ(player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                                platform::MakeRect(0, 0, 800, 600), &host, 1),
                  1);
        player.SetMovieSize(1);
        EXPECT_EQ(player.GetPictureRect(), (platform::Rect{224, 156, 576, 444}));
        // Counts the pictures shown; the player calls it on its file thread.
        ASSERT_EQ(player.SetPictureShownHook(
                      [](void* context, const uint8_t*) {
                          auto* t = static_cast<Told*>(context);
                          std::lock_guard<std::mutex> lock(t->mutex);
                          ++t->shown;
                          t->changed.notify_all();
                      },
                      &told),
                  1);
        const unsigned long size = player.LoadFile(MP4_SAMPLE_RECORDING);
        ASSERT_GT(size, 10u * 1024);

        EXPECT_TRUE(told.WaitUntil([&] { return told.lastPosition >= 2; })) << "two position messages";
        // The window is blackened once after the first picture; the second stays.
        ASSERT_TRUE(told.WaitUntil([&] { return told.shown >= 2; }));
        player.SetPause(1);

        std::vector<uint32_t> pixels(352 * 288);
        const platform::Rect area{224, 156, 576, 444};
        ASSERT_TRUE(platform::ActiveScreen()->ReadClientPixels(player.GetSafeHwnd(), area, pixels.data(), 352));
        size_t lit = 0;
        for (uint32_t p : pixels)
            lit += (p & 0xFFFFFF) != 0;
        EXPECT_GT(lit, pixels.size() / 2) << "the picture is in its rectangle";
        player.Stop();
        EXPECT_EQ(player.GetState(), PlayState::Idle);
    }
    platform::StopSoundOutput();
    platform::StopDisplay();
}

} // namespace
