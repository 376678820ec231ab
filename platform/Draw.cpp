// Drawing devices, surfaces and clippers over the screen's window pixels.
#include "platform/Draw.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/Allocation.h"

namespace platform {

namespace {

// With sides up to this bound, the row size that MakeOffscreen computes as int32_t cannot
// overflow: 16384 pixels of 4 bytes make a row of 65536 bytes.
constexpr uint32_t kMaxSurfaceSide = 16384;
// What a restored surface holds before anyone draws into it again.
constexpr uint8_t kLostPixelByte = 0xCD;

bool RectInside(const Rect& r, uint32_t width, uint32_t height)
{
    // The right and bottom edges are exclusive, so 0 to 640 fits a width of 640. Empty rectangles
    // are refused, so Lock never hands out an area without pixels.
    return !r.IsEmpty() && r.left >= 0 && r.top >= 0 && r.right <= static_cast<int32_t>(width) &&
           r.bottom <= static_cast<int32_t>(height);
}

} // namespace

// ---------------------------------------------------------------------------
// clipper

int DrawClipper::SetWindow(WindowHandle window)
{
    // kNoWindow skips the lookup and detaches the clipper from its window. That does not open up
    // the desktop: a primary blit through such a clipper answers kDrawInvalid, and only a surface
    // without a clipper draws to all windows.
    if (window != kNoWindow && !m_screen->IsWindow(window))
        return kDrawInvalid;
    // Pairs with the acquire load in GetWindow, since a blit may read the handle on another
    // thread.
    m_window.store(window, std::memory_order_release);
    return kDrawOk;
}

// ---------------------------------------------------------------------------
// surface

DrawSurface::DrawSurface(std::shared_ptr<DrawDevice> device, bool primary, uint32_t width, uint32_t height,
                         const PixelFormat& format, int32_t pitch)
    : m_device(std::move(device)), m_bPrimary(primary), m_nWidth(width), m_nHeight(height), m_format(format),
      m_nPitch(pitch)
{
    // Needs m_device and m_bPrimary already set, as CurrentEpoch reads both. Starting at the
    // current epoch makes a new surface usable without a Restore.
    m_nEpoch = CurrentEpoch();
}

DrawSurface::~DrawSurface() = default;

uint32_t DrawSurface::CurrentEpoch() const
{
    // The primary and the off-screen surfaces follow separate counters, so one kind can be lost
    // while the other stays valid. A surface is lost as soon as its stored epoch differs from the
    // counter here; nobody has to visit the surfaces to mark them.
    const Screen& screen = m_device->GetScreen();
    return m_bPrimary ? screen.PrimaryEpoch() : screen.SurfaceEpoch();
}

bool DrawSurface::IsLost() const
{
    // The answer is a snapshot: the epoch may move right after, which is why Lock and BeginUse
    // compare it again themselves.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nEpoch != CurrentEpoch();
}

int DrawSurface::Lock(const Rect* area, uint32_t flags, LockedArea* locked)
{
    if (!locked)
        return kDrawInvalid;
    // Neither kind has pixels of its own in m_pixels to point the caller at.
    if (m_bPrimary || m_bClient)
        return kDrawUnsupported;
    Rect r{0, 0, static_cast<int32_t>(m_nWidth), static_cast<int32_t>(m_nHeight)};
    if (area) {
        if (!RectInside(*area, m_nWidth, m_nHeight))
            return kDrawInvalid;
        r = *area;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Loss is tested first, so a surface that is both lost and locked answers kDrawSurfaceLost.
    if (m_nEpoch != CurrentEpoch())
        return kDrawSurfaceLost;
    if (m_bLocked)
        return kDrawBusy;
    if (m_nUsers > 0) {
        if (!(flags & kLockWait))
            return kDrawStillDrawing;
        // The wait releases m_mutex, so when the last user leaves, another waiting locker may get
        // in first. The predicate therefore also ends on m_bLocked, and the test below turns that
        // case into kDrawBusy instead of granting two locks.
        if (!m_idle.wait_for(lock, std::chrono::milliseconds(kDrawWaitLimitMs),
                             [this] { return m_nUsers == 0 || m_bLocked; }))
            return kDrawStillDrawing;
        if (m_bLocked)
            return kDrawBusy;
    }
    // This flag, not the mutex, holds the surface after the return: BeginUse, Restore and a second
    // Lock all refuse while it is set.
    m_bLocked = true;
    // Points at the top left pixel of the area, while the pitch stays that of the whole surface.
    // With a pitch of 2560 and 4 bytes a pixel, an area at left 10, top 2 starts at byte 2 * 2560
    // + 10 * 4 = 5160.
    locked->bits = m_pixels.data() + static_cast<std::ptrdiff_t>(r.top) * m_nPitch +
                   static_cast<std::ptrdiff_t>(r.left) * m_format.BytesPerPixel();
    locked->pitch = m_nPitch;
    locked->width = static_cast<uint32_t>(r.Width());
    locked->height = static_cast<uint32_t>(r.Height());
    locked->format = m_format;
    return kDrawOk;
}

int DrawSurface::Unlock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bLocked)
        return kDrawNotLocked;
    m_bLocked = false;
    m_idle.notify_all();
    return kDrawOk;
}

