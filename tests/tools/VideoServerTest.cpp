// The video server over real loopback TCP: lock-step answers of whole blocks, live
// pacing (realtime tests, run alone), the shared live position, many clients, every
// fault flag, and clients that misbehave without hurting the others.
#include "Mpeg4TestDecoder.h"
#include "TestClient.h"
#include "ToolRun.h"
#include "ToolsTestSupport.h"
#include "tests/support/WaitFor.h"

#include "tools/mp4serve/VideoServer.h"
#include "tools/streamgen/BlockTimer.h"
#include "tools/streamgen/FileBlockSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using streamtest::TestClient;

// A recording of `ms` made once per program, and its blocks.
struct Recording {
    std::string path;
    std::vector<uint8_t> bytes;
    // Counts whole 1024-byte blocks, rounding down: bytes left after the last full block are not
    // part of the count.
    size_t Blocks() const { return bytes.size() / 1024; }
    // Returns a copy of bytes [i * 1024, (i + 1) * 1024), so Block(4) is bytes 4096 to 5119. There
    // is no range check: i must be below Blocks().
    std::vector<uint8_t> Block(size_t i) const
    {
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(i * 1024),
                                    bytes.begin() + static_cast<std::ptrdiff_t>((i + 1) * 1024));
    }
};

// Made on the first call and shared from then on. The function-local static is initialised under
// the language's own lock, so threads may call this at the same time, as the many-clients test
// does. The file at `path` is what the servers read, and `bytes` is what the answers are compared
// with; both come from the same writer run.
const Recording& TwoSeconds()
{
    static const Recording r = [] {
        streamgen::StreamSettings s;
        s.durationMs = 2000;
        s.video.quant = 8; // a light stream keeps the fast tests quick
        streamtest::WrittenStream w(s);
        Recording rec;
        rec.path = streamtest::ScratchDir() + "/two-seconds.dat";
        rec.bytes = w.sink.bytes;
        streamtest::WriteBytes(rec.path, rec.bytes);
        return rec;
    }();
    return r;
}

// Collects the server's log lines for the test to look at.
struct LogLines {
    // Taken by the sink and by Count, so a line can be added from another thread while the test
    // counts.
    std::mutex mutex;
    std::vector<std::string> lines;
    // The returned function holds a pointer to this object. The LogLines must therefore outlive
    // the server that logs into it, which is why the tests declare the log before the server:
    // locals are destroyed in reverse order.
    std::function<void(const std::string&)> Sink()
    {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
    }
    // Gives the number of lines that contain `part`, not the number of occurrences: a line holding
    // it twice adds one.
    size_t Count(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto& l : lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
};

// The common starting point of most tests: one file, served without pacing. Callers change the
// returned copy before Start. No port is set here, so a test asks the server for its port once it
// has started. The options keep a reference to `log` through its sink.
mp4serve::ServerOptions FastFromFile(LogLines& log)
{
    mp4serve::ServerOptions o;
    o.files = {TwoSeconds().path};
    o.fast = true;
    o.log = log.Sink();
    return o;
}

// Reads the block's sequence number, big-endian in bytes 5 to 8: 00 00 01 02 gives 258. Byte 5 is
// widened before the shift because a byte promoted to int would run into the sign bit from 0x80
// on. The block needs at least 9 bytes. In the recording this number is also the block's index in
// the file, and the live tests index by it.
uint32_t SequenceOf(const std::vector<uint8_t>& block)
{
    return (uint32_t{block[5]} << 24) | (block[6] << 16) | (block[7] << 8) | block[8];
}

using test_support::WaitFor;

TEST(VideoServer, AnswersEachRequestWithOneWholeBlockInOrder)
{
    LogLines log;
    mp4serve::VideoServer server;
    ASSERT_EQ(server.Start(FastFromFile(log)), mp4serve::kServerOk) << server.Error();
    ASSERT_NE(server.Port(), 0);
    TestClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    // Nothing comes without a request.
    std::vector<uint8_t> answer;
    // The timeout is the expected result here, so the wait is 200 ms rather than the long default,
    // which would be spent in full on each good run.
    EXPECT_EQ(client.Read(answer, 1024, 200), TestClient::kTimeout);
    const Recording& rec = TwoSeconds();
    for (size_t i = 0; i < rec.Blocks(); ++i) {
        ASSERT_EQ(client.Exchange(answer), TestClient::kData) << i;
        ASSERT_EQ(answer.size(), 1024u) << i;
        ASSERT_EQ(answer, rec.Block(i)) << i;
    }
    // At the end of the file the server closes the connection.
    EXPECT_EQ(client.Exchange(answer), TestClient::kClosed);
    // The client can see the close before the server has updated its count, so the count is waited
    // for rather than read once.
    EXPECT_TRUE(WaitFor([&] { return server.Stats().connected == 0; }));
    // The request that met the end of the file must not be counted as an answer.
    EXPECT_EQ(server.Stats().answers, rec.Blocks());
}

TEST(VideoServer, PipelinedAndSplitRequestsAreCountedExactly)
{
    LogLines log;
    mp4serve::VideoServer server;
    ASSERT_EQ(server.Start(FastFromFile(log)), mp4serve::kServerOk);
    TestClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    // Twenty bytes in a single send: the server has to split them into five requests itself.
    ASSERT_TRUE(client.Request(5));
    std::vector<uint8_t> answer;
    // Read would stop after a short pause between pieces, so the five answers are collected by
    // their total size instead.
    ASSERT_EQ(client.ReadExactly(answer, 5 * 1024), TestClient::kData);
    ASSERT_EQ(answer.size(), 5 * 1024u);
    // Offset 4096 is 4 * 1024, the start of the fifth answer, which must be block 4.
    EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 4096, answer.end()), TwoSeconds().Block(4));
    EXPECT_EQ(client.Read(answer, 1024, 150), TestClient::kTimeout) << "five requests, five answers";
    // A request split over two sends is one request.
    ASSERT_TRUE(client.Send(streamtest::kRequestBytes, 2));
    // Half a request must be held without an answer until the rest comes. Connect turns on
    // TCP_NODELAY, so the two bytes are not kept back on the client's side to be joined with the
    // next two.
    EXPECT_EQ(client.Read(answer, 1024, 150), TestClient::kTimeout);
    ASSERT_TRUE(client.Send(streamtest::kRequestBytes + 2, 2));
    ASSERT_EQ(client.Read(answer), TestClient::kData);
    // Block 5 follows block 4 directly, which shows that the half request used up no block.
    EXPECT_EQ(answer, TwoSeconds().Block(5));
}

