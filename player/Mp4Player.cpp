// The player object: construction and destruction, the window and renderer set-up,
// the picture rectangle, the picture controls, Stop, and the thread bookkeeping that
// lets Stop end every worker without killing any and without waiting for itself, and
// lets a worker that starts a new playback hand its place to its successor.
#include "player/Mp4Player.h"

#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "player/PlayerSound.h"
#include "player/PlayerSync.h"
#include "render/FrameRenderer.h"
#include "stream/StreamDecoder.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>

#include <sys/socket.h>

using platform::Event;
using platform::JoinableThread;
using platform::Rect;

namespace {

// Which player's worker the current thread is; set by WorkerScope.
thread_local const Mp4Player* t_workerPlayer = nullptr;
thread_local int32_t t_workerKind = 0;
// The player whose worker the current thread was when it handed its place on.
thread_local const Mp4Player* t_retiredFrom = nullptr;

int32_t SaturatedInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

// ---------------------------------------------------------------- thread bookkeeping

Mp4Player::WorkerScope::WorkerScope(const Mp4Player* player, Worker kind)
    : m_previousPlayer(t_workerPlayer), m_previousKind(static_cast<Worker>(t_workerKind))
{
    t_workerPlayer = player;
    t_workerKind = static_cast<int32_t>(kind);
}

Mp4Player::WorkerScope::~WorkerScope()
{
    t_workerPlayer = m_previousPlayer;
    t_workerKind = static_cast<int32_t>(m_previousKind);
}

Mp4Player::Worker Mp4Player::WorkerScope::Current(const Mp4Player* player)
{
    return t_workerPlayer == player ? static_cast<Worker>(t_workerKind) : Worker::None;
}

void Mp4Player::WorkerScope::Retire(const Mp4Player* player)
{
    if (Current(player) != Worker::None)
        t_retiredFrom = player;
}

bool Mp4Player::WorkerScope::IsRetired(const Mp4Player* player)
{
    return player != nullptr && t_retiredFrom == player;
}

int32_t Mp4Player::StopRequest::load() const
{
    return WorkerScope::IsRetired(m_owner) ? 1 : m_value.load();
}

void Mp4Player::AliveMark::store(int32_t value)
{
    // A worker's own last clear comes after its scope has closed. One that handed its
    // place on was cleared when it did, and the mark now is its successor's; inside
    // its scope (in the call that retired it) it starts that successor and sets it.
    if (WorkerScope::IsRetired(m_owner) && WorkerScope::Current(m_owner) == Worker::None)
        return;
    m_value.store(value);
}

Mp4Player::ControlScope::ControlScope(Mp4Player& player) : m_player(player), m_self(WorkerScope::Current(&player))
{
    // A player without its parts has no lock and nothing to control.
    if (!player.IsMade())
        return;
    Sync& sync = *player.m_pSync;
    if (m_self == Worker::None) {
        sync.control.lock();
        m_bOwns = true;
        return;
    }
    // A worker: whoever holds the lock either stops the playback (and may be waiting
    // for this very worker) or finishes a short operation that never waits for it.
    for (;;) {
        if (sync.control.try_lock()) {
            m_bOwns = true;
            return;
        }
        if (sync.stopping.load() != 0)
            return;
        platform::SleepMs(1);
    }
}

Mp4Player::ControlScope::~ControlScope()
{
    if (m_bOwns)
        m_player.m_pSync->control.unlock();
}

// ---------------------------------------------------------------- life

Mp4Player::Mp4Player() { MakeParts(); }

bool Mp4Player::MakeParts() noexcept
{
    if (IsMade())
        return true;
    try {
        if (!m_pSync)
            m_pSync = std::make_unique<Sync>();
        if (!m_decoder)
            m_decoder = std::make_unique<StreamDecoder>();
        // A pipeline without its queues could never play: the whole player waits for
        // the memory instead.
        if (!m_decoder->HasStorage())
            throw std::bad_alloc();
        if (!m_renderer)
            m_renderer = std::make_unique<FrameRenderer>();
        for (Worker kind : {Worker::Play, Worker::Recv, Worker::File}) {
            if (!ThreadOf(kind))
                ThreadOf(kind) = std::make_unique<JoinableThread>();
            if (!SpareOf(kind))
                SpareOf(kind) = std::make_unique<JoinableThread>();
        }
        if (!m_hEvent)
            m_hEvent = std::make_unique<Event>(Event::Mode::ManualReset, false);
        if (!m_pictureStore) {
            // Value-initialised: before the first decode the picture is black, not
            // whatever the heap held.
            m_pictureStore = std::make_unique<uint8_t[]>(kPictureBufferBytes);
            m_pPicture.store(m_pictureStore.get());
            m_pDecodePicture = m_pictureStore.get() + static_cast<size_t>(kPictureWidth) * kPictureHeight * 4;
        }
        if (!m_pSound) {
            m_pSound = std::make_unique<PlayerSound>(*this, *m_hEvent, m_decoder->AudioQueue());
            // The intake wakes the sound thread when speech comes, instead of being polled.
            m_decoder->SetSpeechQueuedEvent(&m_pSound->SpeechQueuedEvent());
        }
    } catch (const std::exception&) {
        // A player holds all of its parts or none: half a player would keep megabytes
        // that nothing can use.
        FreeParts();
        return false;
    }
    m_bMade.store(true, std::memory_order_release);
    return true;
}

void Mp4Player::FreeParts() noexcept
{
    m_bMade.store(false, std::memory_order_release);
    // The sound output refers to the event and the audio queue: it goes before them.
    if (m_decoder)
        m_decoder->SetSpeechQueuedEvent(nullptr);
    m_pSound.reset();
    m_pPicture.store(nullptr);
    m_pDecodePicture = nullptr;
    m_pictureStore.reset();
    m_hEvent.reset();
    for (Worker kind : {Worker::Play, Worker::Recv, Worker::File}) {
        ThreadOf(kind).reset();
        SpareOf(kind).reset();
    }
    m_renderer.reset();
    m_decoder.reset();
    m_pSync.reset();
}

Mp4Player::~Mp4Player()
{
    // A player whose parts could not be made has nothing running and holds nothing.
    if (!IsMade())
        return;
    Stop();
    // A worker that did not answer within Stop's bounds (a host handler holding it
    // inside a parent message) still uses this object: wait for it, however long,
    // rather than free memory under it.
    if (AnyThreadHeld()) {
        m_bStopPlay.store(1);
        m_bStopRecv.store(1);
        m_bStopFile.store(1);
        WakeReceiveSocket();
        m_hEvent->Set();
        for (Worker kind : {Worker::Play, Worker::Recv, Worker::File}) {
            EndWorker(*ThreadOf(kind), platform::kInfinite);
            EndWorker(*SpareOf(kind), platform::kInfinite);
        }
        if (m_pFile) {
            std::fclose(m_pFile);
            m_pFile = nullptr;
        }
    }
    EndRecording();
    FreeRenderer();
    FreeParts();
}

int Mp4Player::Create(const char* className, const char* windowName, uint32_t style, const Rect& rect,
                      platform::Window* parent, uint32_t childId, platform::CreateContext* context)
{
    // Memory that was short at construction may be back; without the parts there is no
    // player to put into a window.
    if (!MakeParts())
        return 0;
    if (!platform::Window::Create(className, windowName, style, rect, parent, childId, context))
        return 0;
    if (InitRenderer() == 1)
        return 0;
    // A player without sound still shows pictures.
    InitSound();
    const Rect r = WindowRectInClient();
    std::lock_guard<std::mutex> lock(m_pSync->rectLock);
    m_rcPicture = r;
    return 1;
}

Rect Mp4Player::WindowRectInClient() const
{
    Rect r;
    GetWindowRect(&r);
    ScreenToClient(&r);
    return r;
}

// ---------------------------------------------------------------- renderer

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

long Mp4Player::DisplayFrame(Rect rect)
{
    if (!IsMade())
        return 0;
    std::lock_guard<std::mutex> lock(m_pSync->pictureLock);
    m_renderer->Display(m_pPicture.load(std::memory_order_relaxed), &rect, 0);
    return 0;
}

long Mp4Player::DisplayFrame(int x, int y)
{
    // A corner near the end of the coordinate range keeps its picture's far edges at
    // that end rather than wrapping round.
    return DisplayFrame(Rect{x, y, SaturatedInt32(int64_t{x} + kPictureWidth),
                             SaturatedInt32(int64_t{y} + kPictureHeight)});
}

long Mp4Player::DisplayFrame()
{
    return DisplayFrame(GetPictureRect());
}

Rect Mp4Player::GetPictureRect() const
{
    if (!IsMade())
        return m_rcPicture; // never set: no window was made for it
    std::lock_guard<std::mutex> lock(m_pSync->rectLock);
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
        std::lock_guard<std::mutex> lock(m_pSync->rectLock);
        m_rcPicture = r;
    }
    // Nothing of the previous picture may stay outside the new rectangle.
    m_renderer->RequestClear();
}

