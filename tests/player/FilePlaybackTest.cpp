// Playback of recorded files: LoadFile's results and the files it refuses, the position
// messages, seeking with SetPos (also to the start after the end, and with a negative
// position), pause and single step, every picture on the 40 ms grid at any bitrate,
// the end of a recording (also one that grows meanwhile), a start code left over from
// the previous file, and Stop from a parent-message handler. The file thread runs on a
// simulated clock, so that times are checked exactly and nothing waits on the wall clock.
#include "PlayerTestSupport.h"
#include "SimulatedClock.h"
#include "tests/stream/ProgramStreamBuilder.h"

#include <atomic>
#include <climits>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <condition_variable>
#include "tests/support/QueueDrain.h"
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace playertest;

namespace {

const std::vector<uint8_t>& Recording()
{
    // Eight seconds, an I-VOP every second: enough blocks to seek around in.
    static const std::vector<uint8_t> bytes = MakeStream(8000);
    return bytes;
}

// A generated recording as mkstream makes it.
std::vector<uint8_t> MakeRecording(uint64_t ms, int quant, bool audio, int gop = 25)
{
    streamgen::StreamSettings settings;
    settings.durationMs = ms;
    settings.video.gop = gop;
    settings.video.quant = quant;
    settings.audio = audio;
    MemorySink sink;
    streamgen::StreamWriter writer;
    if (writer.Open(settings, sink) != streamgen::kWriterOk || writer.WriteAll() != streamgen::kWriterOk)
        return {};
    return sink.bytes;
}

// The pictures in a recording: the VOP start codes of all of it, taken apart whole
// (1024-byte reads and the piece at the end, as the file thread reads it).
size_t PicturesIn(const std::vector<uint8_t>& file)
{
    StreamDecoder decoder;
    for (size_t at = 0; at < file.size(); at += 1024) {
        EXPECT_EQ(decoder.IntakeFile(file.data() + at, uint32_t(std::min<size_t>(1024, file.size() - at))), 0);
        // Only the count matters; the bytes go, so that the queue never fills.
        decoder.VideoQueue().Read(nullptr, StreamDecoder::kVideoQueueBytes);
        decoder.AudioQueue().Read(nullptr, StreamDecoder::kAudioQueueBytes);
    }
    decoder.DemultiplexRemaining(true);
    return size_t(decoder.GetFrameCount());
}

// How long the file thread lets a file stay as it is before it plays the last picture.
constexpr uint32_t kEndQuietMs = 500;

// Every picture shown in order from frame 0 on, and on the 40 ms grid: the n-th after
// the first is due 40 n - 3 ms after it and shown at the first look (every 5 ms) at or
// after that time. With `toTheEnd`, the last picture is the file's last: it comes once
// the file has stayed as it is for kEndQuietMs since the end was met, which is at most
// that long after its slot.
void ExpectOnTheGridInOrder(const std::vector<PictureLog::Entry>& entries, bool toTheEnd = false)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        ASSERT_EQ(entries[i].frame, int64_t(i));
        if (i == 0)
            continue;
        const uint32_t due = 40 * uint32_t(i) - 3;
        const uint32_t at = platform::TicksBetween(entries.front().tick, entries[i].tick);
        const uint32_t late = toTheEnd && i + 1 == entries.size() ? kEndQuietMs : 0;
        ASSERT_GE(at, due);
        ASSERT_LT(at, due + late + 5);
    }
}

class FilePlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartHeadless();
        ASSERT_TRUE(rig.created);
        Mp4PlayerTestAccess::SetClock(rig.player, clock.Get());
        rig.log.SetClock(clock.Get());
        ASSERT_GT(Recording().size(), 40u * 1024) << "the recording must reach beyond block 30";
        recordingPath = scratch.File("recording.dat");
        ASSERT_TRUE(WriteFile(recordingPath, Recording()));
    }
    // A thread held in a sleep would keep Stop waiting for it.
    void TearDown() override { Stop(); }

    void Stop()
    {
        clock.Run();
        rig.player.Stop();
    }

    // A file of `bytes` zero bytes: it gives no picture, so the file thread runs through
    // it without a single wait.
    std::string ZeroFile(size_t bytes, const char* name = "zeros.dat")
    {
        const std::string path = scratch.File(name);
        EXPECT_TRUE(WriteFile(path, std::vector<uint8_t>(bytes, 0)));
        return path;
    }

    // Running clock: waits until the file thread has shown nothing for `ms` simulated
    // milliseconds. Before the end of the file the time only passes between pictures, 40
    // ms apart; at the end the thread keeps looking at the file, so the time runs on.
    // So this says that the thread is at the end with everything shown.
    bool WaitAtTheEnd(uint32_t ms = 1000)
    {
        for (int i = 0; i < 1000; ++i) {
            const size_t count = rig.log.Count();
            if (!clock.WaitUntil(clock.Now() + ms))
                return false;
            if (rig.log.Count() == count)
                return true;
        }
        return false;
    }

    // Held clock: lets simulated time pass, a step at a time whenever the file thread
    // sleeps, until `done` holds while it sleeps; false after `ms` without.
    bool PassUntil(const std::function<bool()>& done, uint32_t ms, uint32_t stepMs = 5)
    {
        for (uint32_t passed = 0;; passed += stepMs) {
            if (!clock.WaitForSleeper())
                return false;
            if (done())
                return true;
            if (passed >= ms)
                return false;
            clock.Advance(stepMs);
        }
    }

    HeadlessScope headless;
    ScratchDir scratch;
    std::string recordingPath;
    // Outlives the player, whose threads sleep on it. Runs unless a test holds it.
    SimulatedClock clock{true};
    PlayerRig rig;
};

TEST_F(FilePlaybackTest, LoadFileGivesTheSizeMinusOne)
{
    struct Case {
        size_t bytes;
        unsigned long expected;
    };
    // An empty and a one-byte file give 0 although playback starts.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {10 * 1024, 10 * 1024 - 1}, {10 * 1024 + 1, 10 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(rig.player.LoadFile(ZeroFile(c.bytes).c_str()), c.expected);
        EXPECT_EQ(rig.player.GetState(), PlayState::File);
        rig.player.Stop();
        EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
    }
}

