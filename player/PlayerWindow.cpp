// What the player draws in its window: the renderer's set-up, the picture drawn into the
// picture rectangle, that rectangle's layout (SetMovieSize, a move inside a native
// parent) with the picture on show drawn again there, blanking, and the messages to the
// parent window.
#include "player/Mp4Player.h"

#include "platform/Window.h"
#include "player/PlayerSync.h"
#include "player/SaturatedInt.h"
#include "render/FrameRenderer.h"
#include "stream/StreamDecoder.h"

#include <cstdint>

using platform::Rect;

Rect Mp4Player::WindowRectInClient() const
{
    Rect r;
    GetWindowRect(&r);
    ScreenToClient(&r);
    return r;
}

long Mp4Player::InitRenderer()
{
    if (!IsMade())
        return 1;
    Rect r;
    GetWindowRect(&r);
    return m_renderer->Init(GetSafeHwnd(), static_cast<uint32_t>(r.Width()), static_cast<uint32_t>(r.Height()));
}

void Mp4Player::FreeRenderer()
{
    if (!IsMade())
        return;
    // Letting the drawing objects and the decoder go under a running worker would
    // pull them from under it.
    if (GetState() != PlayState::Idle)
        Stop();
    m_renderer->Release();
    m_decoder->Release();
}

void Mp4Player::ShowPictureLocked(const Rect& rect)
{
    m_renderer->Display(m_pPicture.load(std::memory_order_relaxed), &rect, 0);
    m_bPictureOnShow = true;
}

void Mp4Player::BlankLocked()
{
    m_renderer->Clear();
    m_bPictureOnShow = false;
}

long Mp4Player::DisplayFrame(Rect rect)
{
    if (!IsMade())
        return 0;
    std::lock_guard<std::mutex> lock(m_pShared->m_pictureLock);
    ShowPictureLocked(rect);
    return 0;
}

long Mp4Player::DisplayFrame(int x, int y)
{
    // A corner near the end of the coordinate range keeps its picture's far edges at
    // that end rather than wrapping round.
    return DisplayFrame(
        Rect{x, y, SaturatedInt32(int64_t{x} + kPictureWidth), SaturatedInt32(int64_t{y} + kPictureHeight)});
}

long Mp4Player::DisplayFrame()
{
    if (!IsMade())
        return 0;
    // The rectangle is read under the picture lock, which a new layout holds while it
    // draws the picture again: no picture is drawn at the old place after that.
    std::lock_guard<std::mutex> lock(m_pShared->m_pictureLock);
    ShowPictureLocked(GetPictureRect());
    return 0;
}

void Mp4Player::RedrawAfterLayout()
{
    std::lock_guard<std::mutex> lock(m_pShared->m_pictureLock);
    const Rect rect = GetPictureRect();
    // Nothing of the previous picture stays outside the new rectangle either way.
    m_renderer->Repaint(m_bPictureOnShow ? m_pPicture.load(std::memory_order_relaxed) : nullptr, &rect);
}

Rect Mp4Player::GetPictureRect() const
{
    if (!IsMade())
        return m_rcPicture; // never set: no window was made for it
    std::lock_guard<std::mutex> lock(m_pShared->m_rectLock);
    return m_rcPicture;
}

void Mp4Player::SetMovieSize(int mode)
{
    if (!IsMade())
        return;
    // The window rectangle in its own client coordinates; its right and bottom edges
    // stand for the window's width and height in the centring.
    auto centred = [](Rect window, int32_t width, int32_t height) {
        if (window.right > width && window.bottom > height) {
            const int32_t left = (window.right - width) / 2;
            const int32_t top = (window.bottom - height) / 2;
            return Rect{left, top, left + width, top + height};
        }
        return window;
    };
    bool set = true;
    Rect r;
    switch (mode) {
    case 1:
        r = centred(WindowRectInClient(), kPictureWidth, kPictureHeight);
        break;
    case 2:
        r = centred(WindowRectInClient(), 2 * kPictureWidth, 2 * kPictureHeight);
        break;
    case 3:
        r = WindowRectInClient();
        break;
    default:
        set = false;
        break;
    }
    if (set) {
        m_nMovieSize.store(mode);
        std::lock_guard<std::mutex> lock(m_pShared->m_rectLock);
        m_rcPicture = r;
    }
    RedrawAfterLayout();
}

int Mp4Player::MoveInNativeWindow(const Rect& rect)
{
    if (!m_pNativeParent || !IsWindow() || !m_pNativeParent->MoveWindow(rect))
        return 0;
    Rect inside;
    m_pNativeParent->GetClientRect(&inside);
    MoveWindow(inside);
    const int32_t mode = m_nMovieSize.load();
    if (mode != 0) {
        SetMovieSize(mode);
        return 1;
    }
    const Rect r = WindowRectInClient();
    {
        std::lock_guard<std::mutex> lock(m_pShared->m_rectLock);
        m_rcPicture = r;
    }
    RedrawAfterLayout();
    return 1;
}

void Mp4Player::SetShowFrame(int value)
{
    m_bShowFrame = value;
    if (value == 0 && IsMade()) {
        std::lock_guard<std::mutex> lock(m_pShared->m_pictureLock);
        BlankLocked();
    }
}

void Mp4Player::SendToParent(uint32_t message, uintptr_t wParam)
{
    // Through the handle: a parent destroyed meanwhile simply receives nothing.
    const platform::WindowHandle parent = GetParentHandle();
    if (parent != platform::kNoWindow)
        platform::SendMessageTo(parent, message, wParam, 0);
}