// Reads lock-step until the server closes; returns each block with its arrival time.
struct Timed {
    std::vector<std::vector<uint8_t>> blocks;
    // Runs parallel to `blocks`: arrivals[i] belongs to blocks[i]. The clock is the filler's
    // choice: ReadToEnd uses the steady clock, while the generated-stream test uses the wall clock
    // to compare with stamps.
    std::vector<uint64_t> arrivals;
};
// Stops at the first exchange that gives no data, whether the connection closed or the wait ran
// out, or after `max` blocks. The result doesn't say which it was, so callers check the number or
// the content of the blocks. The time is taken after the whole answer has been read.
Timed ReadToEnd(TestClient& client, size_t max = 100000)
{
    Timed t;
    std::vector<uint8_t> answer;
    while (t.blocks.size() < max && client.Exchange(answer) == TestClient::kData) {
        t.arrivals.push_back(streamtest::SteadyMs());
        t.blocks.push_back(answer);
    }
    return t;
}

// Measures the real rate: labelled realtime and run alone (tests/CMakeLists.txt).
TEST(RealtimeVideoServer, LiveFilesGoOutAtTheirRealRate)
{
    // The first pass joins the shared live position, the second has the file played from its start
    // for this client.
    for (bool fromStart : {false, true}) {
        LogLines log;
        mp4serve::ServerOptions o;
        o.files = {TwoSeconds().path};
        o.fromStart = fromStart;
        o.log = log.Sink();
        mp4serve::VideoServer server;
        ASSERT_EQ(server.Start(o), mp4serve::kServerOk);
        TestClient client;
        // Taken before Connect, so that the whole-file time measured further down includes the
        // connecting.
        const uint64_t connected = streamtest::SteadyMs();
        ASSERT_TRUE(client.Connect(server.Port()));
        const Timed t = ReadToEnd(client);
        // A live client may miss the blocks sent before it joined, so more than half of the file
        // is enough here. The exact count is checked in the from-start pass.
        ASSERT_GT(t.blocks.size(), TwoSeconds().Blocks() / 2) << fromStart;
        // Media time carried against wall time taken, as a ratio.
        streamgen::BlockTimer timer;
        // One timer sees the blocks in the order they arrived, and due[i] is the media time of
        // blocks[i].
        std::vector<uint64_t> due;
        for (const auto& b : t.blocks)
            due.push_back(timer.DueMs(b.data(), b.size()));
        // Both spans are differences from the first block to the last, so the different zero
        // points of media time and the steady clock cancel out. With 1900 ms of media, a wall time
        // of 1900 ms gives 1.0, and 1700 ms gives 0.89 and fails as too fast.
        const double media = static_cast<double>(due.back() - due.front());
        const double wall = static_cast<double>(t.arrivals.back() - t.arrivals.front());
        // Keeps the ratio meaningful: over a very short span a few milliseconds of scheduling
        // would push it past the bounds, and a span of zero would be divided by.
        ASSERT_GT(media, 1000.0) << fromStart;
        EXPECT_GT(wall / media, 0.9) << "sent faster than the stream's rate, from start " << fromStart;
        EXPECT_LT(wall / media, 1.2) << "sent slower than the stream's rate, from start " << fromStart;
        if (fromStart) {
            // Its own position: the whole file, starting at the connection.
            EXPECT_EQ(t.blocks.size(), TwoSeconds().Blocks());
            EXPECT_EQ(t.blocks.front(), TwoSeconds().Block(0));
            // Seconds from the connection to the last block, held against the recording's 2
            // seconds: the bounds below accept 1.8 to 2.4 seconds.
            const double whole = static_cast<double>(t.arrivals.back() - connected) / 1000.0;
            EXPECT_GT(whole / 2.0, 0.9);
            EXPECT_LT(whole / 2.0, 1.2);
        }
        // Blocks arrive in stream order, none skipped.
        for (size_t i = 1; i < t.blocks.size(); ++i)
            ASSERT_EQ(SequenceOf(t.blocks[i]), SequenceOf(t.blocks[i - 1]) + 1) << i;
    }
}

