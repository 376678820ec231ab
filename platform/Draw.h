// The drawing layer the frame renderer runs on: a device per screen, a primary
// surface (the screen, limited to one window by a clipper), off-screen surfaces of
// a size and pixel format, lock/unlock, smooth stretching blits with clipping,
// colour fills, and the results a renderer reacts to (done, still drawing,
// surface lost, other errors).
#pragma once

#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Display.h"
#include "platform/Geometry.h"
#include "platform/PixelFormat.h"
#include "platform/Stretch.h"
#include "platform/WindowTypes.h"

namespace platform {

// Results of the drawing layer.
inline constexpr int kDrawOk = 0;
inline constexpr int kDrawStillDrawing = 1; // busy with another blit: try again
inline constexpr int kDrawSurfaceLost = 2;  // the surface's memory was taken: restore it
inline constexpr int kDrawBusy = 3;         // the surface is locked by someone else
inline constexpr int kDrawInvalid = 4;      // a bad argument, rectangle or object
inline constexpr int kDrawUnsupported = 5;  // an operation this surface or format cannot do
inline constexpr int kDrawNoDisplay = 6;    // no screen to draw on
inline constexpr int kDrawOutOfMemory = 7;
inline constexpr int kDrawNotLocked = 8;
inline constexpr int kDrawNoCooperation = 9; // a primary surface before SetCooperation
inline constexpr int kDrawPrimaryExists = 10;

// Lock flags.
inline constexpr uint32_t kLockWait = 0x1; // wait (bounded) while a blit uses the surface, instead of kDrawStillDrawing
inline constexpr uint32_t kLockWriteOnly = 0x2;
inline constexpr uint32_t kLockReadOnly = 0x4;

// Blit flags.
inline constexpr uint32_t kBlitWait = 0x1;      // wait (bounded) while the device finishes another blit
inline constexpr uint32_t kBlitAsync = 0x2;     // may be queued; this layer finishes every blit before returning
inline constexpr uint32_t kBlitColorFill = 0x4; // fill the destination with BlitEffects::fillColor; no source

// Longest a waiting lock or blit waits before it answers kDrawStillDrawing.
inline constexpr uint32_t kDrawWaitLimitMs = 2000;

enum class Cooperation : int32_t {
    Normal = 0, // windowed, sharing the screen with other programs: the only level here
};

struct LockedArea {
    uint8_t* bits = nullptr;
    int32_t pitch = 0; // bytes from one row to the next, at least width x bytes per pixel
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat format;
};

struct BlitEffects {
    uint32_t fillColor = 0; // in the destination's pixel format
};

class DrawDevice;
class DrawSurface;

// Limits blits to a primary surface to the visible client area of one window: its
// client area within the client areas of all its ancestors (a hidden window, or
// one inside a hidden window, has none). Overlapping sibling windows are not cut out.
class DrawClipper {
public:
    // Any thread. kDrawOk, or kDrawInvalid when the window does not exist on the
    // device's screen.
    int SetWindow(WindowHandle window);
    WindowHandle GetWindow() const { return m_window.load(std::memory_order_acquire); }

private:
    friend class DrawDevice;
    explicit DrawClipper(std::shared_ptr<Screen> screen) : m_screen(std::move(screen)) {}
    std::shared_ptr<Screen> m_screen;
    std::atomic<WindowHandle> m_window{kNoWindow};
};

class DrawSurface {
public:
    ~DrawSurface();
    DrawSurface(const DrawSurface&) = delete;
    DrawSurface& operator=(const DrawSurface&) = delete;

    // Off-screen surfaces only: the whole surface (`area` null) or a part of it, for
    // the caller alone until Unlock. kDrawOk; kDrawBusy when already locked;
    // kDrawStillDrawing when a blit uses it (after a bounded wait with kLockWait);
    // kDrawSurfaceLost; kDrawUnsupported for the primary surface.
    int Lock(const Rect* area, uint32_t flags, LockedArea* locked);
    int Unlock();

    // Stretches `sourceRect` of `source` (null: all of it) onto `destination` of this
    // surface (null: all of it; for the primary surface, the clip window's visible
    // area or, without a clipper, the desktop), smoothly, clipped. With
    // kBlitColorFill the destination is filled instead. Rectangles of the primary
    // surface are in screen coordinates. Both surfaces must belong to one device.
    // kDrawOutOfMemory when the device's working rows cannot grow to a stretch wider
    // than any before (nothing drawn) or, on the primary surface without a clipper,
    // when the list of windows cannot (the windows that fitted are drawn).
    int Blit(const Rect* destination, DrawSurface* source, const Rect* sourceRect, uint32_t flags,
             const BlitEffects* effects);

    // Primary surface only. A null clipper removes the clip.
    int SetClipper(std::shared_ptr<DrawClipper> clipper);
    // Client-memory surfaces only: the caller's pixels (at least height rows of
    // `pitch` bytes, each width pixels of the surface's format) that the next blits
    // read, until the next call. kDrawOk; kDrawStillDrawing while a blit reads the
    // old ones; kDrawUnsupported for other surfaces; kDrawInvalid for a null pointer
    // or a pitch shorter than a row.
    int SetClientMemory(const uint8_t* bits, int32_t pitch);

