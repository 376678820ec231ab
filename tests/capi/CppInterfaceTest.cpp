// The header-only C++ interface <mp4player/Mp4Player.hpp> as an outside C++ host uses
// it, linked against libmp4player.so alone: the outputs opened and closed by the one
// Library that opened them, a Player that plays headless through std::function
// callbacks, keeps them across a move and leaves nothing behind in the object it left,
// callbacks replaced only while idle, a throwing callback that stops nothing, and the
// calls that answer as Mp4Player's own.
#include <mp4player/Mp4Player.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#ifndef MP4_SAMPLE_RECORDING
#error "the build gives the sample recording's path"
#endif
#ifndef MP4_PROJECT_VERSION
#error "the build gives the project's version"
#endif

namespace {

// A Player can be moved but not copied, so a playback belongs to one object at a time.
static_assert(!std::is_copy_constructible_v<mp4player::Player> && !std::is_copy_assignable_v<mp4player::Player>);
// With moves that cannot throw, a host class that holds a Player can have noexcept defaulted moves
// of its own.
static_assert(std::is_nothrow_move_constructible_v<mp4player::Player> &&
              std::is_nothrow_move_assignable_v<mp4player::Player>);
// A Library can be neither copied nor moved, so no second object can come to share or take over
// the duty of closing the outputs.
static_assert(!std::is_copy_constructible_v<mp4player::Library> && !std::is_move_constructible_v<mp4player::Library>);

// Only a guard against a hang: every wait ends on what it waits for.
constexpr auto kSafetyBound = std::chrono::seconds(30);

// Counts what one callback saw, and waits for it.
class Counter {
public:
    // Overwrites the layout on each call, so Layout() gives the latest picture's. The default
    // zeros serve events, which have no layout.
    void Add(int width = 0, int stride = 0)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
            m_width = width;
            m_stride = stride;
        }
        // Notified after the lock is released, so a woken waiter does not block at once on the
        // mutex this thread still holds.
        m_changed.notify_all();
    }
    // The count is a total since construction, not a number of further calls. To wait for new
    // ones, add to an earlier Count(): with 7 seen, WaitFor(7 + 5) returns at the twelfth. Gives
    // false when the time limit passes first.
    bool WaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested under the lock before sleeping and after each wake, so neither
        // an Add() that came earlier nor a spurious wake leads to a wrong answer.
        return m_changed.wait_for(lock, kSafetyBound, [&] { return m_count >= count; });
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    // Both values are read under one lock, so they belong to the same picture; {0, 0} before the
    // first Add().
    std::pair<int, int> Layout()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_width, m_stride};
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
    int m_width = 0, m_stride = 0;
};

TEST(CppInterfaceLibrary, OnlyTheObjectThatOpenedTheOutputsClosesThem)
{
    EXPECT_FALSE(mp4player::Player(0)) << "no outputs yet";
    const mp4player::Library library("headless", "null");
    ASSERT_TRUE(library);
    EXPECT_EQ(library.Result(), MP4P_OK);
    EXPECT_FALSE(library.SoundOn()) << "the simulated device is heard by no one";
    {
        const mp4player::Library second("headless", "null");
        EXPECT_FALSE(second);
        EXPECT_EQ(second.Result(), MP4P_ERR_STATE);
        const mp4player::Library unknown("x11", "null");
        EXPECT_EQ(unknown.Result(), MP4P_ERR_ARGUMENT);
    }
    EXPECT_TRUE(mp4player::Player(0)) << "the outputs are still open after the refused ones went";
    EXPECT_STREQ(mp4player::Version(), MP4_PROJECT_VERSION);
}

// Each test gets a fresh fixture, so the outputs open before its body and close after the players
// local to that body are gone.
class CppInterfacePlayer : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without outputs.
    void SetUp() override { ASSERT_TRUE(library); }
    const mp4player::Library library{"headless", "null"};
};

