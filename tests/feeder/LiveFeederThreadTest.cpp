// The live feeder on its own thread while a receive thread fills the queues, a sound
// thread empties the audio queue and the host changes a picture control: every
// picture comes out whole, in order, none missing, and all the speech arrives.
#include "platform/Clock.h"
#include "stream/StreamDecoder.h"
#include "tests/feeder/FeederTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(LiveFeeder, TakesEveryPictureWhileTheReceiveThreadFillsTheQueues)
{
    streamgen::StreamSettings settings;
    settings.durationMs = 6000;
    const feedertest::Recording rec = feedertest::MakeRecording(settings);
    ASSERT_EQ(rec.error, "");
    const Expected expected = IntakeAlone(rec.file);
    ASSERT_GT(expected.pictures, 100);

    StreamDecoder dec;
    dec.Init();
    std::atomic<bool> receiveDone{false};
    std::atomic<bool> stop{false};

    std::thread receive([&] {
        for (size_t at = 0; at + kBlock <= rec.file.size() && !stop.load(); at += kBlock) {
            while (dec.VideoQueue().GetFree() < kHoldBackFree && !stop.load())
                platform::SleepMs(1);
            dec.IntakeLive(rec.file.data() + at, kBlock);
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

    std::vector<uint8_t> picture(feedertest::kPictureBytes);
    int64_t nextStamp = 0;
    int unexpected = 0;
    int waitsWhileReceiving = 0;
    const uint32_t start = platform::TickCount();
    while (platform::TicksSince(start) < kDeadlineMs) {
        int32_t remaining = -1;
        const int r = dec.FetchLive(picture.data(), &remaining);
        if (r == StreamDecoder::kPictureReady) {
            const int64_t stamp = feedertest::StampOf(picture.data());
            EXPECT_EQ(stamp, nextStamp);
            nextStamp = stamp + 1;
            EXPECT_GE(remaining, 1);
        } else if (r == StreamDecoder::kNotEnoughData) {
            EXPECT_EQ(remaining, 0);
            // The last picture's end is never seen; nothing more can come then.
            if (receiveDone.load() && dec.GetFrameCount() <= 1)
                break;
            waitsWhileReceiving += !receiveDone.load();
            platform::SleepMs(1);
        } else {
            ++unexpected;
        }
    }
    stop.store(true);
    receive.join();
    sound.join();
    host.join();

    EXPECT_EQ(unexpected, 0);
    EXPECT_GT(waitsWhileReceiving, 0) << "the feeder ran ahead of the receive thread at times";
    EXPECT_EQ(nextStamp, expected.pictures - 1) << "pictures shown";
    EXPECT_EQ(speechBytes.load(), expected.speechBytes);
}

} // namespace
