// Window tree of the headless screen: rectangles and coordinate mapping, parents,
// destruction, and where message handlers run (no deadlock with a busy host thread).
#include "platform/Display.h"
#include "platform/Event.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace platform;

namespace {

// Gives each test a fresh headless screen and a top-level host at (100, 50), 800 by 600. Expected
// screen coordinates below are offsets from that corner. The screen is passed to the host
// explicitly, so these tests do not depend on the process-wide one.
class WindowTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DisplayConfig config;
        config.kind = DisplayKind::Headless;
        ASSERT_EQ(Screen::Open(config, &screen), kDisplayOk);
        ASSERT_EQ(host.CreateTopLevel("host", MakeRect(100, 50, 800, 600), screen), 1);
    }

    std::shared_ptr<Screen> screen;
    // Declared after the screen, so it is destroyed first. Child windows are locals of the test
    // bodies and go before either of them.
    Window host;
};

TEST_F(WindowTreeTest, RectanglesAndMappingOfChildWindows)
{
    struct Case {
        const char* name;
        Rect rect;               // in the parent's client coordinates
        uint32_t style;          // border or not
        Rect windowRect;         // expected, screen coordinates
        Rect clientRect;         // expected
        Point clientOrigin;      // expected screen position of client (0, 0)
        Rect createRectInClient; // window rect mapped back to client coordinates
    };
    // The border costs one pixel on each side. In the bordered row the client origin moves from
    // (110, 70) to (111, 71) and the client size shrinks to 350 by 286. Mapped back, the window
    // rectangle starts at -1 and ends at 110 + 352 - 111 = 351 across and 70 + 288 - 71 = 287
    // down.
    const Case cases[] = {
        {"borderless", MakeRect(10, 20, 352, 288), kStyleChild | kStyleVisible, MakeRect(110, 70, 352, 288),
         Rect{0, 0, 352, 288}, Point{110, 70}, Rect{0, 0, 352, 288}},
        {"bordered", MakeRect(10, 20, 352, 288), kStyleChild | kStyleVisible | kStyleBorder,
         MakeRect(110, 70, 352, 288), Rect{0, 0, 350, 286}, Point{111, 71}, Rect{-1, -1, 351, 287}},
        {"negative position", MakeRect(-30, -40, 100, 100), kStyleChild | kStyleVisible, MakeRect(70, 10, 100, 100),
         Rect{0, 0, 100, 100}, Point{70, 10}, Rect{0, 0, 100, 100}},
        {"zero size", MakeRect(5, 5, 0, 0), kStyleChild | kStyleVisible, MakeRect(105, 55, 0, 0), Rect{0, 0, 0, 0},
         Point{105, 55}, Rect{0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass only, so each row starts with a host that has no other child and the
        // id 7 can be used again.
        Window child;
        ASSERT_EQ(child.Create(nullptr, "player", c.style, c.rect, &host, 7), 1);
        Rect r;
        ASSERT_EQ(child.GetWindowRect(&r), 1);
        EXPECT_EQ(r, c.windowRect);
        ASSERT_EQ(child.GetClientRect(&r), 1);
        EXPECT_EQ(r, c.clientRect);
        Point p{0, 0};
        ASSERT_EQ(child.ClientToScreen(&p), 1);
        EXPECT_EQ(p.x, c.clientOrigin.x);
        EXPECT_EQ(p.y, c.clientOrigin.y);
        // The point still holds the screen position of the client origin, so mapping it back must
        // give exactly (0, 0).
        ASSERT_EQ(child.ScreenToClient(&p), 1);
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.y, 0);
        // What the player's Create does with its own rectangle.
        ASSERT_EQ(child.GetWindowRect(&r), 1);
        ASSERT_EQ(child.ScreenToClient(&r), 1);
        EXPECT_EQ(r, c.createRectInClient);
        EXPECT_EQ(child.GetDlgCtrlID(), 7u);
        EXPECT_EQ(child.GetParent(), &host);
        EXPECT_EQ(Window::FromHandle(child.GetSafeHwnd()), &child);
    }
}

// A child's position counts from its parent's client area, so each level adds its own offset plus
// the parent's border if there is one. Here the bordered panel adds 1 on both axes, and the first
// point lands at (149, 91).
TEST_F(WindowTreeTest, NestedChildrenAddEveryOffsetAndFrame)
{
    Window panel, player;
    ASSERT_EQ(panel.Create(nullptr, nullptr, kStyleChild | kStyleVisible | kStyleBorder, MakeRect(40, 30, 500, 400),
                           &host, 1),
              1);
    ASSERT_EQ(player.Create(nullptr, nullptr, kStyleChild | kStyleVisible, MakeRect(5, 6, 352, 288), &panel, 2), 1);
    Point p{3, 4};
    ASSERT_EQ(player.ClientToScreen(&p), 1);
    EXPECT_EQ(p.x, 100 + 40 + 1 + 5 + 3);
    EXPECT_EQ(p.y, 50 + 30 + 1 + 6 + 4);
    // The free function takes a handle instead of a Window and must agree with the method. The
    // assignment inside the argument resets the point to the origin before its address is passed,
    // which leaves 100 + 40 + 1 + 5 = 146.
    EXPECT_TRUE(platform::ClientToScreen(player.GetSafeHwnd(), &(p = Point{0, 0})));
    EXPECT_EQ(p.x, 146);
    EXPECT_EQ(player.GetParent(), &panel);
    EXPECT_EQ(panel.GetParent(), &host);
    EXPECT_EQ(host.GetParent(), nullptr);

    // Moving the panel moves everything inside it.
    ASSERT_EQ(panel.MoveWindow(MakeRect(0, 0, 500, 400)), 1);
    p = Point{0, 0};
    ASSERT_EQ(player.ClientToScreen(&p), 1);
    EXPECT_EQ(p.x, 100 + 0 + 1 + 5);
    EXPECT_EQ(p.y, 50 + 0 + 1 + 6);
}

TEST_F(WindowTreeTest, DestroyingAParentDestroysItsChildren)
{
    // Held by pointer so that the parent can be destroyed in mid-test while the player object
    // lives on without its window.
    auto panel = std::make_unique<Window>();
    Window player;
    ASSERT_EQ(panel->Create(nullptr, nullptr, kStyleChild | kStyleVisible, MakeRect(0, 0, 400, 300), &host, 1), 1);
    ASSERT_EQ(player.Create(nullptr, nullptr, kStyleChild | kStyleVisible, MakeRect(0, 0, 352, 288), panel.get(), 2),
              1);
    // Saved while the window still exists, so that the handle-based functions can be tried with a
    // stale handle afterwards.
    const WindowHandle handle = player.GetSafeHwnd();
    panel.reset();
    EXPECT_FALSE(player.IsWindow());
    EXPECT_FALSE(platform::IsWindow(handle));
    Rect r;
    EXPECT_EQ(player.GetWindowRect(&r), 0);
    Point p;
    EXPECT_FALSE(platform::ClientToScreen(handle, &p));
    EXPECT_EQ(player.SendMessage(kMessageUser + 12, 1, 0), 0);
    EXPECT_EQ(player.DestroyWindow(), 0) << "already gone with its parent";
    EXPECT_EQ(player.Create(nullptr, nullptr, kStyleChild, MakeRect(0, 0, 10, 10), &host, 3), 1)
        << "an object whose window is gone may make a new one";
    EXPECT_EQ(player.Create(nullptr, nullptr, kStyleChild, MakeRect(0, 0, 10, 10), &host, 4), 0)
        << "but never a second one while the first lives";
    // Still the id of the successful call, which shows that the refused second Create left the
    // living window untouched.
    EXPECT_EQ(player.GetDlgCtrlID(), 3u);
}

TEST_F(WindowTreeTest, ChildCreationNeedsAParentWithAWindow)
{
    // Two different failures: no parent at all, and a parent object that exists but was never
    // given a window. Neither may leave a handle behind in the child.
    Window orphan, unborn;
    EXPECT_EQ(orphan.Create(nullptr, nullptr, kStyleChild, MakeRect(0, 0, 10, 10), nullptr, 0), 0);
    EXPECT_EQ(orphan.Create(nullptr, nullptr, kStyleChild, MakeRect(0, 0, 10, 10), &unborn, 0), 0);
    EXPECT_EQ(orphan.GetSafeHwnd(), kNoWindow);
}

TEST_F(WindowTreeTest, MessagesReachTheHandlerOnTheSendingThread)
{
    Window player;
    ASSERT_EQ(player.Create(nullptr, nullptr, kStyleChild | kStyleVisible, MakeRect(0, 0, 352, 288), &host, 1), 1);
    EXPECT_EQ(player.GetParent()->SendMessage(kMessageUser + 12, 5, 0), 0) << "no handler yet";

    struct Seen {
        WindowHandle window;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        std::thread::id thread;
    } seen{};
    // The return value 42 has to travel back through SendMessage to the worker, and the recorded
    // thread id tells which thread ran the handler.
    host.SetMessageHandler([&](WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) -> intptr_t {
        seen = Seen{w, m, wp, lp, std::this_thread::get_id()};
        return 42;
    });
    std::thread::id worker;
    intptr_t answer = 0;
    std::thread t([&] {
        worker = std::this_thread::get_id();
        answer = player.GetParent()->SendMessage(kMessageUser + 13, 300, 0);
    });
    // The join orders the worker's writes before the reads below, so the plain variables shared
    // with it need no lock or atomic.
    t.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(seen.window, host.GetSafeHwnd());
    EXPECT_EQ(seen.message, kMessageUser + 13);
    EXPECT_EQ(seen.wParam, 300u);
    EXPECT_EQ(seen.lParam, 0);
    EXPECT_EQ(seen.thread, worker);
}

TEST_F(WindowTreeTest, AWorkerSendingWhileTheHostThreadWaitsForItFinishes)
{
    // The host's thread waits for the worker (as a Stop does) and pumps nothing; the
    // worker's send must not need the host's thread.
    Window player;
    ASSERT_EQ(player.Create(nullptr, nullptr, kStyleChild | kStyleVisible, MakeRect(0, 0, 352, 288), &host, 1), 1);
    std::atomic<int> handled{0};
    host.SetMessageHandler([&](WindowHandle, uint32_t, uintptr_t, intptr_t) -> intptr_t {
        ++handled;
        return 0;
    });
    // Set only after the tenth send has returned. Since SendMessage returns after the handler has
    // run, all ten calls are counted by then.
    Event ended(Event::Mode::ManualReset);
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i)
            player.GetParent()->SendMessage(kMessageUser + 12, static_cast<uintptr_t>(i), 0);
        ended.Set();
    });
    const bool finished = ended.Wait(5000);
    worker.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(handled.load(), 10);
}

