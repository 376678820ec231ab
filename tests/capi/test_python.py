"""The Python package plays the sample recording headless: pictures and events reach
Python callbacks on the player's thread and from mp4player.pump(), a snapshot is
written, and misuse raises mp4player.Error. Run by CTest with MP4_SAMPLE_RECORDING set
and the package (and through it the library) on the path under test."""

import datetime
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest

import mp4player

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from requirements import skip_for_missing  # noqa: E402  (beside the tests, not installed)

SAMPLE = os.environ["MP4_SAMPLE_RECORDING"]
# Only a guard against a hang: every wait ends on what it waits for.
SAFETY_BOUND = 30


class Seen:
    """What the callbacks of one player saw, and a way to wait for it."""

    def __init__(self):
        self.changed = threading.Condition()
        self.pictures = []
        self.events = []
        self.host = threading.get_ident()
        self.on_picture = None

    def picture(self, bgra, width, height, stride):
        lit = sum(1 for i in range(0, len(bgra), 4 * 97) if bgra[i] | bgra[i + 1] | bgra[i + 2])
        with self.changed:
            self.pictures.append((len(bgra), width, height, stride, threading.get_ident(), lit))
            count = len(self.pictures)
            self.changed.notify_all()
        if self.on_picture:
            self.on_picture(count)

    def event(self, event, value):
        with self.changed:
            self.events.append((event, value))
            self.changed.notify_all()

    def wait_for(self, done):
        with self.changed:
            return self.changed.wait_for(lambda: done(self), SAFETY_BOUND)

    def of(self, kind):
        with self.changed:
            return [e for e in self.events if e[0] == kind]


