// The sound layer under the sound output, on the stepped null device: locks in two
// pieces, position notifications, looping and one-shot play, the output format
// rules, volume control only where asked for, and buffer loss.
#include "platform/Display.h"
#include "platform/Sound.h"
#include "platform/SoundNull.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace platform;

namespace {

// One channel of 16-bit samples at 8000 a second. A block is 2 bytes, so a second is 16000 bytes
// and a millisecond 16, the scale behind the offsets in these tests.
WaveFormat Speech() { return WaveFormat{1, 1, 8000, 16000, 2, 16}; }

// An ASSERT inside MakeBuffer or Fill returns from that helper and not from the test, so the test
// body runs on after it. The buffer member stays empty until a test creates it.
class SoundLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DisplayConfig display;
        display.kind = DisplayKind::Headless;
        ASSERT_EQ(StartDisplay(display), kDisplayOk);
        ASSERT_EQ(window.CreateTopLevel("host", MakeRect(0, 0, 100, 100)), 1);
        SoundConfig sound;
        sound.kind = SoundKind::Null;
        // The play cursor moves by what NullSoundAdvance is told and not by time, so exact byte
        // offsets can be checked.
        sound.manualClock = true;
        sound.captureLimitBytes = 1 << 16;
        ASSERT_EQ(StartSoundOutput(sound), kSoundOk);
        ASSERT_EQ(SoundDevice::Create(&device), kSoundOk);
        // The window has to exist by now: cooperation is refused for kNoWindow.
        ASSERT_EQ(device->SetCooperation(window.GetSafeHwnd(), SoundCooperation::Priority), kSoundOk);
        SoundBufferDesc primaryDesc;
        primaryDesc.caps = kSoundCapsPrimary;
        ASSERT_EQ(device->CreateBuffer(primaryDesc, &primary), kSoundOk);
    }

    // Undone in reverse: the buffers go before their device, the device before the window it
    // cooperates with, and the display last.
    void TearDown() override
    {
        buffer.reset();
        primary.reset();
        device.reset();
        window.DestroyWindow();
        StopSoundOutput();
        StopDisplay();
    }

    // The primary buffer must take the format first, since a buffer in a format the output does
    // not play is refused with kSoundUnsupported. The default 800 bytes are 400 samples, or 50 ms.
    void MakeBuffer(uint32_t caps, uint32_t bytes = 800)
    {
        ASSERT_EQ(primary->SetFormat(Speech()), kSoundOk);
        SoundBufferDesc desc;
        desc.caps = caps;
        desc.bytes = bytes;
        desc.format = Speech();
        ASSERT_EQ(device->CreateBuffer(desc, &buffer), kSoundOk);
    }

    // Writes across the end where needed: 200 bytes at offset 700 of an 800-byte buffer put 100 at
    // 700 and the other 100 at 0. No lock may be held on entry.
    void Fill(uint32_t offset, const std::vector<uint8_t>& bytes)
    {
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        ASSERT_EQ(buffer->Lock(offset, static_cast<uint32_t>(bytes.size()), &p1, &n1, &p2, &n2, 0), kSoundOk);
        std::memcpy(p1, bytes.data(), n1);
        if (p2)
            std::memcpy(p2, bytes.data() + n1, n2);
        ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), kSoundOk);
    }

    Window window;
    std::shared_ptr<SoundDevice> device;
    std::shared_ptr<SoundBuffer> primary, buffer;
};

