/* The C interface of the mp4player library: an opaque player handle that plays a
 * networked video server's live stream or a recorded file, records, saves snapshots
 * and applies picture controls, for hosts in C and for other languages' bindings.
 * Nothing in this header needs anything else of the library's sources.
 *
 * Results. Functions returning int answer MP4P_OK (0) on success and a negative
 * MP4P_ERR_* value otherwise, except the getters (mp4p_get_*), which return the value
 * asked for. A null player is refused with MP4P_ERR_ARGUMENT (the getters and
 * mp4p_load_file give 0; the void functions do nothing). No call ever lets a C++
 * exception out; a failed allocation is a failure result.
 *
 * Threads.
 * - The host thread: the thread that called mp4p_init makes every call, except those
 *   a callback may make (below). mp4p_init, mp4p_shutdown, mp4p_create, mp4p_pump,
 *   mp4p_sync and the two mp4p_set_*_callback calls are host-thread calls only, and so
 *   is mp4p_move of a player in a native window; made from a picture
 *   callback or from an event delivered on a worker they are refused (MP4P_ERR_STATE,
 *   NULL, or no effect), since a player cannot wait there for the very thread that
 *   would have to end. mp4p_destroy made there stops the player at once; the next
 *   mp4p_pump or mp4p_shutdown on the host thread frees it.
 * - The picture callback runs on the player's pacing thread (live) or file thread
 *   (recording) right after each picture is shown. The events MP4P_EVENT_POSITION,
 *   MP4P_EVENT_RECORD_SIZE, MP4P_EVENT_RECORD_ERROR, MP4P_EVENT_TIME,
 *   MP4P_EVENT_RECORD_DELETED and MP4P_EVENT_FOLDER_SKIPPED are delivered
 *   synchronously on the worker that sends them; MP4P_EVENT_STATE and MP4P_EVENT_ERROR are delivered by
 *   mp4p_pump on the host thread. So one event callback can run on a worker and on the
 *   host thread at the same time: a host that shares data between them locks it.
 * - A callback must return quickly: the worker waits for it. It may call the player's
 *   controls, mp4p_stop included; mp4p_connect or mp4p_load_file made there switches
 *   the source at once, and the worker that ran the callback ends once it returns.
 *   It must not wait for the host thread while that thread may be inside a call on
 *   the same player (mp4p_stop, mp4p_destroy wait for the workers).
 * - Callbacks are set while the player is idle (before mp4p_connect or mp4p_load_file,
 *   or after mp4p_stop), so a callback replaced or removed is never called again.
 * - mp4p_shutdown comes before the process exits: players still playing then would
 *   outlive the outputs they use. */
#ifndef MP4PLAYER_MP4PLAYER_H
#define MP4PLAYER_MP4PLAYER_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define MP4P_API __attribute__((visibility("default")))
#else
#define MP4P_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mp4p_player mp4p_player;

/* Results. */
#define MP4P_OK 0
#define MP4P_ERR_ARGUMENT (-1) /* a null player, path, address or output pointer; a bad name or size */
#define MP4P_ERR_STATE (-2)    /* not now: already open, while playing, or from a callback */
#define MP4P_ERR_FAILED (-3)   /* the player refused or the operation failed */
#define MP4P_ERR_NO_MEMORY (-4)
#define MP4P_ERR_UNAVAILABLE (-5) /* mp4p_init: the display or sound output asked for cannot be had */
#define MP4P_ERR_EMPTY (-6)       /* mp4p_export: no recorded picture lies in the range */
#define MP4P_ERR_CANCELLED (-7)   /* mp4p_export: the progress callback asked to stop */

/* Events: (event, value) given to the event callback. */
#define MP4P_EVENT_STATE 1 /* value: the new MP4P_STATE_*; from mp4p_pump */
#define MP4P_EVENT_ERROR                                                                                               \
    2                            /* a live playback ended by itself; value: mp4p_get_exit_code's                       \
                                    (1 the connection was lost, -1 no socket, -2 no connection,                        \
                                    -3 no address known for the name);                                                 \
                                    from mp4p_pump, before the state event it causes */
