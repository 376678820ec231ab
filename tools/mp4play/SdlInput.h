// Keys and clicks of mp4play's SDL2 window, and what the program asks of that window
// beyond the window layer: its title, full screen and a fresh present. The window
// layer hands the host only size and close events, so the keyboard and mouse are
// taken here by watching SDL's event queue as the screen pumps it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct SDL_Window;

namespace mp4play {

struct InputEvent {
    enum Kind { Key, Click, DoubleClick, SeekTime } kind = Key;
    // Key: one of the Key* codes below or a printable character.
    int32_t key = 0;
    int32_t x = 0, y = 0; // Click, DoubleClick: client coordinates of the window
    int64_t timeMs = 0;   // SeekTime: the time asked for, ms since the epoch
};

inline constexpr int32_t kKeyLeft = 0x100;
inline constexpr int32_t kKeyRight = 0x101;
inline constexpr int32_t kKeyHome = 0x102;
inline constexpr int32_t kKeyEscape = 0x103;
inline constexpr int32_t kKeyTab = 0x104;
inline constexpr int32_t kKeyEnter = 0x105;
inline constexpr int32_t kKeyShiftLeft = 0x106;
inline constexpr int32_t kKeyShiftRight = 0x107;
inline constexpr int32_t kKeyPageUp = 0x108;
inline constexpr int32_t kKeyPageDown = 0x109;

class SdlInput {
public:
    SdlInput() = default;
    ~SdlInput() { Detach(); }
    SdlInput(const SdlInput&) = delete;
    SdlInput& operator=(const SdlInput&) = delete;

    // After the display has started and before the window is made (its first events
    // tell which window is ours).
    void Attach();
    void Detach();
    // Host thread: the events since the last call.
    void Take(std::vector<InputEvent>* out);
    // Host thread.
    void SetTitle(const std::string& title);
    // Host thread. Full screen on the window's display and back to the window's
    // place and size before it; the size change reaches the host as usual.
    void ToggleFullScreen();
    bool IsFullScreen() const;
    // Host thread. Has the screen show the window again at its next present even if
    // no picture changed (what is drawn over the pictures has).
    void RequestPresent();

    // Called by SDL's event watch with each SDL_Event, on the thread that queues it.
    void Handle(const void* sdlEvent);

private:
    void Add(const InputEvent& e);
    // The program's window once its first event has named it, else null.
    SDL_Window* OurWindow() const;

    bool m_bAttached = false;
    mutable std::mutex m_mutex;
    std::vector<InputEvent> m_events; // --- protected by m_mutex
    uint32_t m_windowId = 0;          // --- protected by m_mutex
    std::string m_title;              // host thread
    // --- host thread: the window's place before full screen
    int m_windowedX = 0, m_windowedY = 0, m_windowedW = 0, m_windowedH = 0;
    // Covering the display by hand, with no window manager to do full screen.
    bool m_bCoveringScreen = false;
};

} // namespace mp4play