TEST(VideoServer, ClientsShareTheLivePositionAndJoinWhereItIs)
{
    LogLines log;
    mp4serve::ServerOptions o;
    o.files = {TwoSeconds().path};
    o.log = log.Sink();
    // When each block is due in the stream: the feed never sends one before that time
    // from its start, however slow the machine is.
    streamgen::BlockTimer timer;
    // Indexed by block number, which is also the sequence number in the block, so
    // due[SequenceOf(block)] is the time that block is due.
    std::vector<uint64_t> due;
    for (size_t i = 0; i < TwoSeconds().Blocks(); ++i)
        due.push_back(timer.DueMs(TwoSeconds().Block(i).data(), 1024));
    // The late client comes once the early one has had the blocks of the first 700 ms.
    const size_t joinAfter =
        static_cast<size_t>(std::find_if(due.begin(), due.end(), [](uint64_t d) { return d >= 700; }) - due.begin());
    // Without a block due at 700 ms or later, find_if gives the end and there would be no point at
    // which to let the second client join.
    ASSERT_LT(joinAfter, due.size());

    // Taken before Start, so time measured from here is never shorter than time measured from the
    // feed's own start. That keeps the due-time checks below valid on a slow machine.
    const uint64_t started = streamtest::SteadyMs();
    mp4serve::VideoServer server;
    ASSERT_EQ(server.Start(o), mp4serve::kServerOk);
    TestClient early, late;
    ASSERT_TRUE(early.Connect(server.Port()));
    Timed first;
    // The main thread may look at this count while the reader runs, but not at `first`, which the
    // reader is still filling without a lock. The count is stored after the block is in place.
    std::atomic<size_t> earlyBlocks{0};
    std::thread reader([&] {
        std::vector<uint8_t> answer;
        while (early.Exchange(answer) == TestClient::kData) {
            first.arrivals.push_back(streamtest::SteadyMs());
            first.blocks.push_back(answer);
            earlyBlocks.store(first.blocks.size());
        }
    });
    // No ASSERT may stand between the thread's start and its join: it would return from the test
    // and destroy a joinable thread, which ends the whole program. The outcomes are kept in
    // variables and checked after the join.
    const bool joined = WaitFor([&] { return earlyBlocks.load() > joinAfter; });
    // Every block the early client has had was out before the late one connected.
    const size_t outBeforeJoin = earlyBlocks.load();
    // If the early client never got far enough, the late one doesn't connect and `second` stays
    // empty, so the code still reaches the join.
    const bool connected = joined && late.Connect(server.Port());
    const Timed second = connected ? ReadToEnd(late) : Timed{};
    // The reader ends when an exchange gives no more data, normally at the server's close at the
    // end of the stream. From here on `first` belongs to this thread again.
    reader.join();
    ASSERT_TRUE(joined) << earlyBlocks.load() << " blocks";
    ASSERT_TRUE(connected);
    ASSERT_FALSE(first.blocks.empty());
    ASSERT_FALSE(second.blocks.empty());
    const uint32_t earlyStart = SequenceOf(first.blocks.front());
    const uint32_t lateStart = SequenceOf(second.blocks.front());
    // Guards the lookup due[lateStart] below.
    ASSERT_LT(lateStart, due.size());
    // Each client starts at the live point of its connection, like a camera's viewer:
    // no block before it is due, and the late one after everything already out.
    EXPECT_LE(due[earlyStart], first.arrivals.front() - started);
    EXPECT_LE(due[lateStart], second.arrivals.front() - started);
    // If the early client began at block 2 and had 40 blocks, it had 2 to 41, so the late one must
    // begin at 42 or later.
    EXPECT_GE(lateStart, earlyStart + outBeforeJoin) << "joined at the live point, not at the start";
    // From there on both got the very same blocks.
    for (size_t i = 0; i < second.blocks.size(); ++i) {
        // Turns an index of the late client into the early client's: with starts at 2 and 45, the
        // late client's block 0 is the early one's block 43.
        const size_t j = lateStart - earlyStart + i;
        ASSERT_LT(j, first.blocks.size());
        ASSERT_EQ(second.blocks[i], first.blocks[j]) << i;
    }
    // Equal blocks alone would also pass if both clients had been cut off early, so the last one
    // must be the final block of the file.
    EXPECT_EQ(SequenceOf(second.blocks.back()), TwoSeconds().Blocks() - 1);
    // The stream has ended and nobody is left: the server says so.
    EXPECT_TRUE(WaitFor([&] { return server.Finished(); }));
}

