// Reconnection, which a host turns on with SetReconnect: the backoff and its wait, the
// live states told to the host, a server stopped and started again on the same port,
// a stream cut inside a picture followed by a new connection, recording and picture
// controls across it, Stop in every phase, reconnection turned off during a wait, the
// state message's handler calling Stop or Connect, and mp4play's --reconnect.
#include "PlayerTestSupport.h"
#include "ScriptedServer.h"
#include "tests/support/Loopback.h"

#include "player/LiveSocket.h"
#include "tools/mp4play/Options.h"
#include "tools/mp4play/VideoWall.h"
#include "tools/mp4serve/VideoServer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>

using namespace playertest;

namespace {

// ---------------------------------------------------------------- helpers

// A clock that stands still until the test moves it.
struct StepClock {
    std::atomic<uint32_t> now{0xFFFFF000u}; // close to the wrap, which the waits must survive
    static uint32_t Read(void* context) { return static_cast<StepClock*>(context)->now.load(); }
    platform::Clock Get() { return {&StepClock::Read, this}; }
};

// Every picture of `stream` as a fresh decoder gives it from the start, by its stamp,
// decoded with the given picture controls (SetColors' form).
std::map<int64_t, std::vector<uint8_t>> PicturesByStamp(const std::vector<uint8_t>& stream, const int colors[4])
{
    StreamDecoder decoder;
    decoder.Init();
    decoder.SetBrightness(colors[0]);
    decoder.SetContrast(colors[1]);
    decoder.SetHue(colors[2] - 128);
    decoder.SetSaturation(colors[3]);
    std::vector<uint8_t> picture(Mp4Player::kPictureBufferBytes);
    std::map<int64_t, std::vector<uint8_t>> out;
    auto keep = [&](int r) {
        if (r == StreamDecoder::kPictureReady || r == StreamDecoder::kBeforeFirstIntra) {
            std::vector<uint8_t> p(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(kPictureBytes));
            out.emplace(StampOf(p), std::move(p));
        }
    };
    for (size_t at = 0; at + 1024 <= stream.size(); at += 1024)
        keep(decoder.IntakeFileAndDecode(stream.data() + at, 1024, picture.data()));
    decoder.DemultiplexRemaining(true);
    for (int r = 0; r != StreamDecoder::kNotEnoughData && r != StreamDecoder::kUnexpectedResult;) {
        r = decoder.DecodeFilePicture(picture.data());
        keep(r);
    }
    return out;
}

// Offsets in `stream` of the VOP start codes (00 00 01 B6) and the coding type after
// each (0: intra).
struct Vop {
    size_t offset;
    int codingType;
};
std::vector<Vop> VopsOf(const std::vector<uint8_t>& stream)
{
    std::vector<Vop> vops;
    for (size_t i = 0; i + 4 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0xB6)
            vops.push_back({i, stream[i + 4] >> 6});
    return vops;
}

// Takes the connections that come one after the other and answers the i-th with the
// blocks of the i-th part, one block per request. A connection whose part is not the
// last is closed once its part is sent and the test has said so (CloseNow); the last
// stays connected and silent after its part.
class SequenceServer {
public:
    ~SequenceServer() { Stop(); }

    bool Start(std::vector<std::vector<uint8_t>> parts)
    {
        m_parts = std::move(parts);
        m_listen = test_support::ListenOnLoopback(4, SOCK_CLOEXEC, m_port);
        if (m_listen < 0)
            return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

    uint16_t Port() const { return m_port; }
    void CloseNow() { m_closeNow = true; }
    size_t Accepted() const { return m_accepted; }
    // Blocks sent on the connection now served.
    size_t BlocksSent() const { return m_blocks; }

private:
    static bool Readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 20) > 0;
    }

    void Run()
    {
        for (size_t part = 0; part < m_parts.size() && !m_stop; ++part) {
            const int client = test_support::AcceptUntilStopped(m_listen, m_stop);
            if (client < 0)
                return;
            m_blocks = 0;
            ++m_accepted;
            Serve(client, m_parts[part], part + 1 == m_parts.size());
            ::close(client);
        }
    }

