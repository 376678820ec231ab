// mp4play's pieces inside one process: the keys taken from SDL's events, the command
// line, and the video wall's selection, sound and seeking on the headless screen.
#include "PlayerTestSupport.h"

#include "tools/mp4play/Options.h"
#include "tools/mp4play/SdlInput.h"
#include "tools/mp4play/VideoWall.h"
#include "tools/mp4serve/VideoServer.h"

#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>

#include <ctime>

using namespace playertest;

namespace {

TEST(Mp4PlayKeys, SdlKeysBecomeTheProgramsKeys)
{
    struct Case {
        SDL_Keycode sym;
        Uint16 mod;
        int32_t key; // 0: not a key of the program
    };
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
        {SDLK_EQUALS, KMOD_NONE, 0},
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
        if (c.key == 0) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, mp4play::InputEvent::Key);
            EXPECT_EQ(events[0].key, c.key);
        }
    }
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
        {{"10.1.2.3:65535", "rec.dat"}, true, 2, true},
        {{"rec.dat", "--grid", "4x3", "--size", "2", "--colors", "1,2,3,4"}, true, 1, false},
        {{"127.0.0.1:0"}, true, 1, false},  // no port: taken as a file name
        {{"localhost:81"}, true, 1, false}, // no dotted address: a file name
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
        EXPECT_EQ(mp4play::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, problem), c.ok)
            << problem;
        if (!c.ok)
            continue;
        ASSERT_EQ(options.sources.size(), c.sources);
        if (c.sources) {
            EXPECT_EQ(options.sources[0].live, c.firstLive);
        }
    }
    mp4play::Options options;
    std::string problem;
    char* argv[] = {const_cast<char*>("mp4play"), const_cast<char*>("rec.dat"), const_cast<char*>("--grid"),
                    const_cast<char*>("4x3"), const_cast<char*>("--colors"), const_cast<char*>("-5,200,128,64")};
    ASSERT_TRUE(mp4play::ParseOptions(6, argv, options, problem));
    EXPECT_EQ(options.columns, 4);
    EXPECT_EQ(options.rows, 3);
    EXPECT_EQ(options.colors[0], -5);
    EXPECT_EQ(options.colors[1], 200);
}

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

    HeadlessScope headless;
    ScratchDir scratch;
    std::string path;
    HostWindow host{platform::MakeRect(0, 0, 704, 576)};
    mp4play::Options options;
    mp4play::VideoWall wall;
};

TEST_F(Mp4PlayWallTest, OnlyTheSelectedCellIsHeardAndClicksAndTabSelect)
{
    ASSERT_EQ(wall.Count(), 4u);
    auto heard = [&] {
        std::vector<size_t> cells;
        for (size_t i = 0; i < wall.Count(); ++i)
            if (!wall.At(i).player.GetSoundMute())
                cells.push_back(i);
        return cells;
    };
    EXPECT_EQ(heard(), std::vector<size_t>{0});
    wall.OnClick(400, 300); // right column, lower row
    EXPECT_EQ(wall.Selected(), 3u);
    EXPECT_EQ(heard(), std::vector<size_t>{3});
    EXPECT_TRUE(wall.OnKey(mp4play::kKeyTab));
    EXPECT_EQ(wall.Selected(), 0u);
    EXPECT_TRUE(wall.OnKey('m'));
    EXPECT_TRUE(heard().empty()) << "m mutes the selected cell too";
    EXPECT_TRUE(wall.OnKey('m'));
    EXPECT_EQ(heard(), std::vector<size_t>{0});
    const int volume = wall.At(0).player.GetSoundVolume();
    EXPECT_TRUE(wall.OnKey('-'));
    EXPECT_EQ(wall.At(0).player.GetSoundVolume(), volume - 10);
    EXPECT_FALSE(wall.OnKey('q'));
    EXPECT_FALSE(wall.OnKey(mp4play::kKeyEscape));
    wall.StopAll();
}

TEST_F(Mp4PlayWallTest, SeekKeysMoveTheSelectedFileAndTheTitleShowsIt)
{
    mp4play::Cell& cell = wall.At(0);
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
    EXPECT_EQ(b, 136);
    EXPECT_TRUE(wall.OnKey('0'));
    cell.player.GetColors(&b, &c, &h, &s);
    EXPECT_EQ(b, 128);
    wall.StopAll();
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

    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    const std::string snapDir = scratch.File("snap");
    ASSERT_EQ(::mkdir(snapDir.c_str(), 0700), 0);
    std::vector<char*> argv{const_cast<char*>("mp4play"), const_cast<char*>(address.c_str()),
                            const_cast<char*>("--grid"), const_cast<char*>("2x1"),
                            const_cast<char*>("--record-dir"), const_cast<char*>(scratch.path.c_str()),
                            const_cast<char*>("--snapshot-dir"), const_cast<char*>(snapDir.c_str())};
    mp4play::Options options;
    std::string problem;
    ASSERT_TRUE(mp4play::ParseOptions(static_cast<int>(argv.size()), argv.data(), options, problem)) << problem;
    EXPECT_EQ(options.recordDir, scratch.path);
    mp4play::VideoWall wall;
    ASSERT_EQ(wall.Build(options, host, problem), 0) << problem;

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
    ASSERT_TRUE(WaitFor([&] { return filesIn(cell1) == 1 && filesIn(cell2) == 1; }, kPatienceMs));
    EXPECT_TRUE(WaitFor([&] { return wall.At(0).stats.Shown() > 0; }, kPatienceMs));

    EXPECT_TRUE(wall.OnKey('r'));
    EXPECT_FALSE(wall.At(0).recording);
    EXPECT_TRUE(wall.At(1).recording) << "only the selected cell";
    EXPECT_TRUE(wall.OnKey('s'));
    EXPECT_EQ(filesIn(snapDir), 1u);
    // Switched on again within the same second, the recording still begins a file of
    // its own under a free name.
    EXPECT_TRUE(wall.OnKey('r'));
    EXPECT_TRUE(wall.At(0).recording);
    EXPECT_TRUE(WaitFor([&] { return filesIn(cell1) == 2; }, kPatienceMs));
    wall.StopAll();
    server.Stop();
}

} // namespace