int Mp4Player::CreateInNativeWindow(unsigned long nativeParent, const Rect& rect, uint32_t childId, int* result)
{
    int ignored = platform::kDisplayOk;
    int& outcome = result ? *result : ignored;
    outcome = platform::kDisplayInvalid;
    if (GetSafeHwnd() != platform::kNoWindow)
        return 0;
    m_pNativeParent.reset(); // left from a player window destroyed before
    std::unique_ptr<platform::Window> parent(new (std::nothrow) platform::Window);
    if (!parent) {
        outcome = platform::kDisplayFailed;
        return 0;
    }
    if (!parent->CreateInNativeParent(nativeParent, rect, nullptr, platform::kStyleVisible, &outcome))
        return 0;
    Rect inside;
    parent->GetClientRect(&inside);
    if (!Create(nullptr, "", platform::kStyleChild | platform::kStyleVisible, inside, parent.get(), childId)) {
        // Nothing half made stays in the host's window.
        DestroyWindow();
        outcome = platform::kDisplayFailed;
        return 0;
    }
    m_pNativeParent = std::move(parent);
    return 1;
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
        std::lock_guard<std::mutex> lock(m_pSync->rectLock);
        m_rcPicture = r;
    }
    m_renderer->RequestClear();
    return 1;
}

void Mp4Player::SetShowFrame(int value)
{
    m_bShowFrame = value;
    if (value == 0 && IsMade())
        m_renderer->Clear();
}

