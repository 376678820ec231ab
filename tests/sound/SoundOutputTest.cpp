// The sound output on the null device: when playback starts and from where, how
// segments are refilled (silence where the queue runs short), that what was queued
// is what was played, one thread per PlaySoundA, stopping (also paused or with a
// stalled device), pause and resume, silencing, restoring lost buffers, and volume.
#include "audio/SoundOutput.h"

#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/SoundNull.h"
#include "platform/Window.h"
#include "core/RingBuffer.h"
#include "tests/render/AllocationCounter.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// A window with a sound output that plays for it: the window first, then the sound
// output, then the queue it is given (constructed after it, as the player's is).
class FakePlayer : public Window, public SoundOutput {
public:
    // Bases are built before members, so SoundOutput is handed a queue that is not constructed yet
    // and must not touch it in its constructor. The queue's 1048576 bytes hold about 65 seconds of
    // speech, more than the tests here write.
    FakePlayer() : SoundOutput(*this, m_audioQueue) { m_audioQueue.Allocate(1 << 20); }
    // The sound thread has to end here, while the queue it reads still exists: members are
    // destroyed after this body and before the base classes.
    ~FakePlayer() override { StopSound(); }

    using SoundOutput::m_bStopSound;
    using SoundOutput::m_dwSoundThreadId;
    using SoundOutput::m_hSoundEnded;
    using SoundOutput::m_hSoundThread;
    using SoundOutput::m_nBufferBytes;
    using SoundOutput::m_nNotifyBytes;
    using SoundOutput::m_pDSBuffer;
    using SoundOutput::RestoreBuffer;
    using SoundOutput::SetVolume;

    // The test thread writes speech into it and the sound thread takes it out.
    RingBuffer m_audioQueue;
};

using test_support::WaitFor;

// There is no SetUp: a test calls Start itself, because the clock and the kind of device differ
// between tests. After that, InitSound makes the buffer and PlaySoundA starts the thread, and most
// helpers here need that buffer.
class SoundOutputTest : public ::testing::Test {
public:
    // The sound output is started before the player exists, and the player becomes a real child
    // window because InitSound fails without one. With manualClock the device plays when
    // NullSoundAdvance is called; without it, on its own.
    void Start(bool manualClock = true, SoundKind kind = SoundKind::Null)
    {
        DisplayConfig display;
        display.kind = DisplayKind::Headless;
        ASSERT_EQ(StartDisplay(display), kDisplayOk);
        ASSERT_EQ(host.CreateTopLevel("host", MakeRect(0, 0, 640, 480)), 1);
        SoundConfig sound;
        sound.kind = kind;
        sound.manualClock = manualClock;
        sound.captureLimitBytes = 1 << 20;
        ASSERT_EQ(StartSoundOutput(sound), kSoundOk);
        player = std::make_unique<FakePlayer>();
        ASSERT_EQ(player->Create(nullptr, "player", kStyleChild | kStyleVisible, MakeRect(0, 0, 352, 288), &host, 1),
                  1);
    }

    // Also called by hand from the test that runs several cases, so it has to work when the player
    // is already gone. Forced restore failures are cleared because they are set outside the
    // fixture and would reach the next test.
    void TearDown() override
    {
        FailSoundRestores(0, kSoundOk);
        // Its destructor stops the thread, so this comes before the window and the device are
        // taken away.
        player.reset();
        host.DestroyWindow();
        StopSoundOutput();
        StopDisplay();
    }

    // Appends `bytes` of speech whose samples are never zero, continuing the stream.
    std::vector<uint8_t> Queue(int32_t bytes)
    {
        std::vector<uint8_t> pcm(static_cast<size_t>(bytes));
        // An odd byte at the end would stay zero; the tests queue whole samples.
        for (int32_t i = 0; i + 1 < bytes; i += 2) {
            // Samples go 100, 137, 174 and so on, between 100 and 20099. As 37 and 20000 share no
            // factor, no value comes back within 20000 samples, so speech that is moved, lost or
            // repeated shows up in a comparison.
            const int16_t s = static_cast<int16_t>(((m_nextSample++ * 37) % 20000) + 100);
            std::memcpy(&pcm[static_cast<size_t>(i)], &s, 2);
        }
        player->m_audioQueue.Write(pcm.data(), bytes);
        player->SpeechQueuedEvent().Set(); // as the stream intake does after each write
        // The whole stream is kept so that a test can compare it with what the device captured.
        m_queued.insert(m_queued.end(), pcm.begin(), pcm.end());
        return pcm;
    }

    // Asks the device buffer itself and not the player's own IsBufferPlaying, so it also sees a
    // stop or a loss the player was not told of. No buffer or a failed status counts as not
    // playing.
    bool IsPlaying() const
    {
        uint32_t status = 0;
        return player->m_pDSBuffer && player->m_pDSBuffer->GetStatus(&status) == kSoundOk &&
               (status & kSoundStatusPlaying);
    }

    // The device plays one segment; the thread, woken at its end, refills it.
    void PlaySegment()
    {
        // Read before the device moves, since the thread may have refilled the segment by the time
        // NullSoundAdvance returns. An Unlock is what marks a finished refill. The cursor must be
        // at a segment boundary, so that 2000 bytes reach one segment end.
        const uint32_t before = player->m_pDSBuffer->UnlockCount();
        ASSERT_EQ(NullSoundAdvance(2000), 2000u);
        ASSERT_TRUE(WaitFor([&] { return player->m_pDSBuffer->UnlockCount() > before; })) << "no refill";
    }

