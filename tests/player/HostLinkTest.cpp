// A host as a host is built: the public header and the platform window, display and
// sound headers only, linked against libmp4player.so alone. It makes its window, plays
// the sample recording and sees the position messages and the picture.
#include "platform/Display.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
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
    std::atomic<uintptr_t> lastPosition{0};
    host.SetMessageHandler([&](platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) {
        if (message == WM_PLAYER_POSITION)
            lastPosition.store(wParam);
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
        std::atomic<int> shown{0};
        ASSERT_EQ(player.SetPictureShownHook(
                      [](void* context, const uint8_t*) { ++*static_cast<std::atomic<int>*>(context); }, &shown),
                  1);
        const unsigned long size = player.LoadFile(MP4_SAMPLE_RECORDING);
        ASSERT_GT(size, 10u * 1024);

        // A safety net only: the waits end when the messages and pictures have come.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (lastPosition.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(lastPosition.load(), 2u);
        // The window is blackened once after the first picture; the second stays.
        while (shown.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(shown.load(), 2);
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
