// The C++ interface of the mp4player library for hosts outside its source tree:
// header-only, over the C interface <mp4player/mp4player.h> and the standard library
// alone. mp4player::Library opens and closes the process's outputs, mp4player::Player
// is one player (move-only, freed with its object), with the methods named and
// answering as the library's own Mp4Player class does: 1 success and 0 failure,
// LoadFile the file's size minus one or 0. Nothing here throws; an exception thrown by
// a host's callback is caught before it reaches the library. The thread rules are the C
// interface's (see its header): a callback runs on the player's worker or in Pump().
// C++17 or later.
#ifndef MP4PLAYER_MP4PLAYER_HPP
#define MP4PLAYER_MP4PLAYER_HPP

#include <mp4player/mp4player.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace mp4player {

inline constexpr int kPictureWidth = MP4P_PICTURE_WIDTH;
inline constexpr int kPictureHeight = MP4P_PICTURE_HEIGHT;

// The events given to the event callback, and their values (see mp4player.h).
inline constexpr int kEventState = MP4P_EVENT_STATE;
inline constexpr int kEventError = MP4P_EVENT_ERROR;
inline constexpr int kEventPosition = MP4P_EVENT_POSITION;
inline constexpr int kEventRecordSize = MP4P_EVENT_RECORD_SIZE;
inline constexpr int kEventRecordError = MP4P_EVENT_RECORD_ERROR;
inline constexpr int kEventTime = MP4P_EVENT_TIME;
inline constexpr int kEventRecordDeleted = MP4P_EVENT_RECORD_DELETED;
inline constexpr int kEventFolderSkipped = MP4P_EVENT_FOLDER_SKIPPED;

// Which workers of a player run.
enum class State : int {
    Idle = MP4P_STATE_IDLE,
    Live = MP4P_STATE_LIVE,
    File = MP4P_STATE_FILE,
};

// "MAJOR.MINOR" of the library loaded.
inline const char* Version() noexcept { return mp4p_version(); }

// Host thread, regularly: shows the new pictures of players in native windows and
// delivers the state and error events (mp4p_pump).
inline void Pump() noexcept { mp4p_pump(); }

// Host thread: waits, within a bound, until the X server shows what was sent for the
// players in native windows. 1 done (also when there are none), 0 no answer.
inline int Sync() noexcept { return mp4p_sync() == MP4P_OK ? 1 : 0; }

// The process's display and sound output, open while the object lives: display
// "auto", "sdl" or "headless"; sound "auto", "sdl", "null" or "none". Only the
// object that opened them closes them (destroying every player still there); a second
// one while they are open only reports MP4P_ERR_STATE.
class Library {
public:
    explicit Library(const char* display = "auto", const char* sound = "auto") noexcept
        : m_result(mp4p_init(display, sound))
    {
    }
    ~Library()
    {
        if (m_result == MP4P_OK)
            mp4p_shutdown();
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The outputs were opened by this object.
    explicit operator bool() const noexcept { return m_result == MP4P_OK; }
    // mp4p_init's answer: MP4P_OK or an MP4P_ERR_* value.
    int Result() const noexcept { return m_result; }
    // The sound reaches a device; false when it is off (see mp4p_sound_on).
    bool SoundOn() const noexcept { return m_result == MP4P_OK && mp4p_sound_on() == 1; }

private:
    int m_result;
};

// One shown picture: rows of `stride` bytes, four a pixel (blue, green, red, unused),
// valid only during the call; on the player's thread.
using PictureCallback = std::function<void(const uint8_t* bgra, int width, int height, int stride)>;
// (event, value): kEventPosition, kEventRecordSize and kEventRecordError on the
// player's thread, kEventState and kEventError inside Pump().
using EventCallback = std::function<void(int event, long value)>;

class Player {
public:
    // An empty player: every method fails or does nothing.
    Player() noexcept = default;
    // A player at (x, y), width x height. nativeParent 0: nothing is drawn and every
    // shown picture goes to the picture callback. An X11 window id: the player draws
    // inside that window at the rectangle, shown by Pump(). Host thread, after a
    // Library opened the outputs; test the object: false when it could not be made.
    explicit Player(unsigned long nativeParent, int x = 0, int y = 0, int width = kPictureWidth,
                    int height = kPictureHeight) noexcept
    {
        m_callbacks.reset(new (std::nothrow) Callbacks);
        if (m_callbacks)
            m_handle = mp4p_create(nativeParent, x, y, width, height);
        if (!m_handle)
            m_callbacks.reset();
    }
    // Stops whatever plays and frees the player. Not from the player's own callbacks:
    // the callback running would be freed under it.
    ~Player() { Reset(); }