    // Copies the device buffer out under a lock. The sound layer allows one lock at a time, so
    // this belongs where the thread is not writing. Locking all 8000 bytes from offset 0 gives a
    // single piece, and unlocking with length 0 changes nothing, though it does raise UnlockCount.
    std::vector<uint8_t> BufferBytes() const
    {
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        std::vector<uint8_t> out;
        EXPECT_EQ(player->m_pDSBuffer->Lock(0, 8000, &p1, &n1, &p2, &n2, 0), kSoundOk);
        out.assign(static_cast<uint8_t*>(p1), static_cast<uint8_t*>(p1) + n1);
        player->m_pDSBuffer->Unlock(p1, 0, p2, 0);
        return out;
    }

    static bool AllZero(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            if (p[i])
                return false;
        return true;
    }

    Window host;
    std::unique_ptr<FakePlayer> player;
    std::vector<uint8_t> m_queued;
    // Runs on across calls to Queue, so separate pieces form one continuous stream.
    int32_t m_nextSample = 0;
};

TEST_F(SoundOutputTest, InitSoundMakesTheLayoutOfFourSegments)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    // A segment of 2000 bytes is 125 ms of speech, and four of them make a buffer of half a
    // second.
    EXPECT_EQ(player->m_nNotifyBytes, 2000);
    EXPECT_EQ(player->m_nBufferBytes, 8000);
    ASSERT_TRUE(player->m_pDSBuffer);
    EXPECT_EQ(player->m_pDSBuffer->Bytes(), 8000u);
    WaveFormat f;
    ASSERT_EQ(player->m_pDSBuffer->GetFormat(&f), kSoundOk);
    EXPECT_EQ(f.samplesPerSec, 8000u);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_TRUE(AllZero(BufferBytes().data(), 8000));
}

TEST_F(SoundOutputTest, InitSoundFailsWithoutADeviceOrAWindow)
{
    // A device kind of None starts without error; it is InitSound that then reports 0 and leaves
    // no buffer.
    Start(true, SoundKind::None);
    EXPECT_EQ(player->InitSound(), 0);
    EXPECT_FALSE(player->m_pDSBuffer);
    // Without sound the thread still runs and stops.
    player->PlaySoundA();
    EXPECT_TRUE(player->m_hSoundThread.IsStarted());
    player->StopSound();
    EXPECT_FALSE(player->m_hSoundThread.IsStarted());

    // A working device replaces the missing one, so that the next failure can only come from the
    // window.
    SoundConfig sound;
    sound.kind = SoundKind::Null;
    sound.manualClock = true;
    ASSERT_EQ(StartSoundOutput(sound), kSoundOk);
    // Never given a window through Create. Its destructor still calls StopSound, with neither a
    // thread nor a buffer to stop.
    FakePlayer windowless;
    EXPECT_EQ(windowless.InitSound(), 0);
}

TEST_F(SoundOutputTest, PlaybackStartsAtFourThousandQueuedBytesFromOffsetZero)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    // Mark the buffer and move its cursor away from 0 first.
    {
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        ASSERT_EQ(player->m_pDSBuffer->Lock(0, 8000, &p1, &n1, &p2, &n2, 0), kSoundOk);
        // Marks run from 1 to 251 and do not line up with the segments: offset 0 holds 1 while
        // offset 6000 holds 6000 % 251 + 1 = 228. The first byte heard thus tells where playback
        // began.
        for (uint32_t i = 0; i < n1; ++i)
            static_cast<uint8_t*>(p1)[i] = static_cast<uint8_t>(i % 251 + 1);
        ASSERT_EQ(player->m_pDSBuffer->Unlock(p1, n1, p2, 0), kSoundOk);
        ASSERT_EQ(player->m_pDSBuffer->SetCurrentPosition(6000), kSoundOk);
    }
    // One sample short of the 4000 bytes at which playback starts.
    Queue(3998);
    player->PlaySoundA();
    // That something does not happen cannot be waited for, so the thread is simply given time to
    // get it wrong.
    SleepMs(50); // the thread has looked at the queue and waits for more speech
    EXPECT_FALSE(IsPlaying());
    NullSoundAdvance(2000);
    EXPECT_TRUE(NullSoundCaptured().empty()) << "nothing may play before 4000 bytes are queued";

    // This makes it exactly 4000. The thread moves the cursor from 6000 back to 0 and plays what
    // the buffer already holds; the queued speech is written only as segments finish.
    Queue(2);
    ASSERT_TRUE(WaitFor([&] { return IsPlaying(); }));
    ASSERT_EQ(NullSoundAdvance(100), 100u);
    const auto played = NullSoundCaptured();
    ASSERT_EQ(played.size(), 100u);
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(played[i], static_cast<uint8_t>(i % 251 + 1)) << "byte " << i << " is not from offset 0";
}