// Does not wait: a blit on a locked surface fails at once with kDrawBusy, even with kBlitWait,
// which covers only the device's turn. Each kDrawOk must be matched by one EndUse, or the surface
// stays in use for good.
int DrawSurface::BeginUse()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nEpoch != CurrentEpoch())
        return kDrawSurfaceLost;
    if (m_bLocked)
        return kDrawBusy;
    if (m_bClient && !m_pClientBits)
        return kDrawInvalid; // no memory given yet
    ++m_nUsers;
    return kDrawOk;
}

void DrawSurface::EndUse()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_nUsers;
    // Wakes the lockers that wait in Lock for the count to reach zero.
    m_idle.notify_all();
}

// Takes no lock, so it may be called only between BeginUse and EndUse, when the user count keeps
// Lock, Restore and SetClientMemory from changing the memory. A primary surface has no pixels
// here; BlitLocked draws into the window stores instead.
PixelView DrawSurface::View()
{
    // A blit only reads its source, so the caller's const memory is never written.
    if (m_bClient)
        return PixelView{const_cast<uint8_t*>(m_pClientBits), m_nClientPitch, static_cast<int32_t>(m_nWidth),
                         static_cast<int32_t>(m_nHeight), m_format};
    return PixelView{m_pixels.data(), m_nPitch, static_cast<int32_t>(m_nWidth), static_cast<int32_t>(m_nHeight),
                     m_format};
}

int DrawSurface::SetClipper(std::shared_ptr<DrawClipper> clipper)
{
    if (!m_bPrimary)
        return kDrawUnsupported;
    std::lock_guard<std::mutex> lock(m_mutex);
    // BlitLocked copies this pointer under the same mutex, so a clipper replaced during a blit
    // lives until that blit is done with it.
    m_clipper = std::move(clipper);
    return kDrawOk;
}

int DrawSurface::SetClientMemory(const uint8_t* bits, int32_t pitch)
{
    if (!m_bClient)
        return kDrawUnsupported;
    // A row of 100 pixels at 4 bytes needs a pitch of at least 400; negative pitches fail this
    // test too.
    if (!bits || pitch < static_cast<int32_t>(m_nWidth * m_format.BytesPerPixel()))
        return kDrawInvalid;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nUsers > 0)
        return kDrawStillDrawing;
    m_pClientBits = bits;
    m_nClientPitch = pitch;
    return kDrawOk;
}

int DrawSurface::Restore()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Overwriting the pixels now would pull them from under a locker or a running blit.
    if (m_bLocked || m_nUsers > 0)
        return kDrawBusy;
    const uint32_t epoch = CurrentEpoch();
    // A surface that is not lost keeps its pixels, so calling this without need costs nothing.
    if (m_nEpoch == epoch)
        return kDrawOk;
    // The creator's memory of a client surface is not the surface's to scribble on.
    if (!m_bPrimary && !m_bClient)
        std::memset(m_pixels.data(), kLostPixelByte, m_pixels.size());
    // Stores the value read at the start, not a fresh one: if the screen's epoch moves on
    // meanwhile, the surface still counts as lost.
    m_nEpoch = epoch;
    return kDrawOk;
}

