// The frame renderer: Init, the picture path (one blit straight from the picture on a
// 32-bit display; otherwise one lock, one conversion of the rows and one blit), the
// one-time clear after a change of the picture rectangle, the repaint of a picture at
// a new layout, and the conversion of the 32-bit pictures to 16- and 24-bit surfaces.
#include "render/FrameRenderer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Display.h"

using namespace platform;

FrameRenderer::~FrameRenderer() { Release(); }

int32_t FrameRenderer::Init(WindowHandle window, uint32_t width, uint32_t height)
{
    if (window == kNoWindow || width == 0 || height == 0)
        return 1;
    // Everything is made aside and taken over only once all of it works: a failed
    // set-up leaves the renderer as it was, with nothing half made.
    std::shared_ptr<DrawDevice> device;
    std::shared_ptr<DrawSurface> primary, frame, pictureView;
    std::shared_ptr<DrawClipper> clipper;
    // On the window's own screen, which need not be the process's screen.
    if (DrawDevice::Create(ScreenOfWindow(window), &device) != kDrawOk)
        return 1;
    const bool made = device->SetCooperation(window, Cooperation::Normal) == kDrawOk &&
                      device->CreatePrimarySurface(&primary) == kDrawOk && device->CreateClipper(&clipper) == kDrawOk &&
                      clipper->SetWindow(window) == kDrawOk && primary->SetClipper(clipper) == kDrawOk &&
                      device->CreateSurface(kPictureWidth, kPictureHeight, nullptr, &frame) == kDrawOk;
    if (!made)
        return 1;

    // Locked only to learn the pixel format the surface really has.
    LockedArea area;
    if (frame->Lock(nullptr, kLockWait | kLockWriteOnly, &area) != kDrawOk)
        return 1;
    frame->Unlock();
    int32_t bytesPerPixel = m_nBytesPerPixel; // other counts: no copy, as it was
    switch (area.format.bitCount) {
    case 8:
        return 1; // a palette display cannot show the pictures
    case 16:
        bytesPerPixel = 2;
        break;
    case 24:
        bytesPerPixel = 3;
        break;
    case 32:
        bytesPerPixel = 4;
        break;
    default:
        break;
    }
    // On a display of the picture's own format, staging would be a plain copy of
    // every row: the blit reads the picture where it is instead.
    if (area.format == PixelFormat::Xrgb8888() &&
        device->CreateClientSurface(kPictureWidth, kPictureHeight, PixelFormat::Xrgb8888(), &pictureView) != kDrawOk)
        pictureView.reset();

    m_pDD = std::move(device);
    m_pPrimary = std::move(primary);
    m_pClipper = std::move(clipper);
    m_pFrame = std::move(frame);
    m_pPictureView = std::move(pictureView);
    m_nWidth = kPictureWidth;
    m_nHeight = kPictureHeight;
    m_nBytesPerPixel = bytesPerPixel;
    m_hWndTarget = window;
    ChooseRowWriter(area.format);
    return 0;
}

void FrameRenderer::ChooseRowWriter(const PixelFormat& format)
{
    m_writeRow = nullptr;
    if (!IsDrawableFormat(format))
        return;
    const ChannelLayout r = LayoutOfMask(format.redMask);
    const ChannelLayout g = LayoutOfMask(format.greenMask);
    const ChannelLayout b = LayoutOfMask(format.blueMask);
    m_redLoss = 8 - r.bits;
    m_greenLoss = 8 - g.bits;
    m_blueLoss = 8 - b.bits;
    m_redShift = r.shift;
    m_greenShift = g.shift;
    m_blueShift = b.shift;
    if (format == PixelFormat::Xrgb8888())
        m_writeRow = &WriteRow32;
    else if (format.bitCount == 24)
        m_writeRow = &WriteRow24;
    else if (format.bitCount == 16)
        m_writeRow = &WriteRow16;
    else
        m_writeRow = &WriteRowMasked32;
}

void FrameRenderer::WriteRow32(const FrameRenderer&, const uint8_t* source, uint8_t* destination, int32_t count)
{
    std::memcpy(destination, source, static_cast<size_t>(count) * 4);
}

void FrameRenderer::WriteRow24(const FrameRenderer&, const uint8_t* source, uint8_t* destination, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        destination[3 * i] = source[4 * i];
        destination[3 * i + 1] = source[4 * i + 1];
        destination[3 * i + 2] = source[4 * i + 2];
    }
}

void FrameRenderer::WriteRow16(const FrameRenderer& self, const uint8_t* source, uint8_t* destination, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t b = source[4 * i], g = source[4 * i + 1], r = source[4 * i + 2];
        const uint16_t p = static_cast<uint16_t>((r >> self.m_redLoss << self.m_redShift) |
                                                 (g >> self.m_greenLoss << self.m_greenShift) |
                                                 (b >> self.m_blueLoss << self.m_blueShift));
        std::memcpy(destination + 2 * i, &p, 2);
    }
}