    Player(Player&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr)), m_callbacks(std::move(other.m_callbacks))
    {
    }
    Player& operator=(Player&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_handle = std::exchange(other.m_handle, nullptr);
            m_callbacks = std::move(other.m_callbacks);
        }
        return *this;
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    explicit operator bool() const noexcept { return m_handle != nullptr; }
    // The C handle, for calls of mp4player.h this class has no method for.
    mp4p_player* Handle() const noexcept { return m_handle; }
    // Frees the player now; the object is empty afterwards.
    void Reset() noexcept
    {
        if (m_handle)
            mp4p_destroy(std::exchange(m_handle, nullptr));
        m_callbacks.reset();
    }

    // --- callbacks, set while the player is idle; an empty function removes one.
    // 1 set, 0 not (the player is not idle, or empty): the callback set before stays.
    int SetPictureCallback(PictureCallback callback) noexcept
    {
        if (!m_callbacks)
            return 0;
        const bool on = static_cast<bool>(callback);
        if (mp4p_set_picture_callback(m_handle, on ? &Player::OnPicture : nullptr, m_callbacks.get()) != MP4P_OK)
            return 0;
        m_callbacks->picture = std::move(callback); // the player is idle: no worker reads it
        return 1;
    }
    int SetEventCallback(EventCallback callback) noexcept
    {
        if (!m_callbacks)
            return 0;
        const bool on = static_cast<bool>(callback);
        if (mp4p_set_event_callback(m_handle, on ? &Player::OnEvent : nullptr, m_callbacks.get()) != MP4P_OK)
            return 0;
        m_callbacks->event = std::move(callback);
        return 1;
    }

    // --- playback
    // Live playback from the server at `address` (IPv4 in any form inet_aton reads, IPv6,
    // or a host name) and `port`; 1 started.
    int Connect(const char* address, int port) noexcept
    {
        return mp4p_connect(m_handle, address, port) == MP4P_OK ? 1 : 0;
    }
    // Plays a recorded file: its size minus one, or 0.
    unsigned long LoadFile(const char* path) noexcept { return mp4p_load_file(m_handle, path); }
    // Plays a camera's folder of recordings as one timeline; 1 started, 0 when the
    // folder cannot be read or holds no recording.
    int LoadFolder(const char* directory) noexcept { return mp4p_load_folder(m_handle, directory) == MP4P_OK ? 1 : 0; }
    // Shows the picture of `msSinceEpoch` in the folder playing.
    void SetPosTime(int64_t msSinceEpoch) noexcept { mp4p_seek_time(m_handle, msSinceEpoch); }
    // The time of the picture shown last, ms since the epoch; 0 when none has one.
    int64_t GetPictureTime() const noexcept { return mp4p_get_time(m_handle); }
    // The name (within the folder) of the file the last kEventFolderSkipped told of (in
    // the event callback: that one's) into `name`, empty before any; 1 given.
    int GetFolderSkippedName(std::string* name) const noexcept
    {
        char text[256];
        if (!name || mp4p_folder_skipped_name(m_handle, text, sizeof text) != MP4P_OK)
            return 0;
        try {
            name->assign(text);
        } catch (...) {
            return 0;
        }
        return 1;
    }
    void Stop() noexcept { mp4p_stop(m_handle); }
    // File playback: pause (non-zero) or go on (0, also the normal speed).
    void SetPause(int pause) noexcept { mp4p_pause(m_handle, pause); }
    // Live: keeps the shown picture while the stream goes on (see mp4p_set_freeze).
    void SetFreeze(int freeze) noexcept { mp4p_set_freeze(m_handle, freeze); }
    int GetFreeze() const noexcept { return mp4p_get_freeze(m_handle); }
    void PlayOneFrame() noexcept { mp4p_step(m_handle); }
    // Goes on from pos x 10 KB from the start of the file (negative: the start).
    void SetPos(long pos) noexcept { mp4p_seek(m_handle, pos); }
    void SetSpeed(int speed) noexcept { mp4p_set_speed(m_handle, speed); }
    // The low-latency live mode (non-zero on), for the next Connect.
    void SetLowLatency(int on) noexcept { mp4p_set_low_latency(m_handle, on); }
    int GetLowLatency() const noexcept { return mp4p_get_low_latency(m_handle); }

