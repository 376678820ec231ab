// SDL2 event watch for mp4play's keys and clicks, and the window title.
#include "tools/mp4play/SdlInput.h"

#include <SDL.h>

namespace mp4play {

namespace {

int32_t KeyOf(const SDL_Keysym& k)
{
    const bool shift = (k.mod & KMOD_SHIFT) != 0;
    switch (k.sym) {
    case SDLK_LEFT:
        return kKeyLeft;
    case SDLK_RIGHT:
        return kKeyRight;
    case SDLK_HOME:
        return kKeyHome;
    case SDLK_ESCAPE:
        return kKeyEscape;
    case SDLK_TAB:
        return kKeyTab;
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
        return '+';
    case SDLK_EQUALS:
        return shift ? '+' : 0;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        return '-';
    case SDLK_SPACE:
        return ' ';
    case SDLK_PERIOD:
        return '.';
    default:
        break;
    }
    if (k.sym >= SDLK_a && k.sym <= SDLK_z) {
        const int32_t c = 'a' + (k.sym - SDLK_a);
        return shift ? c - 'a' + 'A' : c;
    }
    if (k.sym >= SDLK_0 && k.sym <= SDLK_9)
        return '0' + (k.sym - SDLK_0);
    return 0;
}

int WatchEvents(void* context, SDL_Event* event)
{
    static_cast<SdlInput*>(context)->Handle(event);
    return 1;
}

} // namespace

void SdlInput::Attach()
{
    if (m_bAttached)
        return;
    SDL_AddEventWatch(&WatchEvents, this);
    m_bAttached = true;
}

void SdlInput::Detach()
{
    if (!m_bAttached)
        return;
    SDL_DelEventWatch(&WatchEvents, this);
    m_bAttached = false;
}

void SdlInput::Handle(const void* sdlEvent)
{
    const SDL_Event& e = *static_cast<const SDL_Event*>(sdlEvent);
    switch (e.type) {
    case SDL_WINDOWEVENT: {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_windowId == 0)
            m_windowId = e.window.windowID;
        break;
    }
    case SDL_KEYDOWN: {
        InputEvent in;
        in.kind = InputEvent::Key;
        in.key = KeyOf(e.key.keysym);
        if (in.key != 0)
            Add(in);
        break;
    }
    case SDL_MOUSEBUTTONDOWN: {
        InputEvent in;
        in.kind = InputEvent::Click;
        in.x = e.button.x;
        in.y = e.button.y;
        Add(in);
        break;
    }
    default:
        break;
    }
}

void SdlInput::Add(const InputEvent& e)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_events.size() < 256) // a host that stalls drops keys, not memory
        m_events.push_back(e);
}

void SdlInput::Take(std::vector<InputEvent>* out)
{
    out->clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    out->swap(m_events);
}

void SdlInput::SetTitle(const std::string& title)
{
    if (title == m_title)
        return;
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_windowId;
    }
    if (SDL_Window* w = id ? SDL_GetWindowFromID(id) : nullptr) {
        SDL_SetWindowTitle(w, title.c_str());
        m_title = title;
    }
}

} // namespace mp4play
