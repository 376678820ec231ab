// Every platform call that allocates, with each of its allocations failing in turn:
// no exception leaves the call, it answers success or its documented failure result,
// and after a failure the same call on the same objects succeeds. Calls that run in
// destructors must not allocate at all.
#include "platform/Display.h"
#include "platform/Draw.h"
#include "platform/Sound.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "tests/platform/FailingAllocator.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

enum class Answer { Succeeded, Refused, Other };

Answer Of(bool succeeded) { return succeeded ? Answer::Succeeded : Answer::Refused; }

// Success, the documented out-of-memory result, or anything else.
Answer Of(int result, int ok, int outOfMemory)
{
    return result == ok ? Answer::Succeeded : result == outOfMemory ? Answer::Refused : Answer::Other;
}

const char* Name(Answer a)
{
    return a == Answer::Succeeded ? "success" : a == Answer::Refused ? "its failure result" : "another result";
}

DisplayConfig Headless()
{
    DisplayConfig config;
    config.kind = DisplayKind::Headless;
    config.desktopWidth = 640;
    config.desktopHeight = 480;
    return config;
}

SoundConfig NullSound()
{
    SoundConfig config;
    config.kind = SoundKind::Null;
    config.manualClock = true;
    return config;
}

// What one case's call works on: the screen (the process's own, started for the case),
// a host window with a player window inside, and whatever the case makes for itself.
struct World {
    std::shared_ptr<Screen> screen;
    Window host;
    Window player;
    std::shared_ptr<DrawDevice> device;
    std::shared_ptr<DrawSurface> primary, source, target;
    std::shared_ptr<DrawClipper> clipper;
    std::shared_ptr<SoundDevice> sound;
    // What the calls make. The calls run while allocations fail, so they only fill
    // places made beforehand and never allocate on the test's behalf.
    std::shared_ptr<Screen> opened;
    Window other;
    std::shared_ptr<SoundBuffer> buffer;
    std::vector<DrawTarget> targets;
    JoinableThread thread;

    World()
    {
        EXPECT_EQ(StartDisplay(Headless()), kDisplayOk);
        screen = ActiveScreen();
        EXPECT_EQ(host.CreateTopLevel("host", MakeRect(0, 0, 320, 240)), 1);
        EXPECT_EQ(player.Create(nullptr, nullptr, kStyleChild | kStyleVisible, MakeRect(10, 10, 176, 144), &host, 1),
                  1);
    }
    ~World()
    {
        thread.Join(kInfinite);
        buffer.reset();
        opened.reset();
        other.DestroyWindow();
        primary.reset();
        source.reset();
        target.reset();
        device.reset();
        sound.reset();
        StopSoundOutput();
        player.DestroyWindow();
        host.DestroyWindow();
        StopDisplay();
    }

    // A drawing device whose player window may be drawn on.
    void Draw()
    {
        ASSERT_EQ(DrawDevice::Create(screen, &device), kDrawOk);
        ASSERT_EQ(device->SetCooperation(player.GetSafeHwnd(), Cooperation::Normal), kDrawOk);
    }
    // A 32 x 24 off-screen source of one colour, and the primary surface.
    void Source(uint32_t colour)
    {
        Draw();
        ASSERT_EQ(device->CreateSurface(32, 24, nullptr, &source), kDrawOk);
        BlitEffects fill;
        fill.fillColor = colour;
        ASSERT_EQ(source->Blit(nullptr, nullptr, nullptr, kBlitColorFill, &fill), kDrawOk);
        ASSERT_EQ(device->CreatePrimarySurface(&primary), kDrawOk);
    }
    void Sound()
    {
        ASSERT_EQ(StartSoundOutput(NullSound()), kSoundOk);
        ASSERT_EQ(SoundDevice::Create(&sound), kSoundOk);
        ASSERT_EQ(sound->SetCooperation(host.GetSafeHwnd(), SoundCooperation::Normal), kSoundOk);
    }
    // The player window's pixel at (x, y) of its client area, 0x00RRGGBB.
    uint32_t PlayerPixel(int32_t x, int32_t y) const
    {
        uint32_t pixel = 0;
        return screen->ReadClientPixels(player.GetSafeHwnd(), MakeRect(x, y, 1, 1), &pixel, 1) ? pixel : ~0u;
    }
};

uint32_t ThreadEntry(void*) { return 7; }

constexpr uint32_t kColour = 0x00336699u;

struct Case {
    const char* name;
    // Prepares the world for the call (nothing failing yet).
    std::function<void(World&)> prepare;
    // The call; must not allocate outside the layer (it runs while allocations fail).
    std::function<Answer(World&)> call;
    // False for calls that must not allocate at all.
    bool allocates = true;
};

