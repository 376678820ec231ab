// Keys and clicks of mp4play's SDL2 window, and its title. The window layer hands
// the host only size and close events, so the keyboard and mouse are taken here by
// watching SDL's event queue as the screen pumps it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mp4play {

struct InputEvent {
    enum Kind { Key, Click } kind = Key;
    // Key: one of the Key* codes below or a printable character.
    int32_t key = 0;
    int32_t x = 0, y = 0; // Click: client coordinates of the window
};

inline constexpr int32_t kKeyLeft = 0x100;
inline constexpr int32_t kKeyRight = 0x101;
inline constexpr int32_t kKeyHome = 0x102;
inline constexpr int32_t kKeyEscape = 0x103;
inline constexpr int32_t kKeyTab = 0x104;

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

    // Called by SDL's event watch with each SDL_Event, on the thread that queues it.
    void Handle(const void* sdlEvent);

private:
    void Add(const InputEvent& e);

    bool m_bAttached = false;
    std::mutex m_mutex;
    std::vector<InputEvent> m_events; // --- protected by m_mutex
    uint32_t m_windowId = 0;          // --- protected by m_mutex
    std::string m_title;              // host thread
};

} // namespace mp4play