TEST_F(WindowTreeTest, AHandlerMayCallBackIntoTheLayer)
{
    Window player;
    ASSERT_EQ(player.Create(nullptr, nullptr, kStyleChild | kStyleVisible, MakeRect(8, 9, 352, 288), &host, 1), 1);
    Rect inside{};
    intptr_t nested = 0;
    int calls = 0;
    host.SetMessageHandler([&](WindowHandle, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
        ++calls;
        // Only the first message takes this branch. The nested one skips it and returns 1, which
        // ends the recursion after two calls in total.
        if (message == kMessageUser + 1) {
            player.GetWindowRect(&inside);
            nested = host.SendMessage(kMessageUser + 2, 0, 0); // the same handler again
            // Replaces the handler while it is still on the stack. Its callable must stay alive
            // until it returns, so the outer send still answers 1 and only later sends get 9.
            host.SetMessageHandler([](WindowHandle, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 9; });
        }
        return 1;
    });
    // Run on another thread with a bound, so that a deadlock fails instead of hanging.
    auto sent = std::async(std::launch::async, [&] { return player.GetParent()->SendMessage(kMessageUser + 1); });
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "deadlocked in the handler";
    EXPECT_EQ(sent.get(), 1) << "the running handler survived its own replacement";
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(calls, 2);
    // The host's corner plus the child's offset: 100 + 8 and 50 + 9.
    EXPECT_EQ(inside, MakeRect(108, 59, 352, 288));
    EXPECT_EQ(host.SendMessage(kMessageUser + 1), 9) << "later messages go to the new handler";
}

