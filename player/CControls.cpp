// The C interface's controls of a player: pause, step, seek, speed, the picture
// controls, movie size and place, recording, snapshot, sound, state and mode. Each
// runs through Guarded: no exception leaves them.
#include "player/CPlayerHandle.h"

#include <cstring>
#include <string>

#include <unistd.h>

using namespace cinterface;

extern "C" {

// Passes each control of a C host to the player its handle names, as a lambda run by Guarded or
// GuardedValue. Null pointers, empty buffers and negative limits are turned away before the handle
// is looked at. Where the player's method gives no result that is checked here, MP4P_OK says that
// the call was made, not that the value was accepted. The movie mode is also kept beside the
// player: mp4p_set_movie_size stores it and mp4p_move applies it again.
int mp4p_pause(mp4p_player* player, int pause)
{
    return Guarded(player, [&](mp4p_player& p) {
        p.player.SetPause(pause);
        return MP4P_OK;
    });
}

int mp4p_set_freeze(mp4p_player* player, int freeze)
{
    return Guarded(player, [&](mp4p_player& p) {
        p.player.SetFreeze(freeze);
        return MP4P_OK;
    });
}

int mp4p_get_freeze(mp4p_player* player)
{
    return GuardedValue(player, [](mp4p_player& p) { return p.player.GetFreeze(); });
}

int mp4p_step(mp4p_player* player)
{
    return Guarded(player, [](mp4p_player& p) {
        p.player.PlayOneFrame();
        return MP4P_OK;
    });
}

int mp4p_seek(mp4p_player* player, long position)
{
    return Guarded(player, [&](mp4p_player& p) {
        p.player.SetPos(position);
        return MP4P_OK;
    });
}

int mp4p_seek_time(mp4p_player* player, int64_t ms)
{
    return Guarded(player, [&](mp4p_player& p) {
        p.player.SetPosTime(ms);
        return MP4P_OK;
    });
}

int64_t mp4p_get_time(mp4p_player* player)
{
    return GuardedValue(player, [](mp4p_player& p) { return p.player.GetPictureTime(); });
}

int mp4p_folder_skipped_name(mp4p_player* player, char* name, size_t capacity)
{
    if (!name || capacity == 0)
        return MP4P_ERR_ARGUMENT;
    // Emptied before the handle is looked up, so that a host which ignores the result still reads
    // an empty string after a failure.
    name[0] = '\0';
    return Guarded(player, [&](mp4p_player& p) {
        // The terminator needs a byte too: with a capacity of 8, a result of 7 passes and 8 is
        // refused. A name that does not fit is emptied below rather than handed out cut short.
        if (p.player.GetFolderSkippedName(name, capacity) < capacity)
            return MP4P_OK;
        name[0] = '\0';
        return MP4P_ERR_ARGUMENT;
    });
}

int mp4p_set_speed(mp4p_player* player, int speed)
{
    return Guarded(player, [&](mp4p_player& p) {
        p.player.SetSpeed(speed);
        return MP4P_OK;
    });
}

int mp4p_set_colors(mp4p_player* player, int brightness, int contrast, int hue, int saturation)
{
    return Guarded(player, [&](mp4p_player& p) {
        p.player.SetColors(brightness, contrast, hue, saturation);
        return MP4P_OK;
    });
}

int mp4p_get_colors(mp4p_player* player, int* brightness, int* contrast, int* hue, int* saturation)
{
    if (!brightness || !contrast || !hue || !saturation)
        return MP4P_ERR_ARGUMENT;
    return Guarded(player, [&](mp4p_player& p) {
        p.player.GetColors(brightness, contrast, hue, saturation);
        return MP4P_OK;
    });
}

int mp4p_set_movie_size(mp4p_player* player, int mode)
{
    return Guarded(player, [&](mp4p_player& p) {
        // Only modes 1 to 3 are remembered for mp4p_move. Any other value still goes to the player
        // but leaves the stored mode alone: after 2 and then 7, a move applies 2 again.
        if (mode >= 1 && mode <= 3)
            p.movieMode.store(mode);
        p.player.SetMovieSize(mode);
        return MP4P_OK;
    });
}

int mp4p_move(mp4p_player* player, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0)
        return MP4P_ERR_ARGUMENT;
    return Guarded(player, [&](mp4p_player& p) {
        // In a native window the player lays its picture out again itself.
        if (p.native && OnWorkerCallback())
            return MP4P_ERR_STATE; // its window is moved on the host thread only
        if (p.native)
            return p.player.MoveInNativeWindow(platform::MakeRect(x, y, width, height)) == 1 ? MP4P_OK
                                                                                             : MP4P_ERR_FAILED;
        if (!p.player.MoveWindow(platform::MakeRect(x, y, width, height)))
            return MP4P_ERR_FAILED;
        // Must follow the move, so that the stored mode is applied to the new rectangle and not
        // the old one; a failed move has returned above.
        p.player.SetMovieSize(p.movieMode.load());
        return MP4P_OK;
    });
}

