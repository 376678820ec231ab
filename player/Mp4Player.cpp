// The player object's life: construction with all of its parts or none, destruction
// once every worker is gone, and the window: Create as a child of the host's window or
// CreateInNativeWindow inside a native window of the host's own.
#include "player/Mp4Player.h"

#include "audio/SoundOutput.h"
#include "platform/Display.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "player/PlayerSync.h"
#include "render/FrameRenderer.h"
#include "stream/StreamDecoder.h"
#include "timeline/FolderTimeline.h"
#include "timeline/RecordingTimes.h"

#include <exception>
#include <new>

using platform::Event;
using platform::JoinableThread;
using platform::Rect;

Mp4Player::Mp4Player() { MakeParts(); }

bool Mp4Player::MakeParts() noexcept
{
    if (IsMade())
        return true;
    try {
        if (!m_pShared)
            m_pShared = std::make_unique<Shared>();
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
            m_pSound = std::make_unique<SoundOutput>(*this, m_decoder->AudioQueue());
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
    // The sound output reads the audio queue: it goes before the queue does.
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
    m_pShared.reset();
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
    std::lock_guard<std::mutex> lock(m_pShared->m_rectLock);
    m_rcPicture = r;
    return 1;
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
