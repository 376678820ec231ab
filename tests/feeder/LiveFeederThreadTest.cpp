// The live feeder on its own thread while a receive thread fills the queues, a sound
// thread empties the audio queue and the host changes a picture control: every
// picture comes out whole, in order, none missing, all the speech arrives, and damage
// costs only the pictures up to the next I-VOP.
#include "platform/Clock.h"
#include "stream/StreamDecoder.h"
#include "tests/feeder/FeederTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <numeric>
#include <set>
#include <thread>

namespace {

constexpr size_t kBlock = 1024;
// The receive thread holds back while the video queue is this full, as a real server
// would be held back by TCP, so that the intake never has to drop bytes.
constexpr int32_t kHoldBackFree = 256 * 1024;
constexpr uint32_t kDeadlineMs = 60000;
constexpr size_t kBlocksPerPause = 3;

struct Expected {
    int32_t pictures = 0; // VOP start codes the live intake queues
    int64_t speechBytes = 0;
};

// What the live intake queues from these blocks, found without a feeder.
Expected IntakeAlone(const feedertest::Bytes& file)
{
    StreamDecoder dec;
    Expected e;
    for (size_t at = 0; at + kBlock <= file.size(); at += kBlock) {
        dec.IntakeLive(file.data() + at, kBlock);
        feedertest::Drain(dec.VideoQueue());
        e.speechBytes += int64_t(feedertest::Drain(dec.AudioQueue()).size());
    }
    e.pictures = dec.GetFrameCount();
    return e;
}

// What the pacing thread saw of one live stream.
struct LiveRun {
    std::vector<int64_t> stamps; // of the pictures shown (result 0), -1 when unreadable
    int results[7] = {};
    int other = 0;               // results outside the table
    int badRemaining = 0;        // remaining counts that break the feeder's rules
    int waitsWhileReceiving = 0; // results 4 before the receive thread was done
    int64_t speechBytes = 0;
    bool timedOut = false;
};

// Plays the blocks as a live stream: a receive thread feeds them to the intake, a
// sound thread empties the audio queue, a host thread changes a picture control, and
// this thread fetches as the pacing thread does, without waiting between pictures.
LiveRun PlayLive(const feedertest::Bytes& file)
{
    StreamDecoder dec;
    dec.Init();
    std::atomic<bool> receiveDone{false};
    std::atomic<bool> stop{false};

    std::thread receive([&] {
        for (size_t at = 0; at + kBlock <= file.size() && !stop.load(); at += kBlock) {
            while (dec.VideoQueue().GetFree() < kHoldBackFree && !stop.load())
                platform::SleepMs(1);
            dec.IntakeLive(file.data() + at, kBlock);
            // Blocks arrive spread out, as from a socket, so that the feeder keeps
            // fetching between them and often finds the queue nearly empty.
            if ((at / kBlock) % kBlocksPerPause == 0)
                platform::SleepMs(1);
        }
        receiveDone.store(true);
    });
    std::atomic<int64_t> speechBytes{0};
    std::thread sound([&] {
        std::vector<uint8_t> segment(2000);
        for (;;) {
            const bool last = receiveDone.load() || stop.load();
            int32_t taken = 0;
            do {
                dec.AudioQueue().Read(segment.data(), int32_t(segment.size()), &taken);
                speechBytes.fetch_add(taken);
            } while (taken > 0);
            if (last)
                return;
            platform::SleepMs(2);
        }
    });
    std::thread host([&] {
        // Saturation changes only the colour; the frame stamp is grey and stays readable.
        for (int32_t i = 0; !stop.load(); ++i) {
            dec.SetSaturation(i % 2 ? 60 : 64);
            platform::SleepMs(1);
        }
    });

    LiveRun run;
    std::vector<uint8_t> picture(feedertest::kPictureBytes);
    const uint32_t start = platform::TickCount();
    for (;;) {
        if (platform::TicksSince(start) >= kDeadlineMs) {
            run.timedOut = true;
            break;
        }
        int32_t remaining = -7;
        const int r = dec.FetchLive(picture.data(), &remaining);
        if (r >= 0 && r < 7)
            ++run.results[r];
        else
            ++run.other;
        if (r == StreamDecoder::kPictureReady) {
            run.stamps.push_back(feedertest::StampOf(picture.data()));
            run.badRemaining += remaining < 1;
        } else if (r == StreamDecoder::kNotEnoughData) {
            run.badRemaining += remaining != 0;
            // The last picture's end is never seen; nothing more can come then.
            if (receiveDone.load() && dec.GetFrameCount() <= 1)
                break;
            run.waitsWhileReceiving += !receiveDone.load();
            platform::SleepMs(1);
        } else if (r == StreamDecoder::kPictureRejected) {
            run.badRemaining += remaining != -7;
        }
    }
    stop.store(true);
    receive.join();
    sound.join();
    host.join();
    run.speechBytes = speechBytes.load();
    return run;
}

TEST(LiveFeeder, TakesEveryPictureWhileTheReceiveThreadFillsTheQueues)
{
    streamgen::StreamSettings settings;
    settings.durationMs = 6000;
    const feedertest::Recording rec = feedertest::MakeRecording(settings);
    ASSERT_EQ(rec.error, "");
    const Expected expected = IntakeAlone(rec.file);
    ASSERT_GT(expected.pictures, 100);

    const LiveRun run = PlayLive(rec.file);
    ASSERT_FALSE(run.timedOut);
    EXPECT_GT(run.waitsWhileReceiving, 0) << "the feeder ran ahead of the receive thread at times";
    EXPECT_EQ(run.badRemaining, 0);
    EXPECT_EQ(run.results[StreamDecoder::kPictureReady], expected.pictures - 1) << "pictures shown";
    EXPECT_EQ(run.results[StreamDecoder::kPictureReady] + run.results[StreamDecoder::kNotEnoughData],
              std::accumulate(std::begin(run.results), std::end(run.results), run.other))
        << "nothing but pictures and waits";
    for (size_t i = 0; i < run.stamps.size(); ++i)
        ASSERT_EQ(run.stamps[i], int64_t(i)) << "picture " << i;
    EXPECT_EQ(run.speechBytes, expected.speechBytes);
}

// A damaged picture in a live stream costs the pictures up to the next I-VOP and no
// more: the feeder never takes a picture before its end has arrived, so none that is
// still arriving is decoded half or thrown away.
TEST(LiveFeeder, DamageCostsOnlyThePicturesUpToTheNextIntra)
{
    streamgen::StreamSettings settings;
    settings.durationMs = 6000;
    settings.video.gop = 25;
    feedertest::Recording rec = feedertest::MakeRecording(settings);
    ASSERT_EQ(rec.error, "");
    const Expected expected = IntakeAlone(rec.file);
    // Zeros in the coded data of P-VOP 30, found by its own bytes.
    const feedertest::Bytes& victim = rec.pictures[30];
    ASSERT_FALSE(rec.intra[30]);
    const auto hit = std::search(rec.file.begin(), rec.file.end(), victim.begin() + 40, victim.begin() + 72);
    ASSERT_NE(hit, rec.file.end());
    std::fill(hit, hit + 32, 0);
    ASSERT_TRUE(rec.intra[50]);

    const LiveRun run = PlayLive(rec.file);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.badRemaining, 0);
    EXPECT_EQ(run.results[StreamDecoder::kPictureRejected], 1) << "the damaged picture alone is rejected";
    std::set<int64_t> seen;
    int64_t previous = -1;
    size_t unreadable = 0;
    for (int64_t stamp : run.stamps) {
        if (stamp < 0) {
            ++unreadable; // predicted from the wrong reference
            continue;
        }
        EXPECT_GT(stamp, previous) << "out of order";
        previous = stamp;
        seen.insert(stamp);
    }
    for (int64_t p = 0; p + 1 < expected.pictures; ++p) {
        if (p < 30 || p >= 50) {
            EXPECT_TRUE(seen.count(p)) << "picture " << p << " lost outside the damaged stretch";
        }
    }
    EXPECT_LT(unreadable, 20u);
}

} // namespace