TEST_F(CppInterfacePlayer, PlaysThroughItsCallbacksAndKeepsThemAcrossAMove)
{
    // Declared before the players and so destroyed after them: the callbacks hold references to
    // these counters.
    Counter pictures, positions;
    mp4player::Player first(0);
    ASSERT_TRUE(first);
    ASSERT_EQ(
        first.SetPictureCallback([&](const uint8_t*, int width, int, int stride) { pictures.Add(width, stride); }), 1);
    ASSERT_EQ(first.SetEventCallback([&](int event, long) {
        if (event == mp4player::kEventPosition)
            positions.Add();
    }),
              1);
    ASSERT_GT(first.LoadFile(MP4_SAMPLE_RECORDING), 10u * 1024);
    ASSERT_TRUE(pictures.WaitFor(3));
    EXPECT_EQ(pictures.Layout(), std::make_pair(mp4player::kPictureWidth, mp4player::kPictureWidth * 4));

    // The playback and its callbacks go with the object; the one left is empty.
    mp4player::Player moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.Handle(), nullptr);
    EXPECT_EQ(moved.GetState(), mp4player::State::File);
    // Counted after the move, so the five further pictures must come through the callback the new
    // object took over.
    const int before = pictures.Count();
    EXPECT_TRUE(pictures.WaitFor(before + 5));
    EXPECT_TRUE(positions.WaitFor(2));
    // The emptied object is used on purpose: its calls must answer idle or 0 and leave the moved
    // playback alone.
    EXPECT_EQ(first.GetState(), mp4player::State::Idle);
    EXPECT_EQ(first.LoadFile(MP4_SAMPLE_RECORDING), 0u);
    EXPECT_EQ(first.Connect("127.0.0.1", 81), 0);
    EXPECT_EQ(first.SetPictureCallback([](const uint8_t*, int, int, int) {}), 0);
    first.Stop(); // nothing to stop

    // Assigned over a player of its own, which goes first.
    mp4player::Player other(0);
    ASSERT_TRUE(other);
    other = std::move(moved);
    EXPECT_FALSE(moved);
    EXPECT_EQ(other.GetState(), mp4player::State::File);
    const int later = pictures.Count();
    EXPECT_TRUE(pictures.WaitFor(later + 3));
    other.Stop();
    EXPECT_EQ(other.GetState(), mp4player::State::Idle);
}

TEST_F(CppInterfacePlayer, CallbacksAreReplacedOnlyWhileIdle)
{
    Counter kept, refused;
    mp4player::Player player(0);
    ASSERT_EQ(player.SetPictureCallback([&](const uint8_t*, int, int, int) { kept.Add(); }), 1);
    ASSERT_GT(player.LoadFile(MP4_SAMPLE_RECORDING), 0u);
    ASSERT_TRUE(kept.WaitFor(1));
    EXPECT_EQ(player.SetPictureCallback([&](const uint8_t*, int, int, int) { refused.Add(); }), 0);
    EXPECT_EQ(player.SetEventCallback({}), 0);
    const int before = kept.Count();
    EXPECT_TRUE(kept.WaitFor(before + 3)) << "the callback set before still gets the pictures";
    player.Stop();
    EXPECT_EQ(refused.Count(), 0);
    // A snapshot of the picture shown last tells its file's name; a second one gets a
    // file of its own.
    std::string first, second;
    ASSERT_EQ(player.GrabBmpFile("/tmp/cpp-interface-shot ", &first), 1);
    ASSERT_EQ(player.GrabBmpFile("/tmp/cpp-interface-shot ", &second), 1);
    EXPECT_EQ(first.rfind("/tmp/cpp-interface-shot ", 0), 0u) << first;
    EXPECT_NE(first, second);
    EXPECT_EQ(::unlink(first.c_str()), 0) << first;
    EXPECT_EQ(::unlink(second.c_str()), 0) << second;

    // Removed while idle: the next playback calls nothing.
    ASSERT_EQ(player.SetPictureCallback({}), 1);
    Counter positions;
    ASSERT_EQ(player.SetEventCallback([&](int event, long) {
        if (event == mp4player::kEventPosition)
            positions.Add();
    }),
              1);
    const int atStop = kept.Count();
    ASSERT_GT(player.LoadFile(MP4_SAMPLE_RECORDING), 0u);
    ASSERT_TRUE(positions.WaitFor(3)) << "the file plays";
    player.Stop();
    EXPECT_EQ(kept.Count(), atStop);
}