TEST_F(SoundOutputTest, AShortQueueGivesItsBytesThenSilence)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    const auto first = Queue(4000);
    player->PlaySoundA();
    ASSERT_TRUE(WaitFor([&] { return IsPlaying(); }));
    PlaySegment(); // segment 0 refilled with bytes 0..1999
    PlaySegment(); // segment 1 with bytes 2000..3999
    // Queued while the cursor is at 4000, before segment 2 ends, so the refill at that end finds
    // 1500 bytes.
    const auto shortFill = Queue(1500);
    PlaySegment(); // segment 2: 1500 bytes and 500 of silence
    PlaySegment(); // segment 3: nothing queued, all silence
    // Refills are heard one lap later: these four segments play back what the four before them
    // wrote.
    for (int i = 0; i < 4; ++i)
        PlaySegment();

    const auto played = NullSoundCaptured();
    ASSERT_EQ(played.size(), 16000u);
    EXPECT_TRUE(AllZero(played.data(), 8000)) << "the first pass plays the silent buffer";
    EXPECT_EQ(0, std::memcmp(played.data() + 8000, first.data(), 4000));
    // Segment 2 of the second lap starts at 8000 + 2 * 2000 = 12000; its speech ends at 13500 and
    // the padding at 14000.
    EXPECT_EQ(0, std::memcmp(played.data() + 12000, shortFill.data(), 1500));
    EXPECT_TRUE(AllZero(played.data() + 13500, 500));
    EXPECT_TRUE(AllZero(played.data() + 14000, 2000));
}

TEST_F(SoundOutputTest, WhatWasQueuedIsWhatPlays)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    Queue(4000);
    player->PlaySoundA();
    ASSERT_TRUE(WaitFor([&] { return IsPlaying(); }));
    // Speech keeps arriving in the demultiplexer's pieces of 480 bytes.
    for (int segment = 0; segment < 20; ++segment) {
        // Each round adds 1920 bytes and takes 2000, so the queue shrinks by 80 a round from 4000
        // and still holds 2880 after the fourteenth. It runs short only after the last piece; a
        // shortage earlier would put silence inside the speech and break the comparison.
        if (segment < 14)
            for (int i = 0; i < 4; ++i)
                Queue(480);
        PlaySegment();
    }
    const auto played = NullSoundCaptured();
    ASSERT_EQ(played.size(), 40000u);
    ASSERT_TRUE(AllZero(played.data(), 8000));
    // 4000 + 14 * 1920 = 30880 bytes were queued. After the silent first lap they end at 38880 of
    // the 40000 played, which leaves 1120 bytes of silence to check.
    ASSERT_LE(m_queued.size() + 8000, played.size());
    EXPECT_EQ(0, std::memcmp(played.data() + 8000, m_queued.data(), m_queued.size())) << "in order, nothing lost";
    EXPECT_TRUE(AllZero(played.data() + 8000 + m_queued.size(), played.size() - 8000 - m_queued.size()));
}

TEST_F(SoundOutputTest, OnTheRealClockTheSpeechPlaysInOrder)
{
    Start(false);
    ASSERT_EQ(player->InitSound(), 1);
    // All queued up front, so the result does not depend on when the test thread runs. With the
    // silent lap of 8000 the speech ends at byte 20000, after 1.25 seconds.
    Queue(12000);
    player->PlaySoundA();
    ASSERT_TRUE(WaitFor([&] { return NullSoundCaptured().size() >= 20000; }));
    // The device keeps playing by itself, so it is stopped before the capture is read, and the
    // size is checked as a minimum.
    player->StopSound();
    const auto played = NullSoundCaptured();
    ASSERT_GE(played.size(), 20000u);
    EXPECT_TRUE(AllZero(played.data(), 8000));
    EXPECT_EQ(0, std::memcmp(played.data() + 8000, m_queued.data(), 12000));
}

TEST_F(SoundOutputTest, RefillsAllocateNothing)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    // Twenty segments' worth, more than the 13 refills take, so each of them copies speech and
    // none pads.
    Queue(40000);
    player->PlaySoundA();
    ASSERT_TRUE(WaitFor([&] { return IsPlaying(); }));
    // One refill happens before counting begins, which keeps anything allocated on the way to the
    // first refill out of the measurement.
    PlaySegment();
    const int64_t before = test_support::AllocationCount();
    uint32_t refills = player->m_pDSBuffer->UnlockCount();
    for (int i = 0; i < 12; ++i) {
        NullSoundAdvance(2000);
        ASSERT_TRUE(WaitFor([&] { return player->m_pDSBuffer->UnlockCount() != refills; })) << "no refill";
        refills = player->m_pDSBuffer->UnlockCount();
    }
    const int64_t allocations = test_support::AllocationCount() - before;
    // One refill from PlaySegment and twelve from the loop. The count starts at 0 with playback,
    // as neither InitSound nor the start unlocks the buffer.
    EXPECT_EQ(refills, 13u);
    EXPECT_EQ(allocations, 0);
}

