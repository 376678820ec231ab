// mp4play: the host program. Opens a window that fits the screen (or runs headless),
// puts one player per cell of a video wall into it, plays live servers and recorded
// files, takes the keys, shows each cell's state over it, and at the end prints what
// each player showed. --demo serves itself a live stream.
#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"
#include "recordings/FolderListing.h"
#include "tools/mp4play/Control.h"
#include "tools/mp4play/Options.h"
#include "tools/mp4play/Overlay.h"
#include "tools/mp4play/SdlInput.h"
#include "tools/mp4play/SdlSetup.h"
#include "tools/mp4play/SourceCheck.h"
#include "tools/mp4play/VideoWall.h"
#include "tools/mp4serve/VideoServer.h"
#include "tools/RunProgram.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Leak checking in sanitizer builds: what the system libraries loaded by SDL's X11
// support keep for the life of the process (D-Bus) is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;
constexpr uint32_t kLoopMs = 10;
constexpr uint32_t kTitleEveryMs = 250;

// Set in the signal handler and read once per pass of the main loop, so the shutdown itself runs
// as ordinary code and not inside the handler.
std::atomic<int> g_quitSignal{0};

void OnSignal(int) { g_quitSignal.store(1); }

// Returns the exit code so that a caller can print the problem and leave in one statement.
int Usage(const std::string& problem)
{
    std::fprintf(stderr, "mp4play: %s\n", problem.c_str());
    mp4play::PrintUsage(stderr);
    return kExitUsage;
}

// stat follows symbolic links, so a link to a directory is accepted; a path that does not exist
// gives false.
bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An output folder named on the command line: made (with the folders above it) when it
// does not exist yet; an empty string when it is there, else what is wrong.
std::string MakeFolder(const char* option, const std::string& path)
{
    if (IsDirectory(path))
        return {};
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return std::string(option) + " " + path + " is not a directory";
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return std::string("cannot make the folder ") + part + " for " + option + ": " + std::strerror(errno);
        if (slash == std::string::npos)
            break;
    }
    return IsDirectory(path) ? std::string() : std::string(option) + " " + path + " is not a directory";
}

bool EnvIs(const char* name, const char* value)
{
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

std::vector<mp4play::OverlayCell> OverlayCells(mp4play::VideoWall& wall)
{
    std::vector<mp4play::OverlayCell> cells(wall.Count());
    for (size_t i = 0; i < wall.Count(); ++i) {
        cells[i].rect = wall.At(i).rect;
        cells[i].shown = wall.At(i).shown;
        cells[i].lines = wall.OverlayLines(i);
        cells[i].bar = wall.BarPieces(i);
    }
    return cells;
}

// Left, top, width, height: a rectangle from (320, 0) to (640, 240) gives "320 0 320 240".
std::string RectText(const platform::Rect& r)
{
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.Width()) + " " +
           std::to_string(r.Height());
}

// --control's answer to "state": the window, then one line per cell, then "end".
void PrintState(mp4play::VideoWall& wall, const platform::Window& host, const platform::Screen& screen,
                const mp4play::SdlInput& input, const mp4play::Overlay& overlay, bool headless)
{
    platform::Rect client;
    host.GetClientRect(&client);
    std::printf("window %d %d fullscreen %d enlarged %d selected %zu overlay %d xid %llu\n", client.Width(),
                client.Height(), !headless && input.IsFullScreen() ? 1 : 0, wall.Enlarged() + 1, wall.Selected() + 1,
                wall.OverlayOn() ? 1 : 0, static_cast<unsigned long long>(screen.NativeWindowId(host.GetSafeHwnd())));
    for (size_t i = 0; i < wall.Count(); ++i) {
        mp4play::Cell& c = wall.At(i);
        const std::vector<std::string> lines = wall.OverlayLines(i);
        std::string text;
        for (const std::string& l : lines)
            text += (text.empty() ? "" : " | ") + l;
        const int64_t ms = c.PictureTimeMs();
        std::string time = ms != 0 ? " time=" + mp4play::LocalTimeText(ms, true, 'T') : std::string();
        const platform::Rect bar = wall.BarArea(i);
        if (!bar.IsEmpty())
            time += " bar=" + std::to_string(bar.left) + "," + std::to_string(bar.top) + "," +
                    std::to_string(bar.Width()) + "," + std::to_string(bar.Height()) +
                    " bar-width=" + std::to_string(wall.BarWidthMs()) +
                    " bar-pieces=" + std::to_string(wall.BarPieces(i).size());
        time += mp4play::VideoWall::ExportState(c);
        std::printf("cell %zu %s shown %d picture %s pictures %llu box %s text \"%s\"%s\n", i + 1,
                    RectText(c.rect).c_str(), c.shown ? 1 : 0, RectText(c.player.GetPictureRect()).c_str(),
                    static_cast<unsigned long long>(c.stats.Shown()), RectText(overlay.Box(i)).c_str(), text.c_str(),
                    time.c_str());
    }
    std::printf("end\n");
    std::fflush(stdout);
}

} // namespace

