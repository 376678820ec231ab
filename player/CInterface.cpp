// The C interface (include/mp4player/mp4player.h) over Mp4Player. A player made
// without a native parent lives in a hidden window of a headless screen of its own, so
// nothing is drawn and nothing appears on the process's display; its shown pictures go
// to the host's picture callback and its parent messages to the event callback. A
// player made in a host's X11 window draws there through the process's screen, which
// mp4p_pump presents; its parent messages reach the event callback the same way.
// Everything a C host calls is caught here: no exception leaves this file.
#include "player/CHandleRegistry.h"
#include "player/CPlayerHandle.h"

#include "platform/Display.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#ifndef MP4PLAYER_VERSION_STRING
#error "the build gives the library's version"
#endif

namespace {

// How deep the calling thread is inside callbacks that a player's worker makes. Calls
// that would wait for that worker (destroy, shutdown) are refused there.
thread_local int t_workerCallbacks = 0;
// Set while mp4p_pump runs on this thread: a callback's nested pump does nothing.
thread_local bool t_inPump = false;

class WorkerCallbackScope {
public:
    WorkerCallbackScope() { ++t_workerCallbacks; }
    ~WorkerCallbackScope() { --t_workerCallbacks; }
    WorkerCallbackScope(const WorkerCallbackScope&) = delete;
    WorkerCallbackScope& operator=(const WorkerCallbackScope&) = delete;
};

constexpr int kPictureStride = Mp4Player::kPictureWidth * 4;

bool ParseDisplay(const char* name, platform::DisplayKind* kind)
{
    if (!name || std::strcmp(name, "auto") == 0)
        *kind = platform::DisplayKind::Auto;
    else if (std::strcmp(name, "sdl") == 0)
        *kind = platform::DisplayKind::Sdl;
    else if (std::strcmp(name, "headless") == 0)
        *kind = platform::DisplayKind::Headless;
    else
        return false;
    return true;
}

bool ParseSound(const char* name, platform::SoundKind* kind)
{
    if (!name || std::strcmp(name, "auto") == 0)
        *kind = platform::SoundKind::Auto;
    else if (std::strcmp(name, "sdl") == 0)
        *kind = platform::SoundKind::Sdl;
    else if (std::strcmp(name, "null") == 0)
        *kind = platform::SoundKind::Null;
    else if (std::strcmp(name, "none") == 0)
        *kind = platform::SoundKind::None;
    else
        return false;
    return true;
}

} // namespace

namespace cinterface {

bool OnWorkerCallback() { return t_workerCallbacks > 0; }

int StateCode(PlayState state)
{
    switch (state) {
    case PlayState::Live:
        return MP4P_STATE_LIVE;
    case PlayState::File:
        return MP4P_STATE_FILE;
    default:
        return MP4P_STATE_IDLE;
    }
}

} // namespace cinterface

using namespace cinterface;