TEST_F(SoundOutputTest, TheNullDeviceWritesWhatItPlaysToAWavFile)
{
    // The process id keeps test runs at the same time from writing to one file.
    const std::string path = "/tmp/mp4player-null-capture-" + std::to_string(getpid()) + ".wav";
    // The set-up is written out instead of calling Start, because the capture path must be in the
    // configuration before the sound output starts.
    DisplayConfig display;
    display.kind = DisplayKind::Headless;
    ASSERT_EQ(StartDisplay(display), kDisplayOk);
    ASSERT_EQ(host.CreateTopLevel("host", MakeRect(0, 0, 640, 480)), 1);
    SoundConfig sound;
    sound.kind = SoundKind::Null;
    sound.manualClock = true;
    sound.captureWavPath = path;
    ASSERT_EQ(StartSoundOutput(sound), kSoundOk);
    player = std::make_unique<FakePlayer>();
    ASSERT_EQ(player->Create(nullptr, "player", kStyleChild | kStyleVisible, MakeRect(0, 0, 352, 288), &host, 1), 1);
    ASSERT_EQ(player->InitSound(), 1);
    const auto speech = Queue(4000);
    player->PlaySoundA();
    ASSERT_TRUE(WaitFor([&] { return IsPlaying(); }));
    // Six segments are 12000 bytes: the silent lap of 8000 and then the 4000 of speech.
    for (int i = 0; i < 6; ++i)
        PlaySegment();
    // The player holds a buffer of the device, so it goes before the device is closed.
    player.reset();
    StopSoundOutput(); // the header gets its final sizes as the device closes

    std::vector<uint8_t> wav;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            wav.insert(wav.end(), chunk, chunk + n);
        std::fclose(f);
    }
    // Removed before the checks, so a failing one leaves no file behind.
    std::remove(path.c_str());
    ASSERT_EQ(wav.size(), 44u + 12000u);
    // Reads a little-endian number byte by byte, whatever the host's order: 40 1F 00 00 in
    // hexadecimal gives 0x1F40, which is 8000.
    auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint32_t>(wav[at + i]) << (8 * i);
        return v;
    };
    EXPECT_EQ(0, std::memcmp(wav.data(), "RIFF", 4));
    // The RIFF size leaves out the 8 bytes of its own tag and length, so the header adds 36 and
    // not 44.
    EXPECT_EQ(le(4, 4), 36u + 12000u);
    EXPECT_EQ(0, std::memcmp(wav.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(le(20, 2), 1u);     // PCM
    EXPECT_EQ(le(22, 2), 1u);     // mono
    EXPECT_EQ(le(24, 4), 8000u);  // samples a second
    EXPECT_EQ(le(28, 4), 16000u); // bytes a second
    EXPECT_EQ(le(34, 2), 16u);    // bits
    EXPECT_EQ(0, std::memcmp(wav.data() + 36, "data", 4));
    EXPECT_EQ(le(40, 4), 12000u);
    EXPECT_TRUE(AllZero(wav.data() + 44, 8000));
    EXPECT_EQ(0, std::memcmp(wav.data() + 44 + 8000, speech.data(), 4000));
}

TEST_F(SoundOutputTest, PlaySoundTwiceStartsOneThread)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    player->PlaySoundA();
    const uint32_t first = player->m_dwSoundThreadId;
    EXPECT_NE(first, 0u);
    // The thread from the first call is still running, so this call must leave it and its id
    // alone.
    player->PlaySoundA();
    EXPECT_EQ(player->m_dwSoundThreadId, first);
    EXPECT_TRUE(player->m_hSoundThread.IsStarted());
    player->StopSound();
    EXPECT_FALSE(player->m_hSoundThread.IsStarted());
    player->PlaySoundA();
    EXPECT_NE(player->m_dwSoundThreadId, first) << "a new thread after a stop";
}

