// Test helpers for the player: the headless screen and null sound, a host window that
// keeps the parent messages, a log of the pictures shown with their stamps, generated
// recordings, reference decoding, and looks at the process (threads, open files).
#pragma once

#include "audio/SoundOutput.h"
#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/Sound.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"
#include "player/PlayerInternals.h"
#include "render/FrameRenderer.h"
#include "stream/StreamDecoder.h"
#include "tools/streamgen/FrameStamp.h"
#include "tools/mp4serve/VideoServer.h"
#include "tools/streamgen/StreamWriter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeadlessDevices.h"
#include "tests/support/Loopback.h"
#include "tests/support/MemorySink.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// Reaches the player's insides that no host sees.
using Mp4PlayerTestAccess = Mp4Player::Internals;

namespace playertest {

inline constexpr int kW = Mp4Player::kPictureWidth;
inline constexpr int kH = Mp4Player::kPictureHeight;
inline constexpr size_t kPictureBytes = static_cast<size_t>(kW) * kH * 4;

// The bound of a wait for something that must happen: only a safety net against a
// hang, so generous enough for a sanitizer build on two busy processors.
inline constexpr uint32_t kPatienceMs = 30000;
// A Stop that woke its threads returns within this; one that had to sit out a join
// limit (the sound thread's 3 s, the other workers' 5 s) or a receive time-out takes
// longer.
inline constexpr uint32_t kPromptStopMs = std::min(Mp4Player::kStopWaitMs, SoundOutput::kStopWaitMs) * 5 / 6;

// One headless screen and the null sound output for the whole test program.
inline void StartHeadless() { ASSERT_TRUE(test_support::StartHeadlessDevices()); }

// As a first member of a fixture: the screen exists before the windows do.
struct HeadlessScope {
    HeadlessScope() { StartHeadless(); }
};

struct Message {
    uint32_t message;
    uintptr_t wParam;
};

// The host's top-level window: keeps every message sent to it, and runs an extra
// handler of the test's choice on the sending thread.
class HostWindow : public platform::Window {
public:
    explicit HostWindow(platform::Rect screenRect = platform::MakeRect(0, 0, 1000, 800))
    {
        created = CreateTopLevel("host", screenRect) == 1;
        SetMessageHandler([this](platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
            std::function<void(uint32_t, uintptr_t)> extra;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_messages.push_back({message, wParam});
                extra = m_extra;
            }
            m_cond.notify_all();
            if (extra)
                extra(message, wParam);
            return 0;
        });
    }

    void SetExtraHandler(std::function<void(uint32_t, uintptr_t)> handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_extra = std::move(handler);
    }

    // wParams of the position messages so far.
    std::vector<uintptr_t> Positions() const { return Of(WM_PLAYER_POSITION); }
    // wParams of the messages `message` so far.
    std::vector<uintptr_t> Of(uint32_t message) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uintptr_t> out;
        for (const Message& m : m_messages)
            if (m.message == message)
                out.push_back(m.wParam);
        return out;
    }
    void ClearMessages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }
    // Waits until `count` position messages have come.
    bool WaitForPositions(size_t count, uint32_t timeoutMs) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::count_if(m_messages.begin(), m_messages.end(), [](const Message& m) {
                       return m.message == WM_PLAYER_POSITION;
                   }) >= static_cast<std::ptrdiff_t>(count);
        });
    }

    bool created = false;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::vector<Message> m_messages;
    std::function<void(uint32_t, uintptr_t)> m_extra;
};

// Every picture the player showed: when, its stamp (frame number, or -1 when it has
// none) and, on request, a copy of the picture.
class PictureLog {
public:
    struct Entry {
        uint32_t tick;
        int64_t frame;
        uint64_t stampMs;
    };

    void Attach(Mp4Player& player) { ASSERT_EQ(player.SetPictureShownHook(&PictureLog::Hook, this), 1); }

    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }
    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    bool WaitForCount(size_t count, uint32_t timeoutMs) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_entries.size() >= count; });
    }
    // The picture shown as number `index` (0-based), when kept.
    std::vector<uint8_t> Picture(size_t index) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index < m_pictures.size() ? m_pictures[index] : std::vector<uint8_t>();
    }
    void KeepPictures(size_t count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keep = count;
    }
    // The clock the entries' ticks are read from (the player's, when a test sets one).
    void SetClock(platform::Clock clock)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clock = clock;
    }

private:
    static void Hook(void* context, const uint8_t* picture)
    {
        auto* self = static_cast<PictureLog*>(context);
        streamgen::FrameStamp stamp;
        const bool ok = streamgen::ReadFrameStamp(picture, stamp);
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_entries.push_back(
                {self->m_clock.Now(), ok ? static_cast<int64_t>(stamp.frameNumber) : -1, ok ? stamp.timestampMs : 0});
            if (self->m_pictures.size() < self->m_keep)
                self->m_pictures.emplace_back(picture, picture + kPictureBytes);
        }
        self->m_cond.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    std::vector<Entry> m_entries;
    std::vector<std::vector<uint8_t>> m_pictures;
    size_t m_keep = 0;
    platform::Clock m_clock;
};