const Case kCases[] = {
    {"Screen::Open", [](World&) {},
     [](World& w) { return Of(Screen::Open(Headless(), &w.opened), kDisplayOk, kDisplayFailed); }},
    {"StartDisplay", [](World&) {}, [](World&) { return Of(StartDisplay(Headless()), kDisplayOk, kDisplayFailed); }},
    {"Screen::CreateTopLevel", [](World&) {},
     [](World& w) {
         return Of(w.screen->CreateTopLevel("other", MakeRect(400, 0, 64, 48), kStyleVisible, nullptr) != kNoWindow);
     }},
    {"Screen::CreateChild", [](World&) {},
     [](World& w) {
         return Of(w.screen->CreateChild(w.host.GetSafeHwnd(), MakeRect(0, 0, 8, 8), kStyleVisible, 2, nullptr) !=
                   kNoWindow);
     }},
    {"Window::CreateTopLevel", [](World&) {},
     [](World& w) { return Of(w.other.CreateTopLevel("other", MakeRect(400, 0, 64, 48)) == 1); }},
    {"Window::Create", [](World&) {},
     [](World& w) { return Of(w.other.Create(nullptr, nullptr, kStyleChild, MakeRect(0, 0, 8, 8), &w.host, 3) == 1); }},
    {"Screen::SetMessageHandler", [](World&) {},
     [](World& w) {
         return Of(w.screen->SetMessageHandler(
             w.host.GetSafeHwnd(), [](WindowHandle, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 5; }));
     }},
    // A new size gives the window new pixels; without memory it shows nothing, but the move stands.
    {"Screen::MoveWindow", [](World&) {},
     [](World& w) {
         Rect moved;
         const bool ok = w.screen->MoveWindow(w.host.GetSafeHwnd(), MakeRect(0, 0, 330, 250)) &&
                         w.screen->GetClientRect(w.host.GetSafeHwnd(), &moved) && moved.Width() == 330;
         return ok ? Answer::Succeeded : Answer::Other;
     }},
    {"Screen::GetDesktopDrawTargets", [](World&) {},
     [](World& w) {
         const bool ok = w.screen->GetDesktopDrawTargets(&w.targets);
         return ok && w.targets.size() != 1 ? Answer::Other : Of(ok);
     }},
    // Runs in every window's destructor: no allocation may be needed.
    {"Screen::DestroyWindow", [](World&) {},
     [](World& w) { return Of(w.screen->DestroyWindow(w.host.GetSafeHwnd()) && !w.player.IsWindow()); }, false},
    {"DrawDevice::Create", [](World&) {},
     [](World& w) { return Of(DrawDevice::Create(w.screen, &w.device), kDrawOk, kDrawOutOfMemory); }},
    {"DrawDevice::CreatePrimarySurface", [](World& w) { w.Draw(); },
     [](World& w) { return Of(w.device->CreatePrimarySurface(&w.primary), kDrawOk, kDrawOutOfMemory); }},
    {"DrawDevice::CreateSurface", [](World& w) { w.Draw(); },
     [](World& w) { return Of(w.device->CreateSurface(64, 48, nullptr, &w.target), kDrawOk, kDrawOutOfMemory); }},
    {"DrawDevice::CreateClientSurface", [](World& w) { w.Draw(); },
     [](World& w) {
         return Of(w.device->CreateClientSurface(64, 48, PixelFormat::Xrgb8888(), &w.target), kDrawOk,
                   kDrawOutOfMemory);
     }},
    {"DrawDevice::CreateClipper", [](World& w) { w.Draw(); },
     [](World& w) { return Of(w.device->CreateClipper(&w.clipper), kDrawOk, kDrawOutOfMemory); }},
    // The first stretch grows the device's working rows; a blit that drew nothing is no success.
    {"DrawSurface::Blit off-screen",
     [](World& w) {
         w.Source(kColour);
         ASSERT_EQ(w.device->CreateSurface(64, 48, nullptr, &w.target), kDrawOk);
     },
     [](World& w) {
         const int r = w.target->Blit(nullptr, w.source.get(), nullptr, 0, nullptr);
         LockedArea area;
         if (r != kDrawOk || w.target->Lock(nullptr, 0, &area) != kDrawOk)
             return Of(r, kDrawOk, kDrawOutOfMemory);
         uint32_t pixel;
         std::memcpy(&pixel, area.bits + 20 * area.pitch + 30 * 4, 4);
         w.target->Unlock();
         return (pixel & 0x00FFFFFFu) == kColour ? Answer::Succeeded : Answer::Other;
     }},
    {"DrawSurface::Blit to a clipped window",
     [](World& w) {
         w.Source(kColour);
         ASSERT_EQ(w.device->CreateClipper(&w.clipper), kDrawOk);
         ASSERT_EQ(w.clipper->SetWindow(w.player.GetSafeHwnd()), kDrawOk);
         ASSERT_EQ(w.primary->SetClipper(w.clipper), kDrawOk);
     },
     [](World& w) {
         Rect to{10, 10, 186, 154};
         const int r = w.primary->Blit(&to, w.source.get(), nullptr, 0, nullptr);
         if (r != kDrawOk)
             return Of(r, kDrawOk, kDrawOutOfMemory);
         return w.PlayerPixel(100, 70) == kColour ? Answer::Succeeded : Answer::Other;
     }},
    // Two top-level windows: the list of windows to draw grows too.
    {"DrawSurface::Blit to the desktop",
     [](World& w) {
         w.Source(kColour);
         ASSERT_EQ(w.other.CreateTopLevel("other", MakeRect(400, 0, 64, 48)), 1);
     },
     [](World& w) {
         Rect to{10, 10, 186, 154};
         const int r = w.primary->Blit(&to, w.source.get(), nullptr, 0, nullptr);
         if (r != kDrawOk)
             return Of(r, kDrawOk, kDrawOutOfMemory);
         return w.PlayerPixel(100, 70) == kColour ? Answer::Succeeded : Answer::Other;
     }},
    {"StartSoundOutput with a clock thread", [](World&) {},
     [](World&) {
         SoundConfig config = NullSound();
         config.manualClock = false;
         return Of(StartSoundOutput(config), kSoundOk, kSoundOutOfMemory);
     }},
    {"StartSoundOutput stepped", [](World&) {},
     [](World&) { return Of(StartSoundOutput(NullSound()), kSoundOk, kSoundOutOfMemory); }},
    {"SoundDevice::Create", [](World&) { ASSERT_EQ(StartSoundOutput(NullSound()), kSoundOk); },
     [](World& w) { return Of(SoundDevice::Create(&w.sound), kSoundOk, kSoundOutOfMemory); }},
    {"SoundDevice::CreateBuffer primary", [](World& w) { w.Sound(); },
     [](World& w) {
         SoundBufferDesc desc;
         desc.caps = kSoundCapsPrimary;
         return Of(w.sound->CreateBuffer(desc, &w.buffer), kSoundOk, kSoundOutOfMemory);
     }},
    {"SoundDevice::CreateBuffer secondary", [](World& w) { w.Sound(); },
     [](World& w) {
         SoundBufferDesc desc;
         desc.caps = kSoundCapsPositionNotify | kSoundCapsVolume;
         desc.bytes = 8000;
         desc.format.channels = 2;
         desc.format.samplesPerSec = 22050;
         desc.format.bitsPerSample = 8;
         desc.format.blockAlign = 2;
         desc.format.avgBytesPerSec = 44100;
         return Of(w.sound->CreateBuffer(desc, &w.buffer), kSoundOk, kSoundOutOfMemory);
     }},
    {"JoinableThread::Start", [](World&) {},
     [](World& w) {
         if (!w.thread.Start(&ThreadEntry, nullptr))
             return Answer::Refused;
         return w.thread.Join(kInfinite) && w.thread.ExitCode() == 7 ? Answer::Succeeded : Answer::Other;
     }},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class AllocationFailureTest : public ::testing::TestWithParam<Case> {};

TEST_P(AllocationFailureTest, EachFailedAllocationGivesTheFailureResultAndLeavesTheObjectUsable)
{
    const Case& c = GetParam();
    constexpr int kMostAllocations = 500; // a bound against a call that never ends
    int made = 0;
    for (int nth = 1; nth <= kMostAllocations; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " failing");
        World world;
        c.prepare(world);
        if (HasFatalFailure())
            return;
        bool threw = false;
        Answer answer = Answer::Other;
        test_support::FailNthAllocation(nth);
        try {
            answer = c.call(world);
        } catch (...) {
            threw = true;
        }
        const bool failed = test_support::AllocationFailed();
        const int seen = test_support::AllocationsSeen();
        test_support::FailNthAllocation(0);

        EXPECT_FALSE(threw) << "an exception left " << c.name;
        if (!failed) {
            // Every allocation of the call has had its turn.
            EXPECT_EQ(answer, Answer::Succeeded) << c.name << " answered " << Name(answer);
            made = seen;
            break;
        }
        EXPECT_NE(answer, Answer::Other) << c.name << " answered another result than its failure result";
        if (answer == Answer::Refused) {
            EXPECT_EQ(c.call(world), Answer::Succeeded) << c.name << " failed again once memory was back";
        }
        if (::testing::Test::HasFailure())
            return;
    }
    RecordProperty("allocations", made);
    if (c.allocates)
        EXPECT_GT(made, 0) << c.name << " made no allocation: the case tests nothing";
    else
        EXPECT_EQ(made, 0) << c.name << " must not allocate";
}

INSTANTIATE_TEST_SUITE_P(PlatformCalls, AllocationFailureTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
