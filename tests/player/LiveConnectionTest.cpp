// Live playback over real loopback TCP: the request before every read, every picture
// shown in stamp order, a pacing thread that starts after the data, the live rate (a
// realtime test, run alone), the address forms (IPv4 as inet_aton reads it, IPv6, host
// names with a bounded resolver), addresses that cannot be reached, a server that falls
// silent or closes, Stop while the receive thread is blocked, and Connect while a file
// plays.
#include "PlayerTestSupport.h"
#include "ScriptedServer.h"

#include "player/LiveSocket.h"
#include "tests/support/Loopback.h"
#include "tests/support/Requirements.h"
#include "tools/mp4serve/VideoServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace playertest;

namespace {

const std::vector<uint8_t>& TwoSeconds()
{
    static const std::vector<uint8_t> bytes = MakeStream(2000);
    return bytes;
}

class LiveConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.created); }

    // The video server encoding a live stream, pictures stamped with the wall clock.
    void StartGenerator(mp4serve::VideoServer& server, uint32_t stallAfter = 0)
    {
        mp4serve::ServerOptions options = QuietGeneratedServer();
        options.stallAfter = stallAfter;
        ASSERT_EQ(server.Start(options), mp4serve::kServerOk) << server.Error();
    }

    // A port on which nothing listens.
    bool WaitForIdle(uint32_t timeoutMs)
    {
        return WaitFor([&] { return rig.player.GetState() == PlayState::Idle; }, timeoutMs);
    }

    HeadlessScope headless;
    PlayerRig rig;
};

TEST_F(LiveConnectionTest, EveryReadIsAskedForWithTheFourRequestBytes)
{
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = TwoSeconds();
    ASSERT_TRUE(server.Start(script));
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    const size_t blocks = script.stream.size() / 1024;
    ASSERT_TRUE(WaitFor([&] { return server.BlocksSent() == blocks; }, kPatienceMs));
    ASSERT_TRUE(rig.log.WaitForCount(10, kPatienceMs));
    EXPECT_EQ(rig.player.GetState(), PlayState::Live);
    rig.player.Stop();
    server.Stop();

    EXPECT_EQ(server.BadRequests(), 0u);
    EXPECT_EQ(server.RequestsWhileAnswerOwed(), 0u);
    // One request per answer, and one more for the read the player was in when the
    // stream ran out.
    EXPECT_GE(server.Requests(), blocks);
    EXPECT_LE(server.Requests(), blocks + 1);
}

TEST_F(LiveConnectionTest, EveryPictureIsShownOnceInStampOrder)
{
    // A server that answers as fast as asked: however the threads are scheduled, the
    // player shows exactly what the intake makes of the whole stream.
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = TwoSeconds();
    ASSERT_TRUE(server.Start(script));
    const size_t expected = LivePicturesOf(script.stream);
    ASSERT_GT(expected, 40u);
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(rig.log.WaitForCount(expected, kPatienceMs)) << rig.log.Count() << " of " << expected;
    rig.player.Stop();
    server.Stop();

    const auto entries = rig.log.Entries();
    ASSERT_EQ(entries.size(), expected) << "no picture more than the stream has";
    for (size_t i = 0; i < entries.size(); ++i)
        ASSERT_EQ(entries[i].frame, static_cast<int64_t>(i)) << "picture " << i;
}