    void Serve(int client, const std::vector<uint8_t>& part, bool last)
    {
        const size_t blocks = part.size() / 1024;
        uint8_t request[4];
        size_t fill = 0;
        while (!m_stop) {
            if (!last && m_blocks >= blocks && m_closeNow.exchange(false))
                return;
            if (!Readable(client))
                continue;
            const ssize_t n = ::recv(client, request + fill, sizeof request - fill, 0);
            if (n <= 0)
                return;
            fill += static_cast<size_t>(n);
            if (fill < sizeof request)
                continue;
            fill = 0;
            if (m_blocks >= blocks)
                continue; // left unanswered

            size_t sent = 0;
            while (sent < 1024) {
                const ssize_t w = ::send(client, part.data() + m_blocks * 1024 + sent, 1024 - sent, MSG_NOSIGNAL);
                if (w <= 0)
                    return;
                sent += static_cast<size_t>(w);
            }
            ++m_blocks;
        }
    }

    std::vector<std::vector<uint8_t>> m_parts;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false}, m_closeNow{false};
    std::atomic<size_t> m_accepted{0}, m_blocks{0};
};

const std::vector<uint8_t>& TwoSeconds()
{
    static const std::vector<uint8_t> bytes = MakeStream(2000);
    return bytes;
}

class ReconnectTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.created); }

    void UseStepClock() { Mp4PlayerTestAccess::SetReconnectClock(rig.player, clock.Get()); }

    // Moves the backoff's clock on and has the wait look at it.
    void Advance(uint32_t ms)
    {
        clock.now += ms;
        Mp4PlayerTestAccess::WakeBackoff(rig.player);
    }

    // Waits until the receive thread, after `attempts` attempts, waits `backoffMs`.
    bool WaitForBackoff(uint32_t backoffMs, uint32_t attempts)
    {
        return WaitFor(
            [&] {
                return Mp4PlayerTestAccess::BackoffMs(rig.player) == backoffMs &&
                       Mp4PlayerTestAccess::ConnectAttempts(rig.player) == attempts;
            },
            10000);
    }

    std::vector<LiveState> StatesTold() const
    {
        std::vector<LiveState> states;
        for (uintptr_t w : rig.host.Of(WM_PLAYER_LIVE_STATE))
            states.push_back(static_cast<LiveState>(w));
        return states;
    }

    bool WaitForLiveState(LiveState state, uint32_t timeoutMs = 10000)
    {
        return WaitFor([&] { return rig.player.GetLiveState() == state; }, timeoutMs);
    }

    // A listener that takes no connection: the first connection made fills its
    // backlog, so that a connect after it stays under way.
    struct FullListener {
        FullListener()
        {
            ScriptedServer::Script script;
            script.accept = false;
            started = server.Start(script);
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(server.Port());
            started = started && ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        ~FullListener() { ::close(filler); }
        ScriptedServer server;
        int filler = -1;
        bool started = false;
    };

    HeadlessScope headless;
    StepClock clock; // outlives the player, whose receive thread reads it
    PlayerRig rig;
};

// ---------------------------------------------------------------- the backoff

TEST(ReconnectBackoff, DoublesFromHalfASecondUpToTenAndStartsOverAfterData)
{
    live::Backoff backoff;
    const uint32_t expected[] = {500, 1000, 2000, 4000, 8000, 10000, 10000, 10000};
    for (uint32_t e : expected)
        EXPECT_EQ(backoff.Next(), e);
    backoff.Reset();
    EXPECT_EQ(backoff.Next(), 500u);
    EXPECT_EQ(backoff.Next(), 1000u);
}

