// mp4play's pieces inside one process: the keys taken from SDL's events and from
// --control, the command line, the first window's fit to the screen, and the video
// wall's layout, enlarged cell, overlay words, selection, sound, seeking and
// snapshots on the headless screen; and the pictures the cells show through a resize,
// after the enlarged view and after a seek while paused, read back from the screen.
#include "PlayerTestSupport.h"

#include "tools/mp4play/Control.h"
#include "tools/mp4play/Options.h"
#include "tools/mp4play/SdlInput.h"
#include "tools/mp4play/VideoWall.h"
#include "tools/mp4serve/VideoServer.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

using namespace playertest;

namespace {

// One SdlInput and one vector serve all the cases. Handle takes an SDL event in and Take hands
// over what came of it. The vector is not cleared in between, so a count of one after each key
// also proves that Take replaces the old contents instead of adding to them.
TEST(Mp4PlayKeys, SdlKeysBecomeTheProgramsKeys)
{
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        int32_t key; // 0: not a key of the program
    };
    // Shift decides the case of a letter, and either Shift key will do: the right one gives 'B',
    // the left one 'U'. The unknown key stands last on purpose of order: the row before it leaves
    // one event in the vector.
    const Case cases[] = {
        {SDLK_SPACE, KMOD_NONE, ' '},
        {SDLK_PERIOD, KMOD_NONE, '.'},
        {SDLK_LEFT, KMOD_NONE, mp4play::kKeyLeft},
        {SDLK_RIGHT, KMOD_NONE, mp4play::kKeyRight},
        {SDLK_HOME, KMOD_NONE, mp4play::kKeyHome},
        {SDLK_ESCAPE, KMOD_NONE, mp4play::kKeyEscape},
        {SDLK_TAB, KMOD_NONE, mp4play::kKeyTab},
        {SDLK_KP_PLUS, KMOD_NONE, '+'},
        {SDLK_EQUALS, KMOD_LSHIFT, '+'}, // "+" on a keyboard without its own key
        {SDLK_EQUALS, KMOD_NONE, '+'},   // and "=" beside it, as in other players
        {SDLK_RETURN, KMOD_NONE, mp4play::kKeyEnter},
        {SDLK_KP_ENTER, KMOD_NONE, mp4play::kKeyEnter},
        {SDLK_f, KMOD_NONE, 'f'},
        {SDLK_o, KMOD_NONE, 'o'},
        {SDLK_MINUS, KMOD_NONE, '-'},
        {SDLK_b, KMOD_NONE, 'b'},
        {SDLK_b, KMOD_RSHIFT, 'B'},
        {SDLK_u, KMOD_LSHIFT, 'U'},
        {SDLK_q, KMOD_NONE, 'q'},
        {SDLK_2, KMOD_NONE, '2'},
        {SDLK_F5, KMOD_NONE, 0},
    };
    mp4play::SdlInput input;
    std::vector<mp4play::InputEvent> events;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = c.sym;
        e.key.keysym.mod = c.mod;
        input.Handle(&e);
        input.Take(&events);
        // For a key the program does not know, Take must still empty the vector. The event left
        // there by the '2' before F5 would otherwise be read as a second press.
        if (c.key == 0) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, mp4play::InputEvent::Key);
            EXPECT_EQ(events[0].key, c.key);
        }
    }
    // The click count stays 0 from the zero initialisation, and that counts as a plain click.
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.x = 400;
    click.button.y = 20;
    input.Handle(&click);
    input.Take(&events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, mp4play::InputEvent::Click);
    EXPECT_EQ(events[0].x, 400);
    EXPECT_EQ(events[0].y, 20);
    // The second press of a double-click.
    click.button.clicks = 2;
    // This is the same event with nothing but the count changed, so the kind must come from the
    // count that SDL supplies. The position is not what makes it a double-click.
    input.Handle(&click);
    input.Take(&events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, mp4play::InputEvent::DoubleClick);
}