int mp4p_start_recording(mp4p_player* player, long long span_seconds, const char* directory, unsigned long threshold)
{
    if (!directory)
        return MP4P_ERR_ARGUMENT;
    return Guarded(player, [&](mp4p_player& p) {
        // The span and threshold go on unchecked, and the outcome of the start is not passed back.
        p.player.StarRec(span_seconds, directory, threshold);
        return MP4P_OK;
    });
}

int mp4p_stop_recording(mp4p_player* player)
{
    return Guarded(player, [](mp4p_player& p) {
        p.player.StopRec();
        return MP4P_OK;
    });
}

int mp4p_set_record_retention(mp4p_player* player, int64_t max_bytes, int64_t max_age_seconds)
{
    // Zero is let through for either limit; what it means is left to the player.
    if (max_bytes < 0 || max_age_seconds < 0)
        return MP4P_ERR_ARGUMENT;
    return Guarded(player, [&](mp4p_player& p) {
        p.player.SetRecordRetention(max_bytes, max_age_seconds);
        return MP4P_OK;
    });
}

int64_t mp4p_get_record_deleted_bytes(mp4p_player* player)
{
    return GuardedValue(player, [](mp4p_player& p) { return static_cast<int64_t>(p.player.GetRecordDeletedBytes()); });
}

int mp4p_snapshot(mp4p_player* player, const char* prefix)
{
    if (!prefix)
        return MP4P_ERR_ARGUMENT;
    return Guarded(player,
                   [&](mp4p_player& p) { return p.player.GrabBmpFile(prefix) == 1 ? MP4P_OK : MP4P_ERR_FAILED; });
}

int mp4p_snapshot_name(mp4p_player* player, const char* prefix, char* name, size_t capacity)
{
    if (!prefix || !name || capacity == 0)
        return MP4P_ERR_ARGUMENT;
    return Guarded(player, [&](mp4p_player& p) {
        std::string saved;
        if (p.player.GrabBmpFile(prefix, &saved) != 1)
            return MP4P_ERR_FAILED;
        // A 20-character name fits a capacity of 21 but not 20. When it does not fit, the file
        // just saved is deleted, since the host would not learn its name. Unlike
        // mp4p_folder_skipped_name, a failure here leaves the host's buffer unwritten.
        if (saved.size() >= capacity) {
            ::unlink(saved.c_str());
            return MP4P_ERR_ARGUMENT;
        }
        std::memcpy(name, saved.c_str(), saved.size() + 1);
        return MP4P_OK;
    });
}

int mp4p_set_volume(mp4p_player* player, int percent)
{
    return Guarded(player, [&](mp4p_player& p) {
        p.player.SetSoundVolume(percent);
        return MP4P_OK;
    });
}

int mp4p_get_volume(mp4p_player* player)
{
    return GuardedValue(player, [](mp4p_player& p) { return p.player.GetSoundVolume(); });
}

int mp4p_set_mute(mp4p_player* player, int mute)
{
    return Guarded(player, [&](mp4p_player& p) {
        p.player.SetSoundMute(mute);
        return MP4P_OK;
    });
}

int mp4p_get_mute(mp4p_player* player)
{
    return GuardedValue(player, [](mp4p_player& p) { return p.player.GetSoundMute(); });
}

int mp4p_get_state(mp4p_player* player)
{
    // Reading the state here does not touch the one mp4p_pump last reported, so a change seen here
    // first is still sent as an event.
    return GuardedValue(player, [](mp4p_player& p) { return StateCode(p.player.GetState()); });
}

int mp4p_get_exit_code(mp4p_player* player)
{
    // This asks the player afresh, while MP4P_EVENT_ERROR carries the value stored when the end of
    // the live playback was noted.
    return GuardedValue(player, [](mp4p_player& p) { return static_cast<int>(p.player.GetRecvExitCode()); });
}

int mp4p_get_record_error(mp4p_player* player)
{
    return GuardedValue(player, [](mp4p_player& p) { return static_cast<int>(p.player.GetRecordError()); });
}

int mp4p_set_low_latency(mp4p_player* player, int on)
{
    return Guarded(player, [&](mp4p_player& p) {
        // Any nonzero value means on: both 1 and -1 reach the player as 1, and the getter folds
        // its answer to 0 or 1 likewise.
        p.player.SetLowLatency(on != 0 ? 1 : 0);
        return MP4P_OK;
    });
}

int mp4p_get_low_latency(mp4p_player* player)
{
    return GuardedValue(player, [](mp4p_player& p) { return p.player.GetLowLatency() != 0 ? 1 : 0; });
}

} // extern "C"
