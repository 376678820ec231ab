// Tick-count wrap, event semantics and the re-entrant lock.
#include "core/Lock.h"
#include "platform/Clock.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(TickCount, DifferencesSurviveTheWrap)
{
    struct Case {
        uint32_t earlier, now, expected;
    };
    const Case cases[] = {
        {100, 150, 50},
        {0xFFFFFFF0u, 0x00000010u, 0x20},
        {0xFFFFFFFFu, 0u, 1},
        {5, 5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::TicksBetween(c.earlier, c.now), c.expected) << c.earlier << "->" << c.now;
}

TEST(TickCount, RunsThroughItsWrapWithTheTestBias)
{
    // The counter is set a little short of its wrap, then read again past it: no time
    // window, however late this thread runs.
    constexpr uint32_t kShortOfWrap = 50;
    constexpr uint32_t kNearWrap = 0u - kShortOfWrap;
    uint32_t before = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        platform::SetTickBiasForTesting(0);
        const uint32_t raw = platform::TickCount();
        platform::SetTickBiasForTesting(kNearWrap - raw);
        before = platform::TickCount();
        if (before >= kNearWrap) // not wrapped yet: this thread was not held up
            break;
    }
    ASSERT_GE(before, kNearWrap) << "the counter wrapped before it could be read each time";
    // What is waited for is the clock itself: it is read until it has wrapped (some 50
    // ms, however busy the machine), giving the processor away between two reads.
    uint32_t after = platform::TickCount();
    while (after >= before) {
        std::this_thread::yield();
        after = platform::TickCount();
    }
    platform::SetTickBiasForTesting(0);
    ASSERT_LT(after, before) << "the counter should have wrapped";
    // The difference across the wrap is the time that passed: at least what was left
    // to the wrap, and the counter did not jump.
    EXPECT_GE(platform::TicksBetween(before, after), 0u - before);
    EXPECT_LT(platform::TicksBetween(before, after), 30000u);
}

TEST(Event, ManualResetStaysSetAndReleasesEveryWaiter)
{
    platform::Event ev(platform::Event::Mode::ManualReset);
    EXPECT_FALSE(ev.Wait(0));
    std::atomic<int> released{0};
    std::thread a([&] {
        if (ev.Wait(5000))
            ++released;
    });
    std::thread b([&] {
        if (ev.Wait(5000))
            ++released;
    });
    ev.Set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_TRUE(ev.Wait(0)) << "a manual-reset event stays set";
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0));
}

TEST(Event, AutoResetIsConsumedByOneWait)
{
    platform::Event ev(platform::Event::Mode::AutoReset);
    ev.Set();
    EXPECT_TRUE(ev.IsSet());
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(0)) << "the first wait consumed it";
    ev.Set();
    ev.Set(); // a second set before a wait does not count twice
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(0));
}

TEST(Event, TimedWaitTimesOutWithoutASignal)
{
    platform::Event ev(platform::Event::Mode::ManualReset);
    const uint32_t start = platform::TickCount();
    EXPECT_FALSE(ev.Wait(30));
    EXPECT_GE(platform::TicksSince(start), 25u);
}

TEST(Event, InitiallySetAndSetFromAnotherThread)
{
    platform::Event set(platform::Event::Mode::ManualReset, true);
    EXPECT_TRUE(set.Wait(0));

    platform::Event ev(platform::Event::Mode::AutoReset);
    // Set before or during the wait, the wait takes it.
    std::thread t([&] { ev.Set(); });
    EXPECT_TRUE(ev.Wait(5000));
    t.join();
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads)
{
    core::CriticalSection cs;
    core::LockGuard outer(cs);
    {
        core::LockGuard inner(cs); // same thread enters again
    }
    bool otherGotIt = true;
    std::thread t([&] {
        otherGotIt = cs.TryEnter();
        if (otherGotIt)
            cs.Leave();
    });
    t.join();
    EXPECT_FALSE(otherGotIt);
}

} // namespace
