// The screen's opening and closing with the choice of its backend, and the process's
// screens: the default one and the handle-based functions that find a window's screen.
// The window tree, the pixels and the host's event loop have files of their own
// (DisplayWindows.cpp, DisplayPixels.cpp, DisplayEvents.cpp).
#include "platform/Display.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/Allocation.h"
#include "platform/DisplayBackend.h"

namespace platform {

namespace {

// Guards the two variables below. Open, StartDisplay and StopDisplay let a screen go only after
// releasing it, so closing a backend doesn't hold up other threads' window lookups.
std::mutex g_registryMutex;
// Weak references, so being listed here doesn't keep a screen open; expired entries stay until the
// next successful backend open prunes them.
std::vector<std::weak_ptr<Screen>> g_screens; // --- protected by g_registryMutex
std::shared_ptr<Screen> g_defaultScreen;      // --- protected by g_registryMutex

// An explicit kind wins over the environment. MP4_DISPLAY is read only for Auto and must match
// exactly; with any other value, or none, Auto stays and Open tries both backends.
DisplayKind RequestedKind(DisplayKind kind)
{
    if (kind != DisplayKind::Auto)
        return kind;
    const char* env = std::getenv("MP4_DISPLAY");
    if (env && std::strcmp(env, "headless") == 0)
        return DisplayKind::Headless;
    if (env && std::strcmp(env, "sdl") == 0)
        return DisplayKind::Sdl;
    return DisplayKind::Auto;
}

bool Named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// With no window system named in the environment an automatic choice goes headless
// without asking SDL, whose probing finds nothing and prints the window systems'
// complaints (Wayland's about XDG_RUNTIME_DIR) on the way.
bool WindowSystemNamed() { return Named("DISPLAY") || Named("WAYLAND_DISPLAY") || Named("SDL_VIDEODRIVER"); }

} // namespace

int Screen::Open(const DisplayConfig& config, std::shared_ptr<Screen>* out)
{
    if (!out)
        return kDisplayInvalid;
    out->reset();
    if (!IsSurfaceFormat(config.format) || config.desktopWidth <= 0 || config.desktopHeight <= 0 ||
        config.surfacePitchPadding < 0 || config.surfacePitchPadding > 4096)
        return kDisplayInvalid;

    std::shared_ptr<Screen> screen = ShareOrNull(new (std::nothrow) Screen);
    if (!screen)
        return kDisplayFailed;
    screen->m_config = config;
    const DisplayKind kind = RequestedKind(config.kind);
    const DisplayBackendOps* candidates[2] = {nullptr, nullptr};
    if (kind == DisplayKind::Headless) {
        candidates[0] = &kHeadlessDisplayBackend;
    } else if (kind == DisplayKind::Sdl) {
        candidates[0] = &kSdlDisplayBackend;
    } else if (!WindowSystemNamed()) {
        candidates[0] = &kHeadlessDisplayBackend;
    } else {
        candidates[0] = &kSdlDisplayBackend;
        candidates[1] = &kHeadlessDisplayBackend;
    }
    int result = kDisplayNoDisplay;
    for (const DisplayBackendOps* ops : candidates) {
        if (!ops)
            break;
        DisplayBackendState* state = nullptr;
        Rect desktop;
        result = ops->open(config, &state, &desktop);
        if (result == kDisplayOk) {
            screen->m_ops = ops;
            screen->m_state = state;
            screen->m_desktop = desktop;
            break;
        }
        ops->close(state);
    }
    if (result != kDisplayOk)
        return result;

    bool registered = false;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        std::erase_if(g_screens, [](const std::weak_ptr<Screen>& w) { return w.expired(); });
        try {
            g_screens.push_back(screen);
            registered = true;
        } catch (const std::bad_alloc&) {
        }
    }
    // A screen the handle-based functions cannot find is of no use: it closes its
    // backend as `screen` goes, outside the registry's lock.
    if (!registered)
        return kDisplayFailed;
    *out = std::move(screen);
    return kDisplayOk;
}

