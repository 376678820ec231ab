// mp4play's window on a real X server of 1280 x 800: the first window of a 4 x 4 wall
// fits the screen; resized to 1000 x 700 every cell follows with its whole picture
// stretched into it; the overlay's text is drawn over each picture and goes with o;
// f takes the whole screen and back; a double-click shows one cell alone and Enter
// brings the wall back; the title tells the selected cell's state; a paused recording
// keeps its picture through full screen and a resize. The program is
// driven through --control and asked for its state there; what the X server shows is
// read back with XGetImage.
#include "tests/support/PrivateXServer.h"
#include "tests/support/Requirements.h"

#include "platform/Clock.h"
#include "platform/Geometry.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using platform::Rect;

namespace {

constexpr int kScreenW = 1280, kScreenH = 800;
constexpr uint32_t kWaitMs = 20000; // a safety net only: every wait ends on what it waits for

struct CellState {
    Rect rect;
    bool shown = false;
    Rect picture;
    unsigned long long pictures = 0;
    Rect box;
    std::string text;
};

struct WallState {
    int width = 0, height = 0;
    bool fullScreen = false;
    int enlarged = 0, selected = 0;
    bool overlay = false;
    unsigned long xid = 0;
    std::vector<CellState> cells;
};

Rect ReadRect(std::istringstream& in)
{
    int x = 0, y = 0, w = 0, h = 0;
    in >> x >> y >> w >> h;
    return platform::MakeRect(x, y, w, h);
}

// mp4play as a child process with its standard input and output in our hands.
class Mp4PlayProcess {
public:
    // `environment`: NAME=VALUE settings for the program; `errors`: a file that takes
    // its standard error (empty: ours).
    bool Start(const std::string& display, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {}, const std::string& errors = "")
    {
        const char* bin = std::getenv("MP4_TEST_BIN");
        std::vector<std::string> argv = {std::string(bin ? bin : "build/bin") + "/mp4play"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> settings = {"DISPLAY=" + display, "MP4_SOUND=null"};
        settings.insert(settings.end(), environment.begin(), environment.end());
        m_started = m_child.Start(argv, settings, errors);
        return m_started;
    }

    ~Mp4PlayProcess() { Quit(); }

    void Send(const std::string& line)
    {
        if (!m_child.Send(line))
            ADD_FAILURE() << "cannot send " << line;
    }

    // Asks for the state and reads the answer up to its "end" line.
    bool State(WallState* state)
    {
        Send("state");
        *state = WallState{};
        for (std::string line; ReadLine(&line) && line != "end";) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "window") {
                std::string key;
                in >> state->width >> state->height >> key >> state->fullScreen >> key >> state->enlarged >> key >>
                    state->selected >> key >> state->overlay >> key >> state->xid;
            } else if (word == "cell") {
                CellState c;
                int number = 0;
                std::string key;
                in >> number;
                c.rect = ReadRect(in);
                in >> key >> c.shown >> key;
                c.picture = ReadRect(in);
                in >> key >> c.pictures >> key;
                c.box = ReadRect(in);
                const size_t quote = line.find('"');
                c.text = line.substr(quote + 1, line.size() - quote - 2);
                state->cells.push_back(c);
            }
        }
        return state->width > 0;
    }

    // Asks for the state until `ready` holds. The program answers once a turn of its
    // event loop, so each answer is the state after that turn (bounded by kWaitMs).
    bool WaitState(const std::function<bool(const WallState&)>& ready, WallState* state)
    {
        const uint32_t start = platform::TickCount();
        while (platform::TicksSince(start) < kWaitMs) {
            if (State(state) && ready(*state))
                return true;
        }
        return false;
    }

    int Quit()
    {
        if (!m_started)
            return m_status;
        m_started = false;
        m_child.Send("key q");
        const int status = m_child.End(kWaitMs);
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }

private:
    bool ReadLine(std::string* line) { return m_child.Read(line, kWaitMs); }

    test_support::ControlledChild m_child;
    bool m_started = false;
    int m_status = -1;
};

