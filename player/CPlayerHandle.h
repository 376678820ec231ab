// The C interface's player handle and the helpers its two files share: the
// lifecycle, callbacks and pump (CInterface.cpp) and the controls (CControls.cpp).
#pragma once

#include "mp4player/mp4player.h"

#include "platform/Display.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

namespace cinterface {

// The movie size a player starts with: stretched to its rectangle.
constexpr int kMovieFill = 3;

// Whether the calling thread is inside a callback that a player's worker makes.
bool OnWorkerCallback();

// The C interface's code for a player's state.
int StateCode(PlayState state);

// The live player a host's handle names: nullptr for null, for a destroyed player's
// handle and for any value the library never gave out. Any thread.
mp4p_player* LivePlayer(const mp4p_player* handle);

} // namespace cinterface

struct mp4p_player {
    explicit mp4p_player(uint64_t serial) : id(serial) {}

    // Names the player in the library's list; a destroyed player's id is never reused.
    const uint64_t id;

    // --- written on the host thread while no worker runs (the mp4p_set_*_callback
    // calls); read by the workers started afterwards and by mp4p_pump on the host thread
    mp4p_picture_callback pictureCallback = nullptr;
    void* pictureContext = nullptr;
    mp4p_event_callback eventCallback = nullptr;
    void* eventContext = nullptr;

    // The last movie size given (1 to 3), applied again after mp4p_move; any thread.
    std::atomic<int> movieMode{cinterface::kMovieFill};
    // Made inside a host's native window: drawn through the process's screen, moved
    // with MoveInNativeWindow. Set once in mp4p_create.
    bool native = false;

    // --- protected by watchLock: written by the calls that start and stop a playback
    // (the host thread or a callback on a worker) and by mp4p_pump. A live playback
    // that was started and is found ended without a stop from the host ended by itself.
    std::mutex watchLock;
    bool livePending = false;
    bool errorPending = false;
    long errorValue = 0;
    int reportedState = MP4P_STATE_IDLE; // the state last given to the event callback

    // Declared last so that the player goes first: its workers still send to the
    // window and read the callbacks above until its Stop has ended them.
    std::shared_ptr<platform::Screen> screen;
    platform::Window host;
    Mp4Player player;
};

namespace cinterface {

// Runs one call on the player a handle names: MP4P_ERR_ARGUMENT for a handle that names
// none, and every exception turned into a result.
template <typename Call> int Guarded(mp4p_player* handle, Call&& call)
{
    mp4p_player* const p = LivePlayer(handle);
    if (!p)
        return MP4P_ERR_ARGUMENT;
    try {
        return call(*p);
    } catch (const std::bad_alloc&) {
        return MP4P_ERR_NO_MEMORY;
    } catch (...) {
        return MP4P_ERR_FAILED;
    }
}

// The same for the getters: 0 for a handle that names no player, or a failure.
template <typename Call> auto GuardedValue(mp4p_player* handle, Call&& call) -> decltype(call(*handle))
{
    mp4p_player* const p = LivePlayer(handle);
    if (!p)
        return 0;
    try {
        return call(*p);
    } catch (...) {
        return 0;
    }
}

} // namespace cinterface
