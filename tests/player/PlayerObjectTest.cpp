// The player object on the headless screen: initial values, Create and its failure,
// the picture rectangle of each movie size, DisplayFrame's placement, the picture
// controls' pass-through, SetShowFrame and Stop on an idle player.
#include "PlayerTestSupport.h"
#include "SimulatedClock.h"

#include <climits>
#include <cstring>

using namespace playertest;
using platform::MakeRect;
using platform::Rect;

namespace {

// A generated recording shared by the tests of this file.
const std::vector<uint8_t>& Recording()
{
    static const std::vector<uint8_t> bytes = MakeStream(3000);
    return bytes;
}

// The kernel's id of the thread of this process named `name`, or -1.
long ThreadNamed(const char* name)
{
    long found = -1;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char comm[64] = {};
            const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
            if (FILE* f = std::fopen(path.c_str(), "r")) {
                if (std::fgets(comm, sizeof comm, f) && std::string(comm) == std::string(name) + "\n")
                    found = std::strtol(e->d_name, nullptr, 10);
                std::fclose(f);
            }
        }
        closedir(d);
    }
    return found;
}

// How often thread `tid` of this process has gone to sleep and been woken (its
// voluntary context switches), or -1.
long ContextSwitches(long tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/status";
    long count = -1;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &count) == 1)
                break;
        std::fclose(f);
    }
    return count;
}

class PlayerObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartHeadless();
        ASSERT_FALSE(Recording().empty());
        recordingPath = scratch.File("recording.dat");
        ASSERT_TRUE(WriteFile(recordingPath, Recording()));
    }

    // Plays the recording until the first picture is shown and stops again: the
    // picture buffer then holds that picture.
    void DecodeOnePicture(PlayerRig& rig)
    {
        ASSERT_GT(rig.player.LoadFile(recordingPath.c_str()), 0u);
        ASSERT_TRUE(rig.log.WaitForCount(1, 5000));
        rig.player.Stop();
    }

    ScratchDir scratch;
    std::string recordingPath;
};

TEST_F(PlayerObjectTest, NewPlayerHasItsInitialValues)
{
    Mp4Player player;
    EXPECT_EQ(player.GetFps(), 25);
    EXPECT_EQ(player.GetPlayerType(), kPlayerTypeDefault);
    EXPECT_EQ(player.GetState(), PlayState::Idle);
    int b = 0, c = 0, h = 0, s = 0;
    player.GetColors(&b, &c, &h, &s);
    EXPECT_EQ(b, 128);
    EXPECT_EQ(c, 128);
    EXPECT_EQ(h, 128);
    EXPECT_EQ(s, 64);
    EXPECT_EQ(WM_PLAYER_POSITION, 1036u);
    EXPECT_EQ(WM_PLAYER_RECORD_SIZE, 1037u);

    player.SetPlayerType(static_cast<PlayerType>(3));
    EXPECT_EQ(player.GetPlayerType(), 3);
    // LoadFile gives the tag back its 0, even for a file it cannot open.
    EXPECT_EQ(player.LoadFile(scratch.File("missing.dat").c_str()), 0u);
    EXPECT_EQ(player.GetPlayerType(), kPlayerTypeDefault);
    EXPECT_EQ(player.GetFps(), 25);
}

TEST_F(PlayerObjectTest, CreateSetsThePictureRectangleToTheWindowInClientCoordinates)
{
    struct Case {
        const char* name;
        uint32_t style;
        Rect rect;
        Rect expected;
    };
    const Case cases[] = {
        {"borderless", platform::kStyleChild | platform::kStyleVisible, MakeRect(20, 30, 400, 300),
         Rect{0, 0, 400, 300}},
        // The window rectangle includes the frame, which lies outside the client area.
        {"bordered", platform::kStyleChild | platform::kStyleVisible | platform::kStyleBorder,
         MakeRect(20, 30, 400, 300), Rect{-1, -1, 399, 299}},
    };
    HostWindow host;
    ASSERT_TRUE(host.created);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mp4Player player;
        ASSERT_EQ(player.Create(nullptr, "player", c.style, c.rect, &host, 5), 1);
        EXPECT_EQ(player.GetPictureRect(), c.expected);
        EXPECT_EQ(player.GetDlgCtrlID(), 5u);
        EXPECT_EQ(player.GetParent(), &host);
    }
}

