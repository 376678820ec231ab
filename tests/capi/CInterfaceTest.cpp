// The C interface as a host uses it: <mp4player/mp4player.h> only, linked against
// libmp4player.so alone. Players made without a native parent play the sample
// recording and a scripted live server headless; pictures reach the picture callback
// on the player's thread, the parent messages and the pump's state and error events
// reach the event callback, and every call is checked at the interface's edges.
#include <mp4player/mp4player.h>

#include "tests/player/ScriptedServer.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef MP4_SAMPLE_RECORDING
#error "the build gives the sample recording's path"
#endif
#ifndef MP4_PROJECT_VERSION
#error "the build gives the project's version"
#endif

namespace {

// Only a guard against a hang: every wait ends on what it waits for.
constexpr auto kSafetyBound = std::chrono::seconds(30);

// One event as a callback delivered it. The defaulted equality lets a test compare a whole
// recorded sequence with an expected vector, order included.
struct Event {
    int event;
    long value;
    bool operator==(const Event&) const = default;
};

// googletest prints an Event through this operator when a comparison fails; without it the report
// would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Event& e) { return out << "(" << e.event << ", " << e.value << ")"; }

// What the callbacks of one player saw, and a way to wait for it.
class Recorder {
public:
    // Called inside the picture callback with the count so far; may act on the player.
    std::function<void(int count)> onPicture;
    // Called on whichever thread delivered the event, after the event is recorded and with the
    // recorder's mutex free, so it may throw or call back into the player. Set it before playback
    // starts, since the file thread reads it without a lock.
    std::function<void(const Event&)> onEvent;

    // The interface takes a plain function and a context pointer, so this static function turns
    // the context back into the object. The context must be the Recorder itself, and it must
    // outlive the playback that calls here.
    static void Picture(void* ctx, const uint8_t* bgra, int width, int height, int stride)
    {
        static_cast<Recorder*>(ctx)->TakePicture(bgra, width, height, stride);
    }
    static void Happened(void* ctx, int event, long value)
    {
        static_cast<Recorder*>(ctx)->TakeEvent(Event{event, value});
    }

    // The predicate runs with the mutex held and gets the recorder as its argument. It must use
    // the plain getters: Locked or WaitFor inside it would take the same non-recursive mutex
    // again. The result is the predicate's last answer, so false means the bound passed without
    // the condition coming true.
    template <typename Predicate> bool WaitFor(Predicate done)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kSafetyBound, [&] { return done(*this); });
    }

    // Takes no lock itself, because predicates and Locked call it with the mutex already held.
    // Elsewhere it may be called only where no picture can be arriving at the same time.
    int Pictures() const { return m_pictures; }
    // The events mp4p_pump delivers, in their order.
    std::vector<Event> PumpEvents() const
    {
        std::vector<Event> of;
        for (const Event& e : m_events)
            if (e.event == MP4P_EVENT_STATE || e.event == MP4P_EVENT_ERROR)
                of.push_back(e);
        return of;
    }
    // Returns a copy, so a test can carry the list out of Locked and compare it after the mutex is
    // free. Like Pictures, it relies on the caller for the lock.
    std::vector<Event> EventsOf(int kind) const
    {
        std::vector<Event> of;
        for (const Event& e : m_events)
            if (e.event == kind)
                of.push_back(e);
        return of;
    }
    // Reads under the lock for checks made outside a wait.
    template <typename Read> auto Locked(Read read)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return read(*this);
    }

    // Geometry of the latest picture only; each picture overwrites it. Read it under the lock
    // while playback runs.
    int width = 0, height = 0, stride = 0;
    // Sticky: once one picture has arrived on the host thread it stays true, so a single late
    // check covers the pictures before it.
    bool onHostThread = false;
    // Counted afresh for each picture, so it describes the latest one and is no running total.
    size_t litPixels = 0;
    // Taken when the Recorder is constructed, so the object has to be made on the thread that
    // plays the host.
    std::thread::id host = std::this_thread::get_id();

private:
    // Records the picture under the mutex, then wakes the waiters, then runs the hook. The inner
    // scope ends before the last two steps, so a hook can stop or destroy the player, or read the
    // recorder through Locked, without blocking on a mutex its own thread holds.
    void TakePicture(const uint8_t* bgra, int w, int h, int s)
    {
        int count = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            width = w;
            height = h;
            stride = s;
            onHostThread = onHostThread || std::this_thread::get_id() == host;
            litPixels = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Rows are stepped by the given stride, not by the width, and the row product
                    // is widened to size_t before it is added.
                    const uint8_t* p = bgra + static_cast<size_t>(y) * s + static_cast<size_t>(x) * 4;
                    // A pixel counts as lit when one of its first three bytes is non-zero. The
                    // fourth is left out, so a black picture with a filled fourth byte still
                    // counts as black.
                    litPixels += (p[0] | p[1] | p[2]) != 0;
                }
            // The count is copied while locked, so the hook gets this picture's own number, which
            // is what tests such as "act on the third picture" depend on.
            count = ++m_pictures;
        }
        m_changed.notify_all();
        if (onPicture)
            onPicture(count);
    }
    // Same order as for pictures: store, unlock, wake, then hook. Because the event is stored
    // first, a hook that throws loses nothing from the record.
    void TakeEvent(const Event& e)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(e);
        }
        m_changed.notify_all();
        if (onEvent)
            onEvent(e);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_pictures = 0;
    // Grows for the life of the recorder and is not cleared between playbacks, so a test that
    // plays twice must skip the events it has already seen.
    std::vector<Event> m_events;
};

// Polls a state the library offers no wake-up for, bounded by the safety bound: a
// live playback that ends by itself is reported to a host only through its pump.
bool WaitForState(mp4p_player* player, int state)
{
    // The polling helper takes its limit in milliseconds as a 32-bit number: 30 seconds become
    // 30000.
    const auto boundMs = std::chrono::duration_cast<std::chrono::milliseconds>(kSafetyBound).count();
    return test_support::WaitFor([&] { return mp4p_get_state(player) == state; }, uint32_t(boundMs));
}

// The paths of the files in a folder.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> paths;
    for (const std::string& name : test_support::FolderNames(dir))
        paths.push_back(dir + "/" + name);
    return paths;
}