void Mp4Player::SetColors(int brightness, int contrast, int hue, int saturation)
{
    if (!IsMade())
        return;
    m_decoder->SetBrightness(brightness);
    m_decoder->SetContrast(contrast);
    // An argument within 128 of the lowest int gives the lowest hue instead of wrapping.
    m_decoder->SetHue(SaturatedInt32(int64_t{hue} - 128));
    m_decoder->SetSaturation(saturation);
}

void Mp4Player::GetColors(int* brightness, int* contrast, int* hue, int* saturation) const
{
    if (!IsMade())
        return;
    if (brightness)
        *brightness = m_decoder->GetBrightness();
    if (contrast)
        *contrast = m_decoder->GetContrast();
    if (hue)
        *hue = SaturatedInt32(int64_t{m_decoder->GetHue()} + 128);
    if (saturation)
        *saturation = m_decoder->GetSaturation();
}

// ---------------------------------------------------------------- sound

int Mp4Player::InitSound()
{
    ControlScope control(*this);
    if (!control.Owns())
        return 0;
    return m_pSound->InitSound();
}

void Mp4Player::PlaySoundA()
{
    ControlScope control(*this);
    if (control.Owns())
        m_pSound->PlaySoundA();
}

void Mp4Player::StopSound()
{
    ControlScope control(*this);
    if (control.Owns())
        m_pSound->StopSound();
}