int DrawSurface::Blit(const Rect* destination, DrawSurface* source, const Rect* sourceRect, uint32_t flags,
                      const BlitEffects* effects)
{
    const bool fill = (flags & kBlitColorFill) != 0;
    // A fill needs its colour and ignores any source; every other blit needs a source.
    if (fill ? !effects : !source)
        return kDrawInvalid;
    // Skipped for a fill, where the source may be null. A surface cannot be blitted onto itself,
    // and the primary cannot be a source because it holds no pixels.
    if (!fill && (source->m_device != m_device || source == this || source->m_bPrimary))
        return source->m_bPrimary ? kDrawUnsupported : kDrawInvalid;
    // Asked before the turn is taken, so this return has no turn to give back.
    if (m_bPrimary && m_device->GetScreen().TakeStillDrawing())
        return kDrawStillDrawing;

    if (!m_device->EnterBlit((flags & kBlitWait) != 0))
        return kDrawStillDrawing;
    // BlitLocked has many error returns; running it between the two calls here lets each of them
    // reach LeaveBlit.
    const int result = m_device->BlitLocked(*this, destination, fill ? nullptr : source, sourceRect, flags, effects);
    m_device->LeaveBlit();
    return result;
}

// ---------------------------------------------------------------------------
// device

int DrawDevice::Create(const std::shared_ptr<Screen>& screen, std::shared_ptr<DrawDevice>* device)
{
    if (!device)
        return kDrawInvalid;
    // Cleared first, so a failure below leaves the caller with null and not an older device.
    device->reset();
    std::shared_ptr<Screen> target = screen ? screen : ActiveScreen();
    if (!target)
        return kDrawNoDisplay;
    std::shared_ptr<DrawDevice> made = ShareOrNull(new (std::nothrow) DrawDevice(std::move(target)));
    if (!made)
        return kDrawOutOfMemory;
    // Room for the one window a clipped blit draws into, so that it never needs more.
    try {
        made->m_targets.reserve(1);
    } catch (const std::bad_alloc&) {
        return kDrawOutOfMemory;
    }
    *device = std::move(made);
    return kDrawOk;
}

DrawDevice::~DrawDevice() = default;

bool DrawDevice::EnterBlit(bool wait)
{
    std::unique_lock<std::mutex> lock(m_blitMutex);
    if (m_bBlitting) {
        if (!wait)
            return false;
        // The predicate is tested again after each wake, because another thread may have taken the
        // turn first.
        if (!m_blitIdle.wait_for(lock, std::chrono::milliseconds(kDrawWaitLimitMs), [this] { return !m_bBlitting; }))
            return false;
    }
    m_bBlitting = true;
    return true;
}

void DrawDevice::LeaveBlit()
{
    {
        std::lock_guard<std::mutex> lock(m_blitMutex);
        m_bBlitting = false;
    }
    // One waiter is enough, as only one can have the turn. Notifying after the mutex is released
    // spares the woken thread a second wait on it.
    m_blitIdle.notify_one();
}

int DrawDevice::SetCooperation(WindowHandle window, Cooperation level)
{
    if (level != Cooperation::Normal)
        return kDrawUnsupported;
    if (!m_screen->IsWindow(window))
        return kDrawInvalid;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Used as a gate for CreatePrimarySurface only. It does not limit drawing to this window; that
    // takes a clipper.
    m_cooperationWindow = window;
    return kDrawOk;
}

