"""Python binding of the mp4player library, through ctypes over its C interface
(<mp4player/mp4player.h>); no compiler is needed.

    import mp4player
    mp4player.init(display="headless", sound="null")
    player = mp4player.Player()
    player.on_picture(lambda bgra, width, height, stride: ...)   # on the player's thread
    player.on_event(lambda event, value: ...)
    player.load_file("camera1.dat")     # or player.connect("127.0.0.1", 81); with
                                        # Player(low_latency=True) a low-latency one
    ...                                 # call mp4player.pump() regularly for state events
    player.close()
    mp4player.shutdown()

Callbacks run on the player's worker threads (pictures, and the position, recording and
folder events) or inside mp4player.pump() (state and error events); each takes the GIL for its
call. They must return quickly and may call the player's controls.
"""

__license__ = "GPL-2.0-or-later"  # the library links xvidcore and Debian's libavcodec

import atexit
import collections
import ctypes
import ctypes.util
import datetime
import os
import threading
import weakref

__all__ = [
    "Error", "Player", "Recording", "init", "sound_on", "shutdown", "pump", "sync", "version", "export", "recordings",
    "EVENT_STATE", "EVENT_ERROR", "EVENT_POSITION", "EVENT_RECORD_SIZE", "EVENT_RECORD_ERROR", "EVENT_TIME",
    "EVENT_RECORD_DELETED", "EVENT_FOLDER_SKIPPED",
    "STATE_IDLE", "STATE_LIVE", "STATE_FILE", "PICTURE_WIDTH", "PICTURE_HEIGHT",
]

OK = 0
ERR_ARGUMENT = -1
ERR_STATE = -2
ERR_FAILED = -3
ERR_NO_MEMORY = -4
ERR_UNAVAILABLE = -5
ERR_EMPTY = -6
ERR_CANCELLED = -7

EXPORT_COPY = 1
EXPORT_STAMP = 2

EVENT_STATE = 1
EVENT_ERROR = 2
EVENT_POSITION = 1036
EVENT_RECORD_SIZE = 1037
EVENT_RECORD_ERROR = 1038
EVENT_TIME = 1040
EVENT_RECORD_DELETED = 1041
EVENT_FOLDER_SKIPPED = 1042

STATE_IDLE = 0
STATE_LIVE = 1
STATE_FILE = 2

PICTURE_WIDTH = 352
PICTURE_HEIGHT = 288

_LIBRARY_NAME = "libmp4player.so.0"


class Error(Exception):
    """A call of the library failed; `code` is its MP4P_ERR_* result."""

    def __init__(self, message, code=ERR_FAILED):
        super().__init__(message)
        self.code = code


def _library_candidates():
    """Where the shared library may be, in the order tried."""
    named = os.environ.get("MP4PLAYER_LIBRARY")
    if named:
        yield named
        return
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        from . import _installed  # written by the install
        yield os.path.normpath(os.path.join(here, _installed.LIBRARY))
    except ImportError:
        pass
    # Run from the repository: python/mp4player beside build/lib.
    yield os.path.normpath(os.path.join(here, "..", "..", "build", "lib", _LIBRARY_NAME))
    found = ctypes.util.find_library("mp4player")
    if found:
        yield found


def _load_library():
    tried = []
    for path in _library_candidates():
        # A bare name (find_library's answer) is looked up by the dynamic loader.
        if os.sep in path and not os.path.exists(path):
            tried.append(path)
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            tried.append("%s (%s)" % (path, error))
    raise ImportError("mp4player: libmp4player.so not found; tried: " + ", ".join(tried or ["nothing"]) +
                      "; set MP4PLAYER_LIBRARY to its path")


_lib = _load_library()

_PictureCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int)
_EventCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_long)
_RecordingCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int64, ctypes.c_int64,
                                      ctypes.c_uint64)

_ExportProgress = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64)

