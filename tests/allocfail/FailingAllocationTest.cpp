// The library's answers to memory running out, call by call: run with the failing-
// allocation shim preloaded (tests/allocfail/FailNthAllocation.c), which the tests
// steer to fail the allocations of one call. A player, a stream pipeline, a snapshot
// or a recording name that memory could not give answers with its failure result and
// works once memory is back; the speech binding needs fewer allocations per frame
// than libavcodec's own buffers would take.
#include "audio/G7231Decoder.h"
#include "platform/Display.h"
#include "platform/Event.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"
#include "recordings/RecordingName.h"
#include "stream/StreamDecoder.h"
#include "tests/audio/SpeechTestSignal.h"
#include "tests/support/HeadlessDevices.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

// The shim's steering (null when it is not preloaded).
extern "C" long mp4_allocations_counted() __attribute__((weak));
extern "C" void mp4_fail_allocations(long skip, long count) __attribute__((weak));

namespace {

// Fails, for its lifetime, the allocations `skip` + 1 to `skip` + `count` from now.
class FailingAllocations {
public:
    FailingAllocations(long skip, long count) { mp4_fail_allocations(skip, count); }
    ~FailingAllocations() { mp4_fail_allocations(0, 0); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// Allocations that `work` makes.
long AllocationsOf(const std::function<void()>& work)
{
    const long before = mp4_allocations_counted();
    work();
    return mp4_allocations_counted() - before;
}

void OnShown(void* context, const uint8_t*) { static_cast<platform::Event*>(context)->Set(); }

// A folder of the test's own, removed with what is in it. Its name is long enough that
// every name made in it needs the heap.
struct ScratchFolder : test_support::ScratchFolder {
    ScratchFolder() : test_support::ScratchFolder("mp4player-allocation-test-folder-with-a-long-name-") {}
};

class FailingAllocation : public ::testing::Test {
protected:
    static constexpr uint32_t kSafetyMs = 10000; // only against a hang

    void SetUp() override
    {
        ASSERT_TRUE(mp4_fail_allocations && mp4_allocations_counted)
            << "run with LD_PRELOAD naming the failing-allocation shim";
        ASSERT_TRUE(test_support::StartHeadlessDevices());
        ASSERT_EQ(m_host.CreateTopLevel("host", platform::MakeRect(0, 0, 352, 288)), 1);
    }

    int CreatePlayer(Mp4Player& player)
    {
        return player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                             platform::MakeRect(0, 0, 352, 288), &m_host, 1);
    }

    // The player, made and in its window, plays the recording to its first picture.
    void ExpectPlays(Mp4Player& player)
    {
        platform::Event shown(platform::Event::Mode::AutoReset);
        ASSERT_EQ(player.SetPictureShownHook(&OnShown, &shown), 1);
        EXPECT_NE(player.LoadFile(MP4_SWEEP_FIXTURE), 0ul);
        EXPECT_TRUE(shown.Wait(kSafetyMs));
        player.Stop();
        EXPECT_EQ(player.SetPictureShownHook(nullptr, nullptr), 1);
    }

    platform::Window m_host;
};

TEST_F(FailingAllocation, PlayerWithoutItsPartsAnswersEveryCallAndIsMadeByCreate)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::optional<Mp4Player> made;
    {
        FailingAllocations none(0, LONG_MAX);
        made.emplace();
    }
    Mp4Player& player = *made;
    int shownCount = 0;
    auto hook = [](void* context, const uint8_t*) { ++*static_cast<int*>(context); };