TEST_F(SoundOutputTest, StopSoundEndsTheThreadAndLeavesSilence)
{
    struct Case {
        const char* name;
        // Runs after playback has started, where the case has any, and just before StopSound.
        std::function<void(SoundOutputTest&)> before; // what the thread is doing when stopped
    };
    const Case cases[] = {
        {"waiting for speech", [](SoundOutputTest&) {}},
        {"playing", [](SoundOutputTest& t) { t.PlaySegment(); }},
        {"paused", [](SoundOutputTest& t) { t.player->m_pDSBuffer->Stop(); }},
        {"device stalled", [](SoundOutputTest&) { StallSoundOutput(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        ASSERT_EQ(player->InitSound(), 1);
        // In the waiting case nothing is queued, so the thread sits waiting for speech and the
        // buffer never starts. The other cases get two segments more than the start needs and play
        // one.
        if (std::string(c.name) != "waiting for speech") {
            Queue(8000);
            player->PlaySoundA();
            ASSERT_TRUE(WaitFor([&] { return IsPlaying(); }));
            PlaySegment();
        } else {
            player->PlaySoundA();
        }
        c.before(*this);
        // Cleared first, so that a set event can only come from this stop.
        player->m_hSoundEnded.Reset();
        player->StopSound();
        EXPECT_FALSE(player->m_hSoundThread.IsStarted()) << "the thread was woken and has ended";
        EXPECT_TRUE(player->m_hSoundEnded.IsSet()) << "its end was signalled";
        EXPECT_FALSE(IsPlaying());
        EXPECT_TRUE(AllZero(BufferBytes().data(), 8000));
        // The stall is a setting of the device layer and not of the player, so it is lifted before
        // the next case starts.
        StallSoundOutput(false);
        // Each case gets a new display, device and player. After the last one the framework calls
        // TearDown once more.
        TearDown();
    }
}

TEST_F(SoundOutputTest, PauseHoldsTheBufferWhereItIsAndResumePlaysOnFromThere)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    Queue(8000);
    player->PlaySoundA();
    ASSERT_TRUE(WaitFor([&] { return player->IsBufferPlaying(); }));
    PlaySegment();
    // The cursor is now at 2500, in the middle of a segment, so a resume that went back to a
    // boundary would show.
    ASSERT_EQ(NullSoundAdvance(500), 500u); // into the second segment
    uint32_t paused = 0, write = 0;
    ASSERT_EQ(player->m_pDSBuffer->GetCurrentPosition(&paused, &write), kSoundOk);

    player->PauseBuffer();
    EXPECT_FALSE(player->IsBufferPlaying());
    EXPECT_FALSE(IsPlaying());
    EXPECT_TRUE(player->IsSoundThreadRunning()) << "the thread waits through the pause";
    // Twice a segment: had the buffer been running, the cursor would have moved and the thread
    // would have been woken.
    NullSoundAdvance(4000);
    uint32_t now = 0;
    ASSERT_EQ(player->m_pDSBuffer->GetCurrentPosition(&now, &write), kSoundOk);
    EXPECT_EQ(now, paused) << "nothing plays while paused";

    // Taken before resuming, so that the refill waited for below can only come from the remaining
    // 1500 bytes.
    const uint32_t refills = player->m_pDSBuffer->UnlockCount();
    player->ResumeBuffer();
    EXPECT_TRUE(player->IsBufferPlaying());
    ASSERT_EQ(player->m_pDSBuffer->GetCurrentPosition(&now, &write), kSoundOk);
    EXPECT_EQ(now, paused) << "it plays on from where it stopped";
    // The rest of the second segment: its end wakes the thread, which refills it.
    ASSERT_EQ(NullSoundAdvance(1500), 1500u);
    EXPECT_TRUE(WaitFor([&] { return player->m_pDSBuffer->UnlockCount() > refills; })) << "no refill after the pause";
    player->StopSound();
    EXPECT_FALSE(player->IsSoundThreadRunning());
}

// A pause that comes after the thread has started but before it starts the buffer
// (it waits for speech) holds: the thread must not start playing under the pause.
TEST_F(SoundOutputTest, APauseBeforeTheBufferStartsKeepsItStoppedUntilResumed)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    // Parked away from 0, so that its return to 0 is a visible sign that the thread has passed the
    // 4000-byte wait.
    ASSERT_EQ(player->m_pDSBuffer->SetCurrentPosition(6000), kSoundOk);
    Queue(3998); // short of the start: the thread waits for more speech
    player->PlaySoundA();
    player->PauseBuffer();
    // Reaches 4000 bytes while paused: the thread goes on to prepare the buffer but must leave the
    // start to ResumeBuffer.
    Queue(2);
    // The thread has readied the buffer when its cursor is back at the start.
    auto position = [&] {
        uint32_t play = 0, write = 0;
        // A failed query gives 1 and not 0, so it cannot pass for a cursor at the start.
        return player->m_pDSBuffer->GetCurrentPosition(&play, &write) == kSoundOk ? play : 1u;
    };
    ASSERT_TRUE(WaitFor([&] { return position() == 0; }));
    EXPECT_FALSE(IsPlaying()) << "the thread started the buffer under the pause";
    NullSoundAdvance(500);
    EXPECT_EQ(position(), 0u) << "nothing plays under the pause";

    player->ResumeBuffer();
    EXPECT_TRUE(IsPlaying());
    NullSoundAdvance(100);
    EXPECT_EQ(position(), 100u) << "it plays from the start of the buffer";
    player->StopSound();
}

TEST_F(SoundOutputTest, StopSoundWithoutAThreadSilencesTheBuffer)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(player->m_pDSBuffer->Lock(0, 8000, &p1, &n1, &p2, &n2, 0), kSoundOk);
    // Audible content, so that a StopSound which merely stopped the buffer would leave it behind.
    std::memset(p1, 0x77, n1);
    ASSERT_EQ(player->m_pDSBuffer->Unlock(p1, n1, p2, 0), kSoundOk);
    // Started directly on the buffer, with no PlaySoundA, so there is no thread for StopSound to
    // end.
    ASSERT_EQ(player->m_pDSBuffer->Play(kSoundPlayLooping), kSoundOk);
    player->StopSound();
    EXPECT_FALSE(IsPlaying());
    EXPECT_TRUE(AllZero(BufferBytes().data(), 8000));
}

TEST_F(SoundOutputTest, ALostBufferIsRestoredAndTheSpeechGoesOn)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    Queue(4000);
    player->PlaySoundA();
    ASSERT_TRUE(WaitFor([&] { return IsPlaying(); }));
    // This refill takes the first 2000 of the 4000 queued bytes into the buffer, where the loss
    // then destroys them.
    PlaySegment();
    LoseSoundBuffers();
    EXPECT_FALSE(IsPlaying());
    // Just 2000 bytes are queued now, so a restart after a loss does not wait for 4000 again.
    ASSERT_TRUE(WaitFor([&] { return IsPlaying(); })) << "the thread restored and restarted the buffer";
    // Offsets in the capture now count from the restart.
    NullSoundClearCapture();
    Queue(2000);
    // Four segments of silence and two of speech: the 2000 bytes that were still queued and the
    // 2000 just added.
    for (int i = 0; i < 6; ++i)
        PlaySegment();
    const auto played = NullSoundCaptured();
    ASSERT_EQ(played.size(), 12000u);
    // After the restore the buffer is silent; what was still queued follows.
    EXPECT_TRUE(AllZero(played.data(), 8000));
    // The comparison skips the first 2000 queued bytes, which went with the lost buffer before
    // they were heard.
    EXPECT_EQ(0, std::memcmp(played.data() + 8000, m_queued.data() + 2000, 4000));
}