_P = ctypes.c_void_p
_INT = ctypes.c_int
_IP = ctypes.POINTER(ctypes.c_int)
for _name, _result, _args in [
    ("mp4p_init", _INT, [ctypes.c_char_p, ctypes.c_char_p]),
    ("mp4p_shutdown", None, []),
    ("mp4p_sound_on", _INT, []),
    ("mp4p_create", _P, [ctypes.c_ulong, _INT, _INT, _INT, _INT]),
    ("mp4p_destroy", None, [_P]),
    ("mp4p_connect", _INT, [_P, ctypes.c_char_p, _INT]),
    ("mp4p_load_file", ctypes.c_ulong, [_P, ctypes.c_char_p]),
    ("mp4p_stop", None, [_P]),
    ("mp4p_folder_skipped_name", _INT, [_P, ctypes.c_char_p, ctypes.c_size_t]),
    ("mp4p_load_folder", _INT, [_P, ctypes.c_char_p]),
    ("mp4p_seek_time", _INT, [_P, ctypes.c_int64]),
    ("mp4p_get_time", ctypes.c_int64, [_P]),
    ("mp4p_list_recordings", _INT, [ctypes.c_char_p, _RecordingCallback, ctypes.c_void_p]),
    ("mp4p_set_picture_callback", _INT, [_P, _PictureCallback, ctypes.c_void_p]),
    ("mp4p_set_event_callback", _INT, [_P, _EventCallback, ctypes.c_void_p]),
    ("mp4p_pump", None, []),
    ("mp4p_sync", _INT, []),
    ("mp4p_version", ctypes.c_char_p, []),
    ("mp4p_pause", _INT, [_P, _INT]),
    ("mp4p_set_freeze", _INT, [_P, _INT]),
    ("mp4p_get_freeze", _INT, [_P]),
    ("mp4p_step", _INT, [_P]),
    ("mp4p_seek", _INT, [_P, ctypes.c_long]),
    ("mp4p_set_speed", _INT, [_P, _INT]),
    ("mp4p_set_colors", _INT, [_P, _INT, _INT, _INT, _INT]),
    ("mp4p_get_colors", _INT, [_P, _IP, _IP, _IP, _IP]),
    ("mp4p_set_movie_size", _INT, [_P, _INT]),
    ("mp4p_move", _INT, [_P, _INT, _INT, _INT, _INT]),
    ("mp4p_start_recording", _INT, [_P, ctypes.c_longlong, ctypes.c_char_p, ctypes.c_ulong]),
    ("mp4p_stop_recording", _INT, [_P]),
    ("mp4p_set_record_retention", _INT, [_P, ctypes.c_int64, ctypes.c_int64]),
    ("mp4p_get_record_deleted_bytes", ctypes.c_int64, [_P]),
    ("mp4p_snapshot", _INT, [_P, ctypes.c_char_p]),
    ("mp4p_snapshot_name", _INT, [_P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]),
    ("mp4p_set_volume", _INT, [_P, _INT]),
    ("mp4p_get_volume", _INT, [_P]),
    ("mp4p_set_mute", _INT, [_P, _INT]),
    ("mp4p_get_mute", _INT, [_P]),
    ("mp4p_get_state", _INT, [_P]),
    ("mp4p_get_exit_code", _INT, [_P]),
    ("mp4p_get_record_error", _INT, [_P]),
    ("mp4p_set_low_latency", _INT, [_P, _INT]),
    ("mp4p_get_low_latency", _INT, [_P]),
    ("mp4p_export", _INT, [ctypes.c_char_p, ctypes.c_int64, ctypes.c_int64, ctypes.c_char_p, _INT,
                           _ExportProgress, ctypes.c_void_p]),
]:
    _function = getattr(_lib, _name)
    _function.restype = _result
    _function.argtypes = _args


def _check(result, what):
    if result != OK:
        raise Error("%s failed (%d)" % (what, result), result)


def _path(value):
    """A path (str, bytes or os.PathLike) as the C interface takes it."""
    return _text(os.fsencode(value))


def _text(value):
    """Text for the C interface, which reads up to the first NUL: one inside would cut it
    silently, so it is refused as Python's own functions refuse it."""
    encoded = value.encode() if isinstance(value, str) else bytes(value)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded


def init(display="headless", sound="auto"):
    """Opens the process's display ("auto", "sdl", "headless") and sound output ("auto",
    "sdl", "null", "none") once. The callback way draws nothing, hence no display by
    default. Returns sound_on(): False when the sound is off (for "auto" on a machine
    with no sound device, said once on stderr)."""
    _check(_lib.mp4p_init(_text(display), _text(sound)), "mp4player.init")
    return sound_on()


def sound_on():
    """True when the sound opened by init() reaches a device, False when it is off."""
    return _lib.mp4p_sound_on() == 1


def shutdown():
    """Closes every player still open, then the display and sound output."""
    for player in list(_players.values()):
        player.close()
    _lib.mp4p_shutdown()


# Players still playing when the interpreter exits would outlive the library's state.
atexit.register(shutdown)