class PlaysHeadless(unittest.TestCase):
    def setUp(self):
        # The simulated device is heard by no one: the sound is off.
        self.assertIs(mp4player.init(display="headless", sound="null"), False)
        self.assertIs(mp4player.sound_on(), False)
        self.seen = Seen()
        self.player = mp4player.Player()
        self.player.on_picture(self.seen.picture)
        self.player.on_event(self.seen.event)

    def tearDown(self):
        self.player.close()
        mp4player.shutdown()

    def test_pictures_events_and_a_snapshot(self):
        self.assertGreater(self.player.load_file(SAMPLE), 10 * 1024)
        mp4player.pump()
        self.assertTrue(self.seen.wait_for(
            lambda s: len(s.pictures) >= 10 and len([e for e in s.events if e[0] == mp4player.EVENT_POSITION]) >= 2))
        size, width, height, stride, thread, lit = self.seen.pictures[-1]
        self.assertEqual((width, height, stride), (352, 288, 352 * 4))
        self.assertEqual(size, stride * height)
        self.assertNotEqual(thread, self.seen.host, "pictures come on the player's thread")
        self.assertGreater(lit, (352 * 288 // 97) // 2, "a real picture, not a black one")
        positions = [v for e, v in self.seen.of(mp4player.EVENT_POSITION)]
        self.assertEqual(positions, list(range(1, len(positions) + 1)))

        with tempfile.TemporaryDirectory() as folder:
            saved = self.player.snapshot(os.path.join(folder, "shot "))
            files = os.listdir(folder)
            self.assertEqual(len(files), 1)
            self.assertRegex(files[0], r"^shot \d{8} \d{6}\.bmp$")
            self.assertEqual(saved, os.path.join(folder, files[0]))
            with open(saved, "rb") as bmp:
                data = bmp.read()
            self.assertEqual(len(data), 304182)
            self.assertEqual(data[:2], b"BM")
            # The next one is a file of its own, whatever the second.
            again = self.player.snapshot(os.path.join(folder, "shot "))
            self.assertNotEqual(again, saved)
            self.assertEqual(sorted(os.listdir(folder)), sorted([files[0], os.path.basename(again)]))
            self.assertIsNone(self.player.snapshot(os.path.join(folder, "missing", "shot ")))

        self.player.stop()
        self.assertEqual(self.player.state, mp4player.STATE_IDLE)
        mp4player.pump()
        self.assertEqual(self.seen.of(mp4player.EVENT_STATE),
                         [(mp4player.EVENT_STATE, mp4player.STATE_FILE), (mp4player.EVENT_STATE, mp4player.STATE_IDLE)])
        self.assertEqual(self.seen.of(mp4player.EVENT_ERROR), [])

    def test_a_folder_by_time(self):
        """A camera's folder listed with datetimes, played with each picture's time
        (inside on_picture too), sought by a naive local datetime and by seconds."""
        with tempfile.TemporaryDirectory() as folder:
            self.assertEqual(mp4player.recordings(folder), [])
            self.assertFalse(self.player.load_folder(folder))
            with self.assertRaises(mp4player.Error):
                mp4player.recordings(os.path.join(folder, "missing"))
            start = datetime.datetime(2024, 7, 1, 10, 0, 0)
            path = os.path.join(folder, "202407011000000_Z000000_1F.dat")
            shutil.copyfile(SAMPLE, path)
            listed = mp4player.recordings(folder)
            self.assertEqual(len(listed), 1)
            self.assertEqual(listed[0].path, path)
            self.assertEqual(listed[0].start, start)
            self.assertGreaterEqual(listed[0].end, start)
            self.assertEqual(listed[0].bytes, os.path.getsize(path))

            times = []
            self.seen.on_picture = lambda count: times.append(self.player.time)
            self.assertIsNone(self.player.time)
            self.assertTrue(self.player.load_folder(folder))
            self.assertTrue(self.seen.wait_for(lambda s: len(s.of(mp4player.EVENT_TIME)) >= 2))
            self.assertEqual(times[0], start)
            self.assertTrue(all(b > a for a, b in zip(times, times[1:])))
            self.assertEqual(self.seen.of(mp4player.EVENT_TIME)[0][1], int(start.timestamp()))

            self.player.pause()
            for when, low, high in [(start + datetime.timedelta(seconds=2), 1.95, 2.0),
                                    (start.timestamp() + 1.0, 0.95, 1.0)]:
                count = len(self.seen.pictures)
                self.player.seek_time(when)
                self.assertTrue(self.seen.wait_for(lambda s: len(s.pictures) > count))
                offset = (self.player.time - start).total_seconds()
                self.assertGreaterEqual(offset, low)
                self.assertLessEqual(offset, high)
            self.player.stop()

    def test_a_folder_file_passed_over_is_told_with_its_name(self):
        """A file of the folder that holds no program stream, between two recordings:
        EVENT_FOLDER_SKIPPED once with value 0, its name read inside the callback; the
        recording after it plays."""
        self.assertIsNone(self.player.folder_skipped_name)
        with tempfile.TemporaryDirectory() as folder:
            start = datetime.datetime(2024, 7, 1, 10, 0, 0)
            first = os.path.join(folder, "202407011000000_Z000000_1F.dat")
            broken = "202407011000300_Z000000_1F.dat"
            shutil.copyfile(SAMPLE, first)
            os.utime(first, (start.timestamp() + 4, start.timestamp() + 4))
            with open(os.path.join(folder, broken), "wb") as f:
                f.write(b"x" * 30000)
            os.utime(os.path.join(folder, broken), (start.timestamp() + 31, start.timestamp() + 31))
            shutil.copyfile(SAMPLE, os.path.join(folder, "202407011001000_Z000000_1F.dat"))

            told = []
            handler = self.seen.event

            def event(kind, value):
                if kind == mp4player.EVENT_FOLDER_SKIPPED:
                    told.append((self.player.folder_skipped_name, value))
                handler(kind, value)
            self.player.on_event(event)
            self.assertTrue(self.player.load_folder(folder))
            self.player.seek_time(start + datetime.timedelta(seconds=3.5))
            later = int(start.timestamp()) + 61
            self.assertTrue(self.seen.wait_for(lambda s: any(v >= later for e, v in s.of(mp4player.EVENT_TIME))))
            self.player.stop()
            self.assertEqual(told, [(broken, 0)])
            self.assertEqual(self.player.folder_skipped_name, broken)

    def test_a_callback_may_stop_its_player(self):
        stopped = threading.Event()

        def third(count):
            if count == 3:
                self.player.stop()
                stopped.set()
        self.seen.on_picture = third
        self.assertGreater(self.player.load_file(SAMPLE), 0)
        self.assertTrue(stopped.wait(SAFETY_BOUND))
        self.player.close()  # waits for the file thread, which ends after that callback
        self.assertEqual(len(self.seen.pictures), 3)

    def test_controls_round_trip(self):
        self.assertEqual(self.player.get_colors(), (128, 128, 128, 64))
        self.player.set_colors(10, 200, 0, 90)
        self.assertEqual(self.player.get_colors(), (10, 200, 0, 90))
        self.player.set_colors()
        self.assertEqual(self.player.get_colors(), (128, 128, 128, 64))
        for given, kept in [(40, 40), (150, 100), (-3, 0)]:
            self.player.volume = given
            self.assertEqual(self.player.volume, kept)
        self.player.mute = True
        self.assertTrue(self.player.mute)
        self.player.set_movie_size(2)
        self.player.move(0, 0, 704, 576)
        with self.assertRaises(mp4player.Error) as raised:
            self.player.move(0, 0, 0, 576)
        self.assertEqual(raised.exception.code, mp4player.ERR_ARGUMENT)
        self.assertEqual(self.player.load_file(os.path.join(tempfile.gettempdir(), "no such recording.dat")), 0)

    def test_misuse_raises(self):
        other = mp4player.Player()
        self.assertGreater(other.load_file(SAMPLE), 0)
        with self.assertRaises(mp4player.Error) as raised:
            other.on_picture(lambda *picture: None)
        self.assertEqual(raised.exception.code, mp4player.ERR_STATE)
        other.close()
        other.close()
        with self.assertRaises(mp4player.Error):
            other.stop()
        with self.assertRaises(mp4player.Error):
            mp4player.Player(width=0)
        with self.assertRaises(mp4player.Error) as raised:
            mp4player.init(display="headless", sound="null")
        self.assertEqual(raised.exception.code, mp4player.ERR_STATE)

    def test_a_nul_inside_a_path_or_a_name_raises_value_error(self):
        # The C side would read up to the NUL: the sample itself, a cut prefix or folder.
        with tempfile.TemporaryDirectory() as folder:
            calls = [
                ("load_file", lambda: self.player.load_file(SAMPLE + "\0.txt")),
                ("load_file bytes", lambda: self.player.load_file(os.fsencode(SAMPLE) + b"\0.txt")),
                ("snapshot", lambda: self.player.snapshot(os.path.join(folder, "shot\0 "))),
                ("record", lambda: self.player.record(folder + "\0/elsewhere")),
                ("connect", lambda: self.player.connect("127.0.0.1\0.5", 1)),
                ("init", lambda: mp4player.init(display="headless\0x", sound="null")),
            ]
            for name, call in calls:
                with self.subTest(call=name):
                    with self.assertRaisesRegex(ValueError, "embedded null byte"):
                        call()
            self.assertEqual(self.player.state, mp4player.STATE_IDLE, "nothing was played")
            self.assertEqual(os.listdir(folder), [], "no snapshot was written")
        self.assertGreater(self.player.load_file(SAMPLE), 0, "a path without one still plays")

    def test_shutdown_closes_every_player(self):
        left = mp4player.Player()
        self.assertGreater(left.load_file(SAMPLE), 0)
        mp4player.shutdown()
        with self.assertRaises(mp4player.Error):
            left.state
        mp4player.init(display="headless", sound="null")
        self.player = mp4player.Player()


class BlockServer:
    """A one-client live server on loopback: each 4-byte request is answered with the
    next 1024-byte block of the stream, and nothing once it is all sent."""

    def __init__(self, stream):
        self.stream = stream
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.blocks = 0
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        self.listener.settimeout(0.05)
        client = None
        while client is None and not self.stopping:
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                pass
        if client is None:
            return
        client.settimeout(0.05)
        with client:
            request = b""
            while not self.stopping:
                try:
                    data = client.recv(4 - len(request))
                except socket.timeout:
                    continue
                if not data:
                    return
                request += data
                if len(request) < 4:
                    continue
                request = b""
                block = self.stream[self.blocks * 1024:(self.blocks + 1) * 1024]
                if len(block) == 1024:
                    client.sendall(block)
                    self.blocks += 1

    def close(self):
        self.stopping = True
        self.thread.join(SAFETY_BOUND)
        self.listener.close()


class PlaysLive(unittest.TestCase):
    def setUp(self):
        mp4player.init(display="headless", sound="null")
        with open(SAMPLE, "rb") as recording:
            sample = recording.read()
        # Up to the block that holds the second VOP's start code: the first picture is
        # whole, but only the low-latency mode shows it before more arrives (the default
        # one takes 8192-byte windows and waits for the next picture's start code).
        first = sample.find(b"\x00\x00\x01\xb6")
        second = sample.find(b"\x00\x00\x01\xb6", first + 4)
        self.assertGreater(first, -1)
        self.assertGreater(second, first)
        cut = (second // 1024 + 1) * 1024
        self.assertLessEqual(cut // 8192 * 8192, second)
        self.server = BlockServer(sample[:cut])

    def tearDown(self):
        mp4player.shutdown()
        self.server.close()

    def test_low_latency_mode_is_taken_and_its_pictures_arrive(self):
        seen = Seen()
        player = mp4player.Player(low_latency=True)
        self.assertTrue(player.low_latency)
        self.assertFalse(player.freeze)
        player.freeze = True
        self.assertTrue(player.freeze)
        player.set_freeze(False)
        self.assertFalse(player.freeze)
        player.set_low_latency(False)
        self.assertFalse(player.low_latency)
        player.low_latency = True
        self.assertTrue(player.low_latency)
        player.on_picture(seen.picture)
        self.assertTrue(player.connect("127.0.0.1", self.server.port))
        self.assertTrue(seen.wait_for(lambda s: len(s.pictures) >= 1), "the first picture, shown once whole")
        self.assertTrue(player.low_latency)
        size, width, height, stride, thread, lit = seen.pictures[0]
        self.assertEqual((width, height, stride), (352, 288, 352 * 4))
        self.assertNotEqual(thread, seen.host, "pictures come on the pacing thread")
        self.assertGreater(lit, (352 * 288 // 97) // 2, "a real picture, not a black one")
        player.close()
        with self.assertRaises(mp4player.Error):
            player.set_low_latency(True)
        self.assertFalse(mp4player.Player().low_latency, "off unless asked for")

    def test_a_recording_that_keeps_days_removes_older_ones(self):
        with tempfile.TemporaryDirectory() as folder:
            old = os.path.join(folder, "201501010000000_Z000000_1F.dat")
            with open(old, "wb") as f:
                f.write(b"o" * 3000)
            ten_days_ago = time.time() - 10 * 86400
            os.utime(old, (ten_days_ago, ten_days_ago))
            seen = Seen()
            player = mp4player.Player()
            player.on_event(seen.event)
            for wrong in ({"keep_days": 0}, {"keep_bytes": -1}, {"keep_bytes": 0}):
                with self.subTest(**wrong):
                    with self.assertRaises(ValueError):
                        player.record(folder, **wrong)
            player.record(folder, keep_bytes=1 << 30, keep_days=7)
            with open(SAMPLE, "rb") as recording:
                whole = BlockServer(recording.read())
            self.addCleanup(whole.close)
            self.assertTrue(player.connect("127.0.0.1", whole.port))
            self.assertTrue(seen.wait_for(lambda s: s.of(mp4player.EVENT_RECORD_DELETED)))
            self.assertEqual(seen.of(mp4player.EVENT_RECORD_DELETED), [(mp4player.EVENT_RECORD_DELETED, 1)])
            self.assertEqual(player.record_deleted_bytes, 3000)
            self.assertFalse(os.path.exists(old))
            player.close()


class FindsItsLibrary(unittest.TestCase):
    def test_the_environment_names_it_first(self):
        saved = os.environ.get("MP4PLAYER_LIBRARY")
        try:
            os.environ["MP4PLAYER_LIBRARY"] = "/somewhere/libmp4player.so.0"
            self.assertEqual(list(mp4player._library_candidates()), ["/somewhere/libmp4player.so.0"])
            del os.environ["MP4PLAYER_LIBRARY"]
            candidates = list(mp4player._library_candidates())
            package = os.path.dirname(os.path.abspath(mp4player.__file__))
            beside = os.path.normpath(os.path.join(package, "..", "..", "build", "lib", "libmp4player.so.0"))
            self.assertIn(beside, candidates, "a repository's build tree")
        finally:
            if saved is not None:
                os.environ["MP4PLAYER_LIBRARY"] = saved

    def test_it_loaded_the_library_it_was_meant_to(self):
        wanted = os.environ.get("MP4_EXPECT_LIBRARY")
        if not wanted:
            skip_for_missing(self, "MP4_EXPECT_LIBRARY naming the library under test")
        self.assertEqual(os.path.realpath(mp4player._lib._name), os.path.realpath(wanted))


class Exports(unittest.TestCase):
    """mp4player.export: the clip complete or nothing, its refusals as Error codes."""

    def test_a_clip_is_written_and_a_cancelled_one_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "clip.mkv")
            seen = []
            self.assertEqual(mp4player.export(SAMPLE, None, None, out, progress=lambda d, t: seen.append((d, t))), out)
            with open(out, "rb") as clip:
                self.assertEqual(clip.read(4), b"\x1a\x45\xdf\xa3")  # Matroska for .mkv
            self.assertTrue(seen and seen[-1][0] == seen[-1][1] > 0)
            with self.assertRaises(mp4player.Error) as cancelled:
                mp4player.export(SAMPLE, None, None, os.path.join(folder, "c.mp4"), copy=True,
                                 progress=lambda d, t: True)
            self.assertEqual(cancelled.exception.code, mp4player.ERR_CANCELLED)
            with self.assertRaises(mp4player.Error) as empty:
                mp4player.export(SAMPLE, 4102444800, None, os.path.join(folder, "e.mp4"))
            self.assertEqual(empty.exception.code, mp4player.ERR_EMPTY)
            with self.assertRaises(ZeroDivisionError):  # the callback's own error comes back
                mp4player.export(SAMPLE, None, None, os.path.join(folder, "z.mp4"), progress=lambda d, t: 1 / 0)
            with self.assertRaises(TypeError):
                mp4player.export(SAMPLE, "noon", None, os.path.join(folder, "t.mp4"))
            self.assertEqual(sorted(os.listdir(folder)), ["clip.mkv"])


if __name__ == "__main__":
    unittest.main()
