// Puts decoded 352 x 288 pictures into the player's window: blitted, stretched and
// clipped, onto the primary surface, straight from the picture on a 32-bit display
// and through an off-screen surface of the picture's size in the display's format
// otherwise; the window is cleared once after the picture rectangle changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/PictureFormat.h"
#include "platform/Draw.h"
#include "platform/Geometry.h"
#include "platform/WindowTypes.h"

class FrameRenderer {
public:
    static constexpr int32_t kPictureWidth = core::kPictureWidth;
    static constexpr int32_t kPictureHeight = core::kPictureHeight;
    // A blit or fill that keeps answering "still drawing" is tried this many times,
    // a millisecond apart, before the picture is given up.
    static constexpr int32_t kMaxDrawAttempts = 100;
    // The farthest a destination edge may lie from the screen's origin; any farther
    // is taken as this far. Far beyond every screen, while a rectangle between two
    // such edges still has a width the drawing layer's 32-bit sizes hold.
    static constexpr int32_t kCoordinateLimit = 1 << 29;

    FrameRenderer() = default;
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // Host thread. Sets up the drawing objects for `window`; `width` and `height`
    // only have to be non-zero. 0 success, 1 failure, and then the renderer is as it
    // was before the call (after construction or Release: nothing made).
    int32_t Init(platform::WindowHandle window, uint32_t width, uint32_t height);
    // Thread that shows pictures. Draws a 32-bit picture (blue, green, red, unused;
    // 352 x 288, top row first; bottom row first with `flip`) into `rect`, given in
    // the window's client coordinates (any values; see kCoordinateLimit). 0 success,
    // 1 failure.
    int32_t Display(const uint8_t* picture, const platform::Rect* rect, int32_t flip);
    // Host thread, while no picture is being shown. Lets every drawing object go;
    // Init may follow. Always 0.
    int32_t Release();
    // Any thread. The window is blackened once, after the next picture. Always 0.
    int32_t RequestClear();
    // Any thread. Blackens the visible window now; cancels a pending clear.
    void Clear();
    // The thread that shows pictures, or the host's while none is shown. Blackens the
    // visible window and draws `picture` (null: none) into `rect` at once, taking a
    // pending clear with it: what a window shows after its layout changed when no next
    // picture may come to draw it. A surface lost meanwhile (the top-level window took
    // a new size) is restored and the drawing tried once more. 0 done; 1 failure, and
    // the window is then cleared after the next picture.
    int32_t Repaint(const uint8_t* picture, const platform::Rect* rect);

    // The surface's bytes per pixel as Init found them (2, 3 or 4; 0 before).
    int32_t BytesPerPixel() const { return m_nBytesPerPixel; }
    bool IsInitialised() const { return m_pDD != nullptr; }

private:
    // Writes `count` pixels of a 32-bit picture row in the surface's format.
    using RowWriter = void (*)(const FrameRenderer& self, const uint8_t* source, uint8_t* destination, int32_t count);
    static void WriteRow32(const FrameRenderer&, const uint8_t* source, uint8_t* destination, int32_t count);
    static void WriteRow24(const FrameRenderer&, const uint8_t* source, uint8_t* destination, int32_t count);
    static void WriteRow16(const FrameRenderer& self, const uint8_t* source, uint8_t* destination, int32_t count);
    static void WriteRowMasked32(const FrameRenderer& self, const uint8_t* source, uint8_t* destination, int32_t count);
    void ChooseRowWriter(const platform::PixelFormat& format);
    // Copies the picture into the frame surface in the surface's format; false when
    // the surface could not be locked.
    bool StagePicture(const uint8_t* picture, int32_t flip);
    // The colour fill of Clear; true when the window was filled.
    bool FillBlack();

    // Set by Init and Release on the host thread while no picture is shown; read by
    // Display on the thread that shows pictures and by Clear on the host thread.
    std::shared_ptr<platform::DrawDevice> m_pDD;
    std::shared_ptr<platform::DrawSurface> m_pPrimary;
    std::shared_ptr<platform::DrawClipper> m_pClipper;
    std::shared_ptr<platform::DrawSurface> m_pFrame;
    // A client-memory surface over the picture being shown, on 32-bit displays only.
    std::shared_ptr<platform::DrawSurface> m_pPictureView;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nBytesPerPixel = 0;
    platform::WindowHandle m_hWndTarget = platform::kNoWindow;
    // --- written by RequestClear and Clear (host thread) and by Display's clear
    // (picture thread); one atomic word, no other state hangs on it
    std::atomic<int32_t> m_bClearPending{1};

    // The conversion Init chose for the surface's format.
    RowWriter m_writeRow = nullptr;
    uint32_t m_redLoss = 0, m_greenLoss = 0, m_blueLoss = 0;    // bits dropped from 8
    uint32_t m_redShift = 0, m_greenShift = 0, m_blueShift = 0; // where the channel goes
};