TEST(VideoServer, ManyClientsAtOnceEachGetTheWholeStream)
{
    LogLines log;
    mp4serve::VideoServer server;
    ASSERT_EQ(server.Start(FastFromFile(log)), mp4serve::kServerOk);
    constexpr int kClients = 24;
    // The threads make no test assertions themselves. A client that cannot connect or gets
    // different bytes just doesn't count, and the comparison after the joins fails.
    std::atomic<int> intact{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&] {
            TestClient client;
            if (!client.Connect(server.Port()))
                return;
            const Timed t = ReadToEnd(client);
            std::vector<uint8_t> all;
            for (const auto& b : t.blocks)
                all.insert(all.end(), b.begin(), b.end());
            // Compares the joined answers with the complete file, so a lost, repeated or swapped
            // block, or a stream started in the middle, is caught.
            if (all == TwoSeconds().bytes)
                ++intact;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(intact.load(), kClients);
    EXPECT_EQ(server.Stats().accepted, static_cast<uint64_t>(kClients));
}

// ---- Faults -------------------------------------------------------------------------

TEST(VideoServerFaults, StallCloseShortGarbageAndDelay)
{
    const Recording& rec = TwoSeconds();
    // stall-after 5: five blocks, then silence on an open connection.
    {
        // Each fault has its own scope with a fresh log and server, so that counts start from zero
        // and one fault's options don't reach the next.
        LogLines log;
        auto o = FastFromFile(log);
        o.stallAfter = 5;
        mp4serve::VideoServer server;
        ASSERT_EQ(server.Start(o), mp4serve::kServerOk);
        TestClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        std::vector<uint8_t> answer;
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(client.Exchange(answer), TestClient::kData) << i;
        EXPECT_EQ(client.Exchange(answer, 300), TestClient::kTimeout);
        EXPECT_TRUE(client.Request()) << "the connection stays open";
        EXPECT_EQ(client.Read(answer, 1024, 100), TestClient::kTimeout);
        EXPECT_EQ(server.Stats().connected, 1u);
        // The line is expected once, although two requests went unanswered after the stall.
        EXPECT_EQ(log.Count("stalling after 5 blocks"), 1u);
    }
    // close-after 5: five blocks, then the end of the connection.
    {
        LogLines log;
        auto o = FastFromFile(log);
        o.closeAfter = 5;
        mp4serve::VideoServer server;
        ASSERT_EQ(server.Start(o), mp4serve::kServerOk);
        TestClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        std::vector<uint8_t> answer;
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(client.Exchange(answer), TestClient::kData) << i;
            EXPECT_EQ(answer, rec.Block(static_cast<size_t>(i)));
        }
        // The sixth request gets the end of the connection. Exchange reports kClosed both when the
        // send already fails and when the read finds the end, so the moment of the close doesn't
        // matter.
        EXPECT_EQ(client.Exchange(answer), TestClient::kClosed);
    }
    // short-every 3 and garbage-every 4: answers 3, 6, 9 are 600 bytes; 4, 8 are noise.
    {
        LogLines log;
        auto o = FastFromFile(log);
        o.shortEvery = 3;
        o.garbageEvery = 4;
        mp4serve::VideoServer server;
        ASSERT_EQ(server.Start(o), mp4serve::kServerOk);
        TestClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        std::vector<uint8_t> answer;
        // Twelve answers reach the first one where both faults fall together: answer 12 is 600
        // bytes long and noise.
        for (size_t n = 1; n <= 12; ++n) {
            ASSERT_EQ(client.Exchange(answer), TestClient::kData) << n;
            // A faulty answer still uses up its block: answer 5 must be block 4, although answers
            // 3 and 4 were damaged.
            const std::vector<uint8_t> block = rec.Block(n - 1);
            const size_t expectedSize = n % 3 == 0 ? 600 : 1024;
            ASSERT_EQ(answer.size(), expectedSize) << "answer " << n;
            // Compares over the answer's length, so a short answer has to match the first 600
            // bytes of its block.
            const bool same = std::equal(answer.begin(), answer.end(), block.begin());
            EXPECT_EQ(same, n % 4 != 0) << "answer " << n;
        }
    }
    // delay-ms 150: no answer before 150 ms after its request.
    {
        LogLines log;
        auto o = FastFromFile(log);
        o.delayMs = 150;
        mp4serve::VideoServer server;
        ASSERT_EQ(server.Start(o), mp4serve::kServerOk);
        TestClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        std::vector<uint8_t> answer;
        for (int i = 0; i < 3; ++i) {
            // Taken before the request is sent, so the measured time includes the whole delay.
            const uint64_t sent = streamtest::SteadyMs();
            ASSERT_EQ(client.Exchange(answer), TestClient::kData);
            // The 2 ms below the set delay leave room for clocks cut down to whole milliseconds.
            EXPECT_GE(streamtest::SteadyMs() - sent, 148u) << i;
            EXPECT_EQ(answer, rec.Block(static_cast<size_t>(i)));
        }
    }
}

TEST(VideoServerFaults, ABadRequestClosesOnlyThatClient)
{
    LogLines log;
    auto o = FastFromFile(log);
    mp4serve::VideoServer server;
    ASSERT_EQ(server.Start(o), mp4serve::kServerOk);
    TestClient good, bad;
    ASSERT_TRUE(good.Connect(server.Port()));
    ASSERT_TRUE(bad.Connect(server.Port()));
    std::vector<uint8_t> answer;
    ASSERT_EQ(good.Exchange(answer), TestClient::kData);
    ASSERT_EQ(bad.Exchange(answer), TestClient::kData);
    // A valid request then an HTTP request line: the first is answered, then the end.
    const char text[] = "GET / HTTP/1.0\r\n\r\n";
    // The size leaves out the string's closing zero, so just the text goes out.
    ASSERT_TRUE(bad.Send(text, sizeof text - 1));
    // kClosed also says that no byte came before the end: with even one, Read would give kData.
    EXPECT_EQ(bad.Read(answer), TestClient::kClosed);
    EXPECT_TRUE(WaitFor([&] { return server.Stats().badRequests == 1; }));
    // 47 45 54 20 is "GET " in ASCII: the text's first four bytes, taken as one request.
    EXPECT_EQ(log.Count("bad request 47 45 54 20, closing"), 1u);
    // Starts at 1 because the good client already took block 0 before the other one misbehaved.
    for (size_t i = 1; i < 50; ++i) {
        ASSERT_EQ(good.Exchange(answer), TestClient::kData) << i;
        ASSERT_EQ(answer, TwoSeconds().Block(i));
    }
}