void Mp4Player::SetSoundVolume(int percent)
{
    if (IsMade())
        m_pSound->SetSoundVolume(percent);
}

int Mp4Player::GetSoundVolume() const { return IsMade() ? m_pSound->GetSoundVolume() : 0; }

void Mp4Player::SetSoundMute(int mute)
{
    if (IsMade())
        m_pSound->SetSoundMute(mute);
}

int Mp4Player::GetSoundMute() const { return IsMade() ? m_pSound->GetSoundMute() : 0; }

// ---------------------------------------------------------------- state and hooks

PlayState Mp4Player::GetState() const
{
    if (m_bFileAlive.load() != 0)
        return PlayState::File;
    if (m_bRecvAlive.load() != 0 || m_bPlayAlive.load() != 0)
        return PlayState::Live;
    return PlayState::Idle;
}

int Mp4Player::SetPictureShownHook(PictureShownHook hook, void* context)
{
    // A worker that has ended read the hook for the last time before it said so.
    ControlScope control(*this);
    if (!control.Owns() || GetState() != PlayState::Idle)
        return 0;
    m_pictureShownHook = hook;
    m_pictureShownContext = context;
    return 1;
}

void Mp4Player::NotifyShown()
{
    if (m_pictureShownHook)
        m_pictureShownHook(m_pictureShownContext, m_pPicture.load(std::memory_order_relaxed));
}

void Mp4Player::SendToParent(uint32_t message, uintptr_t wParam)
{
    // Through the handle: a parent destroyed meanwhile simply receives nothing.
    const platform::WindowHandle parent = GetParentHandle();
    if (parent != platform::kNoWindow)
        platform::SendMessageTo(parent, message, wParam, 0);
}

// ---------------------------------------------------------------- Stop

std::unique_ptr<JoinableThread>& Mp4Player::ThreadOf(Worker kind)
{
    switch (kind) {
    case Worker::Recv:
        return m_hRecvThread;
    case Worker::File:
        return m_hFileThread;
    default:
        return m_hPlayThread;
    }
}

std::unique_ptr<JoinableThread>& Mp4Player::SpareOf(Worker kind)
{
    switch (kind) {
    case Worker::Recv:
        return m_hRecvSpare;
    case Worker::File:
        return m_hFileSpare;
    default:
        return m_hPlaySpare;
    }
}

bool Mp4Player::AnyThreadHeld() const
{
    return m_hPlayThread->IsStarted() || m_hRecvThread->IsStarted() || m_hFileThread->IsStarted() ||
           m_hPlaySpare->IsStarted() || m_hRecvSpare->IsStarted() || m_hFileSpare->IsStarted();
}

bool Mp4Player::OtherThreadHeld() const
{
    auto other = [](const JoinableThread& t) { return t.IsStarted() && !t.IsCallingThread(); };
    return other(*m_hPlayThread) || other(*m_hRecvThread) || other(*m_hFileThread) || other(*m_hPlaySpare) ||
           other(*m_hRecvSpare) || other(*m_hFileSpare);
}

bool Mp4Player::EndWorker(JoinableThread& thread, uint32_t timeoutMs)
{
    return thread.Join(timeoutMs);
}