def pump():
    """The library's turn on the host thread (a 10 to 100 ms timer of the host's event
    loop): shows the new pictures of players in native windows, and delivers the state
    and error events of every player."""
    _lib.mp4p_pump()


def sync():
    """Waits, within a bound, until the X server shows what was sent for the players in
    native windows (for a host that reads its window back); True when it answered."""
    return _lib.mp4p_sync() == OK


def version():
    return _lib.mp4p_version().decode()


Recording = collections.namedtuple("Recording", "path start end bytes")
Recording.__doc__ = """One recording of a camera's folder: its path, its start and end (naive local
datetimes) and its size in bytes."""


def _local(ms):
    """ms since the epoch as a naive local datetime."""
    return datetime.datetime.fromtimestamp(ms / 1000.0)


def recordings(directory):
    """The recordings of a camera's folder in time order, as Recording tuples, from
    their names and the file system alone (nothing is read through). Raises Error when
    the folder cannot be read."""
    found = []

    @_RecordingCallback
    def collect(_context, path, start_ms, end_ms, size):
        found.append(Recording(os.fsdecode(path), _local(start_ms), _local(end_ms), size))

    result = _lib.mp4p_list_recordings(_path(directory), collect, None)
    if result < 0:
        raise Error("mp4player.recordings: %s cannot be read (%d)" % (directory, result), result)
    return found


# The callbacks the library calls, one pair for every player; the context names the
# player's slot. A slot, not the Player, is what a worker thread touches, so a Player
# is never finalised on a worker by a callback that held the last reference to it.
class _Slot:
    __slots__ = ("picture", "event")

    def __init__(self):
        self.picture = None
        self.event = None


_slots = {}
_players = weakref.WeakValueDictionary()
_next_key = [1]
_key_lock = threading.Lock()


@_PictureCallback
def _on_picture(context, bgra, width, height, stride):
    slot = _slots.get(context)
    handler = slot.picture if slot else None
    if handler is not None:
        # A copy: the library writes the picture's place again two pictures later.
        handler(ctypes.string_at(bgra, stride * height), width, height, stride)


@_EventCallback
def _on_event(context, event, value):
    slot = _slots.get(context)
    handler = slot.event if slot else None
    if handler is not None:
        handler(event, value)