#define MP4P_EVENT_POSITION 1036 /* value: file position in 10 KB units, after every tenth read */
#define MP4P_EVENT_RECORD_SIZE                                                                                         \
    1037                             /* value: reads in the current recording file / 1024, once the                    \
                                        threshold given to mp4p_start_recording is near */
#define MP4P_EVENT_RECORD_ERROR 1038 /* value: the errno that stopped recording, 0 when it goes on */
#define MP4P_EVENT_TIME 1040         /* a folder plays: the shown picture's time entered this second since the epoch */
#define MP4P_EVENT_RECORD_DELETED                                                                                      \
    1041 /* value: recordings removed in one round by mp4p_set_record_retention's limits or for room                   \
            on a full disk; mp4p_get_record_deleted_bytes: their bytes */
#define MP4P_EVENT_FOLDER_SKIPPED                                                                                      \
    1042 /* a folder plays: a file of it that is never shown, told once a playback when it is played over, when a      \
            seek's time lies in it, or (the newest file) once it has stayed as it is, 128 KiB or more of it read and   \
            no program stream in them; value: the errno it could not be read with, or 0 when it holds no program       \
            stream; mp4p_folder_skipped_name: its name */

/* States. */
#define MP4P_STATE_IDLE 0
#define MP4P_STATE_LIVE 1
#define MP4P_STATE_FILE 2

/* Every picture the player shows has this size. */
#define MP4P_PICTURE_WIDTH 352
#define MP4P_PICTURE_HEIGHT 288

/* One shown picture: `height` rows of `stride` bytes, top row first, each pixel four
 * bytes blue, green, red, unused. The bytes are valid only during the call. */
typedef void (*mp4p_picture_callback)(void* ctx, const uint8_t* bgra, int width, int height, int stride);
typedef void (*mp4p_event_callback)(void* ctx, int event, long value);

/* Opens the process's display and sound output once, before any player is made.
 * display: "auto" (MP4_DISPLAY decides, else SDL2 when a display exists, else
 * headless), "sdl" or "headless"; sound: "auto", "sdl", "null" (a simulated device)
 * or "none". Null means "auto". MP4P_OK, MP4P_ERR_ARGUMENT for an unknown name,
 * MP4P_ERR_UNAVAILABLE when the output asked for cannot be opened, MP4P_ERR_STATE
 * when already open. */
MP4P_API int mp4p_init(const char* display, const char* sound);
/* Destroys every player still there, then closes the display and sound output. */
MP4P_API void mp4p_shutdown(void);
/* Whether the sound mp4p_init opened reaches a device: 1 when it does, 0 when the
 * sound is off (before mp4p_init, for "null" and "none", and for "auto" on a machine
 * with no sound device, which mp4p_init has then said in one line on stderr, once a
 * process). */
MP4P_API int mp4p_sound_on(void);

/* A player with its picture rectangle at (x, y) and of width x height (both > 0).
 * native_parent 0: the callback way, nothing is drawn by the library and every shown
 * picture goes to the picture callback. A native parent (an X11 window id on $DISPLAY,
 * e.g. a toolkit widget's window id): the player draws inside that window at the
 * rectangle, in its coordinates, and touches nothing else of it; the pictures show
 * when the host thread calls mp4p_pump, and the picture callback is called too when
 * set. Several players may share one parent. NULL before mp4p_init, for a size not
 * above 0, for a window that does not exist or an X server that cannot be reached,
 * and when memory runs out. */
MP4P_API mp4p_player* mp4p_create(unsigned long native_parent, int x, int y, int width, int height);
/* Stops whatever plays and frees the player; the handle is gone afterwards: every call
 * given it again (or given any value mp4p_create did not return, or a handle from before
 * mp4p_shutdown) answers MP4P_ERR_ARGUMENT, 0 from mp4p_load_file and the getters, and
 * does nothing, also once new players are made. A handle is never given out twice. */
MP4P_API void mp4p_destroy(mp4p_player* player);