// Parse gives three results: whether the line is a command, the event it stands for, and whether
// it asked for the state instead. A new event and flag are made for each line, so nothing carries
// over from the line before.
TEST(Mp4PlayControl, CommandsBecomeKeysAndClicks)
{
    struct Case {
        const char* line;
        bool ok;
        mp4play::InputEvent::Kind kind;
        int32_t key, x, y;
        bool state;
    };
    using K = mp4play::InputEvent;
    // A key name has to match as a whole: "Enterprise" is refused although it begins with "Enter".
    // The number of arguments has to match too, so a click with one number or with three is
    // refused.
    const Case cases[] = {
        {"key f", true, K::Key, 'f', 0, 0, false},
        {"key Enter", true, K::Key, mp4play::kKeyEnter, 0, 0, false},
        {"key space", true, K::Key, ' ', 0, 0, false},
        {"key Escape", true, K::Key, mp4play::kKeyEscape, 0, 0, false},
        {"click 12 34", true, K::Click, 0, 12, 34, false},
        {"double-click 300 200", true, K::DoubleClick, 0, 300, 200, false},
        {"state", true, K::Key, 0, 0, 0, true},
        {"key", false, K::Key, 0, 0, 0, false},
        {"key Enterprise", false, K::Key, 0, 0, 0, false},
        {"click 12", false, K::Click, 0, 0, 0, false},
        {"click 12 34 56", false, K::Click, 0, 0, 0, false},
        {"jump", false, K::Key, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        mp4play::InputEvent e;
        bool state = false;
        ASSERT_EQ(mp4play::ControlInput::Parse(c.line, &e, &state), c.ok);
        // For a refused line the row's remaining fields are mere filler, and what Parse left in
        // the event is not looked at.
        if (!c.ok)
            continue;
        EXPECT_EQ(state, c.state);
        // A state request carries no event, so its row's kind and key are filler as well.
        if (c.state)
            continue;
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.key, c.key);
        EXPECT_EQ(e.x, c.x);
        EXPECT_EQ(e.y, c.y);
    }
}

// The first window: the grid of pictures at the chosen size, scaled down evenly (the
// picture's aspect kept) only when the usable screen, less a window frame, is smaller.
TEST(Mp4PlayFit, TheFirstWindowFitsTheUsableScreen)
{
    // The size is the movie size of the player: 3 starts from cells of 352 x 288, 2 from cells of
    // 704 x 576. The expected width and height are those of one cell, not of the window.
    struct Case {
        int columns, rows, size;
        platform::Rect usable;
        int32_t cellW, cellH;
    };
    // The side that is short of room sets the scale, and the other follows in proportion, rounded
    // down. For 4 x 4 on 1280 x 800 the height is 752 / 4 = 188 and the width 188 * 352 / 288 =
    // 229.8, so 229. For 8 x 1 the width is 1264 / 8 = 158 and the height 158 * 288 / 352 = 129.3,
    // so 129.
    const Case cases[] = {
        {1, 1, 3, platform::MakeRect(0, 0, 1920, 1080), 352, 288},
        {2, 2, 3, platform::MakeRect(0, 0, 1920, 1080), 352, 288},
        {1, 1, 2, platform::MakeRect(0, 0, 1920, 1080), 704, 576},
        {4, 4, 3, platform::MakeRect(0, 0, 1280, 800), 229, 188},  // height-bound: (800 - 48) / 4
        {8, 1, 3, platform::MakeRect(0, 0, 1280, 800), 158, 129},  // width-bound: (1280 - 16) / 8
        {4, 4, 3, platform::MakeRect(0, 32, 1280, 768), 220, 180}, // a panel takes 32 rows
        {2, 2, 2, platform::MakeRect(0, 0, 1280, 800), 459, 376},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " size " + std::to_string(c.size));
        mp4play::Options options;
        options.columns = c.columns;
        options.rows = c.rows;
        options.size = c.size;
        int32_t w = 0, h = 0;
        const platform::Rect window = mp4play::FitFirstWindow(options, c.usable, &w, &h);
        EXPECT_EQ(w, c.cellW);
        EXPECT_EQ(h, c.cellH);
        // The window is an exact multiple of the rounded cell, so rounding leaves no strip
        // uncovered at the right or the bottom.
        EXPECT_EQ(window.Width(), c.columns * w);
        EXPECT_EQ(window.Height(), c.rows * h);
        // The intersection equals the window just when the window lies wholly inside the usable
        // area. This matters for the row whose area begins at y = 32, where a window of the right
        // size could still sit under the panel.
        EXPECT_EQ(platform::IntersectRect(window, c.usable), window) << "on the usable screen";
    }
}

