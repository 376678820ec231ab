// Window handles, styles and the message-handler type shared by the window class,
// the screen that keeps the window tree, and the drawing and sound devices.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Names one window for as long as it exists; never reused within a process, so a
// handle kept after its window was destroyed simply finds nothing.
enum class WindowHandle : uint32_t {};
inline constexpr WindowHandle kNoWindow{0};

// Style bits given to Window::Create (the same values host code already passes).
inline constexpr uint32_t kStyleChild = 0x40000000u;
inline constexpr uint32_t kStyleVisible = 0x10000000u;
inline constexpr uint32_t kStyleBorder = 0x00800000u; // a one-pixel frame around the client area

// Messages the layer itself sends to a window's handler; hosts and the player use
// values from kMessageUser upwards for their own.
inline constexpr uint32_t kMessageSize = 0x0005;  // a top-level window changed size; lParam = height << 16 | width
inline constexpr uint32_t kMessageClose = 0x0010; // the user asked to close a top-level window
inline constexpr uint32_t kMessageUser = 0x0400;

// A window's message handler, installed by the host. It runs on the thread that
// sends the message, with no lock of the layer held, so it may call back into the
// layer or into the player; see Window::SendMessage.
using MessageHandler =
    std::function<intptr_t(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam)>;

} // namespace platform