// The colour bars along the bottom of every generated picture, left to right: 8 bars
// of 44 of its 352 columns in its last 32 rows.
const std::array<uint32_t, 8> kBars = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

int Distance(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
    return d;
}

size_t NearestBar(uint32_t pixel)
{
    size_t best = 0;
    for (size_t i = 1; i < kBars.size(); ++i)
        if (Distance(pixel, kBars[i]) < Distance(pixel, kBars[best]))
            best = i;
    return best;
}

int g_xErrors = 0;
int CountXError(::Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

class Mp4PlayScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A program that has died fails the test at its next answer, not with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        if (!m_server.Start("1280x800x24"))
            MP4_SKIP_FOR_MISSING("an Xvfb that starts (package xvfb)");
        m_x = XOpenDisplay(m_server.Display().c_str());
        ASSERT_NE(m_x, nullptr);
        // A window the window system is still placing cannot be read for a moment:
        // such a read fails and is tried again.
        XSetErrorHandler(CountXError);
    }

    void TearDown() override
    {
        if (m_image)
            XDestroyImage(m_image);
        m_play.Quit();
        if (m_x)
            XCloseDisplay(m_x);
        m_server.Stop();
    }

    // What the X server shows of the window's client area now.
    bool Grab(const WallState& s)
    {
        if (m_image)
            XDestroyImage(m_image);
        XSync(m_x, False);
        m_image = XGetImage(m_x, static_cast<::Window>(s.xid), 0, 0, static_cast<unsigned>(s.width),
                            static_cast<unsigned>(s.height), AllPlanes, ZPixmap);
        return m_image != nullptr;
    }
    uint32_t Pixel(int x, int y) const { return static_cast<uint32_t>(XGetPixel(m_image, x, y)) & 0xFFFFFF; }

    // The bars of one whole picture, stretched over `r`: each bar where it belongs.
    bool BarsFill(const Rect& r) const
    {
        const int y = r.top + (288 - 16) * r.Height() / 288;
        for (size_t bar = 0; bar < kBars.size(); ++bar) {
            const int x = r.left + static_cast<int>((44 * bar + 22) * static_cast<size_t>(r.Width()) / 352);
            if (NearestBar(Pixel(x, y)) != bar || Distance(Pixel(x, y), kBars[bar]) > 120)
                return false;
        }
        return true;
    }

    // Grabs until every shown cell's picture fills it (or the wait runs out).
    // Between two grabs every shown cell has shown another picture, so each grab sees
    // the screen anew.
    bool ShowsWholePictures(const WallState& s)
    {
        WallState now = s;
        const uint32_t start = platform::TickCount();
        while (platform::TicksSince(start) < kWaitMs) {
            bool all = Grab(s);
            for (const CellState& c : s.cells)
                all = all && (!c.shown || BarsFill(c.rect));
            if (all)
                return true;
            const WallState before = now;
            if (!m_play.WaitState([&](const WallState& w) { return MorePictures(before, w); }, &now))
                return false;
        }
        return false;
    }

    static bool MorePictures(const WallState& before, const WallState& after)
    {
        if (after.cells.size() != before.cells.size())
            return false;
        for (size_t i = 0; i < after.cells.size(); ++i)
            if (after.cells[i].shown && after.cells[i].pictures <= before.cells[i].pictures)
                return false;
        return true;
    }

    // The share of a box's pixels in the box colour, and of bright (text) ones.
    void BoxPixels(const Rect& box, double* boxShare, double* brightShare) const
    {
        size_t boxColour = 0, bright = 0, all = 0;
        for (int y = box.top; y < box.bottom; ++y) {
            for (int x = box.left; x < box.right; ++x) {
                const uint32_t p = Pixel(x, y);
                boxColour += p == 0x101010;
                bright += (p & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && ((p >> 16) & 0xFF) > 200;
                ++all;
            }
        }
        *boxShare = all ? static_cast<double>(boxColour) / all : 0;
        *brightShare = all ? static_cast<double>(bright) / all : 0;
    }

    std::string Title(unsigned long xid)
    {
        char* name = nullptr;
        std::string title;
        if (XFetchName(m_x, static_cast<::Window>(xid), &name) && name) {
            title = name;
            XFree(name);
        }
        return title;
    }

    // Woken by the X server's notice of each property change of the window.
    bool WaitTitle(unsigned long xid, const std::string& part)
    {
        const ::Window window = static_cast<::Window>(xid);
        XSelectInput(m_x, window, PropertyChangeMask);
        XSync(m_x, False);
        const uint32_t start = platform::TickCount();
        bool found = false;
        while (!(found = Title(xid).find(part) != std::string::npos) && platform::TicksSince(start) < kWaitMs) {
            const uint32_t waited = platform::TicksSince(start);
            pollfd p{ConnectionNumber(m_x), POLLIN, 0};
            if (XPending(m_x) == 0 && waited < kWaitMs)
                poll(&p, 1, static_cast<int>(kWaitMs - waited));
            while (XPending(m_x) > 0) {
                XEvent e;
                XNextEvent(m_x, &e);
            }
        }
        XSelectInput(m_x, window, NoEventMask);
        return found;
    }

    static bool IsGrid(const WallState& s, int columns, int rows)
    {
        if (s.cells.size() != static_cast<size_t>(columns * rows))
            return false;
        for (size_t i = 0; i < s.cells.size(); ++i) {
            const int col = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
            const Rect want{col * s.width / columns, row * s.height / rows, (col + 1) * s.width / columns,
                            (row + 1) * s.height / rows};
            if (!s.cells[i].shown || !(s.cells[i].rect == want))
                return false;
        }
        return true;
    }

    test_support::PrivateXServer m_server;
    ::Display* m_x = nullptr;
    XImage* m_image = nullptr;
    Mp4PlayProcess m_play;
};