TEST_F(SoundLayerTest, ALockAcrossTheEndComesInTwoPieces)
{
    MakeBuffer(kSoundCapsPositionNotify);
    struct Case {
        uint32_t offset, bytes, flags;
        uint32_t first, second;
    };
    // 700 + 200 runs 100 bytes past the end at 800, and those come back as the piece at offset 0.
    // In the last row the byte count of 0 does not matter: the flag asks for the full 800 from
    // offset 123, so 677 up to the end and 123 from the start.
    const Case cases[] = {
        {700, 200, 0, 100, 100},
        {0, 800, 0, 800, 0},
        {798, 800, 0, 2, 798},
        {123, 0, kSoundLockEntireBuffer, 677, 123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        ASSERT_EQ(buffer->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, c.flags), kSoundOk);
        EXPECT_EQ(n1, c.first);
        EXPECT_EQ(n2, c.second);
        EXPECT_EQ(p2 != nullptr, c.second != 0);
        // Lengths of 0 report nothing written but still release the lock, which the next row
        // needs.
        EXPECT_EQ(buffer->Unlock(p1, 0, p2, 0), kSoundOk);
    }
    std::vector<uint8_t> bytes(200);
    // The values run from 1 to 200, so no byte of the pattern can be mistaken for silence.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    Fill(700, bytes);
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(buffer->Lock(0, 800, &p1, &n1, &p2, &n2, 0), kSoundOk);
    const auto* all = static_cast<const uint8_t*>(p1);
    EXPECT_EQ(0, std::memcmp(all + 700, bytes.data(), 100));
    EXPECT_EQ(0, std::memcmp(all, bytes.data() + 100, 100));
    EXPECT_EQ(all[100], 0) << "nothing beyond the two pieces";
    void* q1 = nullptr;
    uint32_t m1 = 0;
    EXPECT_EQ(buffer->Lock(0, 10, &q1, &m1, nullptr, nullptr, 0), kSoundBusy) << "one lock at a time";
    // A refused Unlock leaves the lock held, which is why the call after it, with the right
    // pointer, still succeeds.
    EXPECT_EQ(buffer->Unlock(static_cast<uint8_t*>(p1) + 1, 10, nullptr, 0), kSoundInvalid) << "not the piece given";
    EXPECT_EQ(buffer->Unlock(p1, 0, p2, 0), kSoundOk);
    EXPECT_EQ(buffer->Unlock(p1, 0, p2, 0), kSoundNotLocked);
    // The last valid offset is 799; 800 is not taken as a wrap to 0.
    EXPECT_EQ(buffer->Lock(800, 10, &p1, &n1, &p2, &n2, 0), kSoundInvalid);
    EXPECT_EQ(buffer->Lock(700, 200, &p1, &n1, nullptr, nullptr, 0), kSoundInvalid) << "no room for a second piece";
}

TEST_F(SoundLayerTest, NotificationsComeAsTheCursorPassesTheirOffsets)
{
    MakeBuffer(kSoundCapsPositionNotify);
    // A successful Wait on an auto-reset event uses up its signal, so the checks after the second
    // lap need a fresh one.
    Event at199(Event::Mode::AutoReset), at599(Event::Mode::AutoReset), stopped(Event::Mode::AutoReset);
    const SoundNotify positions[] = {{199, &at199}, {599, &at599}, {kSoundNotifyOnStop, &stopped}};
    ASSERT_EQ(buffer->SetNotificationPositions(3, positions), kSoundOk);
    ASSERT_EQ(buffer->Play(kSoundPlayLooping), kSoundOk);
    EXPECT_EQ(buffer->SetNotificationPositions(3, positions), kSoundBusy) << "not while playing";
    // The cursor stands at 198, one short of the first position; the next 2 bytes take it to 200
    // and past it.
    NullSoundAdvance(198);
    EXPECT_FALSE(at199.IsSet());
    NullSoundAdvance(2);
    EXPECT_TRUE(at199.Wait(0));
    EXPECT_FALSE(at599.IsSet());
    uint32_t play = 0, write = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), kSoundOk);
    EXPECT_EQ(play, 200u);
    EXPECT_EQ(write, 360u) << "10 ms of output ahead";
    // From 200 the cursor passes 599, wraps at 800, passes 199 and stands at 200 again.
    NullSoundAdvance(800); // once round: both again
    EXPECT_TRUE(at199.Wait(0));
    EXPECT_TRUE(at599.Wait(0));
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), kSoundOk);
    EXPECT_EQ(play, 200u) << "looping wraps";
    EXPECT_FALSE(stopped.IsSet());
    ASSERT_EQ(buffer->Stop(), kSoundOk);
    EXPECT_TRUE(stopped.Wait(0));
    // The buffer is stopped by now, so the refusal is for the offset and not for playing.
    const SoundNotify outside[] = {{800, &at199}};
    EXPECT_EQ(buffer->SetNotificationPositions(1, outside), kSoundInvalid);
}

TEST_F(SoundLayerTest, AOneShotBufferStopsAtItsEnd)
{
    MakeBuffer(kSoundCapsPositionNotify);
    std::vector<uint8_t> bytes(800, 0x11);
    Fill(0, bytes);
    Event stopped(Event::Mode::AutoReset);
    const SoundNotify positions[] = {{kSoundNotifyOnStop, &stopped}};
    ASSERT_EQ(buffer->SetNotificationPositions(1, positions), kSoundOk);
    // From 600 there are 200 bytes left. Of the 1000 pulled, the first 200 are 0x11 and the other
    // 800 silence, so bytes 199 and 200 lie on either side of the end.
    ASSERT_EQ(buffer->SetCurrentPosition(600), kSoundOk);
    ASSERT_EQ(buffer->Play(0), kSoundOk);
    NullSoundAdvance(1000);
    EXPECT_TRUE(stopped.Wait(0));
    uint32_t status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), kSoundOk);
    EXPECT_EQ(status & kSoundStatusPlaying, 0u);
    const auto played = NullSoundCaptured();
    ASSERT_EQ(played.size(), 1000u) << "the output ran on, silent, in the same pull";
    EXPECT_EQ(played[199], 0x11);
    EXPECT_EQ(played[200], 0x00);
}