/* Live playback from the server at `address` and `port`. The address is IPv4 in any
 * form inet_aton reads ("192.168.0.10", "127.1", "0x7f000001"), IPv6 ("::1" or
 * "[::1]") or a host name, resolved by the player within 10 s. MP4P_OK when the
 * playback started; whether the server answers is not waited for (a failure comes as
 * MP4P_EVENT_ERROR). */
MP4P_API int mp4p_connect(mp4p_player* player, const char* address, int port);
/* Plays a recorded file. The file's size minus one, or 0 when it cannot be played. */
MP4P_API unsigned long mp4p_load_file(mp4p_player* player, const char* path);
/* Plays a camera's folder of recordings as one timeline: the regular files directly in
 * `directory` named as recordings are (14 digits of local time, then 0_Z000000_1F.dat;
 * nothing else is looked at, nothing written), in time order from the first one's
 * start; files that join (the next begins within 2 s of where one ends) as one stream,
 * gaps jumped, the newest file followed as it grows. MP4P_OK; MP4P_ERR_ARGUMENT when the
 * folder cannot be read or holds no recording. Pause, step and MP4P_EVENT_TIME work. */
MP4P_API int mp4p_load_folder(mp4p_player* player, const char* directory);
/* Shows the picture of the time `ms` (ms since the epoch) of the folder playing:
 * before its first recording that one's start, in a gap the next recording's start,
 * after the end the last picture; paused, it shows it and stays paused. */
MP4P_API int mp4p_seek_time(mp4p_player* player, int64_t ms);
/* The time of the picture shown last (in the picture callback: that picture's), ms
 * since the epoch: of a folder, or of a single file whose name is a recording's (from its
 * name, after any seek too); 0 when none has one (nothing shown, live, or a file named
 * otherwise). */
MP4P_API int64_t mp4p_get_time(mp4p_player* player);
/* One recording of a folder: its path, start and end (ms since the epoch, from its name,
 * the next one's start and its modification time) and size. */
typedef void (*mp4p_recording_callback)(void* ctx, const char* path, int64_t start_ms, int64_t end_ms, uint64_t bytes);
/* Lists the recordings of `directory` in time order without reading them, each to
 * `callback` (may be null) on the calling thread. The number of recordings (0: none);
 * MP4P_ERR_ARGUMENT when the folder cannot be read, MP4P_ERR_NO_MEMORY. Needs no
 * mp4p_init. */
MP4P_API int mp4p_list_recordings(const char* directory, mp4p_recording_callback callback, void* ctx);
/* The name (within the folder) of the file the last MP4P_EVENT_FOLDER_SKIPPED told of,
 * into `name` of `capacity` bytes with the terminating NUL; inside the event callback
 * that event's file, "" before any. Any thread. MP4P_OK; MP4P_ERR_ARGUMENT for a null
 * name, a capacity of 0 or a name that does not fit (`name` is then ""). */
MP4P_API int mp4p_folder_skipped_name(mp4p_player* player, char* name, size_t capacity);
/* Ends whatever plays; the player is idle afterwards. */
MP4P_API void mp4p_stop(mp4p_player* player);

/* Null removes the callback. MP4P_ERR_STATE while the player is not idle. */
MP4P_API int mp4p_set_picture_callback(mp4p_player* player, mp4p_picture_callback callback, void* ctx);
MP4P_API int mp4p_set_event_callback(mp4p_player* player, mp4p_event_callback callback, void* ctx);
/* Host thread, regularly (a timer of 10 to 100 ms serves; pictures come at 25 a
 * second): shows the new pictures of the players in native windows, delivers the
 * state and error events of every player, and frees the players destroyed from a
 * callback. A state event says what the pump found: a playback that started and ended
 * between two pumps gives none (an error it ended with still comes). Cheap when
 * nothing changed: only the windows with a new picture are sent to the X server. */
MP4P_API void mp4p_pump(void);
/* Host thread: waits, within a bound, until the X server has carried out everything
 * sent for the players in native windows, so that what the window shows can be read
 * back (screenshots, tests). MP4P_OK, also when there are none; MP4P_ERR_FAILED when
 * the server did not answer. */