    // Each call with the answer a player without its parts gives (none for the rest,
    // which must simply return).
    EXPECT_EQ(player.Connect("127.0.0.1", 1), 0);
    EXPECT_EQ(player.LoadFile(MP4_SWEEP_FIXTURE), 0ul);
    EXPECT_EQ(player.GrabBmpFile((folder.Path() + "/shot-").c_str()), 0);
    EXPECT_EQ(player.InitRenderer(), 1);
    EXPECT_EQ(player.DisplayFrame(), 0);
    EXPECT_EQ(player.DisplayFrame(4, 5), 0);
    EXPECT_EQ(player.InitSound(), 0);
    EXPECT_EQ(player.SetPictureShownHook(hook, &shownCount), 0);
    EXPECT_EQ(player.GetPicture(), nullptr);
    EXPECT_EQ(player.GetState(), PlayState::Idle);
    EXPECT_EQ(player.GetSoundVolume(), 0);
    EXPECT_EQ(player.GetSoundMute(), 0);
    int controls[4] = {-1, -1, -1, -1};
    player.SetColors(1, 2, 3, 4);
    player.GetColors(&controls[0], &controls[1], &controls[2], &controls[3]);
    EXPECT_EQ(controls[0], -1);
    player.StarRec(0, folder.Path().c_str(), 1000);
    EXPECT_EQ(player.GetRecordError(), 0);
    player.StopRec();
    player.Stop();
    player.FreeRenderer();
    player.SetSpeed(2);
    player.SetSpeed(1);
    player.SetDoubleSpeed();
    player.SetHalfSpeed();
    player.SetPause(1);
    player.SetPause(0);
    player.PlayOneFrame();
    player.SetPos(3);
    player.SetMovieSize(1);
    player.SetShowFrame(0);
    player.PlaySoundA();
    player.StopSound();
    player.SetSoundVolume(50);
    player.SetSoundMute(1);
    player.SetReconnect(1);
    player.SetReconnect(0);
    EXPECT_TRUE(folder.Names().empty());

    // Create with memory still short makes neither the parts nor a window.
    {
        FailingAllocations none(0, LONG_MAX);
        EXPECT_EQ(CreatePlayer(player), 0);
    }
    EXPECT_EQ(player.GetSafeHwnd(), platform::kNoWindow);

    // Once memory is back Create makes the parts and the player plays.
    ASSERT_EQ(CreatePlayer(player), 1);
    EXPECT_NE(player.GetPicture(), nullptr);
    EXPECT_EQ(player.GetSoundVolume(), 100);
    ExpectPlays(player);
    EXPECT_EQ(shownCount, 0);
}

TEST_F(FailingAllocation, PlayerWhoseConstructionLostAnyOneAllocationIsCreatedAndPlays)
{
    const long count = AllocationsOf([] { std::optional<Mp4Player> player(std::in_place); });
    ASSERT_GT(count, 10);
    for (long k = 0; k < count; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k + 1) + " of " + std::to_string(count));
        std::optional<Mp4Player> player;
        {
            FailingAllocations one(k, 1);
            player.emplace();
        }
        ASSERT_EQ(CreatePlayer(*player), 1);
        ExpectPlays(*player);
    }
}

// A playback whose set-up lost an allocation (the video decoder's, the file's, a
// thread's) is refused, and the next one plays; or it starts and shows pictures.
TEST_F(FailingAllocation, LoadFileThatLostAnyOneAllocationFailsOrPlays)
{
    Mp4Player player;
    ASSERT_EQ(CreatePlayer(player), 1);
    platform::Event shown(platform::Event::Mode::AutoReset);
    ASSERT_EQ(player.SetPictureShownHook(&OnShown, &shown), 1);
    // The first playback also makes what the process keeps (the decoder library's
    // tables, the sound device's buffer).
    ASSERT_NE(player.LoadFile(MP4_SWEEP_FIXTURE), 0ul);
    ASSERT_TRUE(shown.Wait(kSafetyMs));
    player.Stop();
    const long count = AllocationsOf([&] { EXPECT_NE(player.LoadFile(MP4_SWEEP_FIXTURE), 0ul); });
    ASSERT_TRUE(shown.Wait(kSafetyMs));
    player.Stop();
    ASSERT_GT(count, 3);
    int refused = 0;
    for (long k = 0; k < count; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k + 1) + " of " + std::to_string(count));
        shown.Reset();
        unsigned long size = 0;
        {
            FailingAllocations one(k, 1);
            size = player.LoadFile(MP4_SWEEP_FIXTURE);
        }
        if (size == 0) {
            ++refused;
            ASSERT_EQ(player.GetState(), PlayState::Idle);
            ASSERT_NE(player.LoadFile(MP4_SWEEP_FIXTURE), 0ul);
        }
        ASSERT_TRUE(shown.Wait(kSafetyMs)) << "a playback that started shows nothing";
        player.Stop();
    }
    RecordProperty("refused", refused);
}