TEST_F(SoundLayerTest, TheOutputFormatRules)
{
    SoundBufferDesc desc;
    desc.caps = kSoundCapsPositionNotify;
    desc.bytes = 800;
    desc.format = Speech();
    EXPECT_EQ(device->CreateBuffer(desc, &buffer), kSoundUnsupported) << "the output still plays its own format";
    ASSERT_EQ(primary->SetFormat(Speech()), kSoundOk);
    ASSERT_EQ(device->CreateBuffer(desc, &buffer), kSoundOk);
    // Well formed: 2 channels of 2 bytes make a block of 4, and 8000 blocks make 32000 bytes a
    // second. The refusal is therefore for the existing buffer.
    WaveFormat stereo{1, 2, 8000, 32000, 4, 16};
    EXPECT_EQ(primary->SetFormat(stereo), kSoundBusy) << "a buffer of the old format exists";
    EXPECT_EQ(primary->SetFormat(Speech()), kSoundOk) << "the same format again is fine";
    WaveFormat broken = Speech();
    // One 16-bit channel has 2-byte blocks, so 3 contradicts the other fields. That is reported as
    // invalid even though a buffer exists.
    broken.blockAlign = 3;
    EXPECT_EQ(primary->SetFormat(broken), kSoundInvalid);
    desc.bytes = 801;
    std::shared_ptr<SoundBuffer> odd;
    EXPECT_EQ(device->CreateBuffer(desc, &odd), kSoundInvalid) << "whole blocks only";
    WaveFormat got;
    ASSERT_EQ(primary->GetFormat(&got), kSoundOk);
    EXPECT_EQ(got, Speech());
    EXPECT_EQ(buffer->SetFormat(Speech()), kSoundUnsupported) << "only the primary buffer sets the output";

    std::shared_ptr<SoundDevice> uncooperative;
    ASSERT_EQ(SoundDevice::Create(&uncooperative), kSoundOk);
    EXPECT_EQ(uncooperative->CreateBuffer(desc, &odd), kSoundInvalid);
    EXPECT_EQ(uncooperative->SetCooperation(kNoWindow, SoundCooperation::Priority), kSoundInvalid);
}

TEST_F(SoundLayerTest, VolumeOnlyWithItsControl)
{
    MakeBuffer(kSoundCapsPositionNotify);
    // Volumes are in hundredths of a decibel, so this asks for 6 dB less.
    EXPECT_EQ(buffer->SetVolume(-600), kSoundUnsupported);
    int32_t v = 0;
    EXPECT_EQ(buffer->GetVolume(&v), kSoundUnsupported);
    buffer.reset();
    MakeBuffer(kSoundCapsVolume);
    EXPECT_EQ(buffer->SetVolume(-600), kSoundOk);
    ASSERT_EQ(buffer->GetVolume(&v), kSoundOk);
    EXPECT_EQ(v, -600);
}

TEST_F(SoundLayerTest, ALostBufferRefusesUntilRestored)
{
    MakeBuffer(kSoundCapsPositionNotify);
    Fill(0, std::vector<uint8_t>(800, 0x22));
    ASSERT_EQ(buffer->Play(kSoundPlayLooping), kSoundOk);
    LoseSoundBuffers();
    uint32_t status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), kSoundOk);
    // Compared whole and not masked: the loss has cleared the playing flag too.
    EXPECT_EQ(status, kSoundStatusBufferLost);
    void* p1 = nullptr;
    uint32_t n1 = 0;
    EXPECT_EQ(buffer->Lock(0, 10, &p1, &n1, nullptr, nullptr, 0), kSoundBufferLost);
    EXPECT_EQ(buffer->Play(kSoundPlayLooping), kSoundBufferLost);
    NullSoundAdvance(400);
    EXPECT_TRUE(NullSoundCaptured().empty()) << "a lost buffer plays nothing";
    // Just the next Restore fails; the one after it goes through.
    FailSoundRestores(1, kSoundFailed);
    EXPECT_EQ(buffer->Restore(), kSoundFailed);
    EXPECT_EQ(buffer->Restore(), kSoundOk);
    ASSERT_EQ(buffer->GetStatus(&status), kSoundOk);
    // Restoring does not resume playback, so the buffer has to be started again.
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(buffer->Lock(0, 800, &p1, &n1, nullptr, nullptr, 0), kSoundOk);
    const auto* bytes = static_cast<const uint8_t*>(p1);
    EXPECT_EQ(bytes[0], 0) << "restored silent";
    EXPECT_EQ(bytes[799], 0);
    buffer->Unlock(p1, 0, nullptr, 0);
}

} // namespace