TEST(Mp4PlayOptions, SourcesAndOptions)
{
    struct Case {
        std::vector<const char*> args;
        bool ok;
        size_t sources;
        bool firstLive;
    };
    const Case cases[] = {
        {{"127.0.0.1:81"}, true, 1, true},
        {{"10.1.2.3:65535", "rec.dat", "--grid", "2x1"}, true, 2, true},
        {{"10.1.2.3:65535", "rec.dat"}, false, 0, false},                // two sources, one cell
        {{"a.dat", "b.dat", "c.dat", "--grid", "2x1"}, false, 0, false}, // more sources than cells
        {{"--demo", "a.dat"}, false, 0, false},                          // the demo takes a cell
        {{"--demo", "a.dat", "--grid", "1x2"}, true, 1, false},
        {{"--control", "a.dat"}, true, 1, false},
        {{"rec.dat", "--grid", "4x3", "--size", "2", "--colors", "1,2,3,4"}, true, 1, false},
        {{"127.0.0.1:0"}, true, 1, false}, // no port: taken as a file name
        {{"[::1]:81"}, true, 1, true},
        {{"localhost:81"}, true, 1, true}, // a host name
        {{"--demo"}, true, 0, false},
        {{}, false, 0, false},
        {{"rec.dat", "--grid", "4"}, false, 0, false},
        {{"rec.dat", "--colors", "1,2,3,4,5"}, false, 0, false},
        {{"rec.dat", "--colors", "1,,3,4"}, false, 0, false},
        {{"rec.dat", "--size"}, false, 0, false},
        {{"rec.dat", "--seconds", "nan"}, false, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("mp4play")};
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        mp4play::Options options;
        std::string problem;
        EXPECT_EQ(mp4play::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, problem), c.ok) << problem;
        if (!c.ok)
            continue;
        ASSERT_EQ(options.sources.size(), c.sources);
        if (c.sources) {
            EXPECT_EQ(options.sources[0].live, c.firstLive);
        }
    }
    mp4play::Options options;
    std::string problem;
    char* argv[] = {const_cast<char*>("mp4play"), const_cast<char*>("rec.dat"),  const_cast<char*>("--grid"),
                    const_cast<char*>("4x3"),     const_cast<char*>("--colors"), const_cast<char*>("-5,200,128,64")};
    ASSERT_TRUE(mp4play::ParseOptions(6, argv, options, problem));
    EXPECT_EQ(options.columns, 4);
    EXPECT_EQ(options.rows, 3);
    EXPECT_EQ(options.colors[0], -5);
    EXPECT_EQ(options.colors[1], 200);
    EXPECT_EQ(options.size, 3) << "pictures are stretched to their cells unless asked otherwise";
}

// Fixture for a wall of 2 x 2 cells that are already playing when a test begins. One source is
// given for four cells, and the wall repeats it, so each cell runs through the same file on its
// own.
class Mp4PlayWallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.created);
        path = scratch.File("zeros.dat");
        // 60 blocks without a picture: the players run through them at once.
        ASSERT_TRUE(WriteFile(path, std::vector<uint8_t>(60 * 1024, 0)));
        mp4play::Source file;
        file.path = path;
        file.text = path;
        options.sources = {file};
        options.columns = 2;
        options.rows = 2;
        std::string problem;
        ASSERT_EQ(wall.Build(options, host, problem), 0) << problem;
    }

    // Members are destroyed in reverse order, so this order is needed: the wall goes first, while
    // its options, the host window, the scratch directory and the headless screen still exist.
    HeadlessScope headless;
    ScratchDir scratch;
    std::string path;
    // Two columns and two rows divide this window into cells of 352 x 288, the numbers the clicks
    // and rectangles in the tests rely on.
    HostWindow host{platform::MakeRect(0, 0, 704, 576)};
    mp4play::Options options;
    mp4play::VideoWall wall;
};

TEST_F(Mp4PlayWallTest, OnlyTheSelectedCellIsHeardAndClicksAndTabSelect)
{
    ASSERT_EQ(wall.Count(), 4u);
    // Lists the cells whose player is not muted, read from the players themselves, so the
    // selection and the sound are checked independently of each other.
    auto heard = [&] {
        std::vector<size_t> cells;
        for (size_t i = 0; i < wall.Count(); ++i)
            if (!wall.At(i).player.GetSoundMute())
                cells.push_back(i);
        return cells;
    };
    EXPECT_EQ(heard(), std::vector<size_t>{0});
    wall.OnClick(400, 300); // right column, lower row
    // Cells are numbered row by row from 0. The point (400, 300) is past 352 and past 288, so it
    // is column 1 of row 1: 1 * 2 + 1 = 3.
    EXPECT_EQ(wall.Selected(), 3u);
    EXPECT_EQ(heard(), std::vector<size_t>{3});
    EXPECT_TRUE(wall.OnKey(mp4play::kKeyTab));
    // Tab goes on to the next cell and wraps from the last one to the first.
    EXPECT_EQ(wall.Selected(), 0u);
    EXPECT_TRUE(wall.OnKey('m'));
    EXPECT_TRUE(heard().empty()) << "m mutes the selected cell too";
    EXPECT_TRUE(wall.OnKey('m'));
    EXPECT_EQ(heard(), std::vector<size_t>{0});
    // The step is checked against the volume found here, so the test does not depend on the
    // starting volume.
    const int volume = wall.At(0).player.GetSoundVolume();
    EXPECT_TRUE(wall.OnKey('-'));
    EXPECT_EQ(wall.At(0).player.GetSoundVolume(), volume - 10);
    // The result of OnKey has a meaning for the caller: q and Escape give false, where the keys
    // tried above give true.
    EXPECT_FALSE(wall.OnKey('q'));
    EXPECT_FALSE(wall.OnKey(mp4play::kKeyEscape));
    wall.StopAll();
}

