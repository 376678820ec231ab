// SDL2 event watch for mp4play's keys and clicks, and the window title.
#include "tools/mp4play/SdlInput.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace mp4play {

namespace {

int32_t KeyOf(const SDL_Keysym& k)
{
    const bool shift = (k.mod & KMOD_SHIFT) != 0;
    switch (k.sym) {
    case SDLK_LEFT:
        return shift ? kKeyShiftLeft : kKeyLeft;
    case SDLK_RIGHT:
        return shift ? kKeyShiftRight : kKeyRight;
    case SDLK_PAGEUP:
        return kKeyPageUp;
    case SDLK_PAGEDOWN:
        return kKeyPageDown;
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
        return '+'; // the "+" key's own place on most keyboards
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        return '-';
    case SDLK_SPACE:
        return ' ';
    case SDLK_PERIOD:
        return '.';
    case SDLK_LEFTBRACKET:
        return '[';
    case SDLK_RIGHTBRACKET:
        return ']';
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return kKeyEnter;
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

// Whether a window manager runs on the window's X server (it names itself on the
// root window); other window systems always have one.
bool HasWindowManager(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return true;
    ::Display* display = info.info.x11.display;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool named = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
    if (data)
        XFree(data);
    return named;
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
        // The second press of a double-click comes after its first, which selects.
        in.kind = e.button.clicks == 2 ? InputEvent::DoubleClick : InputEvent::Click;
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
    if (SDL_Window* w = OurWindow()) {
        SDL_SetWindowTitle(w, title.c_str());
        m_title = title;
    }
}

SDL_Window* SdlInput::OurWindow() const
{
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_windowId;
    }
    return id ? SDL_GetWindowFromID(id) : nullptr;
}

void SdlInput::ToggleFullScreen()
{
    SDL_Window* w = OurWindow();
    if (!w)
        return;
    if (!IsFullScreen()) {
        SDL_GetWindowPosition(w, &m_windowedX, &m_windowedY);
        SDL_GetWindowSize(w, &m_windowedW, &m_windowedH);
        if (HasWindowManager(w)) {
            SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
            return;
        }
        // SDL leaves full screen to the window manager; without one the window is
        // made to cover its display here, frame and all.
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(w), 0), &bounds) != 0)
            return;
        SDL_SetWindowBordered(w, SDL_FALSE);
        SDL_SetWindowPosition(w, bounds.x, bounds.y);
        SDL_SetWindowSize(w, bounds.w, bounds.h);
        m_bCoveringScreen = true;
        return;
    }
    if (m_bCoveringScreen) {
        SDL_SetWindowBordered(w, SDL_TRUE);
        m_bCoveringScreen = false;
    } else {
        SDL_SetWindowFullscreen(w, 0);
    }
    // A window manager puts the window back by itself; without one nothing would.
    if (m_windowedW > 0 && m_windowedH > 0) {
        SDL_SetWindowSize(w, m_windowedW, m_windowedH);
        SDL_SetWindowPosition(w, m_windowedX, m_windowedY);
    }
}

bool SdlInput::IsFullScreen() const
{
    if (m_bCoveringScreen)
        return true;
    SDL_Window* w = OurWindow();
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void SdlInput::RequestPresent()
{
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_windowId;
    }
    if (id == 0)
        return;
    // An exposure is what makes the screen show a window whose pixels have not changed.
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_EXPOSED;
    e.window.windowID = id;
    SDL_PushEvent(&e);
}

} // namespace mp4play