TEST_F(SoundOutputTest, RestoreBufferGivesUpWithinItsBounds)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    // The forced failures come first and a real restore after them: the first two numbers say how
    // many and with which code, the last two what RestoreBuffer must return and report.
    struct Case {
        const char* name;
        bool lose;
        int32_t failures;
        int failure;
        int32_t result;
        int32_t restored;
    };
    // The two kinds of failure have separate limits. Five more losses are ridden out and 1000 are
    // not; other errors are tolerated up to one less than kRestoreOtherFailures. Giving up has its
    // own result for each kind.
    const Case cases[] = {
        {"not lost", false, 0, kSoundOk, SoundOutput::kNotLost, 0},
        {"lost", true, 0, kSoundOk, SoundOutput::kRestored, 1},
        {"still lost a few times", true, 5, kSoundBufferLost, SoundOutput::kRestored, 1},
        {"still lost for good", true, 1000, kSoundBufferLost, SoundOutput::kStillLost, 0},
        {"two other failures", true, SoundOutput::kRestoreOtherFailures - 1, kSoundFailed, SoundOutput::kRestored, 1},
        {"other failures for good", true, 1000, kSoundFailed, SoundOutput::kRestoreFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lose)
            LoseSoundBuffers();
        FailSoundRestores(c.failures, c.failure);
        // Neither 0 nor 1, so the check shows that RestoreBuffer wrote the value in either
        // outcome.
        int32_t restored = -1;
        EXPECT_EQ(player->RestoreBuffer(player->m_pDSBuffer.get(), &restored), c.result);
        EXPECT_EQ(restored, c.restored);
        // After a case that gave up, unused failures are left over. They are dropped so that the
        // Restore below works and the next case begins with a sound buffer.
        FailSoundRestores(0, kSoundOk);
        player->m_pDSBuffer->Restore();
    }
    // With no buffer it returns before it writes through the second pointer, which is null here.
    EXPECT_EQ(player->RestoreBuffer(nullptr, nullptr), SoundOutput::kNotInitialised);
}

TEST_F(SoundOutputTest, VolumeReachesTheBufferAndTheSound)
{
    Start();
    ASSERT_EQ(player->InitSound(), 1);
    struct Case {
        int32_t volume;
        int result;
    };
    // Accepted volumes run from -10000 to 0, both ends included; the last two rows are one step
    // outside.
    const Case cases[] = {
        {0, kSoundOk}, {-600, kSoundOk}, {-10000, kSoundOk}, {-10001, kSoundInvalid}, {1, kSoundInvalid}};
    for (const Case& c : cases)
        EXPECT_EQ(player->SetVolume(c.volume), c.result) << c.volume;

    player->SetSoundVolume(50);
    int32_t hundredths = 0;
    ASSERT_EQ(player->m_pDSBuffer->GetVolume(&hundredths), kSoundOk);
    // Half amplitude is 2000 * log10(0.5) = -602.06, in hundredths of a decibel.
    EXPECT_EQ(hundredths, -602);
    player->SetSoundMute(1);
    ASSERT_EQ(player->m_pDSBuffer->GetVolume(&hundredths), kSoundOk);
    // Muting sends the lowest volume the buffer accepts, while the percentage is kept apart for
    // unmuting.
    EXPECT_EQ(hundredths, -10000);
    EXPECT_EQ(player->GetSoundVolume(), 50) << "muting keeps the volume";
    player->SetSoundMute(0);
    ASSERT_EQ(player->m_pDSBuffer->GetVolume(&hundredths), kSoundOk);
    EXPECT_EQ(hundredths, -602);
    // Out of range on purpose: it is held at 100 and not refused.
    player->SetSoundVolume(250);
    EXPECT_EQ(player->GetSoundVolume(), 100);

    // Kept across a new InitSound, and heard: half the amplitude.
    player->SetSoundVolume(50);
    ASSERT_EQ(player->InitSound(), 1);
    ASSERT_EQ(player->m_pDSBuffer->GetVolume(&hundredths), kSoundOk);
    EXPECT_EQ(hundredths, -602);
    const auto speech = Queue(4000);
    player->PlaySoundA();
    ASSERT_TRUE(WaitFor([&] { return IsPlaying(); }));
    // Four silent segments and then one of speech, so only the first 2000 bytes of the speech are
    // heard and compared.
    for (int i = 0; i < 5; ++i)
        PlaySegment();
    const auto played = NullSoundCaptured();
    ASSERT_EQ(played.size(), 10000u);
    // About 0.50003, the -602 turned back into a factor: a sample of 100 should come out as 50.
    const double factor = std::pow(10.0, -602 / 2000.0);
    double worst = 0;
    for (size_t i = 0; i < 2000; i += 2) {
        int16_t in, out;
        std::memcpy(&in, &speech[i], 2);
        std::memcpy(&out, &played[8000 + i], 2);
        worst = std::max(worst, std::abs(out - in * factor));
    }
    // One step of a 16-bit sample is allowed for rounding.
    EXPECT_LE(worst, 1.0);
    player->SetSoundMute(1);
    NullSoundClearCapture();
    Queue(2000);
    // The first of these segments holds the second half of the earlier speech, written before the
    // mute. Its silence shows that the volume acts on what is played and not on what is written.
    for (int i = 0; i < 4; ++i)
        PlaySegment();
    const auto muted = NullSoundCaptured();
    EXPECT_TRUE(AllZero(muted.data(), muted.size()));
}