// The receive thread may have read all a server gives before the system runs the
// pacing thread at all; the server then holds its next answer back. What came is shown
// all the same, at once, and not only when the silence ends the connection.
TEST_F(LiveConnectionTest, APacingThreadThatStartsAfterTheDataShowsItAtOnce)
{
    const std::vector<uint8_t>& stream = TwoSeconds();
    const size_t held = 60; // blocks sent before the hold: some twenty pictures
    // Every picture those blocks hold, also those a connection's end would show.
    int32_t heldPictures = 0;
    {
        StreamDecoder reference;
        reference.Init();
        for (size_t b = 0; b < held; ++b)
            reference.IntakeLive(stream.data() + b * 1024, 1024);
        reference.DemultiplexRemaining(true);
        heldPictures = reference.GetFrameCount();
    }
    ASSERT_GT(heldPictures, 3);
    // Outlives every pacing thread it holds, whichever way a case ends.
    static platform::Event release(platform::Event::Mode::ManualReset);
    for (const int lowLatency : {0, 1}) {
        SCOPED_TRACE(lowLatency ? "low latency" : "default");
        release.Reset();
        struct Released {
            ~Released() { release.Set(); }
        } released;
        rig.player.SetLowLatency(lowLatency);
        const size_t before = rig.log.Count();
        ScriptedServer server;
        ScriptedServer::Script script;
        script.stream = stream;
        script.holdAfter = held;
        ASSERT_TRUE(server.Start(script));
        Mp4PlayerTestAccess::HoldPacingStart(rig.player, &release);
        ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
        // Every block read and the next one asked for before the pacing thread runs.
        ASSERT_TRUE(WaitFor([&] { return server.Requests() > held; }, kPatienceMs));
        EXPECT_EQ(rig.log.Count(), before);
        release.Set();
        ASSERT_TRUE(rig.log.WaitForCount(before + 1, kPatienceMs)) << "shown while the server holds back";
        // The connection is still the one it was: the rest of the stream follows.
        server.Resume();
        const auto later = [&] {
            const auto entries = rig.log.Entries();
            return std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end(),
                               [&](const PictureLog::Entry& e) { return e.frame >= heldPictures; });
        };
        ASSERT_TRUE(WaitFor(later, kPatienceMs));
        EXPECT_EQ(rig.player.GetState(), PlayState::Live);
        rig.player.Stop();
    }
    rig.player.SetLowLatency(0);
}

// Measures the real rate: labelled realtime and run alone (tests/CMakeLists.txt).
class RealtimeLiveConnectionTest : public LiveConnectionTest {};

TEST_F(RealtimeLiveConnectionTest, LivePicturesComeInStampOrderAtTheLiveRate)
{
    mp4serve::VideoServer server;
    StartGenerator(server);
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(rig.log.WaitForCount(90, kPatienceMs));
    rig.player.Stop();
    const auto stats = server.Stats();
    server.Stop();

    // Joining the live stream between two I-VOPs, the first pictures are decoded
    // without their reference and carry no readable stamp.
    auto entries = rig.log.Entries();
    const auto firstStamped =
        std::find_if(entries.begin(), entries.end(), [](const PictureLog::Entry& e) { return e.frame >= 0; });
    ASSERT_LT(firstStamped - entries.begin(), 26) << "an I-VOP comes every 25 pictures";
    entries.erase(entries.begin(), firstStamped);
    ASSERT_GE(entries.size(), 30u);
    size_t missing = 0;
    for (size_t i = 1; i < entries.size(); ++i) {
        ASSERT_GE(entries[i].frame, 0) << "every live picture carries its stamp";
        ASSERT_GT(entries[i].frame, entries[i - 1].frame) << "picture " << i;
        missing += static_cast<size_t>(entries[i].frame - entries[i - 1].frame - 1);
    }
    EXPECT_EQ(missing, 0u);
    // Pictures per second over the run, against the source's 25.
    const double seconds = platform::TicksBetween(entries.front().tick, entries.back().tick) / 1000.0;
    const double rate = static_cast<double>(entries.size() - 1) / seconds;
    EXPECT_GT(rate, 20.0);
    EXPECT_LT(rate, 30.0);
    EXPECT_EQ(stats.badRequests, 0u);
}

// A connection that joins a stream between two I-VOPs: the default mode shows the
// P-VOPs before the first I-VOP as they decode (on a black picture), the reconnect and
// the low-latency modes wait for that I-VOP.
TEST_F(LiveConnectionTest, PicturesBeforeTheFirstIntraAreShownOnlyInTheDefaultMode)
{
    const std::vector<uint8_t> whole = MakeStream(3000, 25);
    // About half a second in, on a block boundary: the next I-VOP is picture 25.
    const size_t cut = (whole.size() / 6) / 1024 * 1024;
    const std::vector<uint8_t> joined(whole.begin() + long(cut), whole.end());
    struct Case {
        const char* name;
        int reconnect, lowLatency;
        bool showsBrokenPictures;
    };
    const Case cases[] = {
        {"default", 0, 0, true},
        {"reconnect", 1, 0, false},
        {"low latency", 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.player.Stop();
        ASSERT_EQ(rig.player.SetPictureShownHook(nullptr, nullptr), 1);
        PictureLog log;
        log.Attach(rig.player);
        rig.player.SetReconnect(c.reconnect);
        rig.player.SetLowLatency(c.lowLatency);
        ScriptedServer server;
        ScriptedServer::Script script;
        script.stream = joined;
        ASSERT_TRUE(server.Start(script));
        ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto entries = log.Entries();
                return std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.frame >= 30; });
            },
            kPatienceMs));
        rig.player.Stop();
        ASSERT_EQ(rig.player.SetPictureShownHook(nullptr, nullptr), 1);
        const auto entries = log.Entries();
        // Pictures decoded before the I-VOP (picture 25) carry no stamp of 25 or more.
        const size_t beforeIntra =
            size_t(std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.frame >= 25; }) -
                   entries.begin());
        if (c.showsBrokenPictures)
            EXPECT_GE(beforeIntra, 5u) << "the P-VOPs of the first half second";
        else
            EXPECT_EQ(beforeIntra, 0u) << "nothing before the I-VOP";
    }
    rig.player.SetReconnect(0);
    rig.player.SetLowLatency(0);
}