TEST_F(FailingAllocation, ConnectWithoutMemoryForTheAddressGivesZero)
{
    Mp4Player player;
    ASSERT_EQ(CreatePlayer(player), 1);
    // Longer than a string holds without the heap; no server needs to answer.
    const char* address = "127.0.0.1.and-more-than-fifteen-characters";
    int result = -1;
    {
        FailingAllocations one(0, 1);
        result = player.Connect(address, 1);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(player.GetState(), PlayState::Idle);
    EXPECT_EQ(player.Connect(address, 1), 1);
    player.Stop();
}

// A pipeline whose storage memory could not give decodes nothing and says so at Init;
// once memory is back Init takes the storage and the pipeline decodes.
TEST_F(FailingAllocation, StreamPipelineTakesMissingStorageAtInit)
{
    const long count = AllocationsOf([] { std::optional<StreamDecoder> decoder(std::in_place); });
    ASSERT_GE(count, 5);
    std::vector<uint8_t> picture(static_cast<size_t>(Mp4Player::kPictureWidth) * Mp4Player::kPictureHeight * 4);
    FILE* file = std::fopen(MP4_SWEEP_FIXTURE, "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> recording(1 << 20);
    recording.resize(std::fread(recording.data(), 1, recording.size(), file));
    std::fclose(file);
    ASSERT_GT(recording.size(), 100000u);
    // Intake of the whole recording and every picture it gives.
    auto decodeAll = [&](StreamDecoder& decoder) {
        int pictures = 0;
        for (size_t at = 0; at + 1024 <= recording.size(); at += 1024)
            pictures += decoder.IntakeFileAndDecode(recording.data() + at, 1024, picture.data()) ==
                        StreamDecoder::kPictureReady;
        return pictures;
    };

    {
        std::optional<StreamDecoder> bare;
        {
            FailingAllocations none(0, LONG_MAX);
            bare.emplace();
        }
        EXPECT_FALSE(bare->HasStorage());
        {
            FailingAllocations none(0, LONG_MAX);
            EXPECT_EQ(bare->Init(), 0);
        }
        EXPECT_EQ(bare->GetVideoDecoder(), nullptr);
        EXPECT_EQ(decodeAll(*bare), 0);
        int32_t left = -1;
        EXPECT_NE(bare->FetchLive(picture.data(), &left), StreamDecoder::kPictureReady);
        EXPECT_EQ(bare->Init(), 1);
        EXPECT_TRUE(bare->HasStorage());
        EXPECT_GT(decodeAll(*bare), 10);
    }
    for (long k = 0; k < count; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k + 1) + " of " + std::to_string(count));
        std::optional<StreamDecoder> decoder;
        {
            FailingAllocations one(k, 1);
            decoder.emplace();
        }
        EXPECT_EQ(decoder->Init(), 1);
        EXPECT_TRUE(decoder->HasStorage());
        EXPECT_GT(decodeAll(*decoder), 10);
    }
}

TEST_F(FailingAllocation, SnapshotWithoutMemoryGivesZeroAndLeavesNoFile)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string prefix = folder.Path() + "/a-snapshot-prefix-of-some-length-";
    Mp4Player player;
    ASSERT_EQ(CreatePlayer(player), 1);
    auto removeAll = [&] {
        for (const std::string& name : folder.Names())
            std::remove((folder.Path() + "/" + name).c_str());
    };
    // The first snapshot also reads the time zone, once for the process.
    ASSERT_EQ(player.GrabBmpFile(prefix.c_str()), 1);
    removeAll();
    const long count = AllocationsOf([&] { EXPECT_EQ(player.GrabBmpFile(prefix.c_str()), 1); });
    ASSERT_GE(count, 2);
    removeAll();
    for (long k = 0; k < count; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k + 1) + " of " + std::to_string(count));
        int result = -1;
        {
            FailingAllocations one(k, 1);
            result = player.GrabBmpFile(prefix.c_str());
        }
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(folder.Names().empty());
        EXPECT_EQ(player.GrabBmpFile(prefix.c_str()), 1);
        const std::vector<std::string> names = folder.Names();
        ASSERT_EQ(names.size(), 1u);
        std::remove((folder.Path() + "/" + names[0]).c_str());
    }
}

