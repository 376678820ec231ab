// The X side of the embedding tests: their private Xvfb, and screenshots of a window
// compared with the host pattern. Include it after <gtest/gtest.h>, which cannot stand
// Xlib's None and Bool macros.
#pragma once

#include "platform/Clock.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/Geometry.h"
#include "tests/embed/HostPattern.h"
#include "tests/support/PrivateXServer.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace embedtest {

// The bound of every wait on the X server or on a child process: a safety net against
// a hang only, generous for a sanitizer build on two busy processors.
inline constexpr uint32_t kPatienceMs = 60000;

using test_support::FindProgram;
using test_support::ReadLine;
using test_support::WaitForExit;

// The embedding tests' X server: 1280 x 800 at the given depth, keeping its state when
// its last client goes, so that a test may connect again at once.
class XTestServer : public test_support::PrivateXServer {
public:
    bool Start(int depth = 24) { return PrivateXServer::Start("1280x800x" + std::to_string(depth), true); }
};

// What the X server shows of a window: 0x00RRGGBB words, `width` a row (so also the
// blue, green, red, unused bytes of the player's pictures).
struct Shot {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    const uint8_t* BytesAt(int32_t x, int32_t y) const
    {
        return reinterpret_cast<const uint8_t*>(pixels.data() + static_cast<size_t>(y) * width + x);
    }
};

// The whole window; empty when it cannot be read.
inline Shot TakeShot(::Display* x, ::Window window)
{
    Shot shot;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x, window, &a))
        return shot;
    XImage* image =
        XGetImage(x, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image)
        return shot;
    shot.width = a.width;
    shot.height = a.height;
    shot.pixels.resize(static_cast<size_t>(a.width) * a.height);
    for (int32_t py = 0; py < a.height; ++py)
        for (int32_t px = 0; px < a.width; ++px)
            shot.pixels[static_cast<size_t>(py) * a.width + px] =
                static_cast<uint32_t>(XGetPixel(image, px, py)) & 0xFFFFFFu;
    XDestroyImage(image);
    return shot;
}

// Pixels outside every rectangle in `ours` that are not the host's own pattern.
inline int WrongOutside(const Shot& shot, const std::vector<platform::Rect>& ours)
{
    int wrong = 0;
    for (int32_t py = 0; py < shot.height; ++py) {
        for (int32_t px = 0; px < shot.width; ++px) {
            bool inside = false;
            for (const platform::Rect& r : ours)
                inside = inside || r.Contains(px, py);
            if (!inside)
                wrong += shot.At(px, py) != HostPatternPixel(px, py);
        }
    }
    return wrong;
}

} // namespace embedtest
