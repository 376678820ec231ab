// The headless window system: a desktop of the configured size that exists only in
// memory. Top-level windows need no native window; their pixels are the screen.
#include "platform/DisplayBackend.h"

namespace platform {

namespace {

int HeadlessOpen(const DisplayConfig& config, DisplayBackendState** state, Rect* desktop)
{
    *state = nullptr;
    *desktop = Rect{0, 0, config.desktopWidth, config.desktopHeight};
    return kDisplayOk;
}

void HeadlessClose(DisplayBackendState*) {}

int HeadlessCreateWindow(DisplayBackendState*, const char*, const Rect& rect, NativeWindow** native, Rect* placed)
{
    *native = nullptr;
    *placed = rect;
    return kDisplayOk;
}

void HeadlessDestroyWindow(DisplayBackendState*, NativeWindow*) {}

} // namespace

const DisplayBackendOps kHeadlessDisplayBackend = {
    "headless",
    DisplayKind::Headless,
    HeadlessOpen,
    HeadlessClose,
    HeadlessCreateWindow,
    HeadlessDestroyWindow,
    nullptr, // placeWindow: nothing to move
    nullptr, // present: the pixels are what the screen shows
    nullptr, // pumpEvents: no window system, no events
    nullptr, // nativeId
};

} // namespace platform