TEST_F(Mp4PlayScreenTest, TheWallFitsTheScreenFollowsTheWindowAndShowsItsState)
{
    ASSERT_TRUE(m_play.Start(m_server.Display(), {"--demo", "--grid", "4x4", "--control"}));
    WallState s;
    ASSERT_TRUE(m_play.WaitState(
        [](const WallState& w) {
            if (w.cells.size() != 16)
                return false;
            for (const CellState& c : w.cells)
                if (c.pictures == 0 || c.text.find("| live") == std::string::npos)
                    return false;
            return true;
        },
        &s));

    // The first window: inside the screen, 16 equal cells of the picture's aspect, no
    // smaller than the screen makes them.
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(m_x, static_cast<::Window>(s.xid), &attributes));
    int rootX = 0, rootY = 0;
    ::Window child;
    XTranslateCoordinates(m_x, static_cast<::Window>(s.xid), DefaultRootWindow(m_x), 0, 0, &rootX, &rootY, &child);
    EXPECT_EQ(attributes.width, s.width);
    EXPECT_EQ(attributes.height, s.height);
    EXPECT_GE(rootX, 0);
    EXPECT_GE(rootY, 0);
    EXPECT_LE(rootX + s.width, kScreenW);
    EXPECT_LE(rootY + s.height, kScreenH);
    EXPECT_TRUE(IsGrid(s, 4, 4));
    const Rect cell = s.cells[0].rect;
    EXPECT_EQ(s.width, 4 * cell.Width());
    EXPECT_EQ(s.height, 4 * cell.Height());
    EXPECT_LE(std::abs(cell.Width() * 288 - cell.Height() * 352), 352) << "the picture's aspect, to a pixel";
    EXPECT_GT(s.height, kScreenH * 8 / 10) << "scaled down only as far as the screen needs";

    // Resized from outside, as a window manager would: every cell follows, with its
    // whole picture stretched into it.
    XResizeWindow(m_x, static_cast<::Window>(s.xid), 1000, 700);
    XSync(m_x, False);
    ASSERT_TRUE(m_play.WaitState([](const WallState& w) { return w.width == 1000 && w.height == 700; }, &s));
    EXPECT_TRUE(IsGrid(s, 4, 4));
    for (const CellState& c : s.cells) {
        EXPECT_EQ(c.rect.Width(), 250);
        EXPECT_EQ(c.rect.Height(), 175);
        EXPECT_EQ(c.picture, (Rect{0, 0, 250, 175})) << "the picture takes the whole cell";
    }
    EXPECT_TRUE(ShowsWholePictures(s));

    // The overlay: on in a wall, each cell's name and state in a box of text drawn over
    // its picture.
    EXPECT_TRUE(s.overlay);
    for (size_t i = 0; i < s.cells.size(); ++i) {
        const CellState& c = s.cells[i];
        EXPECT_EQ(c.text.rfind(std::to_string(i + 1) + "  127.0.0.1:", 0), 0u) << c.text;
        EXPECT_NE(c.text.find("| live"), std::string::npos) << c.text;
        EXPECT_FALSE(c.box.IsEmpty());
        EXPECT_EQ(platform::IntersectRect(c.box, c.rect), c.box) << "inside its cell";
    }
    // The state tells the new layout as soon as the cells have it; the screen shows the
    // boxes at their new places from the next present on, so the grab waits for that.
    double boxShare = 0, brightShare = 0;
    const auto boxesDrawn = [&](std::vector<std::pair<double, double>>* shares) {
        shares->clear();
        bool all = Grab(s);
        for (const CellState& c : s.cells) {
            double box = 0, bright = 0;
            if (all)
                BoxPixels(c.box, &box, &bright);
            shares->emplace_back(box, bright);
            all = all && box > 0.5 && bright > 0.03;
        }
        return all;
    };
    std::vector<std::pair<double, double>> shares;
    for (const uint32_t since = platform::TickCount(); !boxesDrawn(&shares) && platform::TicksSince(since) < kWaitMs;) {
    }
    ASSERT_EQ(shares.size(), s.cells.size());
    for (const auto& [cellBox, cellBright] : shares) {
        EXPECT_GT(cellBox, 0.5) << "the box is drawn";
        EXPECT_GT(cellBright, 0.03) << "and text in it";
    }
    const Rect box = s.cells[5].box;
    m_play.Send("key o");
    ASSERT_TRUE(m_play.WaitState([](const WallState& w) { return !w.overlay; }, &s));
    EXPECT_TRUE(s.cells[5].box.IsEmpty());
    const uint32_t start = platform::TickCount();
    do {
        ASSERT_TRUE(Grab(s));
        BoxPixels(box, &boxShare, &brightShare);
    } while (boxShare > 0.05 && platform::TicksSince(start) < kWaitMs);
    EXPECT_LE(boxShare, 0.05) << "o takes the text away: the picture shows there";
    m_play.Send("key o");

    // Full screen and back to the window's own size.
    m_play.Send("key f");
    ASSERT_TRUE(m_play.WaitState(
        [](const WallState& w) { return w.fullScreen && w.width == kScreenW && w.height == kScreenH; }, &s));
    XTranslateCoordinates(m_x, static_cast<::Window>(s.xid), DefaultRootWindow(m_x), 0, 0, &rootX, &rootY, &child);
    EXPECT_EQ(rootX, 0);
    EXPECT_EQ(rootY, 0);
    EXPECT_TRUE(IsGrid(s, 4, 4));
    EXPECT_EQ(s.cells[0].rect.Width(), kScreenW / 4);
    EXPECT_TRUE(ShowsWholePictures(s));
    m_play.Send("key f");
    ASSERT_TRUE(
        m_play.WaitState([](const WallState& w) { return !w.fullScreen && w.width == 1000 && w.height == 700; }, &s));

    // A double-click shows that cell alone in the whole window; the title follows the
    // selection, with its state in words; space freezes the live cell's picture and
    // frees it again; Escape brings the wall back (and quits only from the wall), Enter
    // enlarges the selected cell and brings the wall back too.
    const Rect sixth = s.cells[5].rect;
    m_play.Send("double-click " + std::to_string(sixth.left + 10) + " " + std::to_string(sixth.top + 10));
    ASSERT_TRUE(m_play.WaitState([](const WallState& w) { return w.enlarged == 6; }, &s));
    EXPECT_EQ(s.selected, 6);
    for (size_t i = 0; i < s.cells.size(); ++i)
        EXPECT_EQ(s.cells[i].shown, i == 5) << i;
    EXPECT_EQ(s.cells[5].rect, (Rect{0, 0, 1000, 700}));
    EXPECT_EQ(s.cells[5].picture, (Rect{0, 0, 1000, 700}));
    EXPECT_TRUE(ShowsWholePictures(s));
    EXPECT_TRUE(WaitTitle(s.xid, "[6/16]"));
    EXPECT_NE(Title(s.xid).find("  live"), std::string::npos) << Title(s.xid);
    m_play.Send("key space");
    EXPECT_TRUE(WaitTitle(s.xid, "live  frozen")) << Title(s.xid);
    m_play.Send("key space");
    m_play.Send("key Escape");
    ASSERT_TRUE(m_play.WaitState([](const WallState& w) { return w.enlarged == 0; }, &s));
    EXPECT_TRUE(IsGrid(s, 4, 4));
    EXPECT_TRUE(ShowsWholePictures(s));
    m_play.Send("key Enter");
    ASSERT_TRUE(m_play.WaitState([](const WallState& w) { return w.enlarged == 6; }, &s));
    m_play.Send("key Enter");
    ASSERT_TRUE(m_play.WaitState([](const WallState& w) { return w.enlarged == 0; }, &s));

    EXPECT_EQ(m_play.Quit(), 0);
}