TEST(ReconnectBackoff, TheWaitEndsWhenTheClockHasMovedOnByTheDelayOrWhenCancelled)
{
    struct Case {
        const char* name;
        uint32_t since, delayMs;
        std::vector<uint32_t> readings; // the clock's answers in turn
        int cancelOnAsk;                // the ask of `cancelled` that answers true (0: never)
        bool result;
        size_t readingsTaken;
    };
    const Case cases[] = {
        {"half a second", 1000, 500, {1000, 1200, 1499, 1500, 1500}, 0, true, 4},
        {"across the counter's wrap", 0xFFFFFF00u, 500, {0xFFFFFFFFu, 0xF3, 0xF4, 0xF4}, 0, true, 3},
        {"a clock that jumps past the end", 7, 10000, {9, 60000, 60000}, 0, true, 2},
        {"over already", 1000, 500, {2000, 2000}, 0, true, 1},
        {"no delay", 5, 0, {5, 5}, 0, true, 1},
        {"cancelled during the wait", 1000, 500, {1100, 1200, 1300, 1400}, 3, false, 2},
        {"cancelled before it began", 1000, 500, {1000, 1000}, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Script {
            const std::vector<uint32_t>* readings;
            size_t next = 0;
            static uint32_t Read(void* context)
            {
                auto* self = static_cast<Script*>(context);
                const size_t i = std::min(self->next++, self->readings->size() - 1);
                return (*self->readings)[i];
            }
        } script{&c.readings};
        // Set for good: every sleep ends at once, so that the clock alone decides.
        platform::Event wake(platform::Event::Mode::ManualReset, true);
        int asks = 0;
        const bool result = live::WaitBackoff(wake, platform::Clock{&Script::Read, &script}, c.since, c.delayMs,
                                              [&] { return ++asks == c.cancelOnAsk; });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(script.next, c.readingsTaken);
    }
}

TEST(ReconnectBackoff, ASleepEndsWhenItsWakeIsSet)
{
    // The system clock and a minute to wait: only the wake-up can end it in time.
    platform::Event wake(platform::Event::Mode::AutoReset);
    std::atomic<bool> cancelled{false};
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        result =
            live::WaitBackoff(wake, platform::Clock{}, platform::TickCount(), 60000, [&] { return cancelled.load(); })
                ? 1
                : 0;
    });
    cancelled = true;
    wake.Set();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

// ---------------------------------------------------------------- the player

TEST_F(ReconnectTest, ARefusedConnectionIsTriedAgainAfterEachWaitOfTheBackoff)
{
    UseStepClock();
    rig.player.SetReconnect(1);
    EXPECT_EQ(rig.player.GetReconnect(), 1);
    ASSERT_EQ(rig.player.Connect("127.0.0.1", ClosedPort()), 1);
    const uint32_t expected[] = {500, 1000, 2000, 4000, 8000, 10000, 10000};
    uint32_t attempts = 1;
    for (uint32_t wait : expected) {
        SCOPED_TRACE(wait);
        ASSERT_TRUE(WaitForBackoff(wait, attempts));
        EXPECT_EQ(rig.player.GetLiveState(), LiveState::Reconnecting);
        EXPECT_EQ(rig.player.GetState(), PlayState::Live) << "the playback goes on";
        Advance(wait);
        ++attempts;
    }
    ASSERT_TRUE(WaitForBackoff(10000, attempts));
    EXPECT_EQ(rig.player.GetRecvExitCode(), 0) << "the receive thread still runs";
    // One change only: the attempts in between keep the state.
    EXPECT_EQ(StatesTold(), std::vector<LiveState>{LiveState::Reconnecting});
    EXPECT_EQ(rig.log.Count(), 0u);

    rig.player.Stop();
    EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
    EXPECT_EQ(rig.player.GetLiveState(), LiveState::Off);
    EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
}

TEST_F(ReconnectTest, AConnectThatHangsIsGivenUpAfterFiveSecondsOfTheClock)
{
    FullListener listener;
    ASSERT_TRUE(listener.started);
    UseStepClock();
    rig.player.SetReconnect(1);
    ASSERT_EQ(rig.player.Connect("127.0.0.1", listener.server.Port()), 1);
    ASSERT_TRUE(WaitFor([&] { return Mp4PlayerTestAccess::ConnectAttempts(rig.player) == 1; }, 5000));
    EXPECT_EQ(rig.player.GetLiveState(), LiveState::Connecting);
    Advance(live::kConnectAttemptMs);
    // The attempt was given up: the backoff follows, and a second attempt after it.
    ASSERT_TRUE(WaitForBackoff(500, 1));
    EXPECT_EQ(rig.player.GetLiveState(), LiveState::Reconnecting);
    Advance(500);
    ASSERT_TRUE(WaitFor([&] { return Mp4PlayerTestAccess::ConnectAttempts(rig.player) == 2; }, 5000));
    rig.player.Stop();
    EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
}