TEST_F(Mp4PlayWallTest, SeekKeysMoveTheSelectedFileAndTheTitleShowsIt)
{
    mp4play::Cell& cell = wall.At(0);
    // The position counts units of 10 KB. The file has 60 blocks of 1024 bytes, so a player that
    // has run to its end stands at 6 of 6, and the title is steady enough to be compared.
    ASSERT_TRUE(WaitFor([&] { return cell.position.load() == 6; }, kPatienceMs));
    EXPECT_NE(wall.Title().find("6/6 x 10 KB"), std::string::npos) << wall.Title();
    wall.OnKey(mp4play::kKeyLeft);
    // Back by ten units from 6 is the start: the file is read again from block 0.
    ASSERT_TRUE(WaitFor([&] { return cell.position.load() == 6; }, kPatienceMs));
    EXPECT_TRUE(wall.OnKey(' '));
    EXPECT_NE(wall.Title().find("paused"), std::string::npos) << wall.Title();
    EXPECT_TRUE(wall.OnKey('B'));
    int b = 0, c = 0, h = 0, s = 0;
    cell.player.GetColors(&b, &c, &h, &s);
    // One press of B adds 8 to the brightness, which starts at 128. The other three values are
    // fetched because GetColors delivers all four together.
    EXPECT_EQ(b, 136);
    EXPECT_TRUE(wall.OnKey('0'));
    cell.player.GetColors(&b, &c, &h, &s);
    EXPECT_EQ(b, 128);
    wall.StopAll();
}