// A scratch directory removed with the object; /tmp itself when none could be made.
class ScratchDir : public test_support::ScratchFolder {
public:
    ScratchDir() : path(Made() ? Path() : "/tmp") {}
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

using test_support::MemorySink;

// A generated stream of `ms` milliseconds: stamped pictures and speech in blocks.
inline std::vector<uint8_t> MakeStream(uint64_t ms, int gop = 25, uint32_t seed = 1)
{
    streamgen::StreamSettings settings;
    settings.durationMs = ms;
    settings.video.gop = gop;
    settings.video.quant = 8; // a light stream keeps the tests quick
    settings.seed = seed;
    return test_support::WriteStream(settings);
}

// The options of a server that generates a light live stream and logs nothing.
inline mp4serve::ServerOptions QuietGeneratedServer()
{
    mp4serve::ServerOptions options;
    options.generate = true;
    options.generator.video.quant = 8; // a light stream keeps the tests quick
    options.log = [](const std::string&) {};
    return options;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The first picture the file intake gives from block `startBlock` on (1024-byte
// blocks) with fresh decoding and the given controls, as the file thread decodes it.
inline std::vector<uint8_t> FirstFilePicture(const std::vector<uint8_t>& stream, size_t startBlock,
                                             int brightness = 128, int contrast = 128, int hue = 0, int saturation = 64)
{
    StreamDecoder decoder;
    decoder.Init();
    decoder.SetBrightness(brightness);
    decoder.SetContrast(contrast);
    decoder.SetHue(hue);
    decoder.SetSaturation(saturation);
    std::vector<uint8_t> picture(Mp4Player::kPictureBufferBytes);
    for (size_t b = startBlock; (b + 1) * 1024 <= stream.size(); ++b)
        if (decoder.IntakeFileAndDecode(stream.data() + b * 1024, 1024, picture.data()) ==
            StreamDecoder::kPictureReady) {
            picture.resize(kPictureBytes);
            return picture;
        }
    return {};
}

inline int64_t StampOf(const std::vector<uint8_t>& picture)
{
    streamgen::FrameStamp stamp;
    if (picture.size() < kPictureBytes || !streamgen::ReadFrameStamp(picture.data(), stamp))
        return -1;
    return stamp.frameNumber;
}

// What the window shows, as 0x00RRGGBB words of its client area.
inline std::vector<uint32_t> WindowPixels(const platform::Window& window)
{
    platform::Rect client;
    window.GetClientRect(&client);
    std::vector<uint32_t> pixels(static_cast<size_t>(client.Width()) * client.Height());
    auto screen = platform::ScreenOfWindow(window.GetSafeHwnd());
    if (!screen || pixels.empty() ||
        !screen->ReadClientPixels(window.GetSafeHwnd(), client, pixels.data(), client.Width()))
        return {};
    return pixels;
}

inline bool AllBlack(const std::vector<uint32_t>& pixels)
{
    return !pixels.empty() && std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFFFFFF) == 0; });
}

// The pictures live playback shows of `stream` (1024-byte blocks) once it has all
// arrived: what the intake and FetchLive make of it, decoded with fresh state. The
// pacing thread shows those of result 0 and 6; the last picture, whose end no later
// start code marks, and what is still waiting for the demultiplexer's window never are.
inline size_t LivePicturesOf(const std::vector<uint8_t>& stream)
{
    StreamDecoder decoder;
    decoder.Init();
    for (size_t b = 0; (b + 1) * 1024 <= stream.size(); ++b)
        decoder.IntakeLive(stream.data() + b * 1024, 1024);
    std::vector<uint8_t> picture(Mp4Player::kPictureBufferBytes);
    size_t shown = 0;
    // Each fetch takes a picture or some bytes out of the queue: bounded by its size.
    for (size_t fetch = 0; fetch < stream.size(); ++fetch) {
        int32_t left = 0;
        const int r = decoder.FetchLive(picture.data(), &left);
        if (r == StreamDecoder::kPictureReady || r == StreamDecoder::kBeforeFirstIntra)
            ++shown;
        else if (r != StreamDecoder::kPictureRejected)
            break;
    }
    return shown;
}

using test_support::WaitFor;

// Threads of this process.
inline int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

// Whether this process holds `path` open.
inline bool IsFileOpen(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return false;
    bool open = false;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char target[PATH_MAX];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0) {
                target[n] = 0;
                open = open || std::string(target) == resolved;
            }
        }
        closedir(d);
    }
    return open;
}

using test_support::RunShell;
using test_support::ShellRun;

// The names in a folder, without "." entries, sorted.
inline std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A loopback port on which nothing listens.
inline uint16_t ClosedPort() { return test_support::UnusedLoopbackPort(); }

// A host window with one player as its child, the player's pictures logged.
struct PlayerRig {
    explicit PlayerRig(platform::Rect playerRect = platform::MakeRect(0, 0, kW, kH))
    {
        created = host.created && player.Create(nullptr, "player", platform::kStyleChild | platform::kStyleVisible,
                                                playerRect, &host, 1) == 1;
        if (created)
            log.Attach(player);
    }
    // The log outlives the player, whose threads call into it.
    HostWindow host;
    PictureLog log;
    Mp4Player player;
    bool created = false;
};

} // namespace playertest