class Player:
    """One player. parent 0 is the callback way: pictures go to on_picture's function.
    parent an X11 window id (Tk's winfo_id(), Qt's winId()): the player draws inside that
    window at (x, y, width, height), in its coordinates; mp4player.pump() shows its
    pictures. Make, move, close and pump such players on the host's GUI thread.
    low_latency=True makes its connections low-latency ones (set_low_latency)."""

    def __init__(self, x=0, y=0, width=PICTURE_WIDTH, height=PICTURE_HEIGHT, parent=0, low_latency=False):
        self._handle = None
        handle = _lib.mp4p_create(parent, x, y, width, height)
        if not handle:
            raise Error("mp4player.Player: the player could not be made (mp4player.init first; "
                        "sizes above 0; parent 0 or an existing X11 window on $DISPLAY)")
        with _key_lock:
            self._key = _next_key[0]
            _next_key[0] += 1
        self._slot = _Slot()
        self._picture_installed = False
        _slots[self._key] = self._slot
        self._handle = handle
        _players[self._key] = self
        _check(_lib.mp4p_set_event_callback(handle, _on_event, self._key), "set_event_callback")
        if low_latency:
            self.set_low_latency(True)

    # --- life
    def close(self):
        """Stops the player and frees it; the object is unusable afterwards. Made in a
        callback, it stops the player there and the next pump() or shutdown() frees it."""
        handle, self._handle = self._handle, None
        if handle:
            _slots.pop(self._key, None)
            _players.pop(self._key, None)
            _lib.mp4p_destroy(handle)

    def __del__(self):
        self.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _h(self):
        if not self._handle:
            raise Error("the player is closed", ERR_ARGUMENT)
        return self._handle

    # --- callbacks
    def on_picture(self, fn):
        """fn(bgra, width, height, stride) for every shown picture, on the player's
        thread; bgra is a bytes copy. None removes it. The first function must be given
        while the player is idle."""
        if fn is not None and not self._picture_installed:
            _check(_lib.mp4p_set_picture_callback(self._h(), _on_picture, self._key),
                   "on_picture (give it before load_file or connect)")
            self._picture_installed = True
        self._slot.picture = fn

    def on_event(self, fn):
        """fn(event, value): EVENT_POSITION, EVENT_RECORD_SIZE, EVENT_RECORD_ERROR,
        EVENT_TIME, EVENT_RECORD_DELETED and EVENT_FOLDER_SKIPPED on the player's thread;
        EVENT_STATE and EVENT_ERROR inside mp4player.pump(). EVENT_FOLDER_SKIPPED tells
        once a playback of a file of the folder that is never shown: value the errno it
        could not be read with, or 0 when it holds no program stream; its name is
        folder_skipped_name."""
        self._h()
        self._slot.event = fn

    # --- playback
    def connect(self, address, port):
        """Live playback from the server (IPv4, IPv6 or a host name); True when it started."""
        return _lib.mp4p_connect(self._h(), _text(address), port) == OK

    def load_file(self, path):
        """Plays a recorded file; its size minus one, or 0 when it cannot be played."""
        return _lib.mp4p_load_file(self._h(), _path(path))

    def load_folder(self, directory):
        """Plays a camera's folder of recordings as one timeline from its first
        recording's start; True when it started, False when the folder cannot be read
        or holds no recording."""
        return _lib.mp4p_load_folder(self._h(), _path(directory)) == OK

    def seek_time(self, when):
        """Shows the picture of `when` (a datetime, naive meaning local time, or seconds
        since the epoch) in the folder playing."""
        _check(_lib.mp4p_seek_time(self._h(), _epoch_ms(when, "seek_time")), "seek_time")

    @property
    def time(self):
        """The time of the picture shown last as a naive local datetime (inside
        on_picture: that picture's), or None when it has none."""
        ms = _lib.mp4p_get_time(self._h())
        return _local(ms) if ms else None

    @property
    def folder_skipped_name(self):
        """The name (within the folder) of the file the last EVENT_FOLDER_SKIPPED told of
        (inside on_event: that event's), or None before any."""
        name = ctypes.create_string_buffer(4096)
        if _lib.mp4p_folder_skipped_name(self._h(), name, len(name)) != OK or not name.value:
            return None
        return os.fsdecode(name.value)

    def stop(self):
        _lib.mp4p_stop(self._h())

    def pause(self, paused=True):
        _check(_lib.mp4p_pause(self._h(), 1 if paused else 0), "pause")

    def set_freeze(self, frozen=True):
        """Live: keeps the shown picture (on the screen, for snapshots and the picture
        callback) while the stream goes on being received, decoded and recorded;
        set_freeze(False) shows the live picture again."""
        _check(_lib.mp4p_set_freeze(self._h(), 1 if frozen else 0), "set_freeze")

    @property
    def freeze(self):
        """Whether the player is frozen; settable."""
        return bool(_lib.mp4p_get_freeze(self._h()))

    @freeze.setter
    def freeze(self, frozen):
        self.set_freeze(frozen)

    def step(self):
        _check(_lib.mp4p_step(self._h()), "step")

    def seek(self, position):
        """Goes on from position x 10 KB from the start of the file."""
        _check(_lib.mp4p_seek(self._h(), position), "seek")

    def set_speed(self, speed):
        _check(_lib.mp4p_set_speed(self._h(), speed), "set_speed")

    def set_low_latency(self, on=True):
        """The low-latency live mode (pictures shown as soon as they are whole, the
        newest when they pile up, the sound kept close behind) for the next connect();
        a connection keeps the mode it began with."""
        _check(_lib.mp4p_set_low_latency(self._h(), 1 if on else 0), "set_low_latency")

    @property
    def low_latency(self):
        """Whether the next connect() is a low-latency one; settable."""
        return bool(_lib.mp4p_get_low_latency(self._h()))

    @low_latency.setter
    def low_latency(self, on):
        self.set_low_latency(on)

    # --- picture
    def set_colors(self, brightness=128, contrast=128, hue=128, saturation=64):
        """brightness, contrast, hue + 128, saturation; the defaults are neutral."""
        _check(_lib.mp4p_set_colors(self._h(), brightness, contrast, hue, saturation), "set_colors")

    def get_colors(self):
        values = [ctypes.c_int() for _ in range(4)]
        _check(_lib.mp4p_get_colors(self._h(), *[ctypes.byref(v) for v in values]), "get_colors")
        return tuple(v.value for v in values)

    def set_movie_size(self, mode):
        _check(_lib.mp4p_set_movie_size(self._h(), mode), "set_movie_size")

    def move(self, x, y, width, height):
        _check(_lib.mp4p_move(self._h(), x, y, width, height), "move")

    # --- recording and snapshots
    def record(self, directory, span_seconds=0, threshold=0xFFFFFFFF, keep_bytes=None, keep_days=None):
        """Records the live stream into directory (from the next connection when not live).
        keep_bytes and keep_days keep the directory's recordings within that many bytes
        together and that many days since each was last written (the oldest go first;
        None: no limit of that kind; both None: nothing is ever removed)."""
        max_bytes = 0 if keep_bytes is None else int(keep_bytes)
        max_age = 0 if keep_days is None else int(round(float(keep_days) * 86400))
        if max_bytes < 0 or max_age < 0 or (keep_bytes is not None and max_bytes == 0) or \
                (keep_days is not None and max_age == 0):
            raise ValueError("keep_bytes and keep_days must be above 0")
        _check(_lib.mp4p_set_record_retention(self._h(), max_bytes, max_age), "record")
        _check(_lib.mp4p_start_recording(self._h(), span_seconds, _path(directory), threshold), "record")

    @property
    def record_deleted_bytes(self):
        """The bytes of the recordings the last EVENT_RECORD_DELETED told of."""
        return _lib.mp4p_get_record_deleted_bytes(self._h())

    def stop_recording(self):
        _check(_lib.mp4p_stop_recording(self._h()), "stop_recording")

    def snapshot(self, prefix):
        """Saves the current picture as prefix + "YYYYMMDD hhmmss.bmp" (a second one
        within the same second as "...-2.bmp", and so on: no file is replaced).
        The path of the file written, or None when none was."""
        name = ctypes.create_string_buffer(4096)
        if _lib.mp4p_snapshot_name(self._h(), _path(prefix), name, len(name)) != OK:
            return None
        return os.fsdecode(name.value)

    # --- sound
    @property
    def volume(self):
        return _lib.mp4p_get_volume(self._h())

    @volume.setter
    def volume(self, percent):
        _check(_lib.mp4p_set_volume(self._h(), percent), "volume")

    @property
    def mute(self):
        return bool(_lib.mp4p_get_mute(self._h()))

    @mute.setter
    def mute(self, muted):
        _check(_lib.mp4p_set_mute(self._h(), 1 if muted else 0), "mute")

    # --- state
    @property
    def state(self):
        return _lib.mp4p_get_state(self._h())

    @property
    def exit_code(self):
        return _lib.mp4p_get_exit_code(self._h())

    @property
    def record_error(self):
        return _lib.mp4p_get_record_error(self._h())