// Teardown runs from the inside out: native windows first, then the backends that own them.
Screen::~Screen()
{
    if (!m_ops)
        return;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        for (Node& n : m_nodes) {
            // Child nodes have no native window. Embedded windows go back to the X11 backend and
            // the others to the main one, so both must still be open here.
            if (n.native)
                OpsOfLocked(n)->destroyWindow(StateOfLocked(n), n.native);
        }
        m_nodes.clear();
    }
    // Null unless a window was made inside another program's window.
    if (m_embedOps)
        m_embedOps->close(m_embedState);
    m_ops->close(m_state);
}

DisplayKind Screen::Kind() const { return m_ops ? m_ops->kind : DisplayKind::Headless; }

const char* Screen::BackendName() const { return m_ops ? m_ops->name : ""; }

// The process's screen and handle-based functions.

const char* DisplayResultText(int result)
{
    switch (result) {
    case kDisplayOk:
        return "done";
    case kDisplayNoDisplay:
        return "no display to show windows on";
    case kDisplayInvalid:
        return "invalid argument, or no such parent window";
    case kDisplayFailed:
        return "the window system or the memory failed";
    case kDisplayUnsupported:
        return "the X server has no 24-bit TrueColor visual with 32-bit pixels in this machine's byte order";
    default:
        return "unknown display result";
    }
}

int StartDisplay(const DisplayConfig& config)
{
    std::shared_ptr<Screen> screen;
    // The new screen opens before the old one is touched, so a failure leaves the current default
    // in place.
    const int result = Screen::Open(config, &screen);
    if (result != kDisplayOk)
        return result;
    std::shared_ptr<Screen> old;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        // Other holders of the old screen keep it alive; it closes when the last of them lets go.
        old = std::move(g_defaultScreen);
        g_defaultScreen = std::move(screen);
    }
    return kDisplayOk; // `old` goes here, outside the registry lock
}

void StopDisplay()
{
    std::shared_ptr<Screen> old;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    old.swap(g_defaultScreen);
    // `old` is released after the lock (declared before the guard).
}

std::shared_ptr<Screen> ActiveScreen()
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // The copy keeps the screen open for the caller even if StopDisplay runs meanwhile; null when
    // no default screen is set.
    return g_defaultScreen;
}

// Asks each live screen in turn whether it has the window. The returned reference keeps the screen
// alive, but the window itself may be destroyed at any time after.
std::shared_ptr<Screen> ScreenOfWindow(WindowHandle window)
{
    if (window == kNoWindow)
        return nullptr;
    // Called for every picture (ClientToScreen): no allocation, only the locks.
    std::lock_guard<std::mutex> lock(g_registryMutex);
    for (const auto& w : g_screens) {
        if (auto s = w.lock(); s && s->IsWindow(window))
            return s;
    }
    return nullptr;
}

bool IsWindow(WindowHandle window) { return ScreenOfWindow(window) != nullptr; }

bool ClientToScreen(WindowHandle window, Point* point)
{
    Point origin;
    const auto screen = ScreenOfWindow(window);
    // GetClientOrigin can still fail after the lookup, if the window goes in between. On false the
    // point is left unchanged.
    if (!point || !screen || !screen->GetClientOrigin(window, &origin))
        return false;
    // With a client origin of (100, 50), the client point (10, 5) becomes (110, 55) on the screen.
    point->x += origin.x;
    point->y += origin.y;
    return true;
}

bool ScreenToClient(WindowHandle window, Point* point)
{
    Point origin;
    const auto screen = ScreenOfWindow(window);
    if (!point || !screen || !screen->GetClientOrigin(window, &origin))
        return false;
    // The inverse of ClientToScreen: with the origin at (100, 50), (110, 55) becomes (10, 5).
    point->x -= origin.x;
    point->y -= origin.y;
    return true;
}

intptr_t SendMessageTo(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // The registry lock is already released when the handler runs, so a handler may call these
    // handle-based functions itself without deadlock.
    const auto screen = ScreenOfWindow(window);
    return screen ? screen->SendMessage(window, message, wParam, lParam) : 0;
}

} // namespace platform