TEST_F(PlayerObjectTest, CreateFailsWithoutParentAndForAZeroSizeWindowKeepsIt)
{
    HostWindow host;
    ASSERT_TRUE(host.created);
    {
        Mp4Player player;
        EXPECT_EQ(player.Create(nullptr, "player", platform::kStyleChild, MakeRect(0, 0, 100, 100), nullptr, 1), 0);
        EXPECT_FALSE(player.IsWindow());
    }
    Mp4Player player;
    // The renderer refuses a zero size; the window made in the first step stays.
    EXPECT_EQ(player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible, MakeRect(10, 10, 0, 0),
                            &host, 1),
              0);
    EXPECT_TRUE(player.IsWindow());
    // The host may then give the window a size and set the renderer up itself.
    ASSERT_EQ(player.MoveWindow(MakeRect(10, 10, 352, 288)), 1);
    EXPECT_EQ(player.InitRenderer(), 0);
}

TEST_F(PlayerObjectTest, MovieSizesPlaceThePicture)
{
    struct Case {
        const char* name;
        int32_t width, height;
        int mode;
        Rect expected;
    };
    const Case cases[] = {
        {"352 x 288 centred", 800, 600, 1, Rect{224, 156, 576, 444}},
        {"smaller window: all of it", 300, 200, 1, Rect{0, 0, 300, 200}},
        {"odd width truncates", 801, 600, 1, Rect{224, 156, 576, 444}},
        {"equal width is not larger", 352, 600, 1, Rect{0, 0, 352, 600}},
        {"704 x 576 centred", 800, 600, 2, Rect{48, 12, 752, 588}},
        {"too narrow for double", 700, 600, 2, Rect{0, 0, 700, 600}},
        {"whole window", 800, 600, 3, Rect{0, 0, 800, 600}},
    };
    HostWindow host;
    ASSERT_TRUE(host.created);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mp4Player player;
        ASSERT_EQ(player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                                MakeRect(0, 0, c.width, c.height), &host, 1),
                  1);
        player.SetMovieSize(c.mode);
        EXPECT_EQ(player.GetPictureRect(), c.expected);
        // Any other mode keeps the rectangle.
        player.SetMovieSize(9);
        EXPECT_EQ(player.GetPictureRect(), c.expected);
        player.SetMovieSize(0);
        EXPECT_EQ(player.GetPictureRect(), c.expected);
    }
}

TEST_F(PlayerObjectTest, DisplayFrameDrawsThePictureWhereAsked)
{
    PlayerRig rig(MakeRect(0, 0, 500, 400));
    ASSERT_TRUE(rig.created);
    DecodeOnePicture(rig);
    ASSERT_TRUE(AllBlack(WindowPixels(rig.player))); // Stop painted it black

    EXPECT_EQ(rig.player.DisplayFrame(10, 20), 0);
    const std::vector<uint32_t> pixels = WindowPixels(rig.player);
    ASSERT_EQ(pixels.size(), 500u * 400u);
    const uint8_t* picture = rig.player.GetPicture();
    size_t mismatches = 0, outsideLit = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x) {
            const uint32_t shown = pixels[static_cast<size_t>(y) * 500 + x] & 0xFFFFFF;
            if (x >= 10 && x < 10 + kW && y >= 20 && y < 20 + kH) {
                const uint8_t* p = picture + (static_cast<size_t>(y - 20) * kW + (x - 10)) * 4;
                const uint32_t expected = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
                mismatches += shown != expected;
            } else {
                outsideLit += shown != 0;
            }
        }
    EXPECT_EQ(mismatches, 0u) << "the picture appears unchanged in (10, 20, 362, 308)";
    EXPECT_EQ(outsideLit, 0u);
    EXPECT_GE(StampOf(std::vector<uint8_t>(picture, picture + kPictureBytes)), 0);
}