TEST_F(FilePlaybackTest, MissingFileGivesZeroAndNoThread)
{
    const int threadsBefore = ThreadCount();
    EXPECT_EQ(rig.player.LoadFile(scratch.File("no-such-file.dat").c_str()), 0u);
    EXPECT_EQ(rig.player.LoadFile(nullptr), 0u);
    EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
    EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
    EXPECT_FALSE(Mp4PlayerTestAccess::SoundThreadRunning(rig.player));
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// Only regular files are played. A FIFO without a writer would hold the open (and the
// control lock with it, so that a Stop from another thread waited too) until a writer
// came; a device or a folder can never be a recording. Each is refused at once.
TEST_F(FilePlaybackTest, OnlyRegularFilesArePlayedAndTheRestRefusedAtOnce)
{
    const std::string fifo = scratch.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = scratch.File("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string link = scratch.File("link.dat");
    ASSERT_EQ(::symlink(recordingPath.c_str(), link.c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        bool plays;
    };
    const Case cases[] = {{"FIFO without a writer", fifo, false},
                          {"character device", "/dev/null", false},
                          {"folder", folder, false},
                          {"symbolic link to a recording", link, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto load = std::async(std::launch::async, [&] { return rig.player.LoadFile(c.path.c_str()); });
        if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "LoadFile waits in the open";
            // A writer lets the open return, so that the test can end.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            load.wait();
            if (writer >= 0)
                ::close(writer);
        }
        const unsigned long size = load.get();
        EXPECT_EQ(rig.player.GetState() == PlayState::File, c.plays);
        if (c.plays) {
            EXPECT_EQ(size, Recording().size() - 1);
        } else {
            EXPECT_EQ(size, 0u);
            EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
            EXPECT_FALSE(Mp4PlayerTestAccess::SoundThreadRunning(rig.player));
        }
        rig.player.Stop();
        EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
    }
}

TEST_F(FilePlaybackTest, PositionMessagesEveryTenBlocksThenNoneAtTheEnd)
{
    // 25 whole blocks and a piece: the piece is taken in at the end, and makes no new
    // unit.
    const std::string path = ZeroFile(25 * 1024 + 600);
    ASSERT_EQ(rig.player.LoadFile(path.c_str()), 25u * 1024 + 599);
    ASSERT_TRUE(rig.host.WaitForPositions(2, 5000));
    ASSERT_TRUE(WaitAtTheEnd(2000));
    EXPECT_EQ(rig.host.Positions(), (std::vector<uintptr_t>{1, 2}));
    EXPECT_EQ(rig.player.GetState(), PlayState::File); // waits at the end
    EXPECT_EQ(rig.player.SetPictureShownHook(nullptr, nullptr), 0) << "only while idle";
    Stop();
    EXPECT_FALSE(IsFileOpen(path));
}

TEST_F(FilePlaybackTest, SetPosReadsOnFromThatUnitWithDecodingStartedAfresh)
{
    clock.Hold();
    rig.log.KeepPictures(1000);
    ASSERT_GT(rig.player.LoadFile(recordingPath.c_str()), 0u);
    ASSERT_TRUE(PassUntil([&] { return rig.log.Count() >= 1; }, 5000));
    rig.player.SetPause(1);
    // The picture's slot ends within 40 ms; the pause is seen right after it.
    ASSERT_TRUE(clock.Pass(60, 5));
    rig.host.ClearMessages();
    const size_t before = rig.log.Count();

    // A seek and a single step asked together: the step shows the first picture
    // decoded from block 30 on.
    rig.player.SetPos(3);
    rig.player.PlayOneFrame();
    ASSERT_TRUE(PassUntil([&] { return rig.log.Count() == before + 1; }, 5000));
    const std::vector<uint8_t> expected = FirstFilePicture(Recording(), 30);
    ASSERT_EQ(expected.size(), kPictureBytes);
    EXPECT_TRUE(rig.log.Picture(before) == expected);
    EXPECT_GT(StampOf(expected), rig.log.Entries().front().frame);

    rig.player.SetPause(0);
    ASSERT_TRUE(PassUntil([&] { return !rig.host.Positions().empty(); }, 10000));
    EXPECT_EQ(rig.host.Positions().front(), 4u);
    Stop();
}

// A seek while paused shows the first picture at the new position at once and stays
// paused there; the next single step is the picture after it. The seeks are counted.
TEST_F(FilePlaybackTest, ASeekWhilePausedShowsThePictureThereAndStaysPaused)
{
    clock.Hold();
    rig.log.KeepPictures(1000);
    ASSERT_GT(rig.player.LoadFile(recordingPath.c_str()), 0u);
    ASSERT_TRUE(PassUntil([&] { return rig.log.Count() >= 2; }, 5000));
    rig.player.SetPause(1);
    ASSERT_TRUE(clock.Pass(60, 5));
    const size_t before = rig.log.Count();
    EXPECT_EQ(rig.player.GetSeeksDone(), 0u);

    rig.player.SetPos(3);
    ASSERT_TRUE(PassUntil([&] { return rig.log.Count() == before + 1; }, 5000));
    EXPECT_EQ(rig.player.GetSeeksDone(), 1u);
    const std::vector<uint8_t> expected = FirstFilePicture(Recording(), 30);
    ASSERT_EQ(expected.size(), kPictureBytes);
    EXPECT_TRUE(rig.log.Picture(before) == expected);
    EXPECT_TRUE(Mp4PlayerTestAccess::Paused(rig.player));
    ASSERT_TRUE(clock.Pass(400, 10));
    EXPECT_EQ(rig.log.Count(), before + 1) << "still paused";

    rig.player.PlayOneFrame();
    ASSERT_TRUE(PassUntil([&] { return rig.log.Count() == before + 2; }, 5000));
    EXPECT_EQ(rig.log.Entries()[before + 1].frame, StampOf(expected) + 1);
    ASSERT_TRUE(clock.Pass(150, 5));
    EXPECT_EQ(rig.log.Count(), before + 2);
    Stop();
}

TEST_F(FilePlaybackTest, SetPosZeroAtTheEndPlaysAgainFromTheStart)
{
    const std::vector<uint8_t> shortRecording = MakeStream(1500);
    const std::string path = scratch.File("short.dat");
    ASSERT_TRUE(WriteFile(path, shortRecording));
    const size_t units = shortRecording.size() / (10 * 1024);
    ASSERT_GE(units, 1u);

    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
    ASSERT_TRUE(rig.host.WaitForPositions(units, 8000));
    ASSERT_TRUE(WaitAtTheEnd());
    const std::vector<PictureLog::Entry> firstPass = rig.log.Entries();
    EXPECT_EQ(firstPass.size(), PicturesIn(shortRecording)) << "every picture, to the last";
    EXPECT_EQ(rig.host.Positions().back(), units);

    rig.host.ClearMessages();
    rig.player.SetPos(0);
    ASSERT_TRUE(rig.log.WaitForCount(firstPass.size() + 1, 5000));
    EXPECT_EQ(rig.log.Entries()[firstPass.size()].frame, firstPass.front().frame);
    ASSERT_TRUE(rig.host.WaitForPositions(1, 5000));
    EXPECT_EQ(rig.host.Positions().front(), 1u);
    Stop();
}

TEST_F(FilePlaybackTest, NegativePositionIsTakenAsTheStart)
{
    const std::string path = ZeroFile(30 * 1024);
    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
    ASSERT_TRUE(rig.host.WaitForPositions(3, 5000));
    ASSERT_TRUE(WaitAtTheEnd());
    rig.host.ClearMessages();
    rig.player.SetPos(-5);
    ASSERT_TRUE(rig.host.WaitForPositions(3, 5000));
    ASSERT_TRUE(WaitAtTheEnd());
    EXPECT_EQ(rig.host.Positions(), (std::vector<uintptr_t>{1, 2, 3}));
    Stop();
}

TEST_F(FilePlaybackTest, APositionBeyondWhatTheFileSystemCanSeekToLandsAtTheEnd)
{
    // Asked in the middle of the file, from the first position message: LONG_MAX units
    // are far past any file system's largest offset, so the seek itself fails. The
    // playback is then at the end: no later message may claim a unit past the file's.
    rig.host.SetExtraHandler([this](uint32_t message, uintptr_t wParam) {
        if (message == WM_PLAYER_POSITION && wParam == 1)
            rig.player.SetPos(LONG_MAX);
    });
    const std::string path = ZeroFile(60 * 1024);
    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
    ASSERT_TRUE(rig.host.WaitForPositions(1, 5000));
    ASSERT_TRUE(WaitAtTheEnd());
    for (uintptr_t unit : rig.host.Positions())
        EXPECT_LE(unit, 6u);
    rig.host.SetExtraHandler(nullptr);
    Stop();
}

TEST_F(FilePlaybackTest, PauseStopsPicturesAndMessagesAndSingleStepShowsOneEach)
{
    clock.Hold();
    ASSERT_GT(rig.player.LoadFile(recordingPath.c_str()), 0u);
    ASSERT_TRUE(PassUntil([&] { return rig.log.Count() >= 3; }, 5000));
    rig.player.SetPause(1);
    ASSERT_TRUE(clock.Pass(60, 5));
    const size_t pictures = rig.log.Count();
    const size_t messages = rig.host.Positions().size();
    ASSERT_TRUE(clock.Pass(400, 10));
    EXPECT_EQ(rig.log.Count(), pictures);
    EXPECT_EQ(rig.host.Positions().size(), messages);

    for (size_t step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        rig.player.PlayOneFrame();
        ASSERT_TRUE(PassUntil([&] { return rig.log.Count() == pictures + step; }, 5000));
        ASSERT_TRUE(clock.Pass(150, 5));
        EXPECT_EQ(rig.log.Count(), pictures + step);
    }
    // Each step is the next picture of the recording.
    const auto entries = rig.log.Entries();
    for (size_t i = pictures; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].frame, entries[i - 1].frame + 1);

    rig.player.SetPause(0);
    ASSERT_TRUE(PassUntil([&] { return rig.log.Count() >= pictures + 6; }, 5000));
    Stop();
}

TEST_F(FilePlaybackTest, PicturesFollowTheFortyMillisecondGridInOrder)
{
    ASSERT_GT(rig.player.LoadFile(recordingPath.c_str()), 0u);
    ASSERT_TRUE(rig.log.WaitForCount(40, 8000));
    Stop();
    ExpectOnTheGridInOrder(rig.log.Entries());
}

// Every picture of a recording is shown, on the grid, to the last one, whatever its
// size: small pictures (a low bitrate, a still scene) come several to a read and are
// each decoded in their slot before more is read; at the end of the file what the
// intake still holds is played, and the last picture, whose end is the file's end.
TEST_F(FilePlaybackTest, EveryPictureIsShownOnTheGridAtAnyBitrate)
{
    struct Case {
        const char* name;
        uint64_t ms;
        int quant;
        bool audio;
        int gop;
    };
    const Case cases[] = {
        {"six seconds with speech", 6000, 8, true, 25},
        {"twelve seconds at quantiser 31 (under 1 KB a picture)", 12000, 31, false, 25},
        {"every picture intra", 2000, 20, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = MakeRecording(c.ms, c.quant, c.audio, c.gop);
        const std::string path = scratch.File("bitrate.dat");
        ASSERT_TRUE(WriteFile(path, file));
        const size_t pictures = PicturesIn(file);
        ASSERT_GE(pictures, c.ms / 40);

        rig.player.Stop();
        ASSERT_EQ(rig.player.SetPictureShownHook(nullptr, nullptr), 1);
        PictureLog log;
        log.SetClock(clock.Get());
        log.Attach(rig.player);
        ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
        ASSERT_TRUE(log.WaitForCount(pictures, 30000)) << log.Count() << " of " << pictures;
        ASSERT_TRUE(WaitAtTheEnd());
        rig.player.Stop();
        ASSERT_EQ(rig.player.SetPictureShownHook(nullptr, nullptr), 1);
        EXPECT_EQ(log.Count(), pictures);
        ExpectOnTheGridInOrder(log.Entries(), true);
    }
}

// The grid starts again after 1501 pictures. The speech queued then is still due (the
// sound output plays it behind the pictures shown): it stays, first in line, and only
// what lies queued beyond a second is dropped. The sound thread is off, so that the
// queue holds all the speech taken in.
TEST_F(FilePlaybackTest, TheGridRestartKeepsTheSpeechThatIsDue)
{
    const std::vector<uint8_t> file = MakeRecording(62000, 31, true);
    const std::string path = scratch.File("minute.dat");
    ASSERT_TRUE(WriteFile(path, file));
    struct Watch {
        StreamDecoder* decoder = nullptr;
        std::mutex mutex;
        std::condition_variable done;
        size_t shown = 0;
        std::vector<uint8_t> atRestart, afterRestart; // the queue at pictures 1501 and 1502
        static void Hook(void* context, const uint8_t*)
        {
            auto* self = static_cast<Watch*>(context);
            std::lock_guard<std::mutex> lock(self->mutex);
            ++self->shown;
            if (self->shown == 1501)
                self->atRestart = test_support::Peek(self->decoder->AudioQueue());
            if (self->shown == 1502) {
                self->afterRestart = test_support::Peek(self->decoder->AudioQueue());
                self->done.notify_all();
            }
        }
    } watch;
    watch.decoder = &Mp4PlayerTestAccess::Decoder(rig.player);
    ASSERT_EQ(rig.player.SetPictureShownHook(&Watch::Hook, &watch), 1);
    clock.Hold();
    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
    rig.player.SetSpeed(2); // no sound thread takes speech from the queue
    clock.Run();
    {
        std::unique_lock<std::mutex> lock(watch.mutex);
        ASSERT_TRUE(watch.done.wait_for(lock, std::chrono::seconds(60), [&] { return watch.shown >= 1502; }));
    }
    Stop();
    constexpr size_t kDue = 16000; // a second of speech
    ASSERT_GT(watch.atRestart.size(), 50 * kDue) << "some fifty seconds of speech queued";
    ASSERT_GE(watch.afterRestart.size(), kDue);
    EXPECT_TRUE(std::equal(watch.atRestart.begin(), watch.atRestart.begin() + long(kDue), watch.afterRestart.begin()))
        << "the speech first in line stays first in line";
    EXPECT_LT(watch.afterRestart.size(), kDue + 4 * kDue / 10) << "what ran ahead of the pictures is gone";
}

// A recording still being written: its end is played once the file has not grown for
// a while, the structure that is not whole yet given up but kept; what is written later
// plays on from the very next byte, so that every picture comes out once, in order.
TEST_F(FilePlaybackTest, AGrowingRecordingGoesOnWithoutALostOrRepeatedByte)
{
    const std::vector<uint8_t> whole = MakeStream(6000);
    const size_t pictures = PicturesIn(whole);
    // The cut lies inside a long video packet beyond the middle, 700 bytes into a read:
    // the file thread takes that piece in at the end, and the packet's start with it.
    size_t packet = whole.size() * 6 / 10;
    for (;; ++packet) {
        ASSERT_LT(packet + 6, whole.size());
        if (whole[packet] == 0 && whole[packet + 1] == 0 && whole[packet + 2] == 1 && whole[packet + 3] == 0xE0 &&
            ((size_t(whole[packet + 4]) << 8) | whole[packet + 5]) >= 2500)
            break;
    }
    const size_t cut = packet + 600 + (1024 + 700 - (packet + 600) % 1024) % 1024;
    const std::vector<uint8_t> first(whole.begin(), whole.begin() + long(cut));
    const std::string path = scratch.File("growing.dat");
    ASSERT_TRUE(WriteFile(path, first));

    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
    ASSERT_TRUE(WaitAtTheEnd(2000));
    // Shown: every picture whose packets are whole in the file, the last of them too,
    // once the packet cut short no longer holds it back.
    const size_t complete = PicturesIn(first);
    EXPECT_EQ(rig.log.Count(), complete);

    FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(whole.data() + cut, 1, whole.size() - cut, f), whole.size() - cut);
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_TRUE(rig.log.WaitForCount(pictures, 10000)) << rig.log.Count() << " of " << pictures;
    ASSERT_TRUE(WaitAtTheEnd());
    Stop();
    const auto entries = rig.log.Entries();
    EXPECT_EQ(entries.size(), pictures);
    for (size_t i = 0; i < entries.size(); ++i)
        ASSERT_EQ(entries[i].frame, int64_t(i)) << "picture " << i;
}

// A recording whose every video payload ends on a whole VOP start code (the header
// byte of that VOP opening the next payload): wherever the file thread is stopped, the
// last payload it took apart has left the start code in the intake's register.
std::vector<uint8_t> PayloadsEndingOnAStartCode(size_t count)
{
    const psbuild::Bytes vopStart = {0x00, 0x00, 0x01, 0xB6};
    psbuild::Bytes stream;
    psbuild::Append(stream, psbuild::VideoPesMpeg2(vopStart));
    for (size_t i = 0; i < count; ++i)
        psbuild::Append(stream,
                        psbuild::VideoPesMpeg2(psbuild::Cat({{0x12}, psbuild::Filler(300, uint8_t(i)), vopStart})));
    return psbuild::Recording(stream);
}

// The next file after such a one must not count a picture at its first payload byte:
// with the counter one too high, every picture would be taken before its end arrived.
TEST_F(FilePlaybackTest, AStartCodeLeftByTheLastFileNeverBlanksTheNext)
{
    const std::string first = scratch.File("ends-on-start-codes.dat");
    ASSERT_TRUE(WriteFile(first, PayloadsEndingOnAStartCode(200)));
    const std::string next = scratch.File("next.dat");
    const std::vector<uint8_t> stream = MakeStream(2000);
    ASSERT_TRUE(WriteFile(next, stream));

    ASSERT_GT(rig.player.LoadFile(first.c_str()), 0u);
    ASSERT_TRUE(rig.host.WaitForPositions(3, 5000));
    ASSERT_TRUE(WaitAtTheEnd());
    const size_t before = rig.log.Count(); // its pictures are no real ones

    ASSERT_GT(rig.player.LoadFile(next.c_str()), 0u);
    ASSERT_TRUE(rig.log.WaitForCount(before + 20, 10000)) << rig.log.Count() - before << " pictures";
    Stop();
    const auto entries = rig.log.Entries();
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(entries[before + i].frame, int64_t(i));
}

TEST_F(FilePlaybackTest, StopFromAParentMessageHandlerEndsThePlayback)
{
    rig.host.SetExtraHandler([this](uint32_t message, uintptr_t wParam) {
        if (message == WM_PLAYER_POSITION && wParam == 1)
            rig.player.Stop();
    });
    const std::string path = ZeroFile(40 * 1024);
    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
    ASSERT_TRUE(WaitFor([&] { return rig.player.GetState() == PlayState::Idle; }, 5000));
    EXPECT_EQ(rig.host.Positions(), (std::vector<uintptr_t>{1}));
    EXPECT_FALSE(IsFileOpen(path));
    EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
    rig.host.SetExtraHandler(nullptr);
    rig.player.Stop();
}

TEST_F(FilePlaybackTest, StopWhileTheFileThreadIsInsideAParentMessageDoesNotDeadlock)
{
    struct Case {
        const char* name;
        bool handlerStops; // the handler itself calls Stop while the host's Stop waits
    };
    const Case cases[] = {{"handler busy", false}, {"handler stops too", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> inside;
        std::atomic<bool> once{false};
        rig.host.SetExtraHandler([&](uint32_t message, uintptr_t) {
            if (message != WM_PLAYER_POSITION || once.exchange(true))
                return;
            inside.set_value();
            platform::SleepMs(300);
            if (c.handlerStops)
                rig.player.Stop();
        });
        const std::string path = ZeroFile(40 * 1024);
        ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
        ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const uint32_t start = platform::TickCount();
        rig.player.Stop();
        EXPECT_LT(platform::TicksSince(start), 3000u);
        EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
        EXPECT_FALSE(Mp4PlayerTestAccess::AnyThreadHeld(rig.player));
        EXPECT_FALSE(IsFileOpen(path));
        rig.host.SetExtraHandler(nullptr);
        rig.host.ClearMessages();
    }
}

} // namespace
