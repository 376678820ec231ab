// A plain C Xlib host program with players embedded in its own window, under a
// private Xvfb and fed live by the video server of this test: screenshots of the
// host's window show each picture inside its rectangle, moving, with the rest of the
// host's window as the host painted it, and follow the rectangle when the host moves
// or resizes a player. The host is the build tree's embed_host, or the one named by
// MP4_EMBED_HOST_PROGRAM (the same source built from an install through pkg-config,
// installed_host_test.sh), started with MP4_EMBED_HOST_PRELOAD as its LD_PRELOAD.
#include "tests/support/Requirements.h"
#include "tools/mp4serve/VideoServer.h"
#include "tools/streamgen/FrameStamp.h"

#include <gtest/gtest.h>

#include "tests/embed/XTestSupport.h"

#include <cstdlib>
#include <string>
#include <vector>

using platform::MakeRect;
using platform::Rect;

namespace {

using embedtest::kPatienceMs;
using embedtest::Shot;
using embedtest::WrongOutside;

constexpr int32_t kW = 352;
constexpr int32_t kH = 288;
constexpr int kHostWidth = 800;
constexpr int kHostHeight = 640;
// The sample recording's I-VOP interval, in pictures.
constexpr int kPicturesToAnIntraPicture = 25;

// The host program under test: the environment's, else the build tree's.
std::string HostProgram()
{
    const char* named = std::getenv("MP4_EMBED_HOST_PROGRAM");
    return named && *named ? named : EMBED_HOST_PROGRAM;
}

// The host program, its pipes, and its window.
class HostProcess {
public:
    bool Start(const std::string& display, uint16_t port, const std::vector<Rect>& players)
    {
        std::vector<std::string> args = {HostProgram(), std::to_string(kHostWidth), std::to_string(kHostHeight),
                                         "127.0.0.1", std::to_string(port)};
        for (const Rect& r : players)
            args.push_back(std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.Width()) +
                           "," + std::to_string(r.Height()));
        std::string line;
        std::vector<std::string> environment = {"DISPLAY=" + display};
        // A host built with the plain compiler loads a sanitized library only after
        // the sanitizer's run-time.
        if (const char* preload = std::getenv("MP4_EMBED_HOST_PRELOAD"); preload && *preload)
            environment.push_back(std::string("LD_PRELOAD=") + preload);
        if (!m_child.Start(args, environment) || !m_child.Read(&line, kPatienceMs) || line.rfind("ready ", 0) != 0)
            return false;
        m_window = static_cast<::Window>(std::strtoul(line.c_str() + 6, nullptr, 10));
        return m_window != 0;
    }

    // Sends one command; its answer, or "" when none came.
    std::string Ask(const std::string& command) { return m_child.Ask(command, kPatienceMs); }

    // Asks the host to end; its wait status.
    int Quit()
    {
        m_child.Send("quit"); // no answer: the pipe closes
        return m_child.End(kPatienceMs);
    }

    ::Window HostWindow() const { return m_window; }

private:
    test_support::ControlledChild m_child;
    ::Window m_window = 0;
};

class EmbedHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordProperty("host_program", HostProgram());
        if (!m_server.Start())
            MP4_SKIP_FOR_MISSING("an Xvfb that starts (package xvfb)");
        mp4serve::ServerOptions options;
        options.files = {MP4_SAMPLE_RECORDING};
        options.loop = true;
        options.log = [](const std::string&) {};
        ASSERT_EQ(m_video.Start(options), mp4serve::kServerOk) << m_video.Error();
        x = XOpenDisplay(m_server.Display().c_str());
        ASSERT_NE(x, nullptr);
    }

    void TearDown() override
    {
        if (x)
            XCloseDisplay(x);
        m_video.Stop();
        m_server.Stop();
    }

    // The host with its players, once each has shown a whole picture: a live stream
    // joined between two I-VOPs gives pictures without their reference until the next.
    void StartHost(const std::vector<Rect>& players)
    {
        ASSERT_TRUE(host.Start(m_server.Display(), m_video.Port(), players));
        ASSERT_EQ(host.Ask("frames " + std::to_string(kPicturesToAnIntraPicture)), "ok");
    }

    // A photograph once every player has shown `pictures` more.
    Shot After(int pictures)
    {
        EXPECT_EQ(host.Ask("frames " + std::to_string(pictures)), "ok");
        return embedtest::TakeShot(x, host.HostWindow());
    }

    // The frame number of the picture shown 1:1 with its top-left corner at `at`;
    // -1 when no stamp is there.
    static int64_t StampAt(const Shot& shot, int32_t left, int32_t top)
    {
        if (left < 0 || top < 0 || left + kW > shot.width || top + kH > shot.height)
            return -1;
        streamgen::FrameStamp stamp;
        if (!streamgen::ReadFrameStamp(shot.BytesAt(left, top), static_cast<size_t>(shot.width) * 4, stamp))
            return -1;
        return stamp.frameNumber;
    }

    // Pixels inside `r` that two photographs show alike: a moving picture leaves few.
    static int Unchanged(const Shot& a, const Shot& b, const Rect& r)
    {
        int same = 0;
        for (int32_t py = r.top; py < r.bottom; ++py)
            for (int32_t px = r.left; px < r.right; ++px)
                same += a.At(px, py) == b.At(px, py);
        return same;
    }

    // Pixels inside `r` but outside `picture` that are not black.
    static int LitOutside(const Shot& shot, const Rect& r, const Rect& picture)
    {
        int lit = 0;
        for (int32_t py = r.top; py < r.bottom; ++py)
            for (int32_t px = r.left; px < r.right; ++px)
                lit += !picture.Contains(px, py) && shot.At(px, py) != 0;
        return lit;
    }
    static int Black(const Shot& shot, const Rect& r)
    {
        int black = 0;
        for (int32_t py = r.top; py < r.bottom; ++py)
            for (int32_t px = r.left; px < r.right; ++px)
                black += shot.At(px, py) == 0;
        return black;
    }

    embedtest::XTestServer m_server;
    mp4serve::VideoServer m_video;
    ::Display* x = nullptr;
    HostProcess host;
};