// Requests sent in one piece with something after them: a bad request, the client's
// end of sending, or both. Every request before that is answered, then the connection
// closes; from the shared live position too, where the answers wait for the stream.
TEST(VideoServerFaults, RequestsBeforeABadOneOrTheClientsEndAreAnswered)
{
    struct Case {
        const char* name;
        // Measured with strlen, so it must hold no zero byte; an empty string means nothing is
        // added and no bad request is expected.
        const char* garbage; // sent after the requests, in the same piece
        bool endSending;
        bool live;
    };
    const Case cases[] = {
        {"garbage", "GET / HTTP/1.0\r\n\r\n", false, false},
        {"half-close", "", true, false},
        {"garbage and half-close", "\xff\xff\xff\xff", true, false},
        {"half-close, live", "", true, true},
        {"garbage, live", "junk", false, true},
    };
    constexpr int kRequests = 7;
    constexpr int kClients = 4;
    for (const Case& c : cases) {
        LogLines log;
        auto o = FastFromFile(log);
        o.fast = !c.live;
        // The live stream loops so that it cannot end while the four clients come one after
        // another. Otherwise a close at the end of the file could pass for the close that is
        // tested here.
        o.loop = c.live;
        mp4serve::VideoServer server;
        ASSERT_EQ(server.Start(o), mp4serve::kServerOk) << c.name;
        for (int k = 0; k < kClients; ++k) {
            TestClient client;
            ASSERT_TRUE(client.Connect(server.Port())) << c.name;
            std::vector<uint8_t> bytes;
            for (int i = 0; i < kRequests; ++i)
                bytes.insert(bytes.end(), streamtest::kRequestBytes, streamtest::kRequestBytes + 4);
            bytes.insert(bytes.end(), c.garbage, c.garbage + std::strlen(c.garbage));
            // Requests and garbage go out in one send, so the server can meet the bad bytes while
            // it still owes the seven answers.
            ASSERT_TRUE(client.Send(bytes.data(), bytes.size())) << c.name;
            if (c.endSending) {
                ASSERT_TRUE(client.EndSending()) << c.name;
            }
            std::vector<uint8_t> all;
            ASSERT_EQ(client.ReadExactly(all, kRequests * 1024), TestClient::kData) << c.name << ", client " << k;
            // A live client starts wherever the stream is, so its content can't be compared with
            // the file's beginning; there the size of 7 * 1024 bytes is what counts.
            if (!c.live) {
                const auto& rec = TwoSeconds().bytes;
                EXPECT_TRUE(std::equal(all.begin(), all.end(), rec.begin())) << c.name << ": the file's start";
            }
            std::vector<uint8_t> more;
            EXPECT_EQ(client.Read(more), TestClient::kClosed) << c.name << ": nothing after the answers owed";
        }
        // Seven answers for each of four clients make 28 per case.
        EXPECT_EQ(server.Stats().answers, uint64_t{kRequests * kClients}) << c.name;
        // One bad request per client, however long the garbage is: the 18 bytes of the HTTP line
        // count once. A half-close by itself counts as none.
        EXPECT_EQ(server.Stats().badRequests, std::strlen(c.garbage) > 0 ? uint64_t{kClients} : 0u) << c.name;
        EXPECT_TRUE(WaitFor([&] { return server.Stats().connected == 0; })) << c.name;
    }
}

// The limits: connections beyond maxClients are closed at once, until one of the open
// ones ends; one that sends and gets nothing for idleTimeoutMs is closed.
TEST(VideoServerFaults, TheConnectionLimitAndTheIdleTimeoutFreeTheServer)
{
    LogLines log;
    auto o = FastFromFile(log);
    o.loop = true;
    o.maxClients = 3;
    mp4serve::VideoServer server;
    ASSERT_EQ(server.Start(o), mp4serve::kServerOk);
    std::vector<uint8_t> answer;
    TestClient open[3];
    // The completed exchange shows that the server has taken the connection, so the three places
    // are really filled before the next client tries.
    for (auto& client : open) {
        ASSERT_TRUE(client.Connect(server.Port()));
        ASSERT_EQ(client.Exchange(answer), TestClient::kData);
    }
    for (int i = 0; i < 5; ++i) {
        TestClient refused;
        // Connect succeeds even beyond the limit, because the system completes the handshake for a
        // listening socket. The refusal shows in the exchange that follows.
        ASSERT_TRUE(refused.Connect(server.Port())) << "taken, then closed";
        EXPECT_EQ(refused.Exchange(answer), TestClient::kClosed) << i;
    }
    EXPECT_EQ(server.Stats().refused, 5u);
    EXPECT_EQ(log.Count("at the limit of 3 connections"), 1u) << "said once, not per connection";
    open[0].Close();
    // The place is free once the server has noticed the close, not at the client's call.
    // Connecting before that could be refused.
    ASSERT_TRUE(WaitFor([&] { return server.Stats().connected == 2; }));
    TestClient next;
    ASSERT_TRUE(next.Connect(server.Port()));
    EXPECT_EQ(next.Exchange(answer), TestClient::kData) << "room again once one ended";
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(open[i].Exchange(answer), TestClient::kData) << "the open ones go on";
    // The same server object is started again below with other options, so the port has to be
    // asked for anew.
    server.Stop();

    // Idle: a client that never says a word and one that stops after an answer are
    // closed; the timeout is short here, and both waits end on the server's close.
    o.maxClients = 0;
    o.idleTimeoutMs = 50;
    ASSERT_EQ(server.Start(o), mp4serve::kServerOk);
    TestClient silent, stopped;
    ASSERT_TRUE(silent.Connect(server.Port()));
    ASSERT_TRUE(stopped.Connect(server.Port()));
    ASSERT_EQ(stopped.Exchange(answer), TestClient::kData);
    EXPECT_EQ(silent.Read(answer), TestClient::kClosed);
    EXPECT_EQ(stopped.Read(answer), TestClient::kClosed);
    EXPECT_TRUE(WaitFor([&] { return server.Stats().idleClosed == 2; })) << server.Stats().idleClosed;
    EXPECT_EQ(log.Count("nothing sent or asked for in 50 ms, closing"), 2u);
}