TEST_F(LiveConnectionTest, AnAddressThatCannotBeReachedShowsNothingAndStopsPromptly)
{
    mp4serve::VideoServer server; // listens, so that only the address text fails
    StartGenerator(server);
    struct Case {
        const char* name;
        const char* address;
        uint16_t port;
        int32_t exitCode;
    };
    const Case cases[] = {
        {"nothing listening", "127.0.0.1", ClosedPort(), live::kSocketNotConnected},
        {"a name no resolver knows", "no-such-camera.invalid", server.Port(), live::kSocketNoName},
        {"no IPv4 address, so a name", "999.1.2.3", server.Port(), live::kSocketNoName},
        {"empty", "", server.Port(), live::kSocketNoName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int threadsBefore = ThreadCount();
        ASSERT_EQ(rig.player.Connect(c.address, c.port), 1);
        ASSERT_TRUE(WaitFor([&] { return rig.player.GetRecvExitCode() != 0; }, kPatienceMs));
        EXPECT_EQ(rig.player.GetRecvExitCode(), c.exitCode);
        // With no data ever to come the pacing thread ends as well.
        EXPECT_TRUE(WaitForIdle(kPatienceMs));
        const uint32_t start = platform::TickCount();
        rig.player.Stop();
        EXPECT_LT(platform::TicksSince(start), kPromptStopMs);
        EXPECT_EQ(rig.log.Count(), 0u);
        EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
        EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
        // A resolver thread ends as soon as its answer is in.
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; }, kPatienceMs));
    }
    EXPECT_EQ(server.Stats().accepted, 0u);
}

// The address forms that inet_aton reads, IPv6 text and what is neither (a host name).
TEST(ServerAddresses, NumericFormsAreReadAndNamesLeftToTheResolver)
{
    struct Case {
        const char* text;
        int family; // AF_UNSPEC: not numeric
        const char* address;
    } cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1"},
        {"127.1", AF_INET, "127.0.0.1"},
        {"10.1.2", AF_INET, "10.1.0.2"},
        {"2130706433", AF_INET, "127.0.0.1"},
        {"0x7f000001", AF_INET, "127.0.0.1"},
        {"0x7f.0.0.1", AF_INET, "127.0.0.1"},
        {"0177.0.0.01", AF_INET, "127.0.0.1"},
        {"255.255.255.255", AF_INET, "255.255.255.255"},
        {"::1", AF_INET6, "::1"},
        {"[::1]", AF_INET6, "::1"},
        {"fd00::12:3", AF_INET6, "fd00::12:3"},
        {"localhost", AF_UNSPEC, nullptr},
        {"camera3.lan", AF_UNSPEC, nullptr},
        {"999.1.2.3", AF_UNSPEC, nullptr},
        {"0x1ffffffff", AF_UNSPEC, nullptr},
        {"[::1", AF_UNSPEC, nullptr},
        {"", AF_UNSPEC, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        live::ServerAddress parsed;
        ASSERT_EQ(live::ParseNumericAddress(c.text, 8081, &parsed), c.family != AF_UNSPEC);
        if (c.family == AF_UNSPEC)
            continue;
        ASSERT_EQ(parsed.family, c.family);
        char text[INET6_ADDRSTRLEN] = {};
        if (c.family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&parsed.address);
            EXPECT_EQ(ntohs(a->sin_port), 8081);
            EXPECT_EQ(parsed.length, sizeof(sockaddr_in));
            ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        } else {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&parsed.address);
            EXPECT_EQ(ntohs(a->sin6_port), 8081);
            EXPECT_EQ(parsed.length, sizeof(sockaddr_in6));
            ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        }
        EXPECT_STREQ(text, c.address);
    }
}