TEST_F(ReconnectTest, AServerStoppedAndStartedAgainOnTheSamePortIsPlayedAgain)
{
    mp4serve::ServerOptions options = QuietGeneratedServer();
    auto server = std::make_unique<mp4serve::VideoServer>();
    ASSERT_EQ(server->Start(options), mp4serve::kServerOk) << server->Error();
    options.port = server->Port();

    rig.player.SetColors(150, 140, 100, 90);
    rig.player.SetReconnect(1);
    ASSERT_EQ(rig.player.Connect("127.0.0.1", options.port), 1);
    // The server's wall-clock stamps; pictures before the first I-VOP carry none (0).
    auto newestStamp = [&] {
        uint64_t newest = 0;
        for (const PictureLog::Entry& e : rig.log.Entries())
            newest = std::max(newest, e.stampMs);
        return newest;
    };
    ASSERT_TRUE(WaitFor([&] { return newestStamp() > 0; }, 10000));
    EXPECT_EQ(rig.player.GetLiveState(), LiveState::Connected);
    ASSERT_TRUE(WaitFor([&] { return Mp4PlayerTestAccess::SoundThreadRunning(rig.player); }, 5000));

    server->Stop();
    server.reset();
    ASSERT_TRUE(WaitForLiveState(LiveState::Reconnecting));
    // The window goes black; pacing and sound keep running.
    EXPECT_TRUE(WaitFor([&] { return AllBlack(WindowPixels(rig.player)); }, 5000));
    EXPECT_EQ(rig.player.GetState(), PlayState::Live);
    EXPECT_TRUE(Mp4PlayerTestAccess::SoundThreadRunning(rig.player));
    const size_t before = rig.log.Count();
    const uint64_t lastStamp = newestStamp();

    server = std::make_unique<mp4serve::VideoServer>();
    ASSERT_EQ(server->Start(options), mp4serve::kServerOk) << server->Error();
    const uint32_t back = platform::TickCount();
    ASSERT_TRUE(rig.log.WaitForCount(before + 1, 20000)) << "pictures resume";
    const uint32_t resumedMs = platform::TicksSince(back);
    // Within a second (the next I-VOP) the new connection's stamps come, later ones.
    ASSERT_TRUE(WaitFor([&] { return newestStamp() > lastStamp; }, 20000));
    std::printf("first picture %u ms after the server's return\n", resumedMs);
    RecordProperty("resumed_ms", static_cast<int>(resumedMs));

    EXPECT_EQ(rig.player.GetLiveState(), LiveState::Connected);
    int colors[4] = {};
    rig.player.GetColors(&colors[0], &colors[1], &colors[2], &colors[3]);
    EXPECT_EQ(std::vector<int>(colors, colors + 4), (std::vector<int>{150, 140, 100, 90}));
    EXPECT_EQ(StatesTold(),
              (std::vector<LiveState>{LiveState::Connected, LiveState::Reconnecting, LiveState::Connected}));
    rig.player.Stop();
    EXPECT_EQ(rig.player.GetLiveState(), LiveState::Off);
}

// A low-latency connection that is lost comes back in the same mode: the stream
// decoder's reset between two connections must not drop it.
TEST_F(ReconnectTest, ALowLatencyConnectionComesBackInItsMode)
{
    mp4serve::ServerOptions options = QuietGeneratedServer();
    auto server = std::make_unique<mp4serve::VideoServer>();
    ASSERT_EQ(server->Start(options), mp4serve::kServerOk) << server->Error();
    options.port = server->Port();
    StreamDecoder& decoder = Mp4PlayerTestAccess::Decoder(rig.player);

    rig.player.SetReconnect(1);
    rig.player.SetLowLatency(1);
    ASSERT_EQ(rig.player.Connect("127.0.0.1", options.port), 1);
    ASSERT_TRUE(rig.log.WaitForCount(1, 10000));
    EXPECT_TRUE(decoder.IsLowLatency());

    server->Stop();
    server.reset();
    ASSERT_TRUE(WaitForLiveState(LiveState::Reconnecting));
    const size_t before = rig.log.Count();
    server = std::make_unique<mp4serve::VideoServer>();
    ASSERT_EQ(server->Start(options), mp4serve::kServerOk) << server->Error();
    ASSERT_TRUE(rig.log.WaitForCount(before + 1, 20000)) << "pictures resume";
    EXPECT_EQ(rig.player.GetLiveState(), LiveState::Connected);
    EXPECT_TRUE(decoder.IsLowLatency()) << "the new connection is taken apart block by block too";
    rig.player.Stop();
}