TEST_F(Mp4PlayWallTest, CellsFollowTheWindowAndOneCanBeShownAlone)
{
    // A hidden cell is given as a rectangle of -1s, so one comparison covers both which cells are
    // shown and where they are. The rectangle a hidden cell still holds is left out of it.
    auto rects = [&] {
        std::vector<platform::Rect> r;
        for (size_t i = 0; i < wall.Count(); ++i)
            r.push_back(wall.At(i).shown ? wall.At(i).rect : platform::Rect{-1, -1, -1, -1});
        return r;
    };
    using platform::Rect;
    EXPECT_EQ(rects(),
              (std::vector<Rect>{{0, 0, 352, 288}, {352, 0, 704, 288}, {0, 288, 352, 576}, {352, 288, 704, 576}}));
    // Odd sizes show how the remainder is shared: the inner edge is 1001 / 2 = 500 and the last
    // edge is the full 1001, so the last column and row are one pixel larger and neighbours still
    // meet without a gap.
    wall.Layout(1001, 701); // the shares add up to the whole window
    EXPECT_EQ(rects(),
              (std::vector<Rect>{{0, 0, 500, 350}, {500, 0, 1001, 350}, {0, 350, 500, 701}, {500, 350, 1001, 701}}));
    for (size_t i = 0; i < wall.Count(); ++i) {
        Rect onScreen;
        wall.At(i).player.GetWindowRect(&onScreen);
        // The window rectangle is in screen coordinates and the cell's is relative to the host, so
        // sizes are compared and not positions.
        EXPECT_EQ(onScreen.Width(), wall.At(i).rect.Width());
        EXPECT_EQ(wall.At(i).player.GetPictureRect(), (Rect{0, 0, wall.At(i).rect.Width(), wall.At(i).rect.Height()}))
            << "stretched to the cell";
    }
    // Size 1 keeps the picture's own size, centred in its cell, through a resize.
    EXPECT_TRUE(wall.OnKey('1'));
    wall.Layout(1408, 1152);
    // The key 1 changed the selected cell 0 alone. Its cell is now 704 x 576, so the margins are
    // (704 - 352) / 2 = 176 and (576 - 288) / 2 = 144, while cell 1 is still stretched.
    EXPECT_EQ(wall.At(0).player.GetPictureRect(), (Rect{176, 144, 528, 432}));
    EXPECT_EQ(wall.At(1).player.GetPictureRect(), (Rect{0, 0, 704, 576}));

    // Enter: the selected cell alone in the whole window; the others hidden but playing.
    wall.OnClick(800, 700);
    // Enter works on the selection, so this must hold before the key is pressed. With edges at 704
    // and 576 the point (800, 700) falls into the lower right cell.
    ASSERT_EQ(wall.Selected(), 3u);
    EXPECT_TRUE(wall.OnKey(mp4play::kKeyEnter));
    EXPECT_EQ(wall.Enlarged(), 3);
    EXPECT_EQ(rects(), (std::vector<Rect>{{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {0, 0, 1408, 1152}}));
    EXPECT_EQ(wall.At(3).player.GetPictureRect(), (Rect{0, 0, 1408, 1152}));
    EXPECT_EQ(wall.At(0).player.GetState(), PlayState::File) << "a hidden cell goes on playing";
    wall.OnClick(10, 10); // on the one cell shown
    // In the wall this point would belong to cell 0. Hidden cells must not take clicks, so the
    // selection stays.
    EXPECT_EQ(wall.Selected(), 3u);
    EXPECT_TRUE(wall.OnKey(mp4play::kKeyTab)); // the next cell, shown alone
    EXPECT_EQ(wall.Enlarged(), 0);
    // The cell is checked here and not its picture: cell 0 still has size 1 from above and would
    // not fill the window.
    EXPECT_EQ(wall.At(0).rect, (Rect{0, 0, 1408, 1152}));
    wall.OnDoubleClick(10, 10); // back to the wall
    // Enlarged gives the index of the cell shown alone, or -1 while the whole wall is shown.
    EXPECT_EQ(wall.Enlarged(), -1);
    EXPECT_EQ(rects().size(), 4u);
    // Back in the wall, the cells take their places in the window size last given to Layout, 1408
    // x 1152.
    EXPECT_EQ(wall.At(3).rect, (Rect{704, 576, 1408, 1152}));
    wall.OnDoubleClick(710, 10); // the second cell alone
    EXPECT_EQ(wall.Enlarged(), 1);
    // A double-click selects the cell under it as well as enlarging it: x = 710 is just past the
    // edge at 704, so this is cell 1.
    EXPECT_EQ(wall.Selected(), 1u);
    wall.StopAll();
}

TEST_F(Mp4PlayWallTest, TheOverlaySaysEachCellsNameAndState)
{
    EXPECT_TRUE(wall.OverlayOn()) << "on by default in a wall";
    mp4play::Cell& cell = wall.At(2);
    // The second overlay line contains the position, so the cell must have reached the end of its
    // file before the lines are taken.
    ASSERT_TRUE(WaitFor([&] { return cell.position.load() == 6; }, 5000));
    const std::vector<std::string> lines = wall.OverlayLines(2);
    ASSERT_EQ(lines.size(), 2u);
    // The overlay counts cells from 1, so index 2 reads as 3, and it shows the file's name without
    // its directory.
    EXPECT_EQ(lines[0], "3  zeros.dat");
    // Searching backwards from position 0 can match at the very beginning alone, so this tests for
    // a prefix; more text may follow it.
    EXPECT_EQ(lines[1].rfind("6/6 x 10 KB", 0), 0u) << lines[1];
    EXPECT_TRUE(wall.OnKey('o'));
    EXPECT_FALSE(wall.OverlayOn());
    EXPECT_TRUE(wall.OnKey('o'));
    EXPECT_TRUE(wall.OverlayOn());
    wall.StopAll();
}

// ---------------------------------------------------------------- what the cells show

// A recording file and the wall that plays it, one cell per source, the host window
// sized to the cells' pictures.
struct PictureWall {
    PictureWall(const std::vector<uint8_t>& recording, int size, bool withLive = false)
        : host(platform::MakeRect(0, 0, withLive ? 2 * kW : kW, kH))
    {
        if (!host.created || !WriteFile(path, recording))
            return;
        if (withLive) {
            if (server.Start(QuietGeneratedServer()) != mp4serve::kServerOk)
                return;
            mp4play::Source live;
            mp4play::ParseLiveSource("127.0.0.1:" + std::to_string(server.Port()), live);
            options.sources.push_back(live);
            options.columns = 2;
        }
        mp4play::Source file;
        file.path = path;
        file.text = path;
        options.sources.push_back(file);
        options.size = size;
        std::string problem;
        built = wall.Build(options, host, problem) == 0;
    }
    ~PictureWall()
    {
        wall.StopAll();
        server.Stop();
    }

    // The cell's player, paused on the picture of one single step.
    bool PauseOnAStep(mp4play::Cell& cell)
    {
        wall.Select(static_cast<size_t>(&cell == &wall.At(0) ? 0 : 1));
        if (!cell.paused)
            wall.OnKey(' ');
        wall.OnKey('.');
        return WaitFor([&] { return Mp4PlayerTestAccess::Paused(cell.player); }, kPatienceMs);
    }

    HeadlessScope headless;
    ScratchDir scratch;
    std::string path = scratch.File("recording.dat");
    HostWindow host;
    mp4serve::VideoServer server;
    mp4play::Options options;
    mp4play::VideoWall wall;
    bool built = false;
};

// The pixels of the picture rectangle of a cell's player.
std::vector<uint32_t> PicturePixels(mp4play::Cell& cell)
{
    const platform::Rect r = cell.player.GetPictureRect();
    std::vector<uint32_t> pixels(static_cast<size_t>(r.Width()) * r.Height());
    const auto screen = platform::ScreenOfWindow(cell.player.GetSafeHwnd());
    if (!screen || pixels.empty() || !screen->ReadClientPixels(cell.player.GetSafeHwnd(), r, pixels.data(), r.Width()))
        return {};
    return pixels;
}

// The player's shown picture as the window shows it 1:1 (0x00RRGGBB words).
std::vector<uint32_t> ShownPicture(mp4play::Cell& cell)
{
    const uint8_t* bgrx = cell.player.GetPicture();
    std::vector<uint32_t> pixels(static_cast<size_t>(kW) * kH);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint32_t(bgrx[4 * i]) | uint32_t(bgrx[4 * i + 1]) << 8 | uint32_t(bgrx[4 * i + 2]) << 16;
    return pixels;
}

// The frame number of the stamp a cell's window shows 1:1, or -1.
int64_t StampShown(mp4play::Cell& cell)
{
    const std::vector<uint32_t> pixels = PicturePixels(cell);
    streamgen::FrameStamp stamp;
    if (pixels.size() != static_cast<size_t>(kW) * kH ||
        !streamgen::ReadFrameStamp(reinterpret_cast<const uint8_t*>(pixels.data()), stamp))
        return -1;
    return stamp.frameNumber;
}

// A paused recording shown at its own size: resized, the window shows the same picture
// at its new place at once, and black around it.
TEST(Mp4PlayPictures, APausedCellKeepsItsPictureThroughAResize)
{
    PictureWall w(MakeStream(4000), 1);
    ASSERT_TRUE(w.built);
    mp4play::Cell& cell = w.wall.At(0);
    ASSERT_TRUE(WaitFor([&] { return cell.stats.Shown() >= 3; }, kPatienceMs));
    ASSERT_TRUE(w.PauseOnAStep(cell));
    const std::vector<uint32_t> paused = ShownPicture(cell);
    ASSERT_EQ(PicturePixels(cell), paused);
    const uint64_t shown = cell.stats.Shown();

    // As the window manager or the full-screen key resizes it: new pixels for the
    // window, then the layout.
    for (const platform::Rect size : {platform::MakeRect(0, 0, 800, 600), platform::MakeRect(0, 0, 1200, 700)}) {
        SCOPED_TRACE(size.Width());
        ASSERT_EQ(w.host.MoveWindow(size), 1);
        w.wall.Layout(size.Width(), size.Height());
        const platform::Rect picture = cell.player.GetPictureRect();
        EXPECT_EQ(picture, platform::MakeRect((size.Width() - kW) / 2, (size.Height() - kH) / 2, kW, kH));
        EXPECT_TRUE(PicturePixels(cell) == paused) << "the paused picture, drawn again";
        const std::vector<uint32_t> all = WindowPixels(cell.player);
        size_t litOutside = 0;
        for (int32_t y = 0; y < size.Height(); ++y)
            for (int32_t x = 0; x < size.Width(); ++x)
                litOutside += (x < picture.left || x >= picture.right || y < picture.top || y >= picture.bottom) &&
                              all[size_t(y) * size.Width() + x] != 0;
        EXPECT_EQ(litOutside, 0u);
    }
    EXPECT_EQ(cell.stats.Shown(), shown) << "still paused";
}

// Two cells, a live camera and a recording played to its end. Shown alone, the live
// cell draws over the whole window; back in the wall, the ended cell shows its own last
// picture again, never a part of the other camera's.
TEST(Mp4PlayPictures, AnEndedCellShowsItsOwnPictureAfterTheEnlargedView)
{
    PictureWall w(MakeStream(2000), 3, true);
    ASSERT_TRUE(w.built);
    mp4play::Cell& live = w.wall.At(0);
    mp4play::Cell& ended = w.wall.At(1);
    // Every picture of the recording, to its last (frame 49).
    ASSERT_TRUE(WaitFor([&] { return ended.stats.Shown() == 50 && live.stats.Shown() > 0; }, kPatienceMs));
    const std::vector<uint32_t> last = ShownPicture(ended);
    ASSERT_EQ(PicturePixels(ended), last);
    EXPECT_EQ(StampShown(ended), 49);

    ASSERT_EQ(w.wall.Selected(), 0u);
    EXPECT_TRUE(w.wall.OnKey(mp4play::kKeyEnter));
    ASSERT_EQ(w.wall.Enlarged(), 0);
    // Two pictures more: the live cell has drawn at its enlarged size.
    const uint64_t before = live.stats.Shown();
    ASSERT_TRUE(WaitFor([&] { return live.stats.Shown() >= before + 2; }, kPatienceMs));
    EXPECT_TRUE(w.wall.OnKey(mp4play::kKeyEnter));
    ASSERT_EQ(w.wall.Enlarged(), -1);
    EXPECT_TRUE(PicturePixels(ended) == last) << "the ended cell shows its own last picture";
    EXPECT_EQ(StampShown(ended), 49);
    EXPECT_EQ(ended.stats.Shown(), 50u);
}

// A seek while paused shows the first picture at the new position and stays paused
// there; the next step is the picture after it; and the pictures the seek skipped are
// not counted as missing.
TEST(Mp4PlayPictures, ASeekWhilePausedShowsThePictureThereAndStepsGoOnFromIt)
{
    const std::vector<uint8_t> recording = MakeStream(8000);
    ASSERT_GT(recording.size(), 30u * 10 * 1024);
    PictureWall w(recording, 1);
    ASSERT_TRUE(w.built);
    mp4play::Cell& cell = w.wall.At(0);
    ASSERT_TRUE(WaitFor([&] { return cell.position.load() >= 1; }, kPatienceMs));
    ASSERT_TRUE(w.PauseOnAStep(cell));
    const int64_t before = StampShown(cell);
    ASSERT_GE(before, 0);
    const uint64_t shown = cell.stats.Shown();

    EXPECT_TRUE(w.wall.OnKey(mp4play::kKeyRight));
    const long target = cell.position.load(); // ten units on from where the file was read
    const int64_t there = StampOf(FirstFilePicture(recording, static_cast<size_t>(target) * 10));
    ASSERT_GT(there, before + 1);
    ASSERT_TRUE(WaitFor([&] { return cell.stats.Shown() == shown + 1; }, kPatienceMs));
    EXPECT_TRUE(Mp4PlayerTestAccess::Paused(cell.player));
    EXPECT_EQ(StampShown(cell), there) << "the picture at the new position";
    EXPECT_NE(w.wall.StateWords(cell).find("paused"), std::string::npos) << w.wall.StateWords(cell);

    ASSERT_TRUE(w.PauseOnAStep(cell));
    ASSERT_TRUE(WaitFor([&] { return cell.stats.Shown() == shown + 2; }, kPatienceMs));
    EXPECT_EQ(StampShown(cell), there + 1) << "the step goes on from the seek's picture";

    w.wall.StopAll();
    const mp4play::PictureStats::Summary summary = cell.stats.Summarise();
    EXPECT_TRUE(summary.hasStamps);
    EXPECT_EQ(summary.missing, 0u) << "a seek skips pictures; none went missing";
}

// Two snapshots within the same second are two files; the key says each one's name.
TEST(Mp4PlaySnapshots, TwoInOneSecondAreTwoFiles)
{
    HeadlessScope headless;
    ScratchDir scratch;
    HostWindow host{platform::MakeRect(0, 0, 352, 288)};
    mp4serve::VideoServer server;
    mp4serve::ServerOptions serverOptions;
    serverOptions.generate = true;
    // The server's messages are dropped, which keeps them out of the text caught from stderr
    // below.
    serverOptions.log = [](const std::string&) {};
    ASSERT_EQ(server.Start(serverOptions), mp4serve::kServerOk) << server.Error();
    mp4play::Options options;
    mp4play::Source live;
    // The port is asked of the running server, so the address can be put together only after
    // Start.
    ASSERT_TRUE(mp4play::ParseLiveSource("127.0.0.1:" + std::to_string(server.Port()), live));
    options.sources = {live};
    options.snapshotDir = scratch.path;
    mp4play::VideoWall wall;
    std::string problem;
    ASSERT_EQ(wall.Build(options, host, problem), 0) << problem;
    // A snapshot needs a picture, so the key waits until the cell has shown one.
    ASSERT_TRUE(WaitFor([&] { return wall.At(0).stats.Shown() > 0; }, 5000));
    // Names in the snapshot directory, sorted, without those that begin with a dot.
    auto files = [&] {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(scratch.path.c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // The three land in at most two seconds: at least two share one. What the key
    // says goes to stderr, caught in a file meanwhile.
    const std::string said = scratch.File("said.txt");
    // Text still buffered from before must go to the real stderr, not into the file.
    std::fflush(stderr);
    // Keeps a second descriptor of the real stderr, since dup2 closes the one it replaces. Without
    // it there would be nothing to put back.
    const int saved = ::dup(STDERR_FILENO);
    const int caught = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(caught, 0);
    ::dup2(caught, STDERR_FILENO);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(wall.OnKey('s'));
    // Flushed before stderr is put back, so that all the key has said ends up in the file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(caught);
    std::string text;
    if (FILE* f = std::fopen(said.c_str(), "r")) {
        char chunk[1024];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            text.append(chunk, got);
        std::fclose(f);
    }
    ::unlink(said.c_str());
    // The listing has to come after the unlink: the file with the caught text lies in the same
    // directory and would count as a fourth name.
    const std::vector<std::string> names = files();
    ASSERT_EQ(names.size(), 3u) << "no snapshot replaced another";
    for (const std::string& name : names) {
        // The whole line up to its newline is looked for, with the full path, so each of the three
        // files needs a message of its own.
        const std::string line = "mp4play: snapshot saved as " + scratch.path + "/" + name + "\n";
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    for (const std::string& name : names) {
        struct stat st {};
        ASSERT_EQ(::stat(scratch.File(name).c_str(), &st), 0);
        // An exact size also catches a file that was cut short.
        EXPECT_EQ(st.st_size, 304182) << name;
    }
    wall.StopAll();
    server.Stop();
}

// A wall of two live cells recording from the start: each cell records into its own
// directory, r switches the selected cell's recording off and on again, s saves its
// picture into the snapshot directory.
TEST(Mp4PlayRecording, RecordAndSnapshotKeys)
{
    HeadlessScope headless;
    ScratchDir scratch;
    HostWindow host{platform::MakeRect(0, 0, 704, 288)};
    mp4serve::VideoServer server;
    mp4serve::ServerOptions serverOptions;
    serverOptions.generate = true;
    serverOptions.generator.video.quant = 8;
    serverOptions.log = [](const std::string&) {};
    ASSERT_EQ(server.Start(serverOptions), mp4serve::kServerOk) << server.Error();

    // The argument list below holds a pointer into this string, so it must stay alive and
    // unchanged until the options are parsed. The same goes for snapDir.
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    const std::string snapDir = scratch.File("snap");
    // The snapshot directory is made here, before the wall is built. The cells' recording
    // directories are not: the test waits for them to appear.
    ASSERT_EQ(::mkdir(snapDir.c_str(), 0700), 0);
    std::vector<char*> argv{const_cast<char*>("mp4play"),        const_cast<char*>(address.c_str()),
                            const_cast<char*>("--grid"),         const_cast<char*>("2x1"),
                            const_cast<char*>("--record-dir"),   const_cast<char*>(scratch.path.c_str()),
                            const_cast<char*>("--snapshot-dir"), const_cast<char*>(snapDir.c_str())};
    mp4play::Options options;
    std::string problem;
    ASSERT_TRUE(mp4play::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, problem)) << problem;
    EXPECT_EQ(options.recordDir, scratch.path);
    mp4play::VideoWall wall;
    ASSERT_EQ(wall.Build(options, host, problem), 0) << problem;

    // A directory that does not exist yet counts as 0 files, so the waits below can begin before
    // the cells have made theirs.
    auto filesIn = [](const std::string& dir) {
        size_t n = 0;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d))
                n += e->d_name[0] != '.';
            ::closedir(d);
        }
        return n;
    };
    const std::string cell1 = scratch.File("cell1"), cell2 = scratch.File("cell2");
    // The directories are numbered from 1, so cell1 belongs to index 0. A file in each before any
    // key is pressed shows that --record-dir alone starts the recording.
    ASSERT_TRUE(WaitFor([&] { return filesIn(cell1) == 1 && filesIn(cell2) == 1; }, kPatienceMs));
    EXPECT_TRUE(WaitFor([&] { return wall.At(0).stats.Shown() > 0; }, kPatienceMs));

    EXPECT_TRUE(wall.OnKey('r'));
    EXPECT_FALSE(wall.At(0).recording);
    EXPECT_TRUE(wall.At(1).recording) << "only the selected cell";
    EXPECT_TRUE(wall.OnKey('s'));
    // Counted without waiting: the snapshot must be complete in the directory when OnKey returns.
    // It also shows that saving a picture does not depend on the recording, which is off at this
    // point.
    EXPECT_EQ(filesIn(snapDir), 1u);
    // Switched on again within the same second, the recording still begins a file of
    // its own under a free name.
    EXPECT_TRUE(wall.OnKey('r'));
    EXPECT_TRUE(wall.At(0).recording);
    // The flag changes with the key, but the new file comes later, so it is waited for. A count of
    // 2 means the first recording was kept.
    EXPECT_TRUE(WaitFor([&] { return filesIn(cell1) == 2; }, kPatienceMs));
    wall.StopAll();
    server.Stop();
}

} // namespace