    // --- picture
    // brightness, contrast, hue + 128, saturation; from the next decoded picture on.
    void SetColors(int brightness, int contrast, int hue, int saturation) noexcept
    {
        mp4p_set_colors(m_handle, brightness, contrast, hue, saturation);
    }
    // Left alone on an empty player.
    void GetColors(int* brightness, int* contrast, int* hue, int* saturation) const noexcept
    {
        mp4p_get_colors(m_handle, brightness, contrast, hue, saturation);
    }
    // 1: its own size centred, 2: double size centred, 3: the whole rectangle.
    void SetMovieSize(int mode) noexcept { mp4p_set_movie_size(m_handle, mode); }
    // Moves and sizes the player's rectangle (in its native parent's coordinates); 1 done.
    int Move(int x, int y, int width, int height) noexcept
    {
        return mp4p_move(m_handle, x, y, width, height) == MP4P_OK ? 1 : 0;
    }

    // --- recording and snapshots
    void StarRec(long long spanSeconds, const char* directory, unsigned long threshold) noexcept
    {
        mp4p_start_recording(m_handle, spanSeconds, directory, threshold);
    }
    void StopRec() noexcept { mp4p_stop_recording(m_handle); }
    // 0 while recording works, else the errno that keeps it from writing.
    int32_t GetRecordError() const noexcept { return mp4p_get_record_error(m_handle); }
    // The folder's recordings kept within `maxBytes` together and `maxAgeSeconds` since
    // last written (0: no limit of that kind; both 0: off). 1 set, 0 refused.
    int SetRecordRetention(int64_t maxBytes, int64_t maxAgeSeconds) noexcept
    {
        return mp4p_set_record_retention(m_handle, maxBytes, maxAgeSeconds) == MP4P_OK ? 1 : 0;
    }
    // The bytes of the recordings the last kEventRecordDeleted told of.
    int64_t GetRecordDeletedBytes() const noexcept { return mp4p_get_record_deleted_bytes(m_handle); }
    // The current picture as a 24-bit BMP named `prefix` + "YYYYMMDD hhmmss.bmp" (a
    // second one within the same second "-2.bmp", and so on; no file is replaced);
    // 1 written.
    int GrabBmpFile(const char* prefix) noexcept { return mp4p_snapshot(m_handle, prefix) == MP4P_OK ? 1 : 0; }
    // The same; the path of the file written goes to `savedName`.
    int GrabBmpFile(const char* prefix, std::string* savedName) noexcept
    {
        char name[4096];
        if (!savedName || mp4p_snapshot_name(m_handle, prefix, name, sizeof name) != MP4P_OK)
            return 0;
        try {
            savedName->assign(name);
        } catch (...) {
            ::remove(name); // a file the caller could not be told of
            return 0;
        }
        return 1;
    }

    // --- sound, kept across playbacks
    void SetSoundVolume(int percent) noexcept { mp4p_set_volume(m_handle, percent); }
    int GetSoundVolume() const noexcept { return mp4p_get_volume(m_handle); }
    void SetSoundMute(int mute) noexcept { mp4p_set_mute(m_handle, mute); }
    int GetSoundMute() const noexcept { return mp4p_get_mute(m_handle); }

    // --- state
    State GetState() const noexcept { return static_cast<State>(mp4p_get_state(m_handle)); }
    // Once a live playback has ended: 1 after a connection that was made, -1 no socket,
    // -2 no connection, -3 no address known for the name; 0 while it runs or before any.
    int32_t GetRecvExitCode() const noexcept { return mp4p_get_exit_code(m_handle); }

private:
    // Where the callbacks live: its address is the C interface's context, so a move of
    // the Player leaves it in place.
    struct Callbacks {
        PictureCallback picture;
        EventCallback event;
    };

    static void OnPicture(void* ctx, const uint8_t* bgra, int width, int height, int stride)
    {
        try {
            const PictureCallback& callback = static_cast<Callbacks*>(ctx)->picture;
            if (callback)
                callback(bgra, width, height, stride);
        } catch (...) {
            // Nothing unwinds through the library's C frames.
        }
    }
    static void OnEvent(void* ctx, int event, long value)
    {
        try {
            const EventCallback& callback = static_cast<Callbacks*>(ctx)->event;
            if (callback)
                callback(event, value);
        } catch (...) {
        }
    }

    mp4p_player* m_handle = nullptr;
    std::unique_ptr<Callbacks> m_callbacks;
};

} // namespace mp4player

#endif // MP4PLAYER_MP4PLAYER_HPP