// A paused recording on the X server: full screen, back, and a resize by the window
// manager each show the paused picture whole at the new size, never a black window.
TEST_F(Mp4PlayScreenTest, APausedRecordingKeepsItsPictureThroughFullScreenAndAResize)
{
    ASSERT_TRUE(m_play.Start(m_server.Display(), {MP4_SAMPLE_RECORDING, "--control"}));
    WallState s;
    ASSERT_TRUE(
        m_play.WaitState([](const WallState& w) { return w.cells.size() == 1 && w.cells[0].pictures >= 3; }, &s));
    m_play.Send("key space");
    ASSERT_TRUE(
        m_play.WaitState([](const WallState& w) { return w.cells[0].text.find("paused") != std::string::npos; }, &s));
    // The picture shown until the end: the paused one, after a single step.
    const unsigned long long paused = s.cells[0].pictures;
    m_play.Send("key .");
    ASSERT_TRUE(m_play.WaitState([&](const WallState& w) { return w.cells[0].pictures > paused; }, &s));

    // Grabs, a turn of the program's loop apart, until the picture fills its cell.
    auto showsThePicture = [&](const std::function<bool(const WallState&)>& laidOut) {
        const uint32_t start = platform::TickCount();
        while (platform::TicksSince(start) < kWaitMs) {
            if (m_play.WaitState(laidOut, &s) && Grab(s) && BarsFill(s.cells[0].rect))
                return true;
        }
        return false;
    };
    // As a window manager resizes it (inside the screen, where it can be read back),
    // then full screen and back.
    XMoveResizeWindow(m_x, static_cast<::Window>(s.xid), 0, 0, 900, 640);
    XSync(m_x, False);
    EXPECT_TRUE(showsThePicture([](const WallState& w) { return w.width == 900 && w.height == 640; })) << "resized";
    m_play.Send("key f");
    EXPECT_TRUE(showsThePicture([](const WallState& w) { return w.fullScreen && w.width == kScreenW; }))
        << "full screen";
    m_play.Send("key f");
    ASSERT_TRUE(m_play.WaitState([](const WallState& w) { return !w.fullScreen && w.width == 900; }, &s));
    // Without a window manager the window goes back where it was first placed, partly
    // off the screen: moved inside it to be read back (a move lays nothing out again).
    XMoveWindow(m_x, static_cast<::Window>(s.xid), 0, 0);
    XSync(m_x, False);
    EXPECT_TRUE(showsThePicture([](const WallState& w) { return !w.fullScreen && w.width == 900; }))
        << "back from full screen";
    EXPECT_NE(s.cells[0].text.find("paused"), std::string::npos) << s.cells[0].text;
    EXPECT_EQ(m_play.Quit(), 0);
}