// ---------------------------------------------------------------- low-latency mode

// The device, stepped by hand, plays on; the thread writes as speech is queued and as
// the buffer's positions pass, each wake-up one write.
class LowLatencySound : public SoundOutputTest {
public:
    // The mode is chosen after the buffer exists and before PlaySoundA starts the thread.
    void StartLowLatency()
    {
        Start();
        ASSERT_EQ(player->InitSound(), 1);
        player->SetLowLatency(true);
    }
    // After the thread's first write.
    void Play()
    {
        // Some speech must be queued first. Waiting for the first write as well as for playback
        // keeps that write from being counted later as the answer to an Advance or Arrive.
        player->PlaySoundA();
        ASSERT_TRUE(WaitFor([&] { return IsPlaying() && player->m_pDSBuffer->UnlockCount() > 0; }));
    }
    // The device plays `bytes`; when that passes a position, the thread's write is waited for.
    void Advance(int32_t bytes)
    {
        const uint32_t before = player->m_pDSBuffer->UnlockCount();
        // Compares how many whole segments have been played before and after: from 1900, 200 bytes
        // give 1 against 0 and a write is expected, while 100 bytes from 0 give 0 and 0. A step
        // should be shorter than a segment.
        const bool passes = (m_played + bytes) / kWake > m_played / kWake;
        m_played += bytes;
        ASSERT_EQ(NullSoundAdvance(uint32_t(bytes)), uint32_t(bytes));
        if (passes) {
            ASSERT_TRUE(WaitFor([&] { return player->m_pDSBuffer->UnlockCount() > before; })) << "no top-up";
        }
    }
    // Speech arrives: `quiet` pieces are a pause (zeros). The thread's write is waited for
    // (with a backlog, some may stay queued until there is room ahead of the cursor).
    void Arrive(int32_t bytes, bool quiet = false)
    {
        const uint32_t before = player->m_pDSBuffer->UnlockCount();
        // The zeros are recorded in m_queued as well, but Loud leaves them out, so the comparisons
        // still hold when some of them are dropped.
        if (quiet) {
            const std::vector<uint8_t> zeros(size_t(bytes), 0);
            player->m_audioQueue.Write(zeros.data(), bytes);
            player->SpeechQueuedEvent().Set();
            m_queued.insert(m_queued.end(), zeros.begin(), zeros.end());
        } else {
            Queue(bytes);
        }
        ASSERT_TRUE(WaitFor([&] { return player->m_pDSBuffer->UnlockCount() > before; })) << "no write";
    }
    // The samples that are not quiet, in order.
    static std::vector<int16_t> Loud(const std::vector<uint8_t>& pcm)
    {
        // Quiet samples are left out on both sides of a comparison. Silence may then be added or
        // dropped freely, while a spoken sample that is lost, repeated or out of order still
        // shows.
        std::vector<int16_t> out;
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
            int16_t v;
            std::memcpy(&v, &pcm[i], 2);
            if (v > SoundOutput::kLowLatencyQuietLevel || v < -SoundOutput::kLowLatencyQuietLevel)
                out.push_back(v);
        }
        return out;
    }
    // Where `pcm` first holds a sample that is not silent.
    static size_t FirstSound(const std::vector<uint8_t>& pcm)
    {
        for (size_t i = 0; i < pcm.size(); ++i)
            if (pcm[i])
                return i;
        // The size stands for no sound at all, so a comparison with kLead fails as it should.
        return pcm.size();
    }
    static constexpr int32_t kWake = 2000; // a segment
    // The write cursor's lead on the null device: 10 ms.
    static constexpr int32_t kLead = 160;
    // Bytes played since the thread started, kept in step with the cursor by Advance alone;
    // calling NullSoundAdvance directly would put its prediction of writes out.
    int32_t m_played = 0;
};

TEST_F(LowLatencySound, StartsWithOneSpeechFrameAndPlaysItAtTheWriteCursor)
{
    StartLowLatency();
    Queue(480); // one G.723.1 frame: 30 ms
    Play();
    // 800 bytes cover the lead of 160 and the frame of 480, which ends at 640.
    for (int i = 0; i < 8; ++i)
        Advance(100);
    const auto played = NullSoundCaptured();
    EXPECT_EQ(FirstSound(played), size_t(kLead)) << "heard 10 ms on, not three 125 ms segments later";
    ASSERT_GE(played.size(), size_t(kLead) + 480);
    EXPECT_EQ(std::vector<uint8_t>(played.begin() + kLead, played.begin() + kLead + 480), m_queued);
}

TEST_F(LowLatencySound, ASteadyStreamPlaysWholeAndEachFrameSoonAfterItArrives)
{
    StartLowLatency();
    Queue(480);
    Play();
    // A frame of 30 ms each time 30 ms have played, and now and then a late one with
    // the next right behind it. Just before a frame comes, the delay says when its first
    // sample will be heard.
    int32_t worstDelay = 0;
    for (int i = 1; i <= 200; ++i) {
        Advance(480);
        // No frame this round; the next round brings 960 bytes, so over ten rounds as much arrives
        // as is played.
        if (i % 10 == 5)
            continue; // late
        // The first ten rounds are left out to let the delay settle. It is read before the frame
        // arrives, when it tells how long that frame will wait.
        if (i > 10)
            worstDelay = std::max(worstDelay, player->GetSpeechDelayMs());
        Arrive(i % 10 == 6 ? 960 : 480);
    }
    const std::vector<int16_t> heard = Loud(NullSoundCaptured());
    const std::vector<int16_t> sent = Loud(m_queued);
    // Guards the range built from the start of the sent samples two lines below.
    ASSERT_LE(heard.size(), sent.size());
    // 800 samples at 8000 a second are 100 ms.
    EXPECT_GE(heard.size() + 800, sent.size()) << "all but the last 100 ms, still ahead of the cursor";
    EXPECT_EQ(heard, std::vector<int16_t>(sent.begin(), sent.begin() + long(heard.size()))) << "every sample, in order";
    EXPECT_LE(worstDelay, 40) << "each frame is heard within 40 ms of its arrival";
}