TEST_F(CppInterfacePlayer, AThrowingCallbackStopsNothing)
{
    Counter pictures, positions;
    mp4player::Player player(0);
    // Counts before it throws, so reaching five shows that calls keep coming after earlier ones
    // threw.
    ASSERT_EQ(player.SetPictureCallback([&](const uint8_t*, int, int, int) {
        pictures.Add();
        throw std::runtime_error("a host's callback that throws");
    }),
              1);
    // An int is not a std::exception, so a handler for that type alone would miss it. Despite its
    // name, this counter takes events of every kind.
    ASSERT_EQ(player.SetEventCallback([&](int, long) {
        positions.Add();
        throw 7;
    }),
              1);
    ASSERT_GT(player.LoadFile(MP4_SAMPLE_RECORDING), 0u);
    mp4player::Pump(); // the state event's throw is caught on the host thread as well
    EXPECT_TRUE(pictures.WaitFor(5));
    EXPECT_TRUE(positions.WaitFor(3));
    EXPECT_EQ(player.GetState(), mp4player::State::File);
}

TEST_F(CppInterfacePlayer, ControlsAnswerAsThePlayersOwn)
{
    mp4player::Player player(0, 10, 20, 704, 576);
    ASSERT_TRUE(player);
    int b = 0, c = 0, h = 0, s = 0;
    player.GetColors(&b, &c, &h, &s);
    EXPECT_EQ((std::vector<int>{b, c, h, s}), (std::vector<int>{128, 128, 128, 64}));
    player.SetColors(10, 200, 0, 90);
    player.GetColors(&b, &c, &h, &s);
    EXPECT_EQ((std::vector<int>{b, c, h, s}), (std::vector<int>{10, 200, 0, 90}));
    player.SetSoundVolume(150);
    EXPECT_EQ(player.GetSoundVolume(), 100);
    player.SetSoundMute(3);
    EXPECT_EQ(player.GetSoundMute(), 1);
    EXPECT_EQ(player.GetLowLatency(), 0);
    player.SetLowLatency(1);
    EXPECT_EQ(player.GetLowLatency(), 1);
    EXPECT_EQ(player.Move(0, 0, 352, 288), 1);
    EXPECT_EQ(player.Move(0, 0, 0, 288), 0);
    EXPECT_EQ(player.GrabBmpFile("/nonexistent-folder/never "), 0);
    std::string saved = "untouched";
    EXPECT_EQ(player.GrabBmpFile("/nonexistent-folder/never ", &saved), 0);
    EXPECT_EQ(saved, "untouched");
    EXPECT_EQ(player.LoadFile("/nonexistent-folder/never.dat"), 0u);
    EXPECT_EQ(player.GetRecvExitCode(), 0);
    EXPECT_EQ(player.GetRecordError(), 0);
    std::string skipped = "untouched";
    EXPECT_EQ(player.GetFolderSkippedName(&skipped), 1);
    EXPECT_EQ(skipped, "") << "no file told of yet";
    EXPECT_EQ(player.GetFolderSkippedName(nullptr), 0);

    EXPECT_FALSE(mp4player::Player(0, 0, 0, 0, 288)) << "no size";
    mp4player::Player empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.GetSoundVolume(), 0);
    EXPECT_EQ(empty.GetLowLatency(), 0);
    EXPECT_EQ(empty.GrabBmpFile("/tmp/never "), 0);
    EXPECT_EQ(empty.GetFolderSkippedName(&skipped), 0);
    player.Reset();
    EXPECT_FALSE(player);
    EXPECT_EQ(player.GetSoundMute(), 0);
}

} // namespace