    bool IsLost() const;
    // Gives the surface memory again; an off-screen surface's old pixels are gone.
    int Restore();

    bool IsPrimary() const { return m_bPrimary; }
    bool IsClientMemory() const { return m_bClient; }
    uint32_t Width() const { return m_nWidth; }
    uint32_t Height() const { return m_nHeight; }
    const PixelFormat& Format() const { return m_format; }

private:
    friend class DrawDevice;
    DrawSurface(std::shared_ptr<DrawDevice> device, bool primary, uint32_t width, uint32_t height,
                const PixelFormat& format, int32_t pitch);
    uint32_t CurrentEpoch() const;
    // Marks the surface as used by a blit; the error when it cannot be.
    int BeginUse();
    void EndUse();
    PixelView View();

    const std::shared_ptr<DrawDevice> m_device;
    const bool m_bPrimary;
    const uint32_t m_nWidth;
    const uint32_t m_nHeight;
    const PixelFormat m_format;
    const int32_t m_nPitch;
    // A client-memory surface has no pixels of its own: it is a blit source over
    // memory its creator owns and keeps alive. Set once, before the surface is shared.
    bool m_bClient = false;
    // Written by the locker between Lock and Unlock, or by a blit between BeginUse
    // and EndUse; the two exclude each other through m_mutex.
    std::vector<uint8_t> m_pixels;

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    // --- protected by m_mutex
    bool m_bLocked = false;
    int32_t m_nUsers = 0;  // blits using the surface now
    uint32_t m_nEpoch = 0; // the screen's epoch this surface is valid for
    const uint8_t* m_pClientBits = nullptr;
    int32_t m_nClientPitch = 0;
    std::shared_ptr<DrawClipper> m_clipper;
};

class DrawDevice : public std::enable_shared_from_this<DrawDevice> {
public:
    // A device on `screen` (null: the process's screen). kDrawOk or kDrawNoDisplay.
    // This and every call below that makes an object answer kDrawOutOfMemory, with
    // nothing made, when memory runs out.
    static int Create(const std::shared_ptr<Screen>& screen, std::shared_ptr<DrawDevice>* device);
    ~DrawDevice();
    DrawDevice(const DrawDevice&) = delete;
    DrawDevice& operator=(const DrawDevice&) = delete;

    // Host thread, before the primary surface. kDrawInvalid when the window does not exist.
    int SetCooperation(WindowHandle window, Cooperation level);
    // One per device.
    int CreatePrimarySurface(std::shared_ptr<DrawSurface>* surface);
    // An off-screen surface; a null format means the display's.
    int CreateSurface(uint32_t width, uint32_t height, const PixelFormat* format,
                      std::shared_ptr<DrawSurface>* surface);
    // A blit source over the caller's memory (SetClientMemory), so that pixels already
    // in the display's format are drawn without being staged in a surface first. It can
    // be lost and restored like any surface; its memory is never written. Locking it,
    // or drawing into it, is kDrawUnsupported.
    int CreateClientSurface(uint32_t width, uint32_t height, const PixelFormat& format,
                            std::shared_ptr<DrawSurface>* surface);
    int CreateClipper(std::shared_ptr<DrawClipper>* clipper);
    // Restores every surface of this device that still exists.
    int RestoreAllSurfaces();

    const PixelFormat& DisplayFormat() const { return m_screen->Format(); }
    Screen& GetScreen() const { return *m_screen; }

private:
    friend class DrawSurface;
    explicit DrawDevice(std::shared_ptr<Screen> screen) : m_screen(std::move(screen)) {}
    int MakeOffscreen(uint32_t width, uint32_t height, const PixelFormat& format, bool client,
                      std::shared_ptr<DrawSurface>* surface);
    int BlitLocked(DrawSurface& destination, const Rect* destinationRect, DrawSurface* source, const Rect* sourceRect,
                   uint32_t flags, const BlitEffects* effects);

    const std::shared_ptr<Screen> m_screen;

    std::mutex m_mutex;
    // --- protected by m_mutex
    WindowHandle m_cooperationWindow = kNoWindow;
    std::vector<std::weak_ptr<DrawSurface>> m_surfaces;
    std::weak_ptr<DrawSurface> m_primary;

    // One blit at a time per device: EnterBlit/LeaveBlit take the turn, which
    // guards the working memory below.
    bool EnterBlit(bool wait);
    void LeaveBlit();
    std::mutex m_blitMutex;
    std::condition_variable m_blitIdle;
    bool m_bBlitting = false;          // --- protected by m_blitMutex
    StretchScratch m_scratch;          // --- owned by the thread holding the turn
    std::vector<DrawTarget> m_targets; // --- owned by the thread holding the turn
};

} // namespace platform