TEST_F(ReconnectTest, AStreamCutInsideAPictureIsNotJoinedToTheNextConnection)
{
    // The first connection ends inside the stream's second I-VOP; the second one
    // brings the whole stream from its start. Every picture shown must be exactly the
    // picture of its stamp, decoded with the controls set before the connection.
    const std::vector<uint8_t>& stream = TwoSeconds();
    const auto vops = VopsOf(stream);
    size_t secondIntra = 0;
    for (size_t i = 1; i < vops.size() && secondIntra == 0; ++i)
        if (vops[i].codingType == 0)
            secondIntra = i;
    ASSERT_GT(secondIntra, 0u);
    ASSERT_LT(secondIntra + 1, vops.size());
    const size_t cutBlocks = vops[secondIntra].offset / 1024 + 1;
    ASSERT_LT(cutBlocks * 1024 + 4, vops[secondIntra + 1].offset) << "the cut lies inside the picture";
    const std::vector<uint8_t> first(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cutBlocks * 1024));

    const int colors[4] = {140, 120, 150, 80};
    const auto reference = PicturesByStamp(stream, colors);
    ASSERT_GT(reference.size(), 40u);

    SequenceServer server;
    ASSERT_TRUE(server.Start({first, stream}));
    ScratchDir dir;
    UseStepClock();
    rig.log.KeepPictures(200);
    rig.player.SetColors(colors[0], colors[1], colors[2], colors[3]);
    rig.player.StarRec(0, dir.path.c_str(), 0xFFFFFFFFul);
    rig.player.SetReconnect(1);
    ASSERT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
    ASSERT_TRUE(WaitFor([&] { return server.BlocksSent() == cutBlocks; }, 5000));
    ASSERT_TRUE(rig.log.WaitForCount(3, 5000));
    server.CloseNow();
    ASSERT_TRUE(WaitForBackoff(500, 1)) << "the first connection ends";
    Advance(500);

    // The second connection runs through the stream up to where it falls silent.
    const size_t blocks = stream.size() / 1024;
    ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 2 && server.BlocksSent() == blocks; }, 20000));
    const auto shownAgain = [&] {
        const auto e = rig.log.Entries();
        for (size_t i = 1; i < e.size(); ++i)
            if (e[i].frame < e[i - 1].frame)
                return e.back().frame >= 40;
        return false;
    };
    ASSERT_TRUE(WaitFor(shownAgain, 20000));
    EXPECT_EQ(rig.player.GetLiveState(), LiveState::Connected);
    rig.player.Stop();

    const auto entries = rig.log.Entries();
    size_t restarts = 0;
    for (size_t i = 0; i < entries.size() && i < 200; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(entries[i].frame, 0) << "a picture without its stamp";
        if (i > 0 && entries[i].frame <= entries[i - 1].frame) {
            ++restarts;
            EXPECT_EQ(entries[i].frame, 0) << "the new connection starts at its first picture";
        }
        const auto it = reference.find(entries[i].frame);
        ASSERT_NE(it, reference.end());
        EXPECT_TRUE(rig.log.Picture(i) == it->second) << "picture " << entries[i].frame << " differs";
    }
    EXPECT_EQ(restarts, 1u);

    // Recording went on: the first connection's bytes in one file, the second's in a
    // new one from its first read.
    const auto files = FilesIn(dir.path);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(ReadAll(dir.File(files[0])) == first);
    const auto second = ReadAll(dir.File(files[1]));
    EXPECT_TRUE(second == stream) << second.size() << " bytes of " << stream.size();
}