TEST_F(WindowTreeTest, ReplacingAHandlerDoesNotWaitForOneThatRuns)
{
    // The first event reports that the handler has been entered, and the second holds it there.
    // Together they guarantee that the replacement is attempted while the handler is running,
    // without relying on timing.
    Event inHandler(Event::Mode::ManualReset), release(Event::Mode::ManualReset);
    host.SetMessageHandler([&](WindowHandle, uint32_t, uintptr_t, intptr_t) -> intptr_t {
        inHandler.Set();
        // Longer than the five seconds allowed for the replacement below, so the handler cannot
        // time out and let a blocked SetMessageHandler look prompt.
        release.Wait(10000);
        return 3;
    });
    auto sent = std::async(std::launch::async, [&] { return host.SendMessage(kMessageUser); });
    ASSERT_TRUE(inHandler.Wait(5000));
    auto replaced = std::async(std::launch::async, [&] { return host.SetMessageHandler(nullptr); });
    // Stored rather than asserted here, because the handler must be released whatever the outcome.
    // A future from std::async waits for its task when destroyed, so leaving early would stall
    // until the handler's own timeout.
    const bool prompt = replaced.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.Set();
    EXPECT_TRUE(prompt) << "SetMessageHandler waited for the running handler";
    EXPECT_EQ(sent.get(), 3);
    EXPECT_EQ(replaced.get(), 1);
    // A null handler removes the old one, and a message without a handler is answered with 0.
    EXPECT_EQ(host.SendMessage(kMessageUser), 0);
}