void Mp4Player::WakeReceiveSocket()
{
    // A read blocked on the socket returns at once with 0 bytes; so does a connect
    // still under way, and so does a wait before the next connection attempt. The
    // receive thread closes the socket itself.
    m_pSync->reconnectWake.Set();
    std::lock_guard<std::mutex> lock(m_pSync->socketLock);
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void Mp4Player::Stop()
{
    ControlScope control(*this);
    if (!control.Owns())
        return; // a Stop on another thread is ending everything already
    StopLocked();
}

void Mp4Player::StopLocked()
{
    Sync& sync = *m_pSync;
    sync.stopping.store(1);

    m_pSound->StopSound();

    // Every thread that still uses the StreamDecoder must be gone before it is
    // released; the caller's own thread is past its last use of it.
    bool streamQuiet = true;
    auto end = [&](JoinableThread& thread) {
        if (!thread.IsStarted() || thread.IsCallingThread())
            return true;
        const bool gone = EndWorker(thread, kStopWaitMs);
        streamQuiet = streamQuiet && gone;
        return gone;
    };
    // Workers that handed their place on end by themselves once the call that retired
    // them has returned; their requests all read as raised.
    end(*m_hPlaySpare);
    end(*m_hRecvSpare);
    end(*m_hFileSpare);

    if (m_hPlayThread->IsStarted()) {
        m_bStopPlay.store(1);
        m_hEvent->Set(); // also wakes a pacing thread still waiting for its first data
        m_decoder->WakePictureWaiter(); // and one waiting for the next picture
        end(*m_hPlayThread);
    }
    if (m_hRecvThread->IsStarted()) {
        m_bStopRecv.store(1);
        WakeReceiveSocket();
        // The receive thread closes its recording as it ends; the lock keeps this
        // apart from a receive thread that did not answer in time.
        if (!m_hRecvThread->IsCallingThread()) {
            end(*m_hRecvThread);
            std::lock_guard<std::mutex> lock(sync.recordLock);
            if (m_pRecordFile) {
                std::fclose(m_pRecordFile);
                m_pRecordFile = nullptr;
                m_bRecord.store(0);
            }
        }
    }
    if (m_hFileThread->IsStarted()) {
        m_bStopFile.store(1);
        // The file thread closes its file as it ends; one left open after a failed
        // start is closed here, never while the thread may still read it.
        if (!m_hFileThread->IsCallingThread() && end(*m_hFileThread) && m_pFile) {
            std::fclose(m_pFile);
            m_pFile = nullptr;
        }
    } else if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }

    if (streamQuiet)
        m_decoder->Release();
    m_renderer->Clear();
    m_nLiveState.store(static_cast<int32_t>(LiveState::Off));
    sync.stopping.store(0);
}

bool Mp4Player::StopForNewSource(const ControlScope& control)
{
    // On a worker: a Stop running on another thread is ending everything, and wins.
    if (!control.Owns())
        return false;
    StopLocked();
    // A worker that did not answer Stop in time is still held: no second playback
    // may start beside it.
    if (OtherThreadHeld())
        return false;
    RetireCallingWorker();
    return true;
}

void Mp4Player::RetireCallingWorker()
{
    const Worker kind = WorkerScope::Current(this);
    if (kind == Worker::None || WorkerScope::IsRetired(this))
        return;
    std::unique_ptr<JoinableThread>& current = ThreadOf(kind);
    std::unique_ptr<JoinableThread>& spare = SpareOf(kind);
    // The calling thread runs on its kind's current object, which cannot be started
    // again while it runs; the spare is free, since StopLocked joined what it held.
    if (!current->IsCallingThread() || spare->IsStarted())
        return;
    std::swap(current, spare);
    switch (kind) {
    case Worker::Recv: {
        {
            std::lock_guard<std::mutex> lock(m_pSync->socketLock);
            m_socket = -1; // the thread closes its own socket as it ends
        }
        // Recording stops with the connection it recorded; a successor's recording
        // begins afresh.
        EndRecording();
        m_bRecvAlive.store(0);
        break;
    }
    case Worker::File:
        m_pFile = nullptr; // the thread closes its own copy as it ends
        m_bFileAlive.store(0);
        break;
    default:
        m_bPlayAlive.store(0);
        break;
    }
    WorkerScope::Retire(this);
}