TEST(VideoServerFaults, VanishingAndGreedyClientsDoNotHoldUpTheOthers)
{
    LogLines log;
    auto o = FastFromFile(log);
    o.loop = true;
    mp4serve::VideoServer server;
    ASSERT_EQ(server.Start(o), mp4serve::kServerOk);
    // A client asking for thousands of blocks and never reading them.
    TestClient greedy;
    ASSERT_TRUE(greedy.Connect(server.Port()));
    // Asks for about 4 MB of answers with 16000 bytes of requests. As this client never reads, the
    // answers back up on its connection.
    ASSERT_TRUE(greedy.Request(4000));
    // Clients that go away: politely, by reset, in the middle of an answer.
    for (int i = 0; i < 8; ++i) {
        TestClient c;
        ASSERT_TRUE(c.Connect(server.Port()));
        // Even rounds ask for one block and close in the normal way; odd rounds ask for 50 and
        // reset the connection, probably with answers still on their way.
        ASSERT_TRUE(c.Request(i % 2 == 0 ? 1 : 50));
        if (i % 2 == 0)
            c.Close();
        else
            c.Abort();
    }
    // A client that connects and never says a word.
    TestClient silent;
    ASSERT_TRUE(silent.Connect(server.Port()));
    // Meanwhile a player keeps getting its blocks, in order, without waiting.
    TestClient player;
    ASSERT_TRUE(player.Connect(server.Port()));
    std::vector<uint8_t> answer;
    const Recording& rec = TwoSeconds();
    // Three times the recording takes the player over the loop's seam twice; the modulo gives the
    // block expected after each restart.
    for (size_t i = 0; i < 3 * rec.Blocks(); ++i) {
        // The bound of one second, far below the default patience, makes a server held up by
        // another client fail here.
        ASSERT_EQ(player.Exchange(answer, 1000), TestClient::kData) << i;
        ASSERT_EQ(answer, rec.Block(i % rec.Blocks())) << i;
    }
    // The vanished ones are gone; the greedy, silent and playing ones are still there.
    EXPECT_TRUE(WaitFor([&] { return server.Stats().connected == 3; })) << server.Stats().connected;
    EXPECT_EQ(log.Count("disconnected"), 8u);
}

// ---- Start, stop, several files -----------------------------------------------------

TEST(VideoServer, APortInUseIsRefusedAndStopEndsConnections)
{
    LogLines log;
    mp4serve::VideoServer first;
    ASSERT_EQ(first.Start(FastFromFile(log)), mp4serve::kServerOk);
    auto o = FastFromFile(log);
    o.port = first.Port();
    mp4serve::VideoServer second;
    EXPECT_EQ(second.Start(o), mp4serve::kServerCannotListen);
    // The system's own text for the error has to reach the caller, not just the result code.
    EXPECT_NE(second.Error().find("Address already in use"), std::string::npos) << second.Error();

    TestClient client;
    ASSERT_TRUE(client.Connect(first.Port()));
    std::vector<uint8_t> answer;
    ASSERT_EQ(client.Exchange(answer), TestClient::kData);
    first.Stop();
    // Stopping a server that has already stopped must be accepted too.
    first.Stop();
    EXPECT_EQ(client.Read(answer), TestClient::kClosed);

    // Options that cannot work are refused before anything listens.
    struct Case {
        const char* name;
        mp4serve::ServerOptions options;
        int expected;
    };
    mp4serve::ServerOptions none;
    mp4serve::ServerOptions both = FastFromFile(log);
    both.generate = true;
    mp4serve::ServerOptions address = FastFromFile(log);
    // The address has to be numeric: a host name is refused as a bad option rather than looked up.
    address.bindAddress = "localhost";
    mp4serve::ServerOptions missing = FastFromFile(log);
    // The options themselves are valid here; it is opening the source that fails, hence the
    // different result code below.
    missing.files = {streamtest::ScratchDir() + "/absent.dat"};
    mp4serve::ServerOptions generateFast;
    generateFast.generate = true;
    generateFast.fast = true;
    const Case cases[] = {{"nothing to serve", none, mp4serve::kServerBadOptions},
                          {"files and generate", both, mp4serve::kServerBadOptions},
                          {"host name", address, mp4serve::kServerBadOptions},
                          {"missing file", missing, mp4serve::kServerSourceFailed},
                          {"generate fast", generateFast, mp4serve::kServerBadOptions}};
    for (const auto& c : cases) {
        mp4serve::VideoServer s;
        EXPECT_EQ(s.Start(c.options), c.expected) << c.name;
        EXPECT_FALSE(s.Error().empty()) << c.name;
    }
}

TEST(VideoServer, SeveralFilesPlayOneAfterTheOtherAndLoop)
{
    const Recording& rec = TwoSeconds();
    LogLines log;
    auto o = FastFromFile(log);
    // The same file twice: the second play must begin again at block 0, which is the answer at
    // index rec.Blocks(). Looping isn't asked for, so the connection ends after the second play
    // and ReadToEnd returns.
    o.files = {rec.path, rec.path};
    mp4serve::VideoServer server;
    ASSERT_EQ(server.Start(o), mp4serve::kServerOk);
    TestClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    const Timed t = ReadToEnd(client);
    ASSERT_EQ(t.blocks.size(), 2 * rec.Blocks());
    EXPECT_EQ(t.blocks[rec.Blocks()], rec.Block(0));
}

// ---- Live encoding ----------------------------------------------------------------