TEST_F(WindowTreeTest, ResizingATopLevelWindowTellsItsHandlerAndLosesPrimarySurfaces)
{
    // Starts at a value that the packed size below cannot equal, so an unchanged -1 proves that no
    // size message arrived.
    intptr_t sizeParam = -1;
    host.SetMessageHandler([&](WindowHandle, uint32_t message, uintptr_t, intptr_t lParam) -> intptr_t {
        if (message == kMessageSize)
            sizeParam = lParam;
        return 0;
    });
    const uint32_t primaryBefore = screen->PrimaryEpoch();
    const uint32_t surfacesBefore = screen->SurfaceEpoch();

    ASSERT_EQ(host.MoveWindow(MakeRect(300, 50, 800, 600)), 1); // moved only
    EXPECT_EQ(sizeParam, -1);
    EXPECT_EQ(screen->PrimaryEpoch(), primaryBefore);

    ASSERT_EQ(host.MoveWindow(MakeRect(300, 50, 640, 480)), 1);
    // Height in the upper 16 bits and width in the lower 16. The value is read straight after
    // MoveWindow, so the handler must have run before that call returned.
    EXPECT_EQ(sizeParam, (480 << 16) | 640);
    // Only a change is required, not a particular step, since the epoch serves to tell old primary
    // surfaces from new ones.
    EXPECT_NE(screen->PrimaryEpoch(), primaryBefore);
    EXPECT_EQ(screen->SurfaceEpoch(), surfacesBefore) << "off-screen surfaces survive a window's new size";
    Rect r;
    ASSERT_EQ(host.GetClientRect(&r), 1);
    EXPECT_EQ(r, (Rect{0, 0, 640, 480}));
}

TEST(DisplayChoice, HeadlessWhenAskedOrWhenSdlHasNoDisplay)
{
    // No display server in this test's environment: SDL cannot open one.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    struct Case {
        const char* name;
        DisplayKind kind;
        const char* env; // MP4_DISPLAY, or null
        int result;
        DisplayKind chosen;
    };
    // Falling back to headless is allowed only when neither the caller nor the environment named
    // SDL. Once SDL is named by either, a missing display is an error and no screen is returned.
    // The last column is not read in those failing rows.
    const Case cases[] = {
        {"headless asked", DisplayKind::Headless, nullptr, kDisplayOk, DisplayKind::Headless},
        {"auto, no display", DisplayKind::Auto, nullptr, kDisplayOk, DisplayKind::Headless},
        {"auto, headless by environment", DisplayKind::Auto, "headless", kDisplayOk, DisplayKind::Headless},
        {"sdl asked, no display", DisplayKind::Sdl, nullptr, kDisplayNoDisplay, DisplayKind::Headless},
        {"auto, sdl by environment, no display", DisplayKind::Auto, "sdl", kDisplayNoDisplay, DisplayKind::Headless},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set or cleared for every row, so that no row inherits the value of the one before.
        if (c.env)
            ::setenv("MP4_DISPLAY", c.env, 1);
        else
            ::unsetenv("MP4_DISPLAY");
        DisplayConfig config;
        config.kind = c.kind;
        std::shared_ptr<Screen> s;
        EXPECT_EQ(Screen::Open(config, &s), c.result);
        if (c.result == kDisplayOk) {
            ASSERT_TRUE(s);
            EXPECT_EQ(s->Kind(), c.chosen);
        } else {
            EXPECT_FALSE(s);
        }
    }
    ::unsetenv("MP4_DISPLAY");
}

TEST(DisplayChoice, TheProcessScreenServesWindowsMadeWithoutOne)
{
    DisplayConfig config;
    config.kind = DisplayKind::Headless;
    // Tried before StartDisplay, so it must fail for want of a screen. This relies on no earlier
    // test in the process having left one active.
    Window early;
    EXPECT_EQ(early.CreateTopLevel("none yet", MakeRect(0, 0, 10, 10)), 0);
    ASSERT_EQ(StartDisplay(config), kDisplayOk);
    Window w;
    EXPECT_EQ(w.CreateTopLevel("default", MakeRect(0, 0, 10, 10)), 1);
    // A window created without a screen argument takes the process screen that is active at that
    // moment.
    EXPECT_EQ(w.GetScreen(), ActiveScreen().get());
    StopDisplay();
    EXPECT_FALSE(ActiveScreen());
    Rect r;
    EXPECT_EQ(w.GetClientRect(&r), 1) << "a window keeps its screen alive";
}

} // namespace