MP4P_API int mp4p_sync(void);
/* The library's version, "MAJOR.MINOR". */
MP4P_API const char* mp4p_version(void);

/* File playback: pause (non-zero) or go on (0, which also sets the normal speed). */
MP4P_API int mp4p_pause(mp4p_player* player, int pause);
/* Live playback: freeze (non-zero) keeps the shown picture (on the screen, for
 * snapshots and the picture callback) while the stream goes on being received,
 * decoded and recorded; 0 shows the live picture again. Kept until changed; a file's
 * playback is left alone (mp4p_pause stops it). MP4P_OK. */
MP4P_API int mp4p_set_freeze(mp4p_player* player, int freeze);
/* 1 while frozen, else 0. */
MP4P_API int mp4p_get_freeze(mp4p_player* player);
/* Shows one more picture, then pauses. */
MP4P_API int mp4p_step(mp4p_player* player);
/* Goes on from `position` x 10 KB from the start of the file (negative: the start). */
MP4P_API int mp4p_seek(mp4p_player* player, long position);
/* Speed factor (1 and above); sound plays only at 1. */
MP4P_API int mp4p_set_speed(mp4p_player* player, int speed);
/* brightness (128 neutral), contrast (128), hue + 128 (128 neutral), saturation (64);
 * from the next decoded picture on. */
MP4P_API int mp4p_set_colors(mp4p_player* player, int brightness, int contrast, int hue, int saturation);
MP4P_API int mp4p_get_colors(mp4p_player* player, int* brightness, int* contrast, int* hue, int* saturation);
/* Where the picture is drawn in the player's rectangle: 1 its own size centred, 2
 * double size centred, 3 the whole rectangle (the start). The picture callback gets
 * every picture at its own size whatever the mode. */
MP4P_API int mp4p_set_movie_size(mp4p_player* player, int mode);
/* Moves and sizes the player's rectangle (width, height > 0), in its native parent's
 * coordinates for a player made in one; the movie size is applied again to the new
 * rectangle. A player in a native window is moved on the host thread only (from a
 * callback on a worker: MP4P_ERR_STATE). */
MP4P_API int mp4p_move(mp4p_player* player, int x, int y, int width, int height);

/* Recording of the live stream into `directory`: files named from the local time
 * minus `span_seconds`; MP4P_EVENT_RECORD_SIZE once a file holds `threshold` - 300
 * units of 1024 reads. Given during file playback or while idle it takes effect with
 * the next connection. */
MP4P_API int mp4p_start_recording(mp4p_player* player, long long span_seconds, const char* directory,
                                  unsigned long threshold);
MP4P_API int mp4p_stop_recording(mp4p_player* player);
/* Retention of the folder recorded into, off (0, 0) unless asked for: `max_bytes` for all
 * its recordings together and `max_age_seconds` since a recording was last written, 0
 * for no limit of that kind. The oldest recordings (by name) go, on a thread of the
 * player's own, when a file is begun and every few seconds while recording; only
 * regular files directly in the folder with a recording's name are counted or removed,
 * never one a player of this process is recording into. With a byte budget a file ends
 * at an eighth of it. A full disk removes the oldest recording and the write goes on.
 * Each round that removed something is told with MP4P_EVENT_RECORD_DELETED. MP4P_OK;
 * MP4P_ERR_ARGUMENT for a negative value. */
MP4P_API int mp4p_set_record_retention(mp4p_player* player, int64_t max_bytes, int64_t max_age_seconds);
/* The bytes of the recordings the last MP4P_EVENT_RECORD_DELETED told of. */
MP4P_API int64_t mp4p_get_record_deleted_bytes(mp4p_player* player);
/* Saves the current picture as a 24-bit BMP named `prefix` followed by the local time
 * ("YYYYMMDD hhmmss.bmp"). An existing file is never replaced: a second snapshot of
 * the prefix within the same second is named "YYYYMMDD hhmmss-2.bmp", the next "-3",
 * and so on. MP4P_OK when written, MP4P_ERR_FAILED when not. */