TEST_F(ReconnectTest, StopEndsEveryPhasePromptly)
{
    struct Case {
        const char* name;
        int kind; // 0 connect under way, 1 connected and reading, 2 waiting the backoff
    };
    const Case cases[] = {{"connect under way", 0}, {"connected, read blocked", 1}, {"waiting the backoff", 2}};
    UseStepClock();
    rig.player.SetReconnect(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int threadsBefore = ThreadCount();
        FullListener listener;
        ASSERT_TRUE(listener.started);
        ScriptedServer silent;
        ScriptedServer::Script script;
        script.stream.assign(TwoSeconds().begin(), TwoSeconds().begin() + 20 * 1024);
        ASSERT_TRUE(silent.Start(script));
        switch (c.kind) {
        case 0:
            ASSERT_EQ(rig.player.Connect("127.0.0.1", listener.server.Port()), 1);
            ASSERT_TRUE(WaitFor([&] { return Mp4PlayerTestAccess::ConnectAttempts(rig.player) == 1; }, 5000));
            EXPECT_EQ(rig.player.GetLiveState(), LiveState::Connecting);
            break;
        case 1:
            ASSERT_EQ(rig.player.Connect("127.0.0.1", silent.Port()), 1);
            ASSERT_TRUE(WaitFor([&] { return silent.BlocksSent() == 20 && silent.Requests() > 20; }, 5000));
            EXPECT_EQ(rig.player.GetLiveState(), LiveState::Connected);
            break;
        default: {
            // On to the longest wait, twice Stop's bound for a thread.
            ASSERT_EQ(rig.player.Connect("127.0.0.1", ClosedPort()), 1);
            uint32_t attempts = 1;
            for (uint32_t wait : {500u, 1000u, 2000u, 4000u, 8000u}) {
                ASSERT_TRUE(WaitForBackoff(wait, attempts++));
                Advance(wait);
            }
            ASSERT_TRUE(WaitForBackoff(10000, attempts));
            break;
        }
        }
        // The clock stands still: nothing but Stop's wake-up ends these waits.
        rig.player.Stop();
        EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
        EXPECT_EQ(rig.player.GetLiveState(), LiveState::Off);
        EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player)) << "Stop had to leave a thread behind";
        EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
        silent.Stop();
        EXPECT_EQ(ThreadCount(), threadsBefore);
    }
}

TEST_F(ReconnectTest, ReconnectionTurnedOffDuringAWaitEndsThePlaybackAsWithoutIt)
{
    // As without reconnection, only a playback that had a connection is stopped (and
    // its sound with it); one that never had one leaves the sound thread to the next
    // Stop.
    struct Case {
        const char* name;
        bool connectedBefore;
        LiveState end;
        int32_t exitCode;
    };
    const Case cases[] = {
        {"never connected", false, LiveState::Failed, -2},
        {"connection lost", true, LiveState::Ended, -2},
    };
    UseStepClock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.host.ClearMessages();
        const size_t shown = rig.log.Count();
        // Closes after its stream; later connections are refused once it is stopped.
        ScriptedServer server;
        ScriptedServer::Script script;
        script.stream = TwoSeconds();
        script.halfCloseAfter = script.stream.size() / 1024;
        ASSERT_TRUE(server.Start(script));
        const uint16_t port = c.connectedBefore ? server.Port() : ClosedPort();
        rig.player.SetReconnect(1);
        ASSERT_EQ(rig.player.Connect("127.0.0.1", port), 1);
        if (c.connectedBefore) {
            ASSERT_TRUE(WaitForBackoff(500, 1));
            server.Stop();
            EXPECT_GT(rig.log.Count(), shown);
            Advance(500); // the next attempt is refused
            ASSERT_TRUE(WaitForBackoff(1000, 2));
        } else {
            ASSERT_TRUE(WaitForBackoff(500, 1));
        }
        rig.player.SetReconnect(0);
        ASSERT_TRUE(WaitFor([&] { return rig.player.GetState() == PlayState::Idle; }, 5000));
        EXPECT_EQ(rig.player.GetRecvExitCode(), c.exitCode);
        EXPECT_EQ(rig.player.GetLiveState(), c.end);
        EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
        EXPECT_EQ(Mp4PlayerTestAccess::SoundThreadRunning(rig.player), !c.connectedBefore);
        // Nothing is told once reconnection is off.
        EXPECT_EQ(StatesTold().back(), LiveState::Reconnecting);
        rig.player.Stop();
        EXPECT_EQ(rig.player.GetLiveState(), LiveState::Off);
    }
}