// A camera's folder: the timeline bar along the cell's bottom, zoomed to 2 minutes,
// shows the recording's 4 s as a span in the recorded colour around the white playhead,
// and the gaps in theirs.
TEST_F(Mp4PlayScreenTest, TheTimelineBarIsDrawnAlongAFolderCellsBottom)
{
    char folder[] = "/tmp/mp4play-camera-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/202407011000000_Z000000_1F.dat";
    ASSERT_EQ(std::system(("cp '" MP4_SAMPLE_RECORDING "' '" + path + "'").c_str()), 0);
    ASSERT_TRUE(m_play.Start(m_server.Display(), {folder, "--control", "--at", "2024-07-01 10:00:02"}));
    WallState s;
    ASSERT_TRUE(
        m_play.WaitState([](const WallState& w) { return w.cells.size() == 1 && w.cells[0].pictures >= 1; }, &s));
    m_play.Send("key space");
    m_play.Send("seek-time 2024-07-01 10:00:02");
    for (int i = 0; i < 4; ++i)
        m_play.Send("key z");
    // The bar as the program draws it once a turn: grabbed until it shows.
    const Rect cell = s.cells[0].rect;
    const int y = cell.bottom - 4, middle = cell.left + cell.Width() / 2;
    const int column = cell.Width() > 0 ? static_cast<int>(120000 / cell.Width()) : 1; // ms per column
    const int inside = middle - 1000 / column - 2; // a second before the playhead: recorded
    const int outside = middle - 10000 / column;   // ten seconds before: no recording
    bool drawn = false;
    for (const uint32_t start = platform::TickCount(); !drawn && platform::TicksSince(start) < kWaitMs;) {
        if (!m_play.WaitState([](const WallState& w) { return w.cells[0].text.find("paused") != std::string::npos; },
                              &s) ||
            !Grab(s))
            continue;
        drawn = Pixel(middle, y) == 0xFFFFFF && Pixel(inside, y) == 0x2E9E48 && Pixel(outside, y) == 0x303030;
    }
    EXPECT_TRUE(drawn) << std::hex << Pixel(middle, y) << " " << Pixel(inside, y) << " " << Pixel(outside, y);
    // Above the bar, the picture.
    EXPECT_NE(Pixel(outside, cell.bottom - 40), 0x303030u);
    EXPECT_EQ(m_play.Quit(), 0);
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// Without a sound device the window plays on, and says so in one line of its own
// instead of the sound library's messages.
TEST_F(Mp4PlayScreenTest, NoSoundDeviceIsOneLine)
{
    char pattern[] = "/tmp/mp4play-errors-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    // ALSA with a device that exists nowhere: SDL's sound fails on any machine. (A
    // leak-checking build keeps its list of suppressions to itself.)
    ASSERT_TRUE(m_play.Start(
        m_server.Display(), {"--demo", "--control"},
        {"MP4_SOUND=", "SDL_AUDIODRIVER=alsa", "AUDIODEV=mp4play-no-such-device", "LSAN_OPTIONS=print_suppressions=0"},
        pattern));
    WallState s;
    ASSERT_TRUE(
        m_play.WaitState([](const WallState& w) { return w.cells.size() == 1 && w.cells[0].pictures > 0; }, &s));
    EXPECT_EQ(m_play.Quit(), 0);
    std::string errors;
    if (FILE* f = std::fopen(pattern, "r")) {
        char chunk[4096];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            errors.append(chunk, got);
        std::fclose(f);
    }
    unlink(pattern);
    EXPECT_EQ(errors, "mp4play: no sound device: sound off\n");
}

} // namespace