TEST_F(EmbedHostTest, ThePictureShowsInTheWindowsTopLeftMovingAndTheRestOfTheWindowIsUntouched)
{
    const Rect player = MakeRect(0, 0, kW, kH);
    StartHost({player});
    const Shot first = After(3);
    ASSERT_EQ(first.width, kHostWidth);
    const int64_t firstFrame = StampAt(first, 0, 0);
    EXPECT_GE(firstFrame, 0) << "the decoded picture, 1:1, at the window's top-left";
    EXPECT_EQ(WrongOutside(first, {player}), 0);

    const Shot second = After(3);
    const int64_t secondFrame = StampAt(second, 0, 0);
    EXPECT_GE(secondFrame, 0);
    EXPECT_NE(secondFrame, firstFrame) << "moving";
    EXPECT_LT(Unchanged(first, second, player), kW * kH / 2);
    EXPECT_EQ(WrongOutside(second, {player}), 0);
    const int status = host.Quit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(EmbedHostTest, AMoveAndAResizeOfThePlayersRectangleAreFollowed)
{
    StartHost({MakeRect(0, 0, kW, kH)});
    struct Step {
        const char* what;
        std::vector<std::string> commands;
        Rect window;
        Rect picture; // where the picture shows 1:1, or empty when stretched
    };
    const Step steps[] = {
        {"moved", {"move 0 200 120 352 288"}, MakeRect(200, 120, kW, kH), MakeRect(200, 120, kW, kH)},
        {"made larger, the picture centred at its own size",
         {"size 0 1", "move 0 40 30 704 576"},
         MakeRect(40, 30, 2 * kW, 2 * kH),
         MakeRect(40 + kW / 2, 30 + kH / 2, kW, kH)},
        {"the picture stretched to the whole window", {"size 0 3"}, MakeRect(40, 30, 2 * kW, 2 * kH), Rect{}},
        {"moved and made smaller, still stretched", {"move 0 430 300 300 200"}, MakeRect(430, 300, 300, 200), Rect{}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        for (const std::string& c : s.commands)
            ASSERT_EQ(host.Ask(c), "ok") << c;
        // Pictures shown after the change; the first of them may still come to the old layout.
        ASSERT_EQ(host.Ask("frames 2"), "ok");
        const Shot a = After(3);
        const Shot b = After(3);
        EXPECT_EQ(WrongOutside(b, {s.window}), 0) << "the host's own pixels, where the player was before too";
        const Rect moving = s.picture.IsEmpty() ? s.window : s.picture;
        EXPECT_LT(Unchanged(a, b, moving), moving.Width() * moving.Height() / 2) << "moving";
        if (!s.picture.IsEmpty()) {
            EXPECT_GE(StampAt(b, s.picture.left, s.picture.top), 0);
            EXPECT_EQ(LitOutside(b, s.window, s.picture), 0) << "black around the picture";
        } else {
            // Centred at its own size, the picture would leave three quarters black.
            EXPECT_LT(Black(b, s.window), s.window.Width() * s.window.Height() / 4) << "no margin left black";
            EXPECT_EQ(StampAt(b, s.window.left, s.window.top), -1) << "not shown 1:1";
        }
    }
    const int status = host.Quit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(EmbedHostTest, TwoPlayersShareTheHostWindow)
{
    const Rect left = MakeRect(0, 0, kW, kH), right = MakeRect(420, 330, kW, kH);
    StartHost({left, right});
    const Shot a = After(3);
    const Shot b = After(3);
    for (const Rect& r : {left, right}) {
        EXPECT_GE(StampAt(a, r.left, r.top), 0);
        EXPECT_GE(StampAt(b, r.left, r.top), 0);
        EXPECT_NE(StampAt(a, r.left, r.top), StampAt(b, r.left, r.top)) << "moving";
    }
    EXPECT_EQ(WrongOutside(a, {left, right}), 0);
    EXPECT_EQ(WrongOutside(b, {left, right}), 0);
    const int status = host.Quit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