int DrawDevice::CreatePrimarySurface(std::shared_ptr<DrawSurface>* surface)
{
    if (!surface)
        return kDrawInvalid;
    surface->reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cooperationWindow == kNoWindow)
        return kDrawNoCooperation;
    // The device holds only a weak reference, so a new primary can be made once the last owner has
    // dropped the old one.
    if (!m_primary.expired())
        return kDrawPrimaryExists;
    // The size is fixed here at creation. The pitch is 0 because the surface stands for window
    // pixels and has none itself.
    const Rect desktop = m_screen->Desktop();
    std::shared_ptr<DrawSurface> made =
        ShareOrNull(new (std::nothrow) DrawSurface(shared_from_this(), true, static_cast<uint32_t>(desktop.Width()),
                                                   static_cast<uint32_t>(desktop.Height()), m_screen->Format(), 0));
    if (!made)
        return kDrawOutOfMemory;
    try {
        // Done before m_primary is set, so running out of memory leaves no trace of the surface.
        m_surfaces.push_back(made);
    } catch (const std::bad_alloc&) {
        return kDrawOutOfMemory;
    }
    m_primary = made;
    *surface = std::move(made);
    return kDrawOk;
}

int DrawDevice::CreateSurface(uint32_t width, uint32_t height, const PixelFormat* format,
                              std::shared_ptr<DrawSurface>* surface)
{
    return MakeOffscreen(width, height, format ? *format : m_screen->Format(), false, surface);
}

int DrawDevice::CreateClientSurface(uint32_t width, uint32_t height, const PixelFormat& format,
                                    std::shared_ptr<DrawSurface>* surface)
{
    return MakeOffscreen(width, height, format, true, surface);
}

int DrawDevice::MakeOffscreen(uint32_t width, uint32_t height, const PixelFormat& format, bool client,
                              std::shared_ptr<DrawSurface>* surface)
{
    if (!surface)
        return kDrawInvalid;
    surface->reset();
    if (width == 0 || height == 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide || !IsSurfaceFormat(format))
        return kDrawInvalid;
    const int32_t row = static_cast<int32_t>(width * format.BytesPerPixel());
    // Rows are rounded up to 4 bytes, then widened by the screen's padding: 5 pixels of 2 bytes
    // are 10 bytes, rounded to 12. Callers must step by the pitch and not by the width.
    const int32_t pitch = client ? 0 : ((row + 3) & ~3) + m_screen->SurfacePitchPadding();
    std::shared_ptr<DrawSurface> made =
        ShareOrNull(new (std::nothrow) DrawSurface(shared_from_this(), false, width, height, format, pitch));
    if (!made)
        return kDrawOutOfMemory;
    // Must come before the surface enters m_surfaces, from where RestoreAllSurfaces can reach it.
    made->m_bClient = client;
    try {
        if (!client)
            made->m_pixels.assign(static_cast<size_t>(pitch) * height, 0);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Drops the entries of surfaces that are gone, so the list does not grow with each one
        // made and released.
        std::erase_if(m_surfaces, [](const std::weak_ptr<DrawSurface>& w) { return w.expired(); });
        m_surfaces.push_back(made);
    } catch (const std::bad_alloc&) {
        return kDrawOutOfMemory;
    }
    *surface = std::move(made);
    return kDrawOk;
}

int DrawDevice::CreateClipper(std::shared_ptr<DrawClipper>* clipper)
{
    if (!clipper)
        return kDrawInvalid;
    *clipper = ShareOrNull(new (std::nothrow) DrawClipper(m_screen));
    return *clipper ? kDrawOk : kDrawOutOfMemory;
}

int DrawDevice::RestoreAllSurfaces()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int result = kDrawOk;
    for (const auto& w : m_surfaces) {
        if (auto s = w.lock()) {
            // Takes the surface's mutex while the device's is held, so code holding a surface's
            // mutex must not take the device's. A failure does not stop the loop; the last one is
            // reported.
            const int r = s->Restore();
            if (r != kDrawOk)
                result = r;
        }
    }
    return result;
}