// Every address form inet_aton reads, and a host name, reach the server.
TEST_F(LiveConnectionTest, EveryIPv4FormAndAHostNameConnect)
{
    mp4serve::VideoServer server;
    StartGenerator(server);
    for (const char* address : {"127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1", "localhost"}) {
        SCOPED_TRACE(address);
        const size_t before = rig.log.Count();
        ASSERT_EQ(rig.player.Connect(address, server.Port()), 1);
        EXPECT_TRUE(rig.log.WaitForCount(before + 3, kPatienceMs));
        EXPECT_EQ(rig.player.GetRecvExitCode(), 0) << "still connected";
        rig.player.Stop();
    }
}

// A server on the IPv6 loopback address gets the connection and the request.
TEST_F(LiveConnectionTest, AnIPv6AddressConnects)
{
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof local;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        MP4_SKIP_FOR_MISSING("the IPv6 loopback address ::1");
    }
    const uint16_t port = ntohs(local.sin6_port);
    for (const char* address : {"::1", "[::1]"}) {
        SCOPED_TRACE(address);
        ASSERT_EQ(rig.player.Connect(address, port), 1);
        std::atomic<bool> never{false};
        const int client = test_support::AcceptUntilStopped(listener, never);
        ASSERT_GE(client, 0);
        uint8_t request[4] = {};
        size_t got = 0;
        while (got < sizeof request) {
            const ssize_t n = ::recv(client, request + got, sizeof request - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        EXPECT_EQ(std::vector<uint8_t>(request, request + got), (std::vector<uint8_t>{0x39, 0x81, 0x00, 0x00}));
        rig.player.Stop();
        ::close(client);
    }
    ::close(listener);
}

// A resolver that hangs: Stop does not wait for it, and without a stop the wait for
// it ends at its bound with the code of a name that gives no address. A name with
// several addresses is tried address by address.
TEST_F(LiveConnectionTest, AResolverThatHangsHoldsUpNeitherStopNorTheEnd)
{
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
        int returned = 0;
    };
    auto gate = std::make_shared<Gate>();
    auto hanging = [gate](const std::string&, std::vector<live::ServerAddress>*) {
        std::unique_lock<std::mutex> lock(gate->lock);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
        ++gate->returned;
        gate->changed.notify_all();
        return EAI_AGAIN;
    };
    auto waitEntered = [&] {
        std::unique_lock<std::mutex> lock(gate->lock);
        const bool entered =
            gate->changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return gate->entered; });
        gate->entered = false;
        return entered;
    };

    Mp4PlayerTestAccess::SetResolver(rig.player, hanging, 60 * 60 * 1000);
    ASSERT_EQ(rig.player.Connect("camera3.lan", 81), 1);
    ASSERT_TRUE(waitEntered());
    uint32_t start = platform::TickCount();
    rig.player.Stop();
    EXPECT_LT(platform::TicksSince(start), kPromptStopMs);
    EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));

    Mp4PlayerTestAccess::SetResolver(rig.player, hanging, 200);
    ASSERT_EQ(rig.player.Connect("camera3.lan", 81), 1);
    ASSERT_TRUE(WaitFor([&] { return rig.player.GetRecvExitCode() != 0; }, kPatienceMs));
    EXPECT_EQ(rig.player.GetRecvExitCode(), live::kSocketNoName);
    EXPECT_TRUE(WaitForIdle(kPatienceMs));
    rig.player.Stop();
    {
        std::unique_lock<std::mutex> lock(gate->lock);
        gate->open = true;
        gate->changed.notify_all();
        EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] {
            return gate->returned == 2;
        })) << "both resolver threads went on";
    }

    // ::1 first, where nothing listens, then the server's 127.0.0.1.
    mp4serve::VideoServer server;
    StartGenerator(server);
    Mp4PlayerTestAccess::SetResolver(
        rig.player,
        [](const std::string&, std::vector<live::ServerAddress>* addresses) {
            live::ServerAddress one;
            live::ParseNumericAddress("::1", 0, &one);
            addresses->push_back(one);
            live::ParseNumericAddress("127.0.0.1", 0, &one);
            addresses->push_back(one);
            return 0;
        },
        live::kResolveMs);
    ASSERT_EQ(rig.player.Connect("camera3.lan", server.Port()), 1);
    EXPECT_TRUE(rig.log.WaitForCount(3, kPatienceMs));
    rig.player.Stop();
    Mp4PlayerTestAccess::SetResolver(rig.player, live::SystemResolve, live::kResolveMs);
}