TEST_F(ReconnectTest, WithoutReconnectionTheStatesAreKeptButNotTold)
{
    struct Case {
        const char* name;
        bool serve;
        bool hostStops;
        LiveState end;
    };
    const Case cases[] = {
        {"refused", false, false, LiveState::Failed},
        {"lost", true, false, LiveState::Ended},
        {"stopped by the host", true, true, LiveState::Off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        ScriptedServer::Script script;
        script.stream = TwoSeconds();
        script.halfCloseAfter = c.hostStops ? SIZE_MAX : script.stream.size() / 1024;
        ASSERT_TRUE(server.Start(script));
        ASSERT_EQ(rig.player.Connect("127.0.0.1", c.serve ? server.Port() : ClosedPort()), 1);
        if (c.hostStops) {
            ASSERT_TRUE(rig.log.WaitForCount(rig.log.Count() + 3, 5000));
            EXPECT_EQ(rig.player.GetLiveState(), LiveState::Connected);
            rig.player.Stop();
        }
        ASSERT_TRUE(WaitFor([&] { return rig.player.GetState() == PlayState::Idle; }, 8000));
        EXPECT_EQ(rig.player.GetLiveState(), c.end);
        server.Stop();
    }
    EXPECT_TRUE(StatesTold().empty());
    // A file played is no live state, whatever the last connection left.
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.File("a.dat"), TwoSeconds()));
    ASSERT_GT(rig.player.LoadFile(dir.File("a.dat").c_str()), 0u);
    EXPECT_EQ(rig.player.GetLiveState(), LiveState::Off);
    rig.player.Stop();
}

TEST_F(ReconnectTest, TheStateMessagesHandlerMayStopOrSwitchTheSource)
{
    mp4serve::VideoServer server;
    mp4serve::ServerOptions options = QuietGeneratedServer();
    ASSERT_EQ(server.Start(options), mp4serve::kServerOk) << server.Error();
    struct Case {
        const char* name;
        bool switchSource;
    };
    const Case cases[] = {{"Stop", false}, {"Connect to another server", true}};
    rig.player.SetReconnect(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int threadsBefore = ThreadCount();
        std::atomic<int> calls{0};
        rig.host.SetExtraHandler([&](uint32_t message, uintptr_t wParam) {
            if (message != WM_PLAYER_LIVE_STATE || static_cast<LiveState>(wParam) != LiveState::Reconnecting ||
                calls++ != 0)
                return;
            if (c.switchSource)
                rig.player.Connect("127.0.0.1", server.Port());
            else
                rig.player.Stop();
        });
        const size_t shown = rig.log.Count();
        ASSERT_EQ(rig.player.Connect("127.0.0.1", ClosedPort()), 1);
        if (c.switchSource) {
            ASSERT_TRUE(rig.log.WaitForCount(shown + 5, 10000));
            EXPECT_EQ(rig.player.GetLiveState(), LiveState::Connected);
        } else {
            ASSERT_TRUE(WaitFor([&] { return rig.player.GetState() == PlayState::Idle; }, 5000));
            EXPECT_EQ(rig.player.GetLiveState(), LiveState::Off);
        }
        EXPECT_EQ(calls.load(), 1);
        rig.player.Stop();
        rig.host.SetExtraHandler(nullptr);
        EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
        EXPECT_EQ(ThreadCount(), threadsBefore);
    }
    server.Stop();
}

// ---------------------------------------------------------------- mp4play

TEST(Mp4PlayReconnect, TheOptionTurnsReconnectionOnForEveryPlayer)
{
    StartHeadless();
    struct Case {
        std::vector<const char*> args;
        bool reconnect;
    };
    const Case cases[] = {
        {{"rec.dat"}, false},
        {{"rec.dat", "--reconnect"}, true},
        {{"--reconnect", "127.0.0.1:81", "--grid", "2x1"}, true},
    };
    ScratchDir scratch;
    const std::string path = scratch.File("zeros.dat");
    ASSERT_TRUE(WriteFile(path, std::vector<uint8_t>(60 * 1024, 0)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        std::vector<char*> argv{const_cast<char*>("mp4play")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        mp4play::Options options;
        std::string problem;
        ASSERT_TRUE(mp4play::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, problem)) << problem;
        EXPECT_EQ(options.reconnect, c.reconnect);
        // The wall hands it to each of its players (a file here: nothing connects).
        mp4play::Source file;
        file.path = path;
        file.text = path;
        options.sources = {file};
        HostWindow host;
        ASSERT_TRUE(host.created);
        mp4play::VideoWall wall;
        ASSERT_EQ(wall.Build(options, host, problem), 0) << problem;
        for (size_t i = 0; i < wall.Count(); ++i)
            EXPECT_EQ(wall.At(i).player.GetReconnect(), c.reconnect ? 1 : 0);
        wall.StopAll();
    }
}

} // namespace