void FrameRenderer::WriteRowMasked32(const FrameRenderer& self, const uint8_t* source, uint8_t* destination,
                                     int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t b = source[4 * i], g = source[4 * i + 1], r = source[4 * i + 2];
        const uint32_t p = (r << self.m_redShift) | (g << self.m_greenShift) | (b << self.m_blueShift);
        std::memcpy(destination + 4 * i, &p, 4);
    }
}

int32_t FrameRenderer::Display(const uint8_t* picture, const Rect* rect, int32_t flip)
{
    if (!m_pDD || !m_pFrame || !m_pPrimary || !picture || !rect)
        return 1;

    const size_t pictureRow = static_cast<size_t>(kPictureWidth) * 4;
    DrawSurface* source = m_pFrame.get();
    if (m_pPictureView && !flip) {
        if (m_pPictureView->SetClientMemory(picture, static_cast<int32_t>(pictureRow)) != kDrawOk)
            return 1;
        source = m_pPictureView.get();
    } else if (!StagePicture(picture, flip)) {
        return 1;
    }

    if (m_hWndTarget == kNoWindow)
        return 1;
    const Rect sourceRect{0, 0, m_nWidth, m_nHeight};
    Point origin{0, 0};
    if (!ClientToScreen(m_hWndTarget, &origin))
        return 1;
    // Edges beyond the coordinate limit are brought to it, so that moving the
    // rectangle to the screen and every later step stay within range.
    auto toScreen = [](int32_t edge, int32_t offset) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{edge} + offset, -kCoordinateLimit, kCoordinateLimit));
    };
    const Rect destination{toScreen(rect->left, origin.x), toScreen(rect->top, origin.y),
                           toScreen(rect->right, origin.x), toScreen(rect->bottom, origin.y)};

    int result = kDrawStillDrawing;
    for (int32_t attempt = 0; attempt < kMaxDrawAttempts && result == kDrawStillDrawing; ++attempt) {
        if (attempt > 0)
            SleepMs(1);
        result = m_pPrimary->Blit(&destination, source, &sourceRect, kBlitWait | kBlitAsync, nullptr);
    }
    if (result == kDrawSurfaceLost) {
        m_pDD->RestoreAllSurfaces();
        return 1;
    }
    if (result != kDrawOk)
        return 1;

    if (!m_bClearPending.load(std::memory_order_acquire))
        return 0;
    return FillBlack() ? 0 : 1;
}

bool FrameRenderer::StagePicture(const uint8_t* picture, int32_t flip)
{
    LockedArea area;
    const int locked = m_pFrame->Lock(nullptr, kLockWait | kLockWriteOnly, &area);
    if (locked != kDrawOk) {
        // A lost surface cannot even be locked; restore it so that the next picture
        // draws again instead of failing here for ever.
        if (locked == kDrawSurfaceLost)
            m_pDD->RestoreAllSurfaces();
        return false;
    }
    const size_t pictureRow = static_cast<size_t>(kPictureWidth) * 4;
    if (m_writeRow) {
        const int32_t rows = static_cast<int32_t>(area.height);
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t from = flip ? rows - 1 - r : r;
            m_writeRow(*this, picture + static_cast<size_t>(from) * pictureRow,
                       area.bits + static_cast<std::ptrdiff_t>(r) * area.pitch, m_nWidth);
        }
    }
    m_pFrame->Unlock();
    return true;
}

bool FrameRenderer::FillBlack()
{
    BlitEffects fx;
    fx.fillColor = 0;
    for (int32_t attempt = 0; attempt < kMaxDrawAttempts; ++attempt) {
        if (attempt > 0)
            SleepMs(1);
        const int result = m_pPrimary->Blit(nullptr, nullptr, nullptr, kBlitColorFill, &fx);
        if (result == kDrawOk) {
            m_bClearPending.store(0, std::memory_order_release);
            return true;
        }
        if (result == kDrawSurfaceLost) {
            m_pDD->RestoreAllSurfaces();
            return false;
        }
        if (result != kDrawStillDrawing)
            return false;
    }
    return false;
}

void FrameRenderer::Clear()
{
    if (!m_pPrimary)
        return;
    FillBlack();
}

int32_t FrameRenderer::Repaint(const uint8_t* picture, const Rect* rect)
{
    if (m_pPrimary) {
        // A lost surface answers the fill first, which restores it for the next attempt.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (FillBlack() && (!picture || Display(picture, rect, 0) == 0))
                return 0;
        }
    }
    RequestClear();
    return 1;
}

int32_t FrameRenderer::RequestClear()
{
    m_bClearPending.store(1, std::memory_order_release);
    return 0;
}

int32_t FrameRenderer::Release()
{
    m_pPictureView.reset();
    m_pFrame.reset();
    m_pPrimary.reset();
    m_pClipper.reset();
    m_pDD.reset();
    return 0;
}