TEST_F(LowLatencySound, AStandingBacklogIsDroppedInTheQuietPartsOnly)
{
    StartLowLatency();
    // 180 ms of speech waits before playback starts: a backlog that only delays.
    Queue(2880);
    Play();
    // Then 30 ms of speech for every 30 ms played, every fifth piece a pause.
    std::vector<int32_t> delays;
    // As much arrives as is played, so the backlog cannot drain by itself; only dropping quiet
    // samples, offered in every fifth piece, can shorten it.
    for (int i = 1; i <= 300; ++i) {
        Advance(480);
        delays.push_back(player->GetSpeechDelayMs());
        Arrive(480, i % 5 == 0);
    }
    // Of the 180 ms waiting, 30 have been played at the first reading, which leaves 150.
    EXPECT_GE(delays.front(), 150) << "the backlog was there";
    // The last 33 readings, 30 ms apart, cover 990 ms.
    const int32_t lastSecond = *std::max_element(delays.end() - 33, delays.end());
    EXPECT_LE(lastSecond, 40) << "and is gone: speech is heard within 40 ms of its arrival";
    const std::vector<int16_t> heard = Loud(NullSoundCaptured());
    const std::vector<int16_t> sent = Loud(m_queued);
    ASSERT_LE(heard.size(), sent.size());
    EXPECT_EQ(heard, std::vector<int16_t>(sent.begin(), sent.begin() + long(heard.size())))
        << "nothing but quiet samples was dropped";
}

TEST_F(LowLatencySound, AQueueThatRunsDryIsStretchedWithSilenceAndTheNextSpeechComesAtOnce)
{
    StartLowLatency();
    Queue(480);
    Play();
    // 6000 bytes, or 375 ms, against a single frame of 30 ms, so the thread has to top up with
    // silence.
    for (int i = 0; i < 30; ++i)
        Advance(200);
    const auto first = NullSoundCaptured();
    // All 240 samples of the 480-byte frame are above the quiet level, so the count shows that
    // none was lost or played twice.
    EXPECT_EQ(Loud(first).size(), 240u);
    EXPECT_TRUE(AllZero(first.data() + kLead + 480, first.size() - kLead - 480))
        << "silence after the speech, never a lap-old buffer";
    // The capture starts again at the present cursor, so the position of the next sound is its
    // delay from now.
    NullSoundClearCapture();
    Arrive(480);
    for (int i = 0; i < 10; ++i)
        Advance(100);
    const auto played = NullSoundCaptured();
    // The frame lands 160 bytes after the cursor and not behind the silence written ahead in the
    // meantime.
    EXPECT_EQ(FirstSound(played), size_t(kLead)) << "the gap does not pile up as delay";
    EXPECT_EQ(Loud(played).size(), 240u);
}

TEST_F(LowLatencySound, StopSoundEndsTheModeAndTheSegmentsComeBack)
{
    StartLowLatency();
    Queue(480);
    Play();
    // Only 100 bytes are played, so the frame is still in the buffer ahead of the cursor when
    // StopSound has to silence it.
    Advance(100);
    player->StopSound();
    // With the mode ended there is no delay to report, and -1 cannot be confused with a delay of
    // 0.
    EXPECT_EQ(player->GetSpeechDelayMs(), -1);
    EXPECT_TRUE(AllZero(BufferBytes().data(), 8000));
    // The default mode again: it waits for 4000 bytes and refills 2000-byte segments.
    player->SetLowLatency(false);
    player->m_audioQueue.Reset(); // as the player's Stop empties its queues
    // Keeps the record in line with the emptied queue.
    m_queued.clear();
    NullSoundClearCapture();
    const auto speech = Queue(4000);
    player->PlaySoundA();
    ASSERT_TRUE(WaitFor([&] { return IsPlaying(); }));
    // PlaySegment replaces Advance from here on: the refills again come one for each segment, and
    // m_played still holds the count from before the stop.
    for (int i = 0; i < 4; ++i)
        PlaySegment();
    const auto played = NullSoundCaptured();
    ASSERT_EQ(played.size(), 8000u);
    EXPECT_TRUE(AllZero(played.data(), 8000)) << "the first lap plays the silence left behind";
    // The fifth segment starts the second lap and plays the first refill, bytes 0 to 1999 of the
    // new speech.
    PlaySegment();
    const auto lap = NullSoundCaptured();
    ASSERT_EQ(lap.size(), 10000u);
    EXPECT_EQ(std::vector<uint8_t>(lap.begin() + 8000, lap.end()),
              std::vector<uint8_t>(speech.begin(), speech.begin() + 2000));
}

} // namespace