TEST_F(FailingAllocation, RecordingWithoutMemoryForItsNamesReportsEnomem)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    Mp4Player player;
    {
        FailingAllocations one(0, 1);
        player.StarRec(0, folder.Path().c_str(), 1000);
    }
    EXPECT_EQ(player.GetRecordError(), ENOMEM);
    player.StarRec(0, folder.Path().c_str(), 1000);
    EXPECT_EQ(player.GetRecordError(), 0);
    player.StopRec();

    // The recording step's new file: no name, no file, and the reason. (The time zone is
    // read once, by the first name.)
    recordings::RecordFileName(folder.Path(), 1700000000);
    std::string name;
    int error = 0;
    FILE* file = nullptr;
    {
        FailingAllocations one(0, 1);
        file = recordings::OpenNewRecordFile(folder.Path(), 1700000000, &name, &error);
    }
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error, ENOMEM);
    EXPECT_TRUE(folder.Names().empty());
    file = recordings::OpenNewRecordFile(folder.Path(), 1700000000, &name, &error);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
}

// The binding lends the decoder its own sample buffer, so a frame takes fewer
// allocations than with libavcodec's buffer pool (whose every buffer handed out is a
// new reference); what remains is libavcodec's own per-packet bookkeeping.
TEST_F(FailingAllocation, SpeechFramesTakeFewerAllocationsThanLibavcodecsOwnBuffers)
{
    constexpr int kWarmUp = 20;
    constexpr int kFrames = 200;
    const auto frames = speechtest::EncodeTone(440, 8000, kWarmUp + kFrames);
    ASSERT_EQ(frames.size(), size_t(kWarmUp + kFrames) * 24u);
    std::array<int16_t, G7231Decoder::kFrameSamples> out{};

    G7231Decoder binding;
    ASSERT_EQ(binding.Open(), 1);
    for (int i = 0; i < kWarmUp; ++i)
        binding.Decode(frames.data() + size_t(i) * 24, out.data());
    const long ours = AllocationsOf([&] {
        for (int i = kWarmUp; i < kWarmUp + kFrames; ++i)
            ASSERT_EQ(binding.Decode(frames.data() + size_t(i) * 24, out.data()), G7231Decoder::kDecoded);
    });

    // The same frames through libavcodec with its own frame buffers.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_G723_1);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ASSERT_TRUE(context && packet && frame);
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    context->thread_count = 1;
    ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
    ASSERT_EQ(av_new_packet(packet, 24), 0);
    auto decodePlain = [&](int i) {
        std::copy_n(frames.data() + size_t(i) * 24, 24, packet->data);
        int got = 0;
        if (avcodec_send_packet(context, packet) == 0)
            while (avcodec_receive_frame(context, frame) == 0)
                ++got;
        return got;
    };
    for (int i = 0; i < kWarmUp; ++i)
        decodePlain(i);
    const long plain = AllocationsOf([&] {
        for (int i = kWarmUp; i < kWarmUp + kFrames; ++i)
            ASSERT_EQ(decodePlain(i), 1);
    });
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);

    RecordProperty("allocations_per_frame", std::to_string(double(ours) / kFrames));
    RecordProperty("libavcodec_buffers_allocations_per_frame", std::to_string(double(plain) / kFrames));
    EXPECT_LE(ours + kFrames, plain) << ours << " allocations for " << kFrames << " frames, " << plain
                                     << " with libavcodec's buffers";
}

} // namespace