// The picture on show is drawn again at once at its new size, in a black surround, so
// that a window whose playback draws no next picture (paused, ended) never goes black
// or keeps a part of the old picture; the next picture draws just the same.
TEST_F(PlayerObjectTest, EveryMovieSizeDrawsThePictureAgainAtOnceInABlackSurround)
{
    PlayerRig rig(MakeRect(0, 0, 800, 600));
    ASSERT_TRUE(rig.created);
    DecodeOnePicture(rig);
    const Rect window = MakeRect(0, 0, 800, 600);
    // Black outside the picture rectangle, the picture inside it.
    auto laidOut = [&] {
        const std::vector<uint32_t> pixels = WindowPixels(rig.player);
        const Rect picture = rig.player.GetPictureRect();
        size_t lit = 0, litOutside = 0;
        for (int32_t y = 0; y < window.bottom; ++y)
            for (int32_t x = 0; x < window.right; ++x) {
                const bool inside = x >= picture.left && x < picture.right && y >= picture.top && y < picture.bottom;
                const bool black = (pixels[size_t(y) * 800 + size_t(x)] & 0xFFFFFF) == 0;
                lit += inside && !black;
                litOutside += !inside && !black;
            }
        return lit > size_t(picture.Width()) * size_t(picture.Height()) / 2 && litOutside == 0;
    };
    for (int mode : {1, 2, 3, 9}) {
        SCOPED_TRACE(mode);
        rig.player.DisplayFrame(window); // the whole window lit
        ASSERT_FALSE(AllBlack(WindowPixels(rig.player)));
        rig.player.SetMovieSize(mode);
        EXPECT_TRUE(laidOut());
        rig.player.DisplayFrame();
        EXPECT_TRUE(laidOut());
    }
    // A window with no picture on show (after Stop) is blackened, not drawn.
    rig.player.Stop();
    rig.player.SetMovieSize(1);
    EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
}

TEST_F(PlayerObjectTest, StopOnAnIdlePlayerReturnsAtOnceAndPaintsBlack)
{
    PlayerRig rig(MakeRect(0, 0, 400, 300));
    ASSERT_TRUE(rig.created);
    DecodeOnePicture(rig);
    rig.player.DisplayFrame();
    ASSERT_FALSE(AllBlack(WindowPixels(rig.player)));

    const uint32_t start = platform::TickCount();
    rig.player.Stop();
    EXPECT_LT(platform::TicksSince(start), 1000u);
    EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
    EXPECT_EQ(rig.player.GetState(), PlayState::Idle);
    rig.player.Stop(); // twice is fine
    EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
}

TEST_F(PlayerObjectTest, SetColorsReachesTheDecoderInItsOwnOrder)
{
    struct Case {
        int brightness, contrast, hueArgument, saturation;
        int hue; // what the decoder gets
    };
    const Case cases[] = {
        {128, 128, 128, 64, 0},   // the initial controls
        {0, 0, 0, 0, -128},       // hue below the neutral argument
        {200, 90, 300, 100, 172}, // taken as they are, without limits
        {-5, 1000, 128, -1, 0},
    };
    Mp4Player player;
    StreamDecoder& decoder = Mp4PlayerTestAccess::Decoder(player);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brightness);
        player.SetColors(c.brightness, c.contrast, c.hueArgument, c.saturation);
        EXPECT_EQ(decoder.GetBrightness(), c.brightness);
        EXPECT_EQ(decoder.GetContrast(), c.contrast);
        EXPECT_EQ(decoder.GetHue(), c.hue);
        EXPECT_EQ(decoder.GetSaturation(), c.saturation);
        int b = 0, ct = 0, h = 0, s = 0;
        player.GetColors(&b, &ct, &h, &s);
        EXPECT_EQ(b, c.brightness);
        EXPECT_EQ(ct, c.contrast);
        EXPECT_EQ(h, c.hueArgument);
        EXPECT_EQ(s, c.saturation);
    }
}

TEST_F(PlayerObjectTest, ExtremePictureControlsGiveDefinedValues)
{
    // The hue the decoder gets is the argument minus 128, brought to the lowest int
    // where that would fall below it; the other three are taken as they are.
    struct Case {
        int brightness, contrast, hueArgument, saturation;
        int hue;         // what the decoder gets
        int hueReported; // what GetColors gives back
    };
    constexpr int kMin = INT_MIN, kMax = INT_MAX;
    const Case cases[] = {
        {kMin, kMin, kMin, kMin, kMin, kMin + 128},  {kMax, kMax, kMax, kMax, kMax - 128, kMax},
        {0, 0, kMin + 127, 0, kMin, kMin + 128},     {0, 0, kMin + 128, 0, kMin, kMin + 128},
        {0, 0, kMin + 129, 0, kMin + 1, kMin + 129}, {kMax, kMin, 128, kMax, 0, 128},
    };
    Mp4Player player;
    StreamDecoder& decoder = Mp4PlayerTestAccess::Decoder(player);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hueArgument);
        player.SetColors(c.brightness, c.contrast, c.hueArgument, c.saturation);
        EXPECT_EQ(decoder.GetBrightness(), c.brightness);
        EXPECT_EQ(decoder.GetContrast(), c.contrast);
        EXPECT_EQ(decoder.GetHue(), c.hue);
        EXPECT_EQ(decoder.GetSaturation(), c.saturation);
        int b = 0, ct = 0, h = 0, sat = 0;
        player.GetColors(&b, &ct, &h, &sat);
        EXPECT_EQ(b, c.brightness);
        EXPECT_EQ(ct, c.contrast);
        EXPECT_EQ(h, c.hueReported);
        EXPECT_EQ(sat, c.saturation);
    }
    // A hue set on the decoder directly, at the top of the range, is reported without wrapping.
    decoder.SetHue(kMax);
    int h = 0;
    player.GetColors(nullptr, nullptr, &h, nullptr);
    EXPECT_EQ(h, kMax);
}