TEST_F(LiveConnectionTest, StopWakesAReceiveThreadThatWaits)
{
    struct Case {
        const char* name;
        size_t blocks; // sent before the server falls silent
        bool accept;
    };
    const Case cases[] = {
        {"connect under way", 0, false},
        {"connected, no data yet", 0, true},
        {"read blocked after some data", 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int threadsBefore = ThreadCount();
        ScriptedServer server;
        ScriptedServer::Script script;
        script.stream.assign(TwoSeconds().begin(), TwoSeconds().begin() + static_cast<std::ptrdiff_t>(c.blocks * 1024));
        script.accept = c.accept;
        ASSERT_TRUE(server.Start(script));
        // A listener that never accepts: the first connection fills its backlog, so
        // the player's connect stays under way.
        int fillerFd = -1;
        if (!c.accept) {
            fillerFd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(server.Port());
            ASSERT_EQ(::connect(fillerFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        }
        ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
        if (c.accept) {
            ASSERT_TRUE(
                WaitFor([&] { return server.BlocksSent() == c.blocks && server.Requests() > c.blocks; }, kPatienceMs));
        }
        // Time for the receive thread to go into its wait. Nothing is synchronised on
        // it: Stop must wake the thread wherever it is, and the player must still be
        // waiting however long this took.
        platform::SleepMs(300);
        ASSERT_EQ(rig.player.GetState(), PlayState::Live);
        ASSERT_EQ(rig.player.GetRecvExitCode(), 0) << "the receive thread still waits";
        if (c.blocks == 0) {
            EXPECT_EQ(rig.log.Count(), 0u) << "nothing is shown before the first data";
        }

        const uint32_t start = platform::TickCount();
        rig.player.Stop();
        EXPECT_LT(platform::TicksSince(start), kPromptStopMs) << "woken, not timed out";
        EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
        EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
        EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
        if (fillerFd >= 0)
            ::close(fillerFd);
        server.Stop();
        EXPECT_EQ(ThreadCount(), threadsBefore);
    }
}

TEST_F(LiveConnectionTest, AServerSilentForFiveSecondsEndsThePlayback)
{
    mp4serve::VideoServer server;
    StartGenerator(server, 60);
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(rig.log.WaitForCount(5, kPatienceMs));
    ASSERT_TRUE(WaitFor([&] { return Mp4PlayerTestAccess::SoundBufferPlaying(rig.player); }, kPatienceMs));
    EXPECT_EQ(rig.player.GetState(), PlayState::Live);

    // The read times out five seconds after the last block; the receive thread then
    // stops everything itself.
    ASSERT_TRUE(WaitForIdle(kPatienceMs));
    EXPECT_EQ(rig.player.GetRecvExitCode(), 1);
    EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
    EXPECT_FALSE(Mp4PlayerTestAccess::SoundThreadRunning(rig.player));
    EXPECT_FALSE(Mp4PlayerTestAccess::SoundBufferPlaying(rig.player));
    // Idle again: the host may change what only an idle player takes.
    EXPECT_EQ(rig.player.SetPictureShownHook(nullptr, nullptr), 1);
    server.Stop();
    rig.player.Stop();
}

TEST_F(LiveConnectionTest, AClosingServerGivesEmptyReadsAndThenEndsThePlayback)
{
    ScriptedServer server;
    ScriptedServer::Script script;
    script.stream = TwoSeconds();
    script.halfCloseAfter = script.stream.size() / 1024;
    script.requestsAfterHalfClose = 20;
    ASSERT_TRUE(server.Start(script));
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);

    // Reads of 0 bytes are passed over: the player keeps asking.
    ASSERT_TRUE(WaitFor([&] { return server.Closed(); }, kPatienceMs));
    EXPECT_EQ(server.RequestsAfterHalfClose(), 20u);
    // The first read after the close fails and ends the live playback.
    ASSERT_TRUE(WaitForIdle(kPatienceMs));
    EXPECT_EQ(rig.player.GetRecvExitCode(), 1);
    EXPECT_GT(rig.log.Count(), 0u);
    EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
    EXPECT_FALSE(Mp4PlayerTestAccess::SoundThreadRunning(rig.player));
    rig.player.Stop();
}

// A server that sends its whole stream and closes: the playback ends by itself, but only
// after every picture received has been shown, the last one (which no start code
// follows, and which the default intake still held back in its window) included.
TEST_F(LiveConnectionTest, TheLastPicturesOfAStreamThatEndsAreShownBeforeThePlaybackEnds)
{
    const std::vector<uint8_t>& stream = TwoSeconds();
    int32_t pictures = 0;
    {
        StreamDecoder reference;
        reference.Init();
        for (size_t b = 0; (b + 1) * 1024 <= stream.size(); ++b)
            reference.IntakeLive(stream.data() + b * 1024, 1024);
        reference.DemultiplexRemaining(true);
        pictures = reference.GetFrameCount();
    }
    ASSERT_GT(pictures, 40);
    for (const int lowLatency : {0, 1}) {
        SCOPED_TRACE(lowLatency ? "low latency" : "default");
        rig.player.Stop();
        ASSERT_EQ(rig.player.SetPictureShownHook(nullptr, nullptr), 1);
        PictureLog log;
        log.Attach(rig.player);
        rig.player.SetLowLatency(lowLatency);
        ScriptedServer server;
        ScriptedServer::Script script;
        script.stream = stream;
        script.halfCloseAfter = stream.size() / 1024;
        ASSERT_TRUE(server.Start(script));
        ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
        ASSERT_TRUE(WaitForIdle(kPatienceMs));
        EXPECT_EQ(rig.player.GetRecvExitCode(), 1);
        ASSERT_EQ(rig.player.SetPictureShownHook(nullptr, nullptr), 1);
        const auto entries = log.Entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().frame, pictures - 1) << "the last picture received";
        if (!lowLatency) {
            // The default mode shows every picture; the low-latency one only the newest
            // of a pile.
            ASSERT_EQ(entries.size(), size_t(pictures));
            for (size_t i = 0; i < entries.size(); ++i)
                ASSERT_EQ(entries[i].frame, int64_t(i)) << "picture " << i;
        }
    }
    rig.player.SetLowLatency(0);
}

TEST_F(LiveConnectionTest, AConnectWhoseThreadsCannotStartLeavesNothingRunning)
{
    mp4serve::VideoServer server;
    StartGenerator(server);
    struct Case {
        const char* name;
        void (*refuse)(Mp4Player&);
    };
    const Case cases[] = {
        {"no pacing thread", &Mp4PlayerTestAccess::RefusePacingStart},
        {"no receive thread, the pacing thread already running", &Mp4PlayerTestAccess::RefuseReceiveStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int threadsBefore = ThreadCount();
        c.refuse(rig.player);
        EXPECT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 0);
        EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
        EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
        EXPECT_FALSE(Mp4PlayerTestAccess::SoundThreadRunning(rig.player));
        EXPECT_EQ(Mp4PlayerTestAccess::Decoder(rig.player).GetVideoDecoder(), nullptr) << "the decoder is let go";
        EXPECT_EQ(ThreadCount(), threadsBefore);
        // Nothing stands in the way of the next Connect.
        ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
        EXPECT_TRUE(rig.log.WaitForCount(rig.log.Count() + 3, 8000));
        rig.player.Stop();
    }
    server.Stop();
}

TEST_F(LiveConnectionTest, ConnectWhileAFilePlaysClosesTheFileFirst)
{
    ScratchDir scratch;
    const std::string path = scratch.File("recording.dat");
    ASSERT_TRUE(WriteFile(path, TwoSeconds()));
    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
    ASSERT_TRUE(rig.log.WaitForCount(2, kPatienceMs));
    ASSERT_TRUE(IsFileOpen(path));
    const size_t filePictures = rig.log.Count();

    mp4serve::VideoServer server;
    StartGenerator(server);
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    EXPECT_FALSE(IsFileOpen(path));
    EXPECT_EQ(rig.player.GetState(), PlayState::Live);
    // The live pictures carry the server's wall-clock stamps (after 2001), the file's
    // their media time from 0.
    constexpr uint64_t kYear2001Ms = 978307200000ull;
    EXPECT_TRUE(WaitFor([&] { return rig.log.Entries().back().stampMs > kYear2001Ms; }, kPatienceMs));
    const auto entries = rig.log.Entries();
    EXPECT_GE(entries.size(), filePictures + 1);
    EXPECT_LT(entries.front().stampMs, 10000ull);
    rig.player.Stop();
    server.Stop();
}

} // namespace
