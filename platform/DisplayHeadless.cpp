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

// No placeWindow (nothing to move), present (the pixels are what the screen shows),
// pumpEvents (no window system, no events) or nativeId.
const DisplayBackendOps kHeadlessDisplayBackend = {
    .name = "headless",
    .kind = DisplayKind::Headless,
    .open = HeadlessOpen,
    .close = HeadlessClose,
    .createWindow = HeadlessCreateWindow,
    .destroyWindow = HeadlessDestroyWindow,
};

} // namespace platform