MP4P_API int mp4p_snapshot(mp4p_player* player, const char* prefix);
/* The same, and the path of the file written goes to `name`, `capacity` bytes with the
 * terminating NUL. MP4P_ERR_ARGUMENT for a null name or a path that does not fit
 * (the file is then removed again: nothing is left that the caller cannot name). */
MP4P_API int mp4p_snapshot_name(mp4p_player* player, const char* prefix, char* name, size_t capacity);

/* Loudness in percent (0..100) and mute (0 or 1), kept across playbacks. */
MP4P_API int mp4p_set_volume(mp4p_player* player, int percent);
MP4P_API int mp4p_get_volume(mp4p_player* player);
MP4P_API int mp4p_set_mute(mp4p_player* player, int mute);
MP4P_API int mp4p_get_mute(mp4p_player* player);

/* MP4P_STATE_*: which workers run now. */
MP4P_API int mp4p_get_state(mp4p_player* player);
/* The receive thread's exit code once a live playback has ended: 1 after a connection
 * that was made, -1 no socket, -2 no connection, -3 no address known for the name (a
 * host name that cannot be resolved, or not within 10 s); 0 while it runs or before
 * any. */
MP4P_API int mp4p_get_exit_code(mp4p_player* player);
/* 0 while recording works, else the errno of the failure that keeps it from writing. */
MP4P_API int mp4p_get_record_error(mp4p_player* player);

/* Low-latency live playback, off unless asked for (non-zero on, 0 off): every block is
 * taken apart as it arrives and a picture is shown as soon as its last macroblock is
 * in; when pictures pile up the older ones are decoded unseen and the newest shown; the
 * sound is kept a few tens of milliseconds behind. Takes effect at the next
 * mp4p_connect, so a connection never changes mode under way; file playback, recording,
 * snapshots and the controls are the same in both modes. MP4P_OK. */
MP4P_API int mp4p_set_low_latency(mp4p_player* player, int on);
/* 1 when the next connection is a low-latency one, else 0. */
MP4P_API int mp4p_get_low_latency(mp4p_player* player);

/* Clip export: the pictures of a recording (a file) or of a camera's folder of
 * recordings from `from_ms` to `to_ms` (ms since the epoch; 0 for the first picture,
 * 0 for the last; the range is [from, to)) with their speech, into the file `out`:
 * MP4 with the index first, H.264 and AAC (what browsers, phones and editors play),
 * or Matroska when `out` ends in ".mkv". A gap in the recording inside the range is
 * cut out; the clip's creation_time is its first picture's time, and its metadata
 * (Matroska: its chapters) gives each span's real start.
 * - MP4P_EXPORT_COPY: the camera's MPEG-4 pictures bit for bit instead, from the I-VOP
 *   at or before `from_ms` (for evidence; plays in desktop players).
 * - MP4P_EXPORT_STAMP: the date and time burned into each picture (not with COPY).
 * `progress` (may be null) is called on the calling thread as the clip grows with the
 * clip time written and the clip's expected length; a non-zero answer cancels.
 * No player and no mp4p_init are needed; any thread; several exports may run at once.
 * The call returns when the clip is complete. `out` appears only then (written under a
 * temporary name beside it); a failure or a cancellation leaves nothing.
 * MP4P_OK; MP4P_ERR_ARGUMENT for a null or empty path, unknown flags, COPY with STAMP,
 * a negative time or a range that ends before it begins; MP4P_ERR_EMPTY when no
 * picture lies in the range; MP4P_ERR_CANCELLED; MP4P_ERR_NO_MEMORY; MP4P_ERR_FAILED
 * when the source cannot be read or the output cannot be made or written. */
#define MP4P_EXPORT_COPY 1
#define MP4P_EXPORT_STAMP 2
typedef int (*mp4p_export_progress)(void* ctx, int64_t done_ms, int64_t total_ms);
MP4P_API int mp4p_export(const char* source, int64_t from_ms, int64_t to_ms, const char* out, int flags,
                         mp4p_export_progress progress, void* ctx);

#ifdef __cplusplus
}
#endif

#endif /* MP4PLAYER_MP4PLAYER_H */