TEST_F(PlayerObjectTest, PicturesWithExtremeControlsAreThoseOfTheControlsInRange)
{
    // The conversion takes brightness and contrast clamped to 16 bits, the hue modulo
    // 360 and the saturation clamped to 0..128: the extremes give those pictures.
    auto wrapHue = [](long long h) { return static_cast<int>(((h % 360) + 540) % 360 - 180); };
    struct Case {
        const char* name;
        int brightness, contrast, hueArgument, saturation;
        int brightness16, contrast16, hue, saturationUsed;
    };
    const Case cases[] = {
        {"lowest", INT_MIN, INT_MIN, INT_MIN, INT_MIN, -32768, -32768, wrapHue(INT_MIN), 0},
        {"highest", INT_MAX, INT_MAX, INT_MAX, INT_MAX, 32767, 32767, wrapHue(INT_MAX - 128LL), 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerRig rig;
        ASSERT_TRUE(rig.created);
        rig.log.KeepPictures(1);
        rig.player.SetColors(c.brightness, c.contrast, c.hueArgument, c.saturation);
        ASSERT_GT(rig.player.LoadFile(recordingPath.c_str()), 0u);
        ASSERT_TRUE(rig.log.WaitForCount(1, 5000));
        rig.player.Stop();
        const std::vector<uint8_t> expected =
            FirstFilePicture(Recording(), 0, c.brightness16, c.contrast16, c.hue, c.saturationUsed);
        ASSERT_EQ(expected.size(), kPictureBytes);
        EXPECT_TRUE(rig.log.Picture(0) == expected);
    }
}

TEST_F(PlayerObjectTest, DisplayFrameAtTheEndsOfTheCoordinateRangeDrawsNothingAmiss)
{
    // The player window does not sit at the screen's origin, so that moving a
    // rectangle to screen coordinates would overflow at either end.
    PlayerRig rig(MakeRect(30, 20, 500, 400));
    ASSERT_TRUE(rig.created);
    DecodeOnePicture(rig);
    ASSERT_TRUE(AllBlack(WindowPixels(rig.player)));
    struct Case {
        const char* name;
        std::function<long(Mp4Player&)> draw;
        bool shows; // whether any of the picture lands in the window
    };
    constexpr int kMin = INT_MIN, kMax = INT_MAX;
    const Case cases[] = {
        {"corner at the largest position", [](Mp4Player& p) { return p.DisplayFrame(kMax, kMax); }, false},
        {"corner just inside the largest", [](Mp4Player& p) { return p.DisplayFrame(kMax - 100, 0); }, false},
        {"corner at the smallest position", [](Mp4Player& p) { return p.DisplayFrame(kMin, kMin); }, false},
        {"rectangle over the whole range",
         [](Mp4Player& p) {
             return p.DisplayFrame(Rect{kMin, kMin, kMax, kMax});
         },
         true},
        {"rectangle reversed",
         [](Mp4Player& p) {
             return p.DisplayFrame(Rect{kMax, kMax, kMin, kMin});
         },
         false},
        {"an ordinary place still works", [](Mp4Player& p) { return p.DisplayFrame(10, 20); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.player.Stop(); // paints the window black
        ASSERT_TRUE(AllBlack(WindowPixels(rig.player)));
        EXPECT_EQ(c.draw(rig.player), 0);
        EXPECT_EQ(!AllBlack(WindowPixels(rig.player)), c.shows);
    }
}

TEST_F(PlayerObjectTest, WithoutSpeechTheSoundThreadSleeps)
{
    // A recording without speech: the sound thread waits for speech that never comes.
    // It is woken by speech or a stop, with a long bound only; the pictures shown meanwhile
    // measure the time without a clock of the test's own.
    streamgen::StreamSettings settings;
    settings.durationMs = 4000;
    settings.audio = false;
    settings.video.quant = 8;
    MemorySink sink;
    streamgen::StreamWriter writer;
    ASSERT_EQ(writer.Open(settings, sink), streamgen::kWriterOk);
    ASSERT_EQ(writer.WriteAll(), streamgen::kWriterOk);
    const std::string path = scratch.File("video-only.dat");
    ASSERT_TRUE(WriteFile(path, sink.bytes));

    PlayerRig rig;
    ASSERT_TRUE(rig.created);
    ASSERT_GT(rig.player.LoadFile(path.c_str()), 0u);
    ASSERT_TRUE(rig.log.WaitForCount(5, 5000));
    ASSERT_TRUE(Mp4PlayerTestAccess::SoundThreadRunning(rig.player));
    const long tid = ThreadNamed("mp4-sound");
    ASSERT_GT(tid, 0) << "the sound thread is named";
    const long before = ContextSwitches(tid);
    ASSERT_GE(before, 0);
    ASSERT_TRUE(rig.log.WaitForCount(55, 10000));
    const long wakeUps = ContextSwitches(tid) - before;
    rig.player.Stop();
    RecordProperty("sound_thread_wakeups_per_50_pictures", static_cast<int>(wakeUps));
    // 50 pictures take two seconds: polling every millisecond would wake it about
    // 2000 times, the wait's bound 8 times.
    EXPECT_LT(wakeUps, 25);
    EXPECT_FALSE(Mp4PlayerTestAccess::SoundBufferPlaying(rig.player));
}

TEST_F(PlayerObjectTest, PicturesAreDecodedWithTheControlsSet)
{
    struct Case {
        const char* name;
        int brightness, contrast, hueArgument, saturation;
    };
    const Case cases[] = {
        {"neutral again", 128, 128, 128, 64},
        {"every control moved", 150, 100, 158, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerRig rig;
        ASSERT_TRUE(rig.created);
        rig.log.KeepPictures(1);
        rig.player.SetColors(10, 250, 20, 120); // overwritten below
        rig.player.SetColors(c.brightness, c.contrast, c.hueArgument, c.saturation);
        ASSERT_GT(rig.player.LoadFile(recordingPath.c_str()), 0u);
        ASSERT_TRUE(rig.log.WaitForCount(1, 5000));
        rig.player.Stop();
        const std::vector<uint8_t> expected =
            FirstFilePicture(Recording(), 0, c.brightness, c.contrast, c.hueArgument - 128, c.saturation);
        ASSERT_EQ(expected.size(), kPictureBytes);
        EXPECT_TRUE(rig.log.Picture(0) == expected);
    }
}

TEST_F(PlayerObjectTest, ShowFrameZeroBlanksTheWindowAndTheNextPictureShowsAgain)
{
    // The file thread runs on a held clock: while it sleeps nothing is drawn, so the
    // blank cannot be painted over by a picture still under way.
    SimulatedClock clock{true}; // outlives the player, whose file thread sleeps on it
    PlayerRig rig;
    ASSERT_TRUE(rig.created);
    Mp4PlayerTestAccess::SetClock(rig.player, clock.Get());
    ASSERT_GT(rig.player.LoadFile(recordingPath.c_str()), 0u);
    ASSERT_TRUE(rig.log.WaitForCount(2, 5000));
    clock.Hold();
    rig.player.SetPause(1);
    // Long enough of the clock for any picture under way and a turn of the pause loop.
    ASSERT_TRUE(clock.Pass(200));
    ASSERT_TRUE(clock.WaitForSleeper());
    ASSERT_FALSE(AllBlack(WindowPixels(rig.player)));

    rig.player.SetShowFrame(0);
    EXPECT_TRUE(AllBlack(WindowPixels(rig.player)));
    const size_t before = rig.log.Count();
    rig.player.PlayOneFrame();
    clock.Run();
    ASSERT_TRUE(rig.log.WaitForCount(before + 1, 5000));
    EXPECT_TRUE(WaitFor([&] { return !AllBlack(WindowPixels(rig.player)); }, 5000));
    rig.player.Stop();
}

} // namespace