off_t SizeOf(const std::string& path)
{
    struct stat st {};
    // The -1 for a path that cannot be examined differs from every real size, so a missing file
    // fails a size comparison instead of passing as an empty one.
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::vector<uint8_t> ReadAll(const char* path)
{
    // A file that cannot be opened gives an empty vector and no error, so a caller that depends on
    // the content has to check what it got.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A TCP port on loopback that nothing listens on.
int ClosedPort() { return test_support::UnusedLoopbackPort(); }

// --------------------------------------------------------------------------- life

TEST(CInterfaceLife, MakesPlayersOnlyWhenItCan)
{
    EXPECT_EQ(mp4p_create(0, 0, 0, 352, 288), nullptr) << "before mp4p_init";
    EXPECT_EQ(mp4p_init("x11", "null"), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(mp4p_init("headless", "loud"), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(mp4p_sound_on(), 0) << "before mp4p_init";
    ASSERT_EQ(mp4p_init("headless", "null"), MP4P_OK);
    EXPECT_EQ(mp4p_sound_on(), 0) << "the simulated device is heard by no one";
    EXPECT_EQ(mp4p_init("headless", "null"), MP4P_ERR_STATE) << "already open";

    struct Case {
        unsigned long parent;
        int width, height;
    };
    // A native parent that is no window (or no X server to find it on) is refused.
    for (const Case& c : {Case{0x400001, 352, 288}, Case{0, 0, 288}, Case{0, 352, 0}, Case{0, -352, 288}})
        EXPECT_EQ(mp4p_create(c.parent, 0, 0, c.width, c.height), nullptr)
            << "parent " << c.parent << " size " << c.width << "x" << c.height;

    mp4p_player* kept = mp4p_create(0, 10, 20, 352, 288);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(mp4p_get_state(kept), MP4P_STATE_IDLE);
    // Shutdown frees what the host left (the leak checker of the sanitizer builds
    // sees the rest); a new start works as the first did.
    mp4p_shutdown();
    EXPECT_EQ(mp4p_create(0, 0, 0, 352, 288), nullptr) << "after mp4p_shutdown";
    ASSERT_EQ(mp4p_init("headless", "none"), MP4P_OK);
    mp4p_player* again = mp4p_create(0, 0, 0, 704, 576);
    EXPECT_NE(again, nullptr);
    mp4p_destroy(again);
    mp4p_shutdown();
    mp4p_shutdown(); // twice is harmless
}

TEST(CInterfaceLife, ReportsTheBuildsVersion) { EXPECT_STREQ(mp4p_version(), MP4_PROJECT_VERSION); }

// A call of the interface on one player, by name.
struct PlayerCall {
    const char* call;
    std::function<int(mp4p_player*)> run;
};

// Every call that takes a player and answers a result code.
std::vector<PlayerCall> ResultCalls()
{
    static int value = 0;
    return {
        {"connect", [](mp4p_player* p) { return mp4p_connect(p, "127.0.0.1", 1); }},
        {"set_picture_callback", [](mp4p_player* p) { return mp4p_set_picture_callback(p, nullptr, nullptr); }},
        {"set_event_callback", [](mp4p_player* p) { return mp4p_set_event_callback(p, nullptr, nullptr); }},
        {"pause", [](mp4p_player* p) { return mp4p_pause(p, 1); }},
        {"set_freeze", [](mp4p_player* p) { return mp4p_set_freeze(p, 1); }},
        {"step", [](mp4p_player* p) { return mp4p_step(p); }},
        {"seek", [](mp4p_player* p) { return mp4p_seek(p, 3); }},
        {"set_speed", [](mp4p_player* p) { return mp4p_set_speed(p, 2); }},
        {"set_colors", [](mp4p_player* p) { return mp4p_set_colors(p, 1, 2, 3, 4); }},
        {"get_colors", [](mp4p_player* p) { return mp4p_get_colors(p, &value, &value, &value, &value); }},
        {"set_movie_size", [](mp4p_player* p) { return mp4p_set_movie_size(p, 1); }},
        {"move", [](mp4p_player* p) { return mp4p_move(p, 0, 0, 10, 10); }},
        {"start_recording", [](mp4p_player* p) { return mp4p_start_recording(p, 0, "/tmp", 1000); }},
        {"stop_recording", [](mp4p_player* p) { return mp4p_stop_recording(p); }},
        {"snapshot", [](mp4p_player* p) { return mp4p_snapshot(p, "/tmp/never "); }},
        {"set_volume", [](mp4p_player* p) { return mp4p_set_volume(p, 50); }},
        {"set_mute", [](mp4p_player* p) { return mp4p_set_mute(p, 1); }},
        {"set_low_latency", [](mp4p_player* p) { return mp4p_set_low_latency(p, 1); }},
        {"load_folder", [](mp4p_player* p) { return mp4p_load_folder(p, "/tmp"); }},
        {"seek_time", [](mp4p_player* p) { return mp4p_seek_time(p, 1); }},
    };
}

// Every call refuses a handle that names no player: each result call answers
// MP4P_ERR_ARGUMENT, load_file and the getters 0, and stop and destroy do nothing.
void ExpectRefused(mp4p_player* handle, const std::string& what)
{
    for (const PlayerCall& c : ResultCalls())
        EXPECT_EQ(c.run(handle), MP4P_ERR_ARGUMENT) << c.call << " on " << what;
    EXPECT_EQ(mp4p_load_file(handle, MP4_SAMPLE_RECORDING), 0u) << what;
    for (auto getter : {mp4p_get_volume, mp4p_get_mute, mp4p_get_state, mp4p_get_exit_code, mp4p_get_record_error,
                        mp4p_get_low_latency, mp4p_get_freeze})
        EXPECT_EQ(getter(handle), 0) << what;
    EXPECT_EQ(mp4p_get_time(handle), 0) << what;
    mp4p_stop(handle);
    mp4p_destroy(handle);
}

TEST(CInterfaceLife, RefusesNullArguments)
{
    ASSERT_EQ(mp4p_init("headless", "null"), MP4P_OK);
    mp4p_player* player = mp4p_create(0, 0, 0, 352, 288);
    ASSERT_NE(player, nullptr);
    ExpectRefused(nullptr, "a null player");
    int value = 0;
    const std::vector<PlayerCall> needArgument = {
        {"connect without address", [](mp4p_player* p) { return mp4p_connect(p, nullptr, 81); }},
        {"get_colors without output",
         [&](mp4p_player* p) { return mp4p_get_colors(p, &value, nullptr, &value, &value); }},
        {"move to no size", [](mp4p_player* p) { return mp4p_move(p, 0, 0, 0, 10); }},
        {"start_recording without directory", [](mp4p_player* p) { return mp4p_start_recording(p, 0, nullptr, 1); }},
        {"snapshot without prefix", [](mp4p_player* p) { return mp4p_snapshot(p, nullptr); }},
    };
    for (const PlayerCall& c : needArgument)
        EXPECT_EQ(c.run(player), MP4P_ERR_ARGUMENT) << c.call;

    EXPECT_EQ(mp4p_load_file(player, nullptr), 0u);
    EXPECT_EQ(mp4p_get_state(player), MP4P_STATE_IDLE) << "nothing was started";
    mp4p_destroy(player);
    mp4p_shutdown();
}

// A destroyed player's handle stays dead while new players are made, however the
// allocator places them (here mostly where the old ones were), and so do the handles
// of a closed library and values the library never gave out.
TEST(CInterfaceLife, ADestroyedHandleNamesNoPlayerEver)
{
    ASSERT_EQ(mp4p_init("headless", "null"), MP4P_OK);
    std::vector<mp4p_player*> stale;
    mp4p_player* live = nullptr;
    for (int round = 0; round < 8; ++round) {
        mp4p_player* made = mp4p_create(0, 0, 0, 352, 288);
        ASSERT_NE(made, nullptr);
        if (live) {
            mp4p_destroy(live);
            stale.push_back(live);
        }
        live = made;
    }
    // Made after the last destroy, in the place it freed.
    mp4p_destroy(live);
    stale.push_back(live);
    mp4p_player* fresh = mp4p_create(0, 0, 0, 352, 288);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(mp4p_set_colors(fresh, 10, 20, 30, 40), MP4P_OK);

    for (size_t i = 0; i < stale.size(); ++i) {
        EXPECT_NE(stale[i], fresh) << "a handle is never given out twice";
        ExpectRefused(stale[i], "the handle of destroyed player " + std::to_string(i));
    }
    for (uintptr_t forged : {uintptr_t{1}, uintptr_t{0x1000}, reinterpret_cast<uintptr_t>(fresh) + 1,
                             reinterpret_cast<uintptr_t>(fresh) ^ (uintptr_t{1} << 40), ~uintptr_t{0}})
        ExpectRefused(reinterpret_cast<mp4p_player*>(forged), "the value " + std::to_string(forged));

    // The stale destroys above left the new player as it was, and it still plays.
    int b = 0, c = 0, h = 0, s = 0;
    ASSERT_EQ(mp4p_get_colors(fresh, &b, &c, &h, &s), MP4P_OK);
    EXPECT_EQ((std::vector<int>{b, c, h, s}), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_GT(mp4p_load_file(fresh, MP4_SAMPLE_RECORDING), 0u);
    EXPECT_EQ(mp4p_get_state(fresh), MP4P_STATE_FILE);

    // Shutdown ends every handle; the players of the next start get new ones.
    mp4p_shutdown();
    ASSERT_EQ(mp4p_init("headless", "null"), MP4P_OK);
    mp4p_player* next = mp4p_create(0, 0, 0, 352, 288);
    ASSERT_NE(next, nullptr);
    ExpectRefused(fresh, "a handle from before mp4p_shutdown");
    EXPECT_EQ(mp4p_get_state(next), MP4P_STATE_IDLE);
    mp4p_destroy(next);
    mp4p_shutdown();
}

TEST(CInterfaceLife, ControlsReachThePlayer)
{
    ASSERT_EQ(mp4p_init("headless", "null"), MP4P_OK);
    mp4p_player* player = mp4p_create(0, 0, 0, 352, 288);
    ASSERT_NE(player, nullptr);
    int b = 0, c = 0, h = 0, s = 0;
    ASSERT_EQ(mp4p_get_colors(player, &b, &c, &h, &s), MP4P_OK);
    EXPECT_EQ((std::vector<int>{b, c, h, s}), (std::vector<int>{128, 128, 128, 64})) << "neutral at the start";
    ASSERT_EQ(mp4p_set_colors(player, 10, 200, 0, 90), MP4P_OK);
    ASSERT_EQ(mp4p_get_colors(player, &b, &c, &h, &s), MP4P_OK);
    EXPECT_EQ((std::vector<int>{b, c, h, s}), (std::vector<int>{10, 200, 0, 90}));

    struct Volume {
        int given, kept;
    };
    for (const Volume& v : {Volume{40, 40}, Volume{150, 100}, Volume{-3, 0}}) {
        EXPECT_EQ(mp4p_set_volume(player, v.given), MP4P_OK);
        EXPECT_EQ(mp4p_get_volume(player), v.kept) << v.given;
    }
    EXPECT_EQ(mp4p_set_mute(player, 7), MP4P_OK);
    EXPECT_EQ(mp4p_get_mute(player), 1);
    EXPECT_EQ(mp4p_set_mute(player, 0), MP4P_OK);
    EXPECT_EQ(mp4p_get_mute(player), 0);
    for (int mode : {1, 2, 3, 9})
        EXPECT_EQ(mp4p_set_movie_size(player, mode), MP4P_OK) << mode;
    EXPECT_EQ(mp4p_move(player, 5, 6, 704, 576), MP4P_OK);
    EXPECT_EQ(mp4p_snapshot(player, "/nonexistent-folder/never "), MP4P_ERR_FAILED);
    EXPECT_EQ(mp4p_get_exit_code(player), 0) << "no connection yet";
    EXPECT_EQ(mp4p_get_record_error(player), 0);
    EXPECT_EQ(mp4p_set_record_retention(player, 1 << 30, 86400), MP4P_OK);
    EXPECT_EQ(mp4p_set_record_retention(player, 0, 0), MP4P_OK);
    EXPECT_EQ(mp4p_set_record_retention(player, -1, 0), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(mp4p_set_record_retention(player, 0, -1), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(mp4p_set_record_retention(nullptr, 1, 1), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(mp4p_get_record_deleted_bytes(player), 0);
    mp4p_destroy(player);
    mp4p_shutdown();
}

// --------------------------------------------------------------------------- file playback

class CInterfacePlayback : public ::testing::Test {
protected:
    // Registers both callbacks while the player is idle, the only time they are accepted. The
    // tests therefore change behaviour through the recorder's hooks and need not register again.
    void SetUp() override
    {
        ASSERT_EQ(mp4p_init("headless", "null"), MP4P_OK);
        player = mp4p_create(0, 0, 0, 352, 288);
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(mp4p_set_picture_callback(player, &Recorder::Picture, &seen), MP4P_OK);
        ASSERT_EQ(mp4p_set_event_callback(player, &Recorder::Happened, &seen), MP4P_OK);
        // With an empty folder path, names built from it such as dir + "/shot " would point at the
        // root of the file system, so the test ends here instead.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        // Tests that destroy the player themselves set the pointer to null first, which
        // mp4p_destroy accepts. The recorder is a member and so is destroyed only after TearDown,
        // when no player can call it any more.
        mp4p_destroy(player);
        mp4p_shutdown();
    }

    mp4p_player* player = nullptr;
    Recorder seen;
    test_support::ScratchFolder scratch{"capi_test_"};
    // Initialised from scratch, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    const std::string dir = scratch.Path();
};

TEST_F(CInterfacePlayback, FilePicturesAndEventsReachTheCallbacks)
{
    ASSERT_GT(mp4p_load_file(player, MP4_SAMPLE_RECORDING), 10u * 1024);
    mp4p_pump();
    ASSERT_TRUE(
        seen.WaitFor([](Recorder& r) { return r.Pictures() >= 10 && r.EventsOf(MP4P_EVENT_POSITION).size() >= 3; }));
    seen.Locked([](Recorder& r) {
        EXPECT_EQ(r.width, MP4P_PICTURE_WIDTH);
        EXPECT_EQ(r.height, MP4P_PICTURE_HEIGHT);
        EXPECT_EQ(r.stride, MP4P_PICTURE_WIDTH * 4);
        EXPECT_FALSE(r.onHostThread) << "pictures come on the player's file thread";
        EXPECT_GT(r.litPixels, static_cast<size_t>(352 * 288 / 2)) << "a real picture, not a black one";
        const std::vector<Event> positions = r.EventsOf(MP4P_EVENT_POSITION);
        for (size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ(positions[i].value, static_cast<long>(i + 1)) << "one per 10 KB read";
        return 0;
    });

    ASSERT_EQ(mp4p_snapshot(player, (dir + "/shot ").c_str()), MP4P_OK);
    const std::vector<std::string> files = FilesIn(dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(SizeOf(files[0]), 304182) << files[0];
    // The next snapshots never replace it; their names are told. A name that does not
    // fit is refused, and its file goes again.
    char name[4096];
    ASSERT_EQ(mp4p_snapshot_name(player, (dir + "/shot ").c_str(), name, sizeof name), MP4P_OK);
    EXPECT_EQ(FilesIn(dir).size(), 2u);
    EXPECT_EQ(SizeOf(name), 304182) << name;
    EXPECT_NE(std::string(name), files[0]);
    char small[8];
    EXPECT_EQ(mp4p_snapshot_name(player, (dir + "/shot ").c_str(), small, sizeof small), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(mp4p_snapshot_name(player, (dir + "/shot ").c_str(), nullptr, 10), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(mp4p_snapshot_name(player, (dir + "/missing/shot ").c_str(), name, sizeof name), MP4P_ERR_FAILED);
    EXPECT_EQ(mp4p_snapshot_name(nullptr, "x", name, sizeof name), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(FilesIn(dir).size(), 2u);
    for (const std::string& file : FilesIn(dir))
        ::unlink(file.c_str());

    mp4p_stop(player);
    EXPECT_EQ(mp4p_get_state(player), MP4P_STATE_IDLE);
    mp4p_pump();
    const std::vector<Event> states = seen.Locked([](Recorder& r) { return r.EventsOf(MP4P_EVENT_STATE); });
    EXPECT_EQ(states, (std::vector<Event>{{MP4P_EVENT_STATE, MP4P_STATE_FILE}, {MP4P_EVENT_STATE, MP4P_STATE_IDLE}}));
    EXPECT_TRUE(seen.Locked([](Recorder& r) { return r.EventsOf(MP4P_EVENT_ERROR); }).empty());
    mp4p_pump();
    EXPECT_EQ(seen.Locked([](Recorder& r) { return r.EventsOf(MP4P_EVENT_STATE).size(); }), 2u)
        << "nothing new, nothing reported";
}

// Seconds since the epoch of 1 July 2024, 10:00:00 local time: the recordings' name time.
int64_t JulyFirst2024AtTen()
{
    std::tm local{};
    local.tm_year = 124;
    local.tm_mon = 6;
    local.tm_mday = 1;
    local.tm_hour = 10;
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local));
}

// A camera's folder: listed with the times its names give, played as a timeline with
// the time of each picture and the second events, sought by time; folders refused.
TEST_F(CInterfacePlayback, AFolderIsListedPlayedBySecondsAndSoughtByTime)
{
    struct Listed {
        std::string path;
        int64_t start, end;
        uint64_t bytes;
    };
    std::vector<Listed> listed;
    auto collect = [](void* ctx, const char* path, int64_t start, int64_t end, uint64_t bytes) {
        static_cast<std::vector<Listed>*>(ctx)->push_back({path, start, end, bytes});
    };
    EXPECT_EQ(mp4p_list_recordings(nullptr, collect, &listed), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(mp4p_list_recordings((dir + "/missing").c_str(), collect, &listed), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(mp4p_list_recordings(dir.c_str(), collect, &listed), 0);
    EXPECT_EQ(mp4p_load_folder(player, dir.c_str()), MP4P_ERR_ARGUMENT) << "no recording in it";
    EXPECT_EQ(mp4p_load_folder(player, nullptr), MP4P_ERR_ARGUMENT);

    // The sample recording as a camera's file of 1 July 2024, 10:00:00 local time.
    const int64_t startMs = JulyFirst2024AtTen() * 1000;
    const std::string path = dir + "/202407011000000_Z000000_1F.dat";
    {
        std::ifstream in(MP4_SAMPLE_RECORDING, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
    }
    std::ofstream(dir + "/readme.txt") << "not a recording";
    ASSERT_EQ(mp4p_list_recordings(dir.c_str(), collect, &listed), 1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, path);
    EXPECT_EQ(listed[0].start, startMs);
    EXPECT_GE(listed[0].end, startMs);
    EXPECT_EQ(listed[0].bytes, static_cast<uint64_t>(SizeOf(path)));
    EXPECT_EQ(mp4p_list_recordings(dir.c_str(), nullptr, nullptr), 1);

    ASSERT_EQ(mp4p_load_folder(player, dir.c_str()), MP4P_OK);
    ASSERT_TRUE(seen.WaitFor([](Recorder& r) { return r.EventsOf(MP4P_EVENT_TIME).size() >= 2; }));
    const std::vector<Event> seconds = seen.Locked([](Recorder& r) { return r.EventsOf(MP4P_EVENT_TIME); });
    EXPECT_EQ(seconds[0].value, static_cast<long>(startMs / 1000));
    EXPECT_EQ(seconds[1].value, static_cast<long>(startMs / 1000 + 1));
    EXPECT_GE(mp4p_get_time(player), startMs + 1000);

    ASSERT_EQ(mp4p_pause(player, 1), MP4P_OK);
    const int before = seen.Locked([](Recorder& r) { return r.Pictures(); });
    ASSERT_EQ(mp4p_seek_time(player, startMs + 500), MP4P_OK);
    ASSERT_TRUE(seen.WaitFor([&](Recorder& r) { return r.Pictures() > before; }));
    // The picture at 0.5 s: the 13th, 480 ms in, within the stream's rounding.
    ASSERT_TRUE(seen.WaitFor([&](Recorder&) {
        const int64_t t = mp4p_get_time(player);
        return t >= startMs + 475 && t <= startMs + 500;
    }));
    mp4p_stop(player);
    EXPECT_EQ(mp4p_get_state(player), MP4P_STATE_IDLE);
}

// A file of the folder that holds no program stream, between two recordings: told once
// with value 0, its name read inside the event callback and afterwards; the recording
// after it plays. The name's getter refuses what it cannot fill.
TEST_F(CInterfacePlayback, AFolderFilePassedOverIsToldWithItsName)
{
    char name[64] = "unchanged";
    EXPECT_EQ(mp4p_folder_skipped_name(player, name, sizeof name), MP4P_OK);
    EXPECT_STREQ(name, "") << "none told yet";
    const int64_t startS = JulyFirst2024AtTen();
    const auto modified = [](const std::string& path, int64_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    };
    const auto copySample = [&](const std::string& path) {
        std::ifstream in(MP4_SAMPLE_RECORDING, std::ios::binary);
        std::ofstream(path, std::ios::binary) << in.rdbuf();
    };
    // 10:00:00 for 4 s, the broken file at 10:00:30, the sample again at 10:01:00.
    copySample(dir + "/202407011000000_Z000000_1F.dat");
    modified(dir + "/202407011000000_Z000000_1F.dat", startS + 4);
    const std::string broken = "202407011000300_Z000000_1F.dat";
    std::ofstream(dir + "/" + broken) << std::string(30000, 'x');
    modified(dir + "/" + broken, startS + 31);
    copySample(dir + "/202407011001000_Z000000_1F.dat");

    std::mutex toldLock;
    std::vector<std::pair<std::string, long>> told;
    seen.onEvent = [&](const Event& e) {
        if (e.event != MP4P_EVENT_FOLDER_SKIPPED)
            return;
        char inside[64];
        const int result = mp4p_folder_skipped_name(player, inside, sizeof inside);
        std::lock_guard<std::mutex> lock(toldLock);
        told.emplace_back(result == MP4P_OK ? inside : "(failed)", e.value);
    };
    ASSERT_EQ(mp4p_load_folder(player, dir.c_str()), MP4P_OK);
    ASSERT_EQ(mp4p_seek_time(player, (startS + 3) * 1000 + 500), MP4P_OK);
    ASSERT_TRUE(seen.WaitFor([&](Recorder& r) {
        const std::vector<Event> seconds = r.EventsOf(MP4P_EVENT_TIME);
        return !seconds.empty() && seconds.back().value >= static_cast<long>(startS + 61);
    })) << "the recording after the broken file plays";
    mp4p_stop(player);
    {
        std::lock_guard<std::mutex> lock(toldLock);
        EXPECT_EQ(told, (std::vector<std::pair<std::string, long>>{{broken, 0}}));
    }
    EXPECT_EQ(seen.Locked([](Recorder& r) { return r.EventsOf(MP4P_EVENT_FOLDER_SKIPPED).size(); }), 1u);

    EXPECT_EQ(mp4p_folder_skipped_name(player, name, sizeof name), MP4P_OK);
    EXPECT_EQ(std::string(name), broken) << "the last one told, after the playback too";
    char small[8] = "x";
    EXPECT_EQ(mp4p_folder_skipped_name(player, small, sizeof small), MP4P_ERR_ARGUMENT);
    EXPECT_STREQ(small, "") << "nothing cut is left to be taken for a name";
    EXPECT_EQ(mp4p_folder_skipped_name(player, nullptr, 10), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(mp4p_folder_skipped_name(player, name, 0), MP4P_ERR_ARGUMENT);
    EXPECT_EQ(mp4p_folder_skipped_name(nullptr, name, sizeof name), MP4P_ERR_ARGUMENT);
}

TEST_F(CInterfacePlayback, CallbacksAreSetOnlyWhileIdle)
{
    // Written on the file thread and read below by the host without a lock of its own. Waiting for
    // the second picture makes that sound: the same thread counts it under the recorder's mutex,
    // after the first picture's hook has returned. Waiting for just one picture could read the
    // variable too early.
    int fromCallback = 1;
    seen.onPicture = [&](int count) {
        if (count == 1)
            fromCallback = mp4p_set_picture_callback(player, &Recorder::Picture, &seen);
    };
    ASSERT_GT(mp4p_load_file(player, MP4_SAMPLE_RECORDING), 0u);
    ASSERT_TRUE(seen.WaitFor([](Recorder& r) { return r.Pictures() >= 2; }));
    EXPECT_EQ(fromCallback, MP4P_ERR_STATE);
    EXPECT_EQ(mp4p_set_picture_callback(player, nullptr, nullptr), MP4P_ERR_STATE);
    EXPECT_EQ(mp4p_set_event_callback(player, nullptr, nullptr), MP4P_ERR_STATE);
    mp4p_stop(player);
    // Once the player is stopped the same calls succeed, so the refusals above came from the
    // running playback and not from the null callbacks.
    EXPECT_EQ(mp4p_set_picture_callback(player, nullptr, nullptr), MP4P_OK);
    EXPECT_EQ(mp4p_set_event_callback(player, nullptr, nullptr), MP4P_OK);
}

TEST_F(CInterfacePlayback, ThrowingCallbackLeavesThePlaybackRunning)
{
    // Both hooks throw each time, yet the counts go on, since the recorder stores and unlocks
    // before calling them. Reaching five pictures and two positions therefore shows that playback
    // outlived several exceptions.
    seen.onPicture = [](int) { throw std::runtime_error("a host's callback that throws"); };
    seen.onEvent = [](const Event&) { throw std::runtime_error("and another"); };
    ASSERT_GT(mp4p_load_file(player, MP4_SAMPLE_RECORDING), 0u);
    EXPECT_TRUE(
        seen.WaitFor([](Recorder& r) { return r.Pictures() >= 5 && r.EventsOf(MP4P_EVENT_POSITION).size() >= 2; }));
    EXPECT_EQ(mp4p_get_state(player), MP4P_STATE_FILE);
}

// A callback on the file thread that stops or destroys its own player: the thread ends
// right after that callback, whichever callback it was.
struct FromWorker {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // or underscores.
    const char* name;
    bool onPicture; // else on the third position event
    bool destroy;   // else stop
};

void PrintTo(const FromWorker& c, std::ostream* out) { *out << c.name; }

// Takes its setup from the playback fixture and its variant from the parameter, so the four cases
// share one test body.
class CInterfaceFromWorker : public CInterfacePlayback, public ::testing::WithParamInterface<FromWorker> {};

TEST_P(CInterfaceFromWorker, EndsThePlaybackThere)
{
    const FromWorker c = GetParam();
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;
    // Stays -1 until the action has run, a count no recorder can have.
    int picturesAtEnd = -1;
    // Runs inside a callback on the file thread, where the recorder's mutex is already free. It
    // signals through a mutex and condition of its own, and the host leaves the player alone until
    // done is set. Pictures can be read unlocked here because this is the thread that counts them.
    auto act = [&] {
        if (c.destroy)
            mp4p_destroy(player);
        else
            mp4p_stop(player);
        std::lock_guard<std::mutex> lock(doneLock);
        done = true;
        picturesAtEnd = seen.Pictures();
        doneChanged.notify_all();
    };
    if (c.onPicture)
        seen.onPicture = [&](int count) {
            // Equality, not "at least", so the action runs once even if another picture were to
            // follow.
            if (count == 3)
                act();
        };
    else
        seen.onEvent = [&](const Event& e) {
            if (e.event == MP4P_EVENT_POSITION && e.value == 3)
                act();
        };
    ASSERT_GT(mp4p_load_file(player, MP4_SAMPLE_RECORDING), 0u);
    {
        std::unique_lock<std::mutex> lock(doneLock);
        // Only says that the action was taken: the callback may not have returned yet. The
        // thread's end is secured by the pump or the stop below, and the picture count is compared
        // after that.
        ASSERT_TRUE(doneChanged.wait_for(lock, kSafetyBound, [&] { return done; }));
    }
    if (c.destroy) {
        // Freed on the host thread, which waits for the file thread to end.
        mp4p_pump();
        // The player is gone, so TearDown must not destroy it a second time.
        player = nullptr;
    } else {
        // The host's own stop joins the worker that stopped itself.
        mp4p_stop(player);
        EXPECT_EQ(mp4p_get_state(player), MP4P_STATE_IDLE);
    }
    EXPECT_EQ(seen.Locked([](Recorder& r) { return r.Pictures(); }), picturesAtEnd)
        << "no picture after the thread was told to end";
}

// With the empty prefix and the name generator a case reads
// CInterfaceFromWorker.EndsThePlaybackThere/StopOnPicture.
INSTANTIATE_TEST_SUITE_P(, CInterfaceFromWorker,
                         ::testing::Values(FromWorker{"StopOnPicture", true, false},
                                           FromWorker{"DestroyOnPicture", true, true},
                                           FromWorker{"StopOnPosition", false, false},
                                           FromWorker{"DestroyOnPosition", false, true}),
                         [](const ::testing::TestParamInfo<FromWorker>& param) { return param.param.name; });

TEST_F(CInterfacePlayback, PumpCallbackMayDestroyPlayers)
{
    // The first player's state event destroys the second and itself; the pump goes on
    // over what is left without touching what it freed.
    mp4p_player* second = mp4p_create(0, 0, 0, 352, 288);
    ASSERT_NE(second, nullptr);
    Recorder secondSeen;
    ASSERT_EQ(mp4p_set_event_callback(second, &Recorder::Happened, &secondSeen), MP4P_OK);
    seen.onEvent = [&](const Event& e) {
        // The hook also gets position events, which come on the file thread. Testing for the state
        // event keeps the destruction inside mp4p_pump on the host thread, the case this test is
        // about.
        if (e.event == MP4P_EVENT_STATE && e.value == MP4P_STATE_FILE) {
            mp4p_destroy(second);
            mp4p_destroy(player);
        }
    };
    ASSERT_GT(mp4p_load_file(player, MP4_SAMPLE_RECORDING), 0u);
    ASSERT_GT(mp4p_load_file(second, MP4_SAMPLE_RECORDING), 0u);
    mp4p_pump();
    player = nullptr;
    // One state event and no more: the player was destroyed while handling it, so no idle state
    // could follow.
    EXPECT_EQ(seen.Locked([](Recorder& r) { return r.EventsOf(MP4P_EVENT_STATE).size(); }), 1u);
    EXPECT_TRUE(secondSeen.Locked([](Recorder& r) { return r.EventsOf(MP4P_EVENT_STATE); }).empty())
        << "the second player was gone before its turn";
    mp4p_pump();
}

TEST(CInterfaceWall, PlayersPlayApart)
{
    ASSERT_EQ(mp4p_init("headless", "null"), MP4P_OK);
    constexpr int kPlayers = 4;
    // A Recorder holds a mutex and cannot be moved, so the vector gets its full size at once. It
    // does not grow later, which also keeps the element addresses given to the players as context
    // valid.
    std::vector<Recorder> seen(kPlayers);
    std::vector<mp4p_player*> players;
    for (int i = 0; i < kPlayers; ++i) {
        // Places the players in a two by two grid: number 3 gets x = 352 and y = 288.
        players.push_back(mp4p_create(0, 352 * (i % 2), 288 * (i / 2), 352, 288));
        ASSERT_NE(players.back(), nullptr);
        ASSERT_EQ(mp4p_set_picture_callback(players.back(), &Recorder::Picture, &seen[static_cast<size_t>(i)]),
                  MP4P_OK);
        ASSERT_GT(mp4p_load_file(players.back(), MP4_SAMPLE_RECORDING), 0u);
    }
    for (Recorder& r : seen)
        EXPECT_TRUE(r.WaitFor([](Recorder& x) { return x.Pictures() >= 5; }));
    // One player is destroyed by the host while the others still play, then the shutdown has to
    // end and free running players.
    mp4p_destroy(players[0]);
    mp4p_shutdown(); // frees the other three
}

// --------------------------------------------------------------------------- live

TEST_F(CInterfacePlayback, RefusedConnectionComesAsAnErrorFromThePump)
{
    // Returns MP4P_OK although nobody listens: the attempt goes on after the call, and its failure
    // shows later in the state, the exit code and the pump's events.
    ASSERT_EQ(mp4p_connect(player, "127.0.0.1", ClosedPort()), MP4P_OK);
    mp4p_pump();
    ASSERT_TRUE(WaitForState(player, MP4P_STATE_IDLE));
    EXPECT_EQ(mp4p_get_exit_code(player), -2);
    mp4p_pump();
    const std::vector<Event> events = seen.Locked([](Recorder& r) { return r.PumpEvents(); });
    const Event refused{MP4P_EVENT_ERROR, -2};
    // Whether the first pump still saw it live depends on how quickly the refusal came.
    const std::vector<Event> seenLive{
        {MP4P_EVENT_STATE, MP4P_STATE_LIVE}, refused, {MP4P_EVENT_STATE, MP4P_STATE_IDLE}};
    const std::vector<Event> seenEnded{refused};
    EXPECT_TRUE(events == seenLive || events == seenEnded) << ::testing::PrintToString(events);

    // A refusal noticed only by the next call on the player is still reported.
    ASSERT_EQ(mp4p_connect(player, "127.0.0.1", ClosedPort()), MP4P_OK);
    // No pump runs between the refusal and the load, on purpose. The new playback replaces the
    // ended connection before the host has heard of it, and the error must still be delivered.
    ASSERT_TRUE(WaitForState(player, MP4P_STATE_IDLE));
    ASSERT_GT(mp4p_load_file(player, MP4_SAMPLE_RECORDING), 0u);
    mp4p_pump();
    const std::vector<Event> later = seen.Locked([](Recorder& r) { return r.PumpEvents(); });
    // The recorder still holds the earlier events, so the new ones start at index events.size().
    // At least two must be there, the refusal first and the file state last.
    ASSERT_GE(later.size(), events.size() + 2);
    EXPECT_EQ(later[events.size()], refused);
    EXPECT_EQ(later.back(), (Event{MP4P_EVENT_STATE, MP4P_STATE_FILE}));
}

TEST_F(CInterfacePlayback, LivePicturesAndRecordingEventsReachTheCallbacks)
{
    playertest::ScriptedServer server;
    playertest::ScriptedServer::Script script;
    script.stream = ReadAll(MP4_SAMPLE_RECORDING);
    // Checked before the script is moved into the server, since its stream cannot be relied on
    // afterwards.
    ASSERT_GT(script.stream.size(), 100u * 1024);
    ASSERT_TRUE(server.Start(std::move(script)));

    // A threshold of 300 asks for the size message after every recorded read.
    ASSERT_EQ(mp4p_start_recording(player, 0, dir.c_str(), 300), MP4P_OK);
    ASSERT_EQ(mp4p_connect(player, "127.0.0.1", server.Port()), MP4P_OK);
    mp4p_pump();
    ASSERT_TRUE(
        seen.WaitFor([](Recorder& r) { return r.Pictures() >= 10 && !r.EventsOf(MP4P_EVENT_RECORD_SIZE).empty(); }));
    seen.Locked([](Recorder& r) {
        EXPECT_FALSE(r.onHostThread) << "pictures come on the pacing thread";
        EXPECT_EQ(r.stride, MP4P_PICTURE_WIDTH * 4);
        EXPECT_EQ(r.EventsOf(MP4P_EVENT_RECORD_SIZE).front().value, 0) << "fewer than 1024 reads so far";
        return 0;
    });
    EXPECT_EQ(FilesIn(dir).size(), 1u) << "one recording file";
    mp4p_stop(player);
    mp4p_pump();
    const std::vector<Event> states = seen.Locked([](Recorder& r) { return r.EventsOf(MP4P_EVENT_STATE); });
    EXPECT_EQ(states, (std::vector<Event>{{MP4P_EVENT_STATE, MP4P_STATE_LIVE}, {MP4P_EVENT_STATE, MP4P_STATE_IDLE}}));
    EXPECT_TRUE(seen.Locked([](Recorder& r) { return r.EventsOf(MP4P_EVENT_ERROR); }).empty())
        << "the host's own stop is no error";
}

// A recording with an age limit: the old recording of the folder goes when the first
// file begins, and the host is told how many went (and their bytes).
TEST_F(CInterfacePlayback, RetentionRemovesOldRecordingsAndTellsTheHost)
{
    const std::string old = dir + "/201501010000000_Z000000_1F.dat";
    {
        std::ofstream(old, std::ios::binary) << std::string(3000, 'o');
    }
    timeval times[2] = {};
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 10 * 86400;
    ASSERT_EQ(::utimes(old.c_str(), times), 0);
    playertest::ScriptedServer server;
    playertest::ScriptedServer::Script script;
    script.stream = ReadAll(MP4_SAMPLE_RECORDING);
    ASSERT_TRUE(server.Start(std::move(script)));

    ASSERT_EQ(mp4p_set_record_retention(player, 0, 7 * 86400), MP4P_OK);
    ASSERT_EQ(mp4p_start_recording(player, 0, dir.c_str(), 0xFFFFFFFF), MP4P_OK);
    ASSERT_EQ(mp4p_connect(player, "127.0.0.1", server.Port()), MP4P_OK);
    mp4p_pump();
    ASSERT_TRUE(seen.WaitFor([](Recorder& r) { return !r.EventsOf(MP4P_EVENT_RECORD_DELETED).empty(); }));
    EXPECT_EQ(seen.Locked([](Recorder& r) { return r.EventsOf(MP4P_EVENT_RECORD_DELETED); }),
              (std::vector<Event>{{MP4P_EVENT_RECORD_DELETED, 1}}));
    EXPECT_EQ(mp4p_get_record_deleted_bytes(player), 3000);
    mp4p_stop(player);
    mp4p_pump();
    const std::vector<std::string> files = FilesIn(dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0], "201501010000000_Z000000_1F.dat") << "the new recording alone";
}

TEST_F(CInterfacePlayback, LowLatencyModeIsTakenByTheNextConnectionAndItsPicturesArrive)
{
    playertest::ScriptedServer server;
    playertest::ScriptedServer::Script script;
    script.stream = ReadAll(MP4_SAMPLE_RECORDING);
    ASSERT_TRUE(server.Start(std::move(script)));

    EXPECT_EQ(mp4p_get_low_latency(player), 0) << "off unless asked for";
    EXPECT_EQ(mp4p_get_freeze(player), 0) << "off unless asked for";
    struct Setting {
        int given, kept;
    };
    for (const Setting& s : {Setting{7, 1}, Setting{0, 0}, Setting{-1, 1}}) {
        ASSERT_EQ(mp4p_set_low_latency(player, s.given), MP4P_OK) << s.given;
        EXPECT_EQ(mp4p_get_low_latency(player), s.kept) << s.given;
        ASSERT_EQ(mp4p_set_freeze(player, s.given), MP4P_OK) << s.given;
        EXPECT_EQ(mp4p_get_freeze(player), s.kept) << s.given;
    }
    ASSERT_EQ(mp4p_set_freeze(player, 0), MP4P_OK);
    ASSERT_EQ(mp4p_connect(player, "127.0.0.1", server.Port()), MP4P_OK);
    mp4p_pump();
    // The server answers as fast as it is asked, so the mode may skip to the newest
    // picture at once: one shown picture is all that is certain.
    ASSERT_TRUE(seen.WaitFor([](Recorder& r) { return r.Pictures() >= 1; }));
    EXPECT_EQ(mp4p_get_low_latency(player), 1);
    seen.Locked([](Recorder& r) {
        EXPECT_FALSE(r.onHostThread) << "pictures come on the pacing thread";
        EXPECT_EQ(r.stride, MP4P_PICTURE_WIDTH * 4);
        EXPECT_GT(r.litPixels, static_cast<size_t>(352 * 288 / 2)) << "a real picture, not a black one";
        return 0;
    });
    mp4p_stop(player);
    EXPECT_EQ(mp4p_get_low_latency(player), 1) << "the setting stays for the next connection";
    EXPECT_EQ(server.BadRequests(), 0u);
}

// The stream up to the block that holds the second VOP's start code: the first picture
// is whole, but the default mode, which takes 8192-byte windows and waits for the next
// picture's start code, still holds it; the low-latency mode shows it at once. The
// server falls silent after it, and the connection ends five seconds later: only then
// does the default mode show it, before the playback ends.
TEST_F(CInterfacePlayback, TheLowLatencyModeSetHereShowsAPictureTheDefaultModeStillHolds)
{
    const std::vector<uint8_t> sample = ReadAll(MP4_SAMPLE_RECORDING);
    const uint8_t kVopStart[4] = {0x00, 0x00, 0x01, 0xB6};
    std::vector<size_t> vops;
    for (size_t i = 0; i + 4 <= sample.size() && vops.size() < 2; ++i)
        if (std::equal(kVopStart, kVopStart + 4, sample.begin() + static_cast<std::ptrdiff_t>(i)))
            vops.push_back(i);
    ASSERT_EQ(vops.size(), 2u);
    const size_t cut = (vops[1] / 1024 + 1) * 1024;
    ASSERT_LE(cut / 8192 * 8192, vops[1]) << "the second start code lies past the last whole 8192-byte window";
    const std::vector<uint8_t> stream(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(cut));

    struct Case {
        int lowLatency;
        int pictures;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}}) {
        SCOPED_TRACE(c.lowLatency);
        playertest::ScriptedServer server;
        playertest::ScriptedServer::Script script;
        script.stream = stream;
        ASSERT_TRUE(server.Start(std::move(script)));
        const int before = seen.Locked([](Recorder& r) { return r.Pictures(); });
        ASSERT_EQ(mp4p_set_low_latency(player, c.lowLatency), MP4P_OK);
        ASSERT_EQ(mp4p_connect(player, "127.0.0.1", server.Port()), MP4P_OK);
        if (c.lowLatency) {
            ASSERT_TRUE(seen.WaitFor([&](Recorder& r) { return r.Pictures() >= before + c.pictures; }));
            EXPECT_GT(seen.Locked([](Recorder& r) { return r.litPixels; }), static_cast<size_t>(352 * 288 / 2))
                << "the whole first picture";
            mp4p_stop(player);
        } else {
            // The silence ends the connection: nothing more can come, and what was held
            // back is shown.
            ASSERT_TRUE(WaitForState(player, MP4P_STATE_IDLE));
            EXPECT_EQ(mp4p_get_exit_code(player), 1) << "a connection that was made and lost";
        }
        EXPECT_EQ(seen.Locked([](Recorder& r) { return r.Pictures(); }), before + c.pictures);
        EXPECT_EQ(server.BlocksSent(), cut / 1024);
    }
}

// mp4p_export: no player and no mp4p_init; the clip appears complete or not at all.
TEST(CInterfaceExport, ExportsAClipRefusesBadArgumentsAndLeavesNothingWhenCancelled)
{
    test_support::ScratchFolder folder;
    const std::string out = folder / "clip.mp4";
    int64_t lastDone = -1, lastTotal = -1;
    auto record = [](void* ctx, int64_t done, int64_t total) {
        auto* seen = static_cast<std::pair<int64_t*, int64_t*>*>(ctx);
        *seen->first = done;
        *seen->second = total;
        return 0;
    };
    std::pair<int64_t*, int64_t*> seen{&lastDone, &lastTotal};
    ASSERT_EQ(mp4p_export(MP4_SAMPLE_RECORDING, 0, 0, out.c_str(), 0, record, &seen), MP4P_OK);
    EXPECT_GT(lastDone, 0);
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"clip.mp4"});
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 10000);

    struct Bad {
        const char* source;
        int64_t from, to;
        const char* out;
        int flags;
    };
    const std::string other = folder / "other.mp4";
    const Bad bad[] = {
        {nullptr, 0, 0, other.c_str(), 0},
        {MP4_SAMPLE_RECORDING, 0, 0, nullptr, 0},
        {"", 0, 0, other.c_str(), 0},
        {MP4_SAMPLE_RECORDING, 0, 0, other.c_str(), 4},
        {MP4_SAMPLE_RECORDING, 0, 0, other.c_str(), MP4P_EXPORT_COPY | MP4P_EXPORT_STAMP},
        {MP4_SAMPLE_RECORDING, -5, 0, other.c_str(), 0},
        {MP4_SAMPLE_RECORDING, 2000, 1000, other.c_str(), 0},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(mp4p_export(b.source, b.from, b.to, b.out, b.flags, nullptr, nullptr), MP4P_ERR_ARGUMENT);
    // A range far after the recording holds no picture; a source that is missing fails.
    EXPECT_EQ(mp4p_export(MP4_SAMPLE_RECORDING, int64_t(4102444800000), 0, other.c_str(), 0, nullptr, nullptr),
              MP4P_ERR_EMPTY);
    EXPECT_EQ(mp4p_export((folder / "missing.dat").c_str(), 0, 0, other.c_str(), 0, nullptr, nullptr), MP4P_ERR_FAILED);
    int calls = 0;
    auto cancel = [](void* ctx, int64_t, int64_t) {
        ++*static_cast<int*>(ctx);
        return 1;
    };
    EXPECT_EQ(mp4p_export(MP4_SAMPLE_RECORDING, 0, 0, other.c_str(), MP4P_EXPORT_COPY, cancel, &calls),
              MP4P_ERR_CANCELLED);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"clip.mp4"}) << "nothing left of the refused ones";
}

// Exports on several threads at once, stamped (the font is set up by each), each
// complete and alone in its file.
TEST(CInterfaceExport, SeveralExportsRunAtOnce)
{
    test_support::ScratchFolder folder;
    constexpr int kExports = 3;
    int results[kExports] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kExports; ++i)
        threads.emplace_back([&, i] {
            const std::string out = folder / ("clip" + std::to_string(i) + (i % 2 ? ".mkv" : ".mp4"));
            results[i] = mp4p_export(MP4_SAMPLE_RECORDING, 0, 0, out.c_str(),
                                     i == 2 ? MP4P_EXPORT_COPY : MP4P_EXPORT_STAMP, nullptr, nullptr);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kExports; ++i)
        EXPECT_EQ(results[i], MP4P_OK) << i;
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"clip0.mp4", "clip1.mkv", "clip2.mp4"}));
}

} // namespace