namespace {

// The process's C-interface state: whether mp4p_init has opened the outputs, and
// every player made since.
struct Library {
    std::mutex lock;
    // --- protected by lock
    bool initialised = false;
    std::vector<mp4p_player*> players;
    uint64_t nextId = 1;
    // The ids mp4p_pump walks; its room grows with the list, in mp4p_create.
    std::vector<uint64_t> pumpIds;
    // Players destroyed from a callback on a worker: stopped there, freed by the next
    // mp4p_pump or mp4p_shutdown on the host thread.
    std::vector<mp4p_player*> retired;
    // The handles of the players on the list; looked up without the lock above, so that
    // a call never waits for a player being made.
    HandleRegistry handles;
};

Library& TheLibrary()
{
    static Library library;
    return library;
}

mp4p_player* FindLocked(Library& library, uint64_t id)
{
    for (mp4p_player* p : library.players) {
        if (p->id == id)
            return p;
    }
    return nullptr;
}

// Under watchLock: a live playback started by mp4p_connect that is now idle without
// the host having stopped it ended by itself (a refused or lost connection).
void NoteLiveEndLocked(mp4p_player& p)
{
    if (p.livePending && p.player.GetState() == PlayState::Idle) {
        p.livePending = false;
        p.errorPending = true;
        p.errorValue = p.player.GetRecvExitCode();
    }
}

void NoteLiveEnd(mp4p_player& p)
{
    std::lock_guard<std::mutex> lock(p.watchLock);
    NoteLiveEndLocked(p);
}

void SetLivePending(mp4p_player& p, bool pending)
{
    std::lock_guard<std::mutex> lock(p.watchLock);
    p.livePending = pending;
}

// The next event mp4p_pump owes the host for `p`: an error first, then a new state.
bool NextPumpEvent(mp4p_player& p, int* event, long* value)
{
    std::lock_guard<std::mutex> lock(p.watchLock);
    NoteLiveEndLocked(p);
    if (p.errorPending) {
        p.errorPending = false;
        *event = MP4P_EVENT_ERROR;
        *value = p.errorValue;
        return true;
    }
    const int state = StateCode(p.player.GetState());
    if (state == p.reportedState)
        return false;
    p.reportedState = state;
    *event = MP4P_EVENT_STATE;
    *value = state;
    return true;
}

// Pacing or file thread, right after each shown picture.
void OnPictureShown(void* context, const uint8_t* picture)
{
    const auto* p = static_cast<const mp4p_player*>(context);
    const mp4p_picture_callback callback = p->pictureCallback;
    if (!callback || !picture)
        return;
    WorkerCallbackScope scope;
    try {
        callback(p->pictureContext, picture, Mp4Player::kPictureWidth, Mp4Player::kPictureHeight, kPictureStride);
    } catch (...) {
        // A host's C++ callback that throws must not unwind the worker.
    }
}

// The events that are parent messages carry their numbers.
static_assert(MP4P_EVENT_POSITION == WM_PLAYER_POSITION && MP4P_EVENT_RECORD_SIZE == WM_PLAYER_RECORD_SIZE &&
              MP4P_EVENT_RECORD_ERROR == WM_PLAYER_RECORD_ERROR && MP4P_EVENT_TIME == WM_PLAYER_TIME &&
              MP4P_EVENT_RECORD_DELETED == WM_PLAYER_RECORD_DELETED &&
              MP4P_EVENT_FOLDER_SKIPPED == WM_PLAYER_FOLDER_SKIPPED);

// The player's parent messages, on the worker that sends them.
intptr_t OnParentMessage(const mp4p_player& p, uint32_t message, uintptr_t wParam)
{
    if (message != WM_PLAYER_POSITION && message != WM_PLAYER_RECORD_SIZE && message != WM_PLAYER_RECORD_ERROR &&
        message != WM_PLAYER_TIME && message != WM_PLAYER_RECORD_DELETED && message != WM_PLAYER_FOLDER_SKIPPED)
        return 0;
    const mp4p_event_callback callback = p.eventCallback;
    if (!callback)
        return 0;
    WorkerCallbackScope scope;
    try {
        callback(p.eventContext, static_cast<int>(message), static_cast<long>(wParam));
    } catch (...) {
    }
    return 0;
}

// Frees a player already taken off the list: its workers end before anything else goes.
void FreePlayer(mp4p_player* p)
{
    p->player.Stop();
    delete p;
}

// Host thread: frees the players destroyed from a worker since the last call.
void FreeRetired(Library& library)
{
    for (;;) {
        mp4p_player* p = nullptr;
        {
            std::lock_guard<std::mutex> lock(library.lock);
            if (library.retired.empty())
                return;
            p = library.retired.back();
            library.retired.pop_back();
        }
        FreePlayer(p);
    }
}

} // namespace

mp4p_player* cinterface::LivePlayer(const mp4p_player* handle) { return TheLibrary().handles.Find(handle); }