// Video payloads of a live program stream (blocks with headers, joined mid-stream).
std::vector<uint8_t> VideoOfLiveBlocks(const std::vector<std::vector<uint8_t>>& blocks)
{
    // The blocks are joined without their 16-byte headers before parsing, because a packet may
    // begin in one block and go on in the next. Each block must be at least 16 bytes long.
    std::vector<uint8_t> ps, video;
    for (const auto& b : blocks)
        ps.insert(ps.end(), b.begin() + 16, b.end());
    size_t at = streamgen::FindStartCode(ps.data(), ps.size(), 0);
    // Nine bytes are needed to read the start code, the length and the header-length byte at
    // offset 8.
    while (at + 9 <= ps.size()) {
        const uint8_t code = ps[at + 3];
        if (code == 0xBA) {
            // A pack header is 14 bytes long here, without stuffing, and has no length field like
            // that of the packets.
            at += 14;
        } else if (code == 0xE0 || code == 0xC0 || code == 0xBE) {
            // The start code and the length field take 6 bytes, and the big-endian length counts
            // what follows: 07 E0 is 2016, so the packet takes 2022 bytes.
            const size_t size = 6 + ((size_t{ps[at + 4]} << 8) | ps[at + 5]);
            if (at + size > ps.size())
                break;
            // Audio (C0) and padding (BE) are stepped over by their length. A video payload begins
            // after 9 fixed bytes and the optional header, whose length is at offset 8: with 5
            // there, it begins at offset 14.
            if (code == 0xE0)
                video.insert(video.end(), ps.begin() + static_cast<std::ptrdiff_t>(at + 9 + ps[at + 8]),
                             ps.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        } else {
            at = streamgen::FindStartCode(ps.data(), ps.size(), at + 1); // joined mid-packet
        }
    }
    return video;
}

// Compares stamps with the wall clock over a time window: a realtime test, run alone.
TEST(RealtimeVideoServer, GeneratedLiveStreamIsStampedWithTheTimeOfEncoding)
{
    LogLines log;
    mp4serve::ServerOptions o;
    o.generate = true;
    // A short distance between I-VOPs lets a client that joined in mid-stream find one soon, well
    // within the 1.5 seconds read below.
    o.generator.video.gop = 5;
    o.log = log.Sink();
    mp4serve::VideoServer server;
    ASSERT_EQ(server.Start(o), mp4serve::kServerOk) << server.Error();
    TestClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    Timed t;
    std::vector<uint8_t> answer;
    const uint64_t end = streamtest::SteadyMs() + 1500;
    while (streamtest::SteadyMs() < end && client.Exchange(answer) == TestClient::kData) {
        t.blocks.push_back(answer);
        // The wall clock rather than the steady one, because these times are compared with the
        // stamps in the pictures.
        t.arrivals.push_back(streamgen::WallClockMs());
    }
    const uint64_t lastArrival = streamgen::WallClockMs();
    ASSERT_GT(t.blocks.size(), 20u);
    // Decode from the first I-VOP (the sequence headers come before it) on.
    std::vector<uint8_t> es = VideoOfLiveBlocks(t.blocks);
    // Finds the first 00 00 01 B0, the start of the sequence headers. What comes before it belongs
    // to pictures whose reference was sent before the client joined.
    size_t start = 0;
    while (start + 4 <= es.size() &&
           !(es[start] == 0 && es[start + 1] == 0 && es[start + 2] == 1 && es[start + 3] == 0xB0))
        start = streamgen::FindStartCode(es.data(), es.size(), start + 1);
    ASSERT_LT(start, es.size());
    std::vector<size_t> vops;
    // Collects the offsets of the VOP start codes (00 00 01 B6). The search goes on 3 bytes
    // further, so it cannot find the same code again.
    for (size_t at = start; at + 4 <= es.size(); at = streamgen::FindStartCode(es.data(), es.size(), at + 3))
        if (es[at + 3] == 0xB6)
            vops.push_back(at);
    ASSERT_GT(vops.size(), 10u);
    streamtest::Mpeg4TestDecoder decoder;
    uint32_t previousNumber = 0;
    int read = 0;
    // The last VOP is left out: no later start code marks its end, and the reading may have cut it
    // short.
    for (size_t i = 0; i + 1 < vops.size(); ++i) {
        // The first unit takes the sequence headers along. Later units run from one VOP to the
        // next, so headers repeated before an I-VOP go to the decoder at the end of the preceding
        // unit.
        const size_t from = i == 0 ? start : vops[i];
        const std::vector<uint8_t> unit(es.begin() + static_cast<std::ptrdiff_t>(from),
                                        es.begin() + static_cast<std::ptrdiff_t>(vops[i + 1]));
        ASSERT_TRUE(decoder.Decode(unit)) << i;
        streamgen::FrameStamp stamp;
        ASSERT_TRUE(streamgen::ReadFrameStamp(decoder.Bgrx(), stamp)) << i;
        // The first picture has no predecessor, and its number may be anything as the client
        // joined late. From then on the numbers must rise by one, so a lost picture is noticed.
        if (read > 0) {
            EXPECT_EQ(stamp.frameNumber, previousNumber + 1);
        }
        previousNumber = stamp.frameNumber;
        ++read;
        // Encoded before it arrived, and not long before: a live camera, not a recording.
        EXPECT_LE(stamp.timestampMs, lastArrival);
        // Accepts a stamp up to just under a second older than the first arrival.
        EXPECT_GT(stamp.timestampMs + 1000, t.arrivals.front()) << i;
    }
    // `read` ends one below the number of VOPs, so at least 12 of them must have come.
    EXPECT_GT(read, 10);
}

// ---- The program --------------------------------------------------------------------

struct Program {
    // Positive while there is a child to end and reap. It must go back to -1 after reaping,
    // because the system may give the number to another process.
    pid_t pid = -1;
    // Paths of the files that take the child's output, not the text itself; read them with
    // ReadText.
    std::string out, err;
    // Ends and reaps a child that is still running, so a failed ASSERT leaves no server behind.
    // The check matters: kill with -1 would signal every process this user may signal.
    ~Program()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // True means that the fork worked, not that the program runs: if execv fails, the child exits
    // with 127, which Wait then returns. The counter gives each start its own output files.
    bool Start(const std::vector<std::string>& args)
    {
        static int counter = 0;
        const std::string base = streamtest::ScratchDir() + "/serve" + std::to_string(++counter);
        out = base + ".out";
        err = base + ".err";
        pid = fork();
        if (pid == 0) {
            freopen(out.c_str(), "w", stdout);
            freopen(err.c_str(), "w", stderr);
            // The pointers lead into `program` and `args`, which stay alive until execv replaces
            // the process. The list must end with a null pointer.
            std::vector<char*> argv;
            const std::string program = streamtest::BinDir() + "/mp4serve";
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Leaves without running the exit handlers or flushing the buffers that the child
            // copied from the test program.
            _exit(127);
        }
        return pid > 0;
    }
    // The port from the "listening on" line, or 0.
    uint16_t Port()
    {
        uint16_t port = 0;
        // The line is looked for again and again while the child writes its file. If the wait runs
        // out, port keeps its 0.
        WaitFor([&] {
            const std::string text = streamtest::ReadText(out);
            const auto at = text.find("mp4serve: listening on 127.0.0.1:");
            // Waits for the line's end as well, so that a number written in part, such as 4012 of
            // 40123, isn't taken for the port.
            if (at == std::string::npos || text.find('\n', at) == std::string::npos)
                return false;
            // 33 is the length of the text searched for, so the number starts right there; stoi
            // stops at the first character that isn't a digit.
            port = static_cast<uint16_t>(std::stoi(text.substr(at + 33)));
            return true;
        });
        return port;
    }
    // Exit code within the bound, or -1.
    int Wait(int ms)
    {
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, which
        // also reaps it.
        const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
        // pid is kept here, so the destructor still ends the child that didn't finish in time.
        if (!ended)
            return -1;
        pid = -1;
        // A child ended by a signal gives -1 as well, just as one that ran out of time.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(Mp4serveProgram, ServesPrintsItsPortAndEndsCleanlyOnASignal)
{
    for (int signal : {SIGTERM, SIGINT}) {
        Program p;
        ASSERT_TRUE(p.Start({"--fast", TwoSeconds().path}));
        const uint16_t port = p.Port();
        ASSERT_NE(port, 0);
        TestClient client;
        ASSERT_TRUE(client.Connect(port));
        std::vector<uint8_t> answer;
        ASSERT_EQ(client.Exchange(answer), TestClient::kData);
        EXPECT_EQ(answer, TwoSeconds().Block(0));
        // Has to come before Wait, which sets pid to -1.
        kill(p.pid, signal);
        // Exit code 0 shows that the program handled the signal: ended by the signal itself, it
        // would give -1.
        EXPECT_EQ(p.Wait(streamtest::kPatienceMs), 0) << signal;
        EXPECT_EQ(client.Read(answer), TestClient::kClosed);
    }
}

TEST(Mp4serveProgram, TakesItsLimitsFromTheCommandLine)
{
    Program p;
    ASSERT_TRUE(p.Start({"--fast", "--loop", "--max-clients", "1", "--idle-timeout", "1", TwoSeconds().path}));
    const uint16_t port = p.Port();
    ASSERT_NE(port, 0);
    TestClient first, second;
    ASSERT_TRUE(first.Connect(port));
    std::vector<uint8_t> answer;
    // Makes sure that the single place is taken before the second client tries.
    ASSERT_EQ(first.Exchange(answer), TestClient::kData);
    ASSERT_TRUE(second.Connect(port));
    EXPECT_EQ(second.Exchange(answer), TestClient::kClosed) << "one connection at most";
    // Sends nothing more and waits with the default patience, so the read ends on the server's
    // close.
    EXPECT_EQ(first.Read(answer), TestClient::kClosed) << "closed after a second without a word";
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.Wait(streamtest::kPatienceMs), 0);
    const std::string err = streamtest::ReadText(p.err);
    EXPECT_NE(err.find("at the limit of 1 connections"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing sent or asked for in 1000 ms"), std::string::npos) << err;
}

TEST(Mp4serveProgram, BadArgumentsAndAPortInUse)
{
    const std::string file = TwoSeconds().path;
    // Each line must be refused with exit code 2: no source at all, values out of range (70000 is
    // above the highest port, 65535), options that exclude each other, an unknown option. In the
    // last one the file's path stands where the number of seconds belongs.
    const std::vector<std::vector<std::string>> usage = {
        {},
        {"--port", "70000", file},
        {"--port", "-1", file},
        {"--generate", file},
        {"--stall-after", "0", file},
        {"--frobnicate", file},
        {"--quant", "5", file},
        {"--generate", "--from-start"},
        {"--generate", "--quant", "4", "--kbps", "100"},
        {"--bind", "localhost", file},
        {"--max-clients", "-1", file},
        {"--idle-timeout", "86401", file},
        {"--idle-timeout", file},
    };
    for (const auto& args : usage) {
        Program p;
        ASSERT_TRUE(p.Start(args));
        EXPECT_EQ(p.Wait(streamtest::kPatienceMs), 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(streamtest::ReadText(p.err).find("mp4serve: "), std::string::npos);
    }
    // Unreadable file: exit 1 with the reason.
    {
        Program p;
        ASSERT_TRUE(p.Start({streamtest::ScratchDir() + "/absent.dat"}));
        // Exit code 1 sets a failure at the start apart from the 2 of a wrong command line.
        EXPECT_EQ(p.Wait(streamtest::kPatienceMs), 1);
        EXPECT_NE(streamtest::ReadText(p.err).find("absent.dat"), std::string::npos);
    }
    // Port in use: exit 1 with a clear error.
    LogLines log;
    // A server inside the test holds the port, so the program is sure to find it taken.
    mp4serve::VideoServer holder;
    ASSERT_EQ(holder.Start(FastFromFile(log)), mp4serve::kServerOk);
    Program p;
    ASSERT_TRUE(p.Start({"--port", std::to_string(holder.Port()), file}));
    EXPECT_EQ(p.Wait(streamtest::kPatienceMs), 1);
    EXPECT_NE(streamtest::ReadText(p.err).find("Address already in use"), std::string::npos)
        << streamtest::ReadText(p.err);
}

TEST(Mp4serveProgram, EndsByItselfWhenTheLiveStreamHasEnded)
{
    Program p;
    // Neither --fast nor --loop: the file plays once at its own rate, and with no client connected
    // the program must still end by itself with code 0.
    ASSERT_TRUE(p.Start({TwoSeconds().path}));
    ASSERT_NE(p.Port(), 0);
    EXPECT_EQ(p.Wait(streamtest::kPatienceMs), 0);
    EXPECT_NE(streamtest::ReadText(p.err).find("the stream has ended"), std::string::npos);
}

} // namespace
