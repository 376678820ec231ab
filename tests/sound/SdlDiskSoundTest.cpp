// SDL2 audio for real, through SDL's file-writing driver: the speech the sound
// output plays must reach the device unchanged, after the half second of silence
// the looping buffer starts with.
#include "audio/SoundOutput.h"

#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/Window.h"
#include "core/RingBuffer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace platform;

namespace {

class DiskPlayer : public Window, public SoundOutput {
public:
    DiskPlayer() : SoundOutput(*this, m_audioQueue) { m_audioQueue.Allocate(1 << 20); }
    ~DiskPlayer() override { StopSound(); }
    RingBuffer m_audioQueue;
};

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// Offset of `needle` in `hay`, or -1.
long Find(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle)
{
    const auto at = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return at == hay.end() ? -1 : static_cast<long>(at - hay.begin());
}

TEST(SdlDiskSound, TheQueuedSpeechReachesTheDeviceUnchanged)
{
    const std::string path = "/tmp/mp4player-disk-audio-" + std::to_string(getpid()) + ".raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);

    DisplayConfig display;
    display.kind = DisplayKind::Headless;
    ASSERT_EQ(StartDisplay(display), kDisplayOk);
    SoundConfig sound;
    sound.kind = SoundKind::Sdl;
    ASSERT_EQ(StartSoundOutput(sound), kSoundOk);
    ASSERT_EQ(ActiveSoundKind(), SoundKind::Sdl);

    std::vector<uint8_t> speech(12000);
    for (size_t i = 0; i < speech.size(); i += 2) {
        const int16_t s = static_cast<int16_t>(((i / 2) * 53) % 24000 + 300);
        std::memcpy(&speech[i], &s, 2);
    }
    {
        Window host;
        ASSERT_EQ(host.CreateTopLevel("host", MakeRect(0, 0, 640, 480)), 1);
        DiskPlayer player;
        ASSERT_EQ(player.Create(nullptr, "player", kStyleChild | kStyleVisible, MakeRect(0, 0, 352, 288), &host, 1), 1);
        ASSERT_EQ(player.InitSound(), 1);
        player.m_audioQueue.Write(speech.data(), static_cast<int32_t>(speech.size()));
        player.PlaySoundA();
        // The device writes in real time: 0.5 s of silence, then 0.75 s of speech.
        const uint32_t start = TickCount();
        while (Find(ReadFile(path), speech) < 0 && TicksSince(start) < 30000) // a safety net only
            SleepMs(50);
        player.StopSound();
    }
    StopSoundOutput(); // the device closes with the last sound device: its file is complete
    StopDisplay();

    const auto written = ReadFile(path);
    std::remove(path.c_str());
    const long at = Find(written, speech);
    ASSERT_GE(at, 0) << "the speech never reached the device (" << written.size() << " bytes written)";
    ASSERT_GE(at, 8000) << "the first pass over the buffer plays silence";
    const bool silentBefore =
        std::all_of(written.begin() + (at - 8000), written.begin() + at, [](uint8_t b) { return b == 0; });
    EXPECT_TRUE(silentBefore);
}

} // namespace