static int ProgramMain(int argc, char** argv)
{
    mp4play::Options options;
    std::string problem;
    if (!mp4play::ParseOptions(argc, argv, options, problem))
        return Usage(problem);
    if (options.help) {
        mp4play::PrintUsage(stdout);
        return 0;
    }
    for (const auto& [option, path] :
         {std::pair<const char*, const std::string&>{"--snapshot-dir", options.snapshotDir},
          {"--export-dir", options.exportDir},
          {"--record-dir", options.recordDir}}) {
        if (path.empty())
            continue;
        // Something else by that name is a wrong argument; a folder that cannot be made
        // a failure. Either way one line, not the usage.
        if (const std::string made = MakeFolder(option, path); !made.empty()) {
            std::fprintf(stderr, "mp4play: %s\n", made.c_str());
            return made.rfind("cannot", 0) == 0 ? kExitFailed : kExitUsage;
        }
    }

    // Each file is looked at before a player is given it: one line for each that
    // cannot be played; with no other source that is the end.
    size_t playable = options.demo ? 1 : 0;
    for (size_t i = 0; i < options.sources.size(); ++i) {
        mp4play::Source& s = options.sources[i];
        if (s.live) {
            ++playable;
            continue;
        }
        if (IsDirectory(s.path)) {
            // A camera's folder: playable when it lists a recording.
            s.folder = true;
            std::vector<recordings::Recording> list;
            const int error = recordings::ListRecordings(s.path, &list);
            if (error == 0 && !list.empty()) {
                ++playable;
                continue;
            }
            s.unusable = error != 0 ? "cannot read the folder" : "no recording in the folder";
            std::fprintf(stderr, "mp4play: %s: %s\n", s.path.c_str(), s.unusable.c_str());
            continue;
        }
        const mp4play::FileCheck check = mp4play::CheckRecording(s.path);
        const int reason = errno;
        if (check == mp4play::FileCheck::Ok) {
            ++playable;
            continue;
        }
        s.unusable = mp4play::CheckWords(check);
        std::fprintf(stderr, "mp4play: %s\n", mp4play::CheckLine(s.path, check, reason).c_str());
    }
    if (playable == 0)
        return kExitFailed;

    // Without any display named in the environment there is nothing to probe for (and
    // the window system's probing only prints noise).
    const char* displayName = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : std::getenv("WAYLAND_DISPLAY");
    const bool displayNamed = displayName || std::getenv("MP4_DISPLAY");
    platform::DisplayConfig display;
    display.kind = options.headless || !displayNamed ? platform::DisplayKind::Headless : platform::DisplayKind::Auto;
    if (platform::StartDisplay(display) != platform::kDisplayOk) {
        std::fprintf(stderr, "mp4play: no display\n");
        return kExitFailed;
    }
    const std::shared_ptr<platform::Screen> screen = platform::ActiveScreen();
    const bool headless = screen->Kind() == platform::DisplayKind::Headless;
    if (headless && display.kind == platform::DisplayKind::Auto && !EnvIs("MP4_DISPLAY", "headless"))
        std::fprintf(stderr, "mp4play: cannot open the display %s: running headless\n",
                     displayName ? displayName : "named in the environment");
    platform::SoundConfig sound;
    sound.kind = headless ? platform::SoundKind::Null : platform::SoundKind::Auto;
    // Without sound the pictures still play; the library says so in one line.
    platform::StartSoundOutput(sound);

    mp4serve::VideoServer server;
    if (options.demo) {
        mp4serve::ServerOptions serverOptions;
        serverOptions.generate = true;
        serverOptions.log = [](const std::string&) {};
        if (server.Start(serverOptions) != mp4serve::kServerOk) {
            std::fprintf(stderr, "mp4play: cannot start the demo server: %s\n", server.Error().c_str());
            return kExitFailed;
        }
        mp4play::Source live;
        mp4play::ParseLiveSource("127.0.0.1:" + std::to_string(server.Port()), live);
        options.sources.insert(options.sources.begin(), live);
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    mp4play::SdlInput input;
    if (!headless)
        input.Attach();
    platform::Rect usable = screen->Desktop();
    if (!headless)
        mp4play::UsableScreenArea(&usable);
    int32_t cellW = 0, cellH = 0;
    const platform::Rect first = mp4play::FitFirstWindow(options, usable, &cellW, &cellH);
    int exitCode = 0;
    {
        platform::Window host;
        if (!host.CreateTopLevel("mp4play", first)) {
            std::fprintf(stderr, "mp4play: cannot make the window\n");
            return kExitFailed;
        }
        // Both come on this thread: from the event loop, or from a move of the window.
        std::atomic<bool> closeAsked{false};
        std::atomic<bool> resized{false};
        host.SetMessageHandler([&](platform::WindowHandle, uint32_t message, uintptr_t, intptr_t) {
            if (message == platform::kMessageClose)
                closeAsked.store(true);
            else if (message == platform::kMessageSize)
                resized.store(true);
            return intptr_t{0};
        });

        mp4play::VideoWall wall;
        if (wall.Build(options, host, problem) != 0) {
            std::fprintf(stderr, "mp4play: %s\n", problem.c_str());
            return kExitFailed;
        }
        mp4play::Overlay overlay;
        if (!headless) {
            if (overlay.Open(&problem))
                platform::SetPresentOverlay(&mp4play::Overlay::Draw, &overlay);
            else
                std::fprintf(stderr, "mp4play: no overlay: %s\n", problem.c_str());
        }

        const uint32_t start = platform::TickCount();
        const uint64_t limitMs = static_cast<uint64_t>(options.seconds * 1000.0);
        uint32_t lastTitle = 0;
        std::vector<mp4play::InputEvent> events;
        std::vector<std::string> lines;
        mp4play::ControlInput control;
        bool running = true;
        while (running) {
            if (!screen->PumpEvents() || closeAsked.load() || g_quitSignal.load())
                break;
            bool changed = false;
            if (resized.exchange(false)) {
                platform::Rect client;
                host.GetClientRect(&client);
                wall.Layout(client.Width(), client.Height());
                changed = true;
            }
            screen->Present();
            input.Take(&events);
            int stateRequests = 0;
            if (options.control)
                control.Take(&events, &stateRequests);
            for (const mp4play::InputEvent& e : events) {
                changed = true;
                if (e.kind == mp4play::InputEvent::Click) {
                    wall.OnClick(e.x, e.y);
                } else if (e.kind == mp4play::InputEvent::SeekTime) {
                    wall.SeekTime(e.timeMs);
                } else if (e.kind == mp4play::InputEvent::DoubleClick) {
                    wall.OnDoubleClick(e.x, e.y);
                } else if (e.key == 'f') {
                    if (!headless)
                        input.ToggleFullScreen();
                } else if (e.key == mp4play::kKeyEscape && !headless && input.IsFullScreen()) {
                    input.ToggleFullScreen(); // Escape leaves full screen before it quits
                } else if (!wall.OnKey(e.key)) {
                    running = false;
                }
            }

            wall.Poll(&lines);
            for (const std::string& line : lines)
                std::fprintf(stderr, "mp4play: %s\n", line.c_str());
            // Nothing left that plays: the end, with a window too. A headless run also
            // ends once every source has played to its end.
            if (wall.AllFailedOrEnded()) {
                exitCode = kExitFailed;
                break;
            }
            if (headless && wall.AllDone())
                break;
            if (limitMs && platform::TicksSince(start) >= limitMs)
                break;
            if (changed || platform::TicksSince(lastTitle) >= kTitleEveryMs) {
                if (!headless) {
                    input.SetTitle(wall.Title());
                    if (overlay.Update(OverlayCells(wall), wall.OverlayOn()))
                        input.RequestPresent();
                }
                lastTitle = platform::TickCount();
            }
            for (int i = 0; i < stateRequests; ++i)
                PrintState(wall, host, *screen, input, overlay, headless);
            platform::SleepMs(kLoopMs);
        }
        platform::SetPresentOverlay(nullptr, nullptr);
        wall.StopAll();
        if (options.stats) {
            for (size_t i = 0; i < wall.Count(); ++i) {
                mp4play::Cell& c = wall.At(i);
                std::printf("player %zu %s: %s\n", i + 1, c.source.text.c_str(),
                            mp4play::PictureStats::Format(c.stats.Summarise(), c.source.live).c_str());
            }
            std::fflush(stdout);
        }
    }
    input.Detach();
    server.Stop();
    platform::StopSoundOutput();
    platform::StopDisplay();
    return exitCode;
}

int main(int argc, char** argv) { return tools::RunProgram("mp4play", &ProgramMain, argc, argv); }