def _epoch_ms(when, what):
    """A time as the C interface takes it: a datetime (naive: local time) or seconds since
    the epoch; None is an open end (0)."""
    if when is None:
        return 0
    import datetime
    if isinstance(when, datetime.datetime):
        return int(round(when.timestamp() * 1000))
    if isinstance(when, (int, float)) and not isinstance(when, bool):
        return int(round(when * 1000))
    raise TypeError("%s: a datetime, seconds since the epoch or None" % what)


def export(source, start, end, out, copy=False, stamp=False, progress=None):
    """Exports the pictures of `source` (a recording, or a camera's folder of them) from
    `start` to `end` with their speech into the file `out`: MP4 with H.264 and AAC, or
    Matroska for a name ending in .mkv; a gap inside the range is cut out. `start` and
    `end` are datetimes (naive: local time) or seconds since the epoch; None for the
    first and the last picture. `copy`: the camera's MPEG-4 pictures bit for bit, from
    the I-VOP at or before `start`; `stamp`: the date and time burned into each picture.
    `progress(done_seconds, total_seconds)` is called on this thread as the clip grows;
    a true answer stops the export. Blocks until the clip is complete; `out` appears only
    then. Raises Error (code ERR_EMPTY: no picture in the range; ERR_CANCELLED; ...)."""
    flags = (EXPORT_COPY if copy else 0) | (EXPORT_STAMP if stamp else 0)
    raised = []

    def report(context, done_ms, total_ms):
        try:
            return 1 if progress(done_ms / 1000.0, total_ms / 1000.0) else 0
        except BaseException as error:  # stops the export; raised again below
            raised.append(error)
            return 1

    callback = _ExportProgress(report) if progress else _ExportProgress()
    result = _lib.mp4p_export(_path(source), _epoch_ms(start, "start"), _epoch_ms(end, "end"), _path(out), flags,
                              callback, None)
    if raised:
        raise raised[0]
    if result == ERR_EMPTY:
        raise Error("mp4player.export: no recording in the range", result)
    _check(result, "mp4player.export")
    return out