extern "C" {

int mp4p_init(const char* display, const char* sound)
{
    try {
        if (OnWorkerCallback())
            return MP4P_ERR_STATE;
        platform::DisplayConfig displayConfig;
        platform::SoundConfig soundConfig;
        if (!ParseDisplay(display, &displayConfig.kind) || !ParseSound(sound, &soundConfig.kind))
            return MP4P_ERR_ARGUMENT;
        Library& library = TheLibrary();
        std::lock_guard<std::mutex> lock(library.lock);
        if (library.initialised)
            return MP4P_ERR_STATE;
        if (platform::StartDisplay(displayConfig) != platform::kDisplayOk)
            return MP4P_ERR_UNAVAILABLE;
        if (platform::StartSoundOutput(soundConfig) != platform::kSoundOk) {
            platform::StopDisplay();
            return MP4P_ERR_UNAVAILABLE;
        }
        library.initialised = true;
        return MP4P_OK;
    } catch (const std::bad_alloc&) {
        return MP4P_ERR_NO_MEMORY;
    } catch (...) {
        return MP4P_ERR_FAILED;
    }
}

int mp4p_sound_on(void)
{
    try {
        Library& library = TheLibrary();
        std::lock_guard<std::mutex> lock(library.lock);
        return library.initialised && platform::ActiveSoundKind() == platform::SoundKind::Sdl ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void mp4p_shutdown(void)
{
    try {
        if (OnWorkerCallback())
            return;
        Library& library = TheLibrary();
        std::vector<mp4p_player*> doomed;
        {
            std::lock_guard<std::mutex> lock(library.lock);
            if (!library.initialised)
                return;
            library.initialised = false;
            doomed.swap(library.players);
            doomed.insert(doomed.end(), library.retired.begin(), library.retired.end());
            library.retired.clear();
            library.pumpIds.clear();
            library.handles.Clear();
        }
        for (mp4p_player* p : doomed)
            FreePlayer(p);
        platform::StopSoundOutput();
        platform::StopDisplay();
    } catch (...) {
    }
}

// Under the library's lock: the player inside the host's X11 window `parent`, drawn
// through the process's screen; its parent window is one the player keeps.
bool CreateNative(mp4p_player& made, unsigned long parent, int x, int y, int width, int height)
{
    made.native = true;
    if (made.player.CreateInNativeWindow(parent, platform::MakeRect(x, y, width, height)) != 1)
        return false;
    platform::Window* const host = made.player.GetParent();
    if (!host)
        return false;
    mp4p_player* const self = &made;
    host->SetMessageHandler([self](platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) {
        return OnParentMessage(*self, message, wParam);
    });
    return true;
}

// Under the library's lock: puts a player that was made on the list, and its handle.
static mp4p_player* Register(Library& library, std::unique_ptr<mp4p_player> made)
{
    library.players.reserve(library.players.size() + 1);
    library.pumpIds.reserve(library.players.size() + 1);
    library.handles.Reserve();
    mp4p_player* const handle = library.handles.Add(made.get());
    if (!handle)
        return nullptr;
    library.players.push_back(made.release());
    ++library.nextId;
    return handle;
}

mp4p_player* mp4p_create(unsigned long native_parent, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0 || OnWorkerCallback())
        return nullptr;
    try {
        Library& library = TheLibrary();
        std::lock_guard<std::mutex> lock(library.lock);
        if (!library.initialised)
            return nullptr;
        std::unique_ptr<mp4p_player> made(new mp4p_player(library.nextId));
        if (native_parent != 0) {
            if (!CreateNative(*made, native_parent, x, y, width, height) ||
                !made->player.SetPictureShownHook(&OnPictureShown, made.get()))
                return nullptr;
            return Register(library, std::move(made));
        }
        platform::DisplayConfig config;
        config.kind = platform::DisplayKind::Headless;
        if (platform::Screen::Open(config, &made->screen) != platform::kDisplayOk)
            return nullptr;
        // Hidden, and the player's window inside it too: the renderer finds nothing
        // visible to draw on, so a shown picture costs no blit.
        if (!made->host.CreateTopLevel("mp4player", platform::MakeRect(0, 0, 1, 1), made->screen, 0))
            return nullptr;
        mp4p_player* const self = made.get();
        made->host.SetMessageHandler([self](platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) {
            return OnParentMessage(*self, message, wParam);
        });
        if (!made->player.Create(nullptr, "mp4player", platform::kStyleChild, platform::MakeRect(x, y, width, height),
                                 &made->host, 1))
            return nullptr;
        if (!made->player.SetPictureShownHook(&OnPictureShown, self))
            return nullptr;
        return Register(library, std::move(made));
    } catch (...) {
        return nullptr;
    }
}

void mp4p_destroy(mp4p_player* handle)
{
    if (!handle)
        return;
    try {
        Library& library = TheLibrary();
        // A worker cannot wait for itself to end: there the player is stopped and left
        // for the host thread to free.
        const bool onWorker = OnWorkerCallback();
        mp4p_player* player = nullptr;
        {
            std::lock_guard<std::mutex> lock(library.lock);
            player = library.handles.Remove(handle);
            const auto at = std::find(library.players.begin(), library.players.end(), player);
            if (!player || at == library.players.end())
                return;
            if (onWorker)
                library.retired.push_back(player);
            library.players.erase(at);
        }
        if (onWorker)
            player->player.Stop();
        else
            FreePlayer(player);
    } catch (...) {
    }
}

int mp4p_connect(mp4p_player* player, const char* address, int port)
{
    if (!address)
        return MP4P_ERR_ARGUMENT;
    return Guarded(player, [&](mp4p_player& p) {
        // An end that came before this call is still reported.
        NoteLiveEnd(p);
        const bool started = p.player.Connect(address, port) == 1;
        SetLivePending(p, started);
        return started ? MP4P_OK : MP4P_ERR_FAILED;
    });
}

unsigned long mp4p_load_file(mp4p_player* player, const char* path)
{
    if (!path)
        return 0;
    return GuardedValue(player, [&](mp4p_player& p) {
        NoteLiveEnd(p);
        const unsigned long size = p.player.LoadFile(path);
        SetLivePending(p, false);
        return size;
    });
}

int mp4p_load_folder(mp4p_player* player, const char* directory)
{
    if (!directory)
        return MP4P_ERR_ARGUMENT;
    return Guarded(player, [&](mp4p_player& p) {
        NoteLiveEnd(p);
        const int played = p.player.LoadFolder(directory);
        SetLivePending(p, false);
        return played == 1 ? MP4P_OK : MP4P_ERR_ARGUMENT;
    });
}

void mp4p_stop(mp4p_player* player)
{
    Guarded(player, [](mp4p_player& p) {
        NoteLiveEnd(p);
        SetLivePending(p, false);
        p.player.Stop();
        return MP4P_OK;
    });
}

int mp4p_set_picture_callback(mp4p_player* player, mp4p_picture_callback callback, void* ctx)
{
    return Guarded(player, [&](mp4p_player& p) {
        if (OnWorkerCallback() || p.player.GetState() != PlayState::Idle)
            return MP4P_ERR_STATE;
        p.pictureCallback = callback;
        p.pictureContext = ctx;
        return MP4P_OK;
    });
}

int mp4p_set_event_callback(mp4p_player* player, mp4p_event_callback callback, void* ctx)
{
    return Guarded(player, [&](mp4p_player& p) {
        if (OnWorkerCallback() || p.player.GetState() != PlayState::Idle)
            return MP4P_ERR_STATE;
        p.eventCallback = callback;
        p.eventContext = ctx;
        return MP4P_OK;
    });
}

void mp4p_pump(void)
{
    if (OnWorkerCallback() || t_inPump)
        return;
    t_inPump = true;
    try {
        Library& library = TheLibrary();
        FreeRetired(library);
        // The players in native windows: the window system's events, then the windows
        // whose pixels changed (nothing is sent for the others).
        if (const auto screen = platform::ActiveScreen()) {
            screen->PumpEvents();
            screen->Present();
        }
        size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(library.lock);
            library.pumpIds.clear();
            for (const mp4p_player* p : library.players)
                library.pumpIds.push_back(p->id); // within the room mp4p_create made
            count = library.pumpIds.size();
        }
        // A callback may destroy players or make new ones: each event is taken with the
        // player looked up again, and the callback runs with no lock held.
        for (size_t i = 0; i < count; ++i) {
            for (;;) {
                mp4p_event_callback callback = nullptr;
                void* context = nullptr;
                int event = 0;
                long value = 0;
                {
                    std::lock_guard<std::mutex> lock(library.lock);
                    if (i >= library.pumpIds.size())
                        break;
                    mp4p_player* p = FindLocked(library, library.pumpIds[i]);
                    if (!p || !NextPumpEvent(*p, &event, &value))
                        break;
                    callback = p->eventCallback;
                    context = p->eventContext;
                }
                if (callback) {
                    try {
                        callback(context, event, value);
                    } catch (...) {
                    }
                }
            }
        }
    } catch (...) {
    }
    t_inPump = false;
}

int mp4p_sync(void)
{
    if (OnWorkerCallback())
        return MP4P_ERR_STATE;
    try {
        const auto screen = platform::ActiveScreen();
        return !screen || screen->SyncNativeWindows() ? MP4P_OK : MP4P_ERR_FAILED;
    } catch (...) {
        return MP4P_ERR_FAILED;
    }
}

const char* mp4p_version(void) { return MP4PLAYER_VERSION_STRING; }

} // extern "C"