// Runs with the device's turn held, which guards m_scratch and m_targets. Checks that need no
// surface state come first and may return directly. Once both surfaces are in use, failures only
// set the result, so that the EndUse calls at the end are reached.
int DrawDevice::BlitLocked(DrawSurface& dst, const Rect* dstRect, DrawSurface* src, const Rect* srcRect, uint32_t flags,
                           const BlitEffects* effects)
{
    const bool fill = (flags & kBlitColorFill) != 0;
    Rect from{};
    if (src) {
        if (!IsDrawableFormat(src->m_format))
            return kDrawUnsupported;
        from = Rect{0, 0, static_cast<int32_t>(src->m_nWidth), static_cast<int32_t>(src->m_nHeight)};
        if (srcRect) {
            if (!RectInside(*srcRect, src->m_nWidth, src->m_nHeight))
                return kDrawInvalid;
            from = *srcRect;
        }
    }
    if (dst.m_bClient || (!dst.m_bPrimary && !IsDrawableFormat(dst.m_format)))
        return kDrawUnsupported;

    int result = dst.BeginUse();
    if (result != kDrawOk)
        return result;
    if (src) {
        result = src->BeginUse();
        if (result != kDrawOk) {
            // The destination was already taken; without this it would stay in use and could not
            // be locked or restored.
            dst.EndUse();
            return result;
        }
    }

    if (!dst.m_bPrimary) {
        Rect to{0, 0, static_cast<int32_t>(dst.m_nWidth), static_cast<int32_t>(dst.m_nHeight)};
        // An off-screen destination must lie wholly inside the surface, whereas one on the primary
        // may stick out and is clipped.
        if (dstRect && !RectInside(*dstRect, dst.m_nWidth, dst.m_nHeight)) {
            result = kDrawInvalid;
        } else {
            if (dstRect)
                to = *dstRect;
            if (fill)
                FillArea(dst.View(), to, effects->fillColor);
            else if (!StretchBlit(src->View(), from, dst.View(), to, to, m_scratch))
                result = kDrawOutOfMemory;
        }
    } else {
        std::shared_ptr<DrawClipper> clipper;
        {
            std::lock_guard<std::mutex> lock(dst.m_mutex);
            clipper = dst.m_clipper;
        }
        m_targets.clear();
        if (clipper) {
            DrawTarget t;
            // A clipper without a window, or whose window yields no target, fails the blit instead
            // of falling back to the desktop.
            if (clipper->GetWindow() != kNoWindow && m_screen->GetWindowDrawTarget(clipper->GetWindow(), &t))
                m_targets.push_back(std::move(t)); // within the room reserved at Create
            else
                result = kDrawInvalid;
        } else if (!m_screen->GetDesktopDrawTargets(&m_targets)) {
            result = kDrawOutOfMemory; // the windows that fitted are still drawn
        }
        // The screen keeps 0x00RRGGBB; a fill colour is in the display's format.
        uint32_t fillRgb = 0;
        // When the display's format cannot be unpacked, the colour stays 0 and the fill is black.
        if (fill && IsDrawableFormat(m_screen->Format()))
            fillRgb = UnpackPixel(m_screen->Format(), effects->fillColor);
        for (DrawTarget& t : m_targets) {
            Rect to;
            if (dstRect) {
                to = *dstRect;
            } else {
                // The clip is in window coordinates; it is moved to screen coordinates so that the
                // shift back below serves both cases.
                to = t.clip;
                OffsetRect(&to, t.origin.x, t.origin.y);
            }
            // From screen to window coordinates: with the origin at (100, 50), a destination of
            // (120, 60)-(220, 160) becomes (20, 10)-(120, 110).
            OffsetRect(&to, -t.origin.x, -t.origin.y);
            // Held for the drawing into this window and its count, so others that take the mutex
            // see both change together.
            std::lock_guard<std::mutex> storeLock(t.store->mutex);
            const PixelView view{reinterpret_cast<uint8_t*>(t.store->pixels.data()), t.store->width * 4, t.store->width,
                                 t.store->height, PixelFormat::Xrgb8888()};
            // A fill can be cut to the clip beforehand. A stretch gets the full destination and
            // the clip apart, since the scale depends on the uncut size: 100 source pixels onto
            // 200 stay doubled even if only 50 are visible.
            if (fill)
                FillArea(view, IntersectRect(to, t.clip), fillRgb);
            else if (!StretchBlit(src->View(), from, view, to, t.clip, m_scratch))
                result = kDrawOutOfMemory;
            ++t.store->drawCount;
        }
        // Give the stores back now: a window's pixels live no longer than its window.
        m_targets.clear();
    }

    if (src)
        src->EndUse();
    dst.EndUse();
    return result;
}

} // namespace platform
