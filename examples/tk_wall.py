#!/usr/bin/env python3
"""tk_wall: a 2x2 wall of players in a Tk window, each embedded in a Tk frame through
the frame's X11 window id (winfo_id()), with buttons to pause, take snapshots and
record. Sources are recordings or live servers (ADDR:PORT), given in order to the four
frames (repeated when fewer are given).

    PYTHONPATH=python python3 examples/tk_wall.py build/sample/sample.dat 127.0.0.1:81

With --frames N it takes a snapshot of every player once each has shown N pictures,
prints each player's count of pictures and ends (status 0 when all four snapshots were
written, 1 when not or when a source cannot be played: one that cannot start, a live
source that fails or ends first, or a file read to its end with fewer pictures).

With --control it also takes commands on its standard input, one a line, and answers
each with one line: the screen test drives it that way.
    frames N     "ok" once every player has shown N more pictures and they are on the
                 X server
    positions    "positions N": the position events the players have sent so far
    geometry     "window ID", then "frame I X Y W H" for each frame and "buttons X Y W H",
                 in the Tk window's coordinates
    press NAME   presses the button "pause", "snapshot" or "record"; "ok"
    quit         ends
"""

import argparse
import os
import sys
import threading
import time
import tkinter

import mp4player

PUMP_MS = 10  # the library's turn in Tk's loop; pictures come every 40 ms
# A file read to its last 10 KB unit that has shown nothing for this long has nothing
# more to show.
END_QUIET_S = 1.0
UNIT_BYTES = 10 * 1024


def parse_source(text):
    """(address, port) for ADDR:PORT, else None (a file)."""
    address, sep, port = text.rpartition(":")
    if sep and port.isdigit() and address.count(".") == 3:
        return address, int(port)
    return None


class Wall:
    def __init__(self, root, sources, options):
        self.root = root
        self.options = options
        self.sources = sources
        self.players = []
        self.frames = []
        self.counts = [0, 0, 0, 0]
        self.positions = 0  # position events, from the players' threads
        # What tells that a player has nothing more to show: its live playback ended (an
        # error event), or its file was read to the end and nothing came for a while.
        self.live = [False] * 4
        self.units = [0] * 4  # whole 10 KB units of each file
        self.position = [0] * 4
        self.last_activity = [time.monotonic()] * 4
        self.ended = [False] * 4
        self.count_lock = threading.Lock()
        self.waiting = None  # the counts a "frames" command waits for
        self.paused = False
        self.recording = False
        self.failed = False  # a source that cannot be played
        self.status_code = 0

        root.title("tk_wall")
        wall = tkinter.Frame(root, background="#303030")
        wall.pack(side=tkinter.TOP)
        for i in range(4):
            # The player covers the whole frame; the frame's own background shows only
            # until the window is there.
            frame = tkinter.Frame(wall, width=mp4player.PICTURE_WIDTH, height=mp4player.PICTURE_HEIGHT,
                                  background="black")
            frame.grid(row=i // 2, column=i % 2, padx=4, pady=4)
            self.frames.append(frame)
        self.bar = tkinter.Frame(root)
        self.bar.pack(side=tkinter.BOTTOM, fill=tkinter.X)
        self.buttons = {
            "pause": tkinter.Button(self.bar, text="Pause", command=self.toggle_pause),
            "snapshot": tkinter.Button(self.bar, text="Snapshot", command=self.snapshot),
            "record": tkinter.Button(self.bar, text="Record", command=self.toggle_record),
        }
        for button in self.buttons.values():
            button.pack(side=tkinter.LEFT, padx=4, pady=4)
        self.status = tkinter.Label(self.bar, text="")
        self.status.pack(side=tkinter.LEFT, padx=8)
        root.protocol("WM_DELETE_WINDOW", self.quit)

    def start(self):
        # The frames' X windows exist once Tk has mapped them.
        self.root.update_idletasks()
        self.root.update()
        for i, frame in enumerate(self.frames):
            player = mp4player.Player(0, 0, mp4player.PICTURE_WIDTH, mp4player.PICTURE_HEIGHT,
                                      parent=frame.winfo_id())
            player.on_picture(lambda bgra, width, height, stride, i=i: self.shown(i))
            player.on_event(lambda event, value, i=i: self.event(i, event, value))
            self.players.append(player)
            source = self.sources[i % len(self.sources)]
            live = parse_source(source)
            with self.count_lock:
                self.live[i] = bool(live)
                self.last_activity[i] = time.monotonic()
            if live:
                started = player.connect(*live)
            else:
                last = player.load_file(source)
                started = last != 0
                with self.count_lock:
                    self.units[i] = (last + 1) // UNIT_BYTES if started else 0
            if not started:
                self.failed = True
                self.say("player %d: cannot play %s" % (i + 1, source))
        self.root.after(PUMP_MS, self.pump)

    # --- the library's callbacks
    def shown(self, index):  # on the player's thread
        with self.count_lock:
            self.counts[index] += 1
            self.last_activity[index] = time.monotonic()

    def event(self, index, event, value):
        if event == mp4player.EVENT_POSITION:  # on the player's thread
            with self.count_lock:
                self.positions += 1
                self.position[index] = value
                self.last_activity[index] = time.monotonic()
        elif event == mp4player.EVENT_ERROR:
            # From pump(), on Tk's thread.
            with self.count_lock:
                self.ended[index] = True
            self.say("player %d: connection ended (%d)" % (index + 1, value))

    def finished(self, index):
        """Nothing more will come from the player (under count_lock)."""
        if self.ended[index]:
            return True
        quiet = time.monotonic() - self.last_activity[index] >= END_QUIET_S
        return not self.live[index] and self.position[index] >= self.units[index] and quiet

    def pump(self):
        mp4player.pump()
        self.check_frames()
        if self.options.frames and self.finish_after_frames():
            return
        self.root.after(PUMP_MS, self.pump)

    def finish_after_frames(self):
        """--frames: True once the wall has ended, after every player showed enough or a
        source failed (at the start or later)."""
        with self.count_lock:
            counts = list(self.counts)
            finished = [self.finished(i) for i in range(len(counts))]
        for i, count in enumerate(counts):
            if count < self.options.frames and finished[i] and not self.failed:
                self.failed = True
                self.say("player %d: nothing more to show after %d pictures" % (i + 1, count))
        if not self.failed and min(counts) < self.options.frames:
            return False
        written = 0 if self.failed else self.snapshot()
        for i, count in enumerate(counts):
            print("player %d: %d pictures" % (i + 1, count))
        self.status_code = 0 if written == len(self.players) else 1
        self.quit()
        return True

    # --- the buttons
    def toggle_pause(self):
        self.paused = not self.paused
        for player in self.players:
            player.pause(self.paused)
        self.buttons["pause"].configure(text="Play" if self.paused else "Pause")

    def snapshot(self):
        written = 0
        for i, player in enumerate(self.players):
            prefix = os.path.join(self.options.snapshot_dir, "camera%d " % (i + 1))
            written += player.snapshot(prefix) is not None
        self.say("%d snapshots written" % written)
        return written

    def toggle_record(self):
        self.recording = not self.recording
        for i, player in enumerate(self.players):
            if self.recording:
                directory = os.path.join(self.options.record_dir, "camera%d" % (i + 1))
                os.makedirs(directory, exist_ok=True)
                player.record(directory)
            else:
                player.stop_recording()
        self.buttons["record"].configure(text="Stop recording" if self.recording else "Record")
        self.say("recording" if self.recording else "recording stopped")

    def say(self, text):
        self.status.configure(text=text)
        if not self.options.control:
            print(text, file=sys.stderr)

    # --- the test's commands
    def control(self, line):
        words = line.split()
        if not words:
            return
        if words[0] == "frames" and len(words) == 2 and words[1].isdigit():
            with self.count_lock:
                self.waiting = [c + int(words[1]) for c in self.counts]
            return
        if words[0] == "positions":
            with self.count_lock:
                self.answer("positions %d" % self.positions)
            return
        if words[0] == "geometry":
            self.root.update_idletasks()
            ox, oy = self.root.winfo_rootx(), self.root.winfo_rooty()
            answer = ["window %d" % self.root.winfo_id()]
            for i, frame in enumerate(self.frames):
                answer.append("frame %d %d %d %d %d" % (i, frame.winfo_rootx() - ox, frame.winfo_rooty() - oy,
                                                        frame.winfo_width(), frame.winfo_height()))
            answer.append("buttons %d %d %d %d" % (self.bar.winfo_rootx() - ox, self.bar.winfo_rooty() - oy,
                                                   self.bar.winfo_width(), self.bar.winfo_height()))
            self.answer("\n".join(answer))
            return
        if words[0] == "press" and len(words) == 2 and words[1] in self.buttons:
            self.buttons[words[1]].invoke()
            self.root.update_idletasks()
            self.answer("ok")
            return
        if words[0] == "quit":
            self.quit()
            return
        self.answer("error unknown command")

    def check_frames(self):
        with self.count_lock:
            if self.waiting is None or any(c < w for c, w in zip(self.counts, self.waiting)):
                return
            self.waiting = None
        mp4player.pump()
        mp4player.sync()
        self.root.update_idletasks()
        self.answer("ok")

    @staticmethod
    def answer(text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    def quit(self):
        for player in self.players:
            player.close()
        self.players = []
        self.root.quit()


def main():
    parser = argparse.ArgumentParser(description="A 2x2 wall of players embedded in Tk frames.")
    parser.add_argument("sources", nargs="+", help="recordings or live servers as ADDR:PORT")
    parser.add_argument("--sound", default="auto", help="auto, sdl, null or none (default auto)")
    parser.add_argument("--snapshot-dir", default=".", help="where Snapshot writes (default .)")
    parser.add_argument("--record-dir", default=".", help="where Record writes, a folder a camera (default .)")
    parser.add_argument("--frames", type=int, default=0,
                        help="snapshot every player and end once each has shown this many pictures")
    parser.add_argument("--control", action="store_true", help="take the screen test's commands on stdin")
    options = parser.parse_args()
    for option, path in (("--snapshot-dir", options.snapshot_dir), ("--record-dir", options.record_dir)):
        if not os.path.isdir(path):
            print("tk_wall.py: %s %s: no such folder" % (option, path), file=sys.stderr)
            return 2

    try:
        root = tkinter.Tk()
    except tkinter.TclError as error:
        # No display, or one that cannot be opened: a line, not a traceback.
        print("tk_wall.py: no display: %s" % error, file=sys.stderr)
        return 1
    # The pictures go to the frames' windows; the library needs no display of its own.
    mp4player.init(display="headless", sound=options.sound)
    wall = Wall(root, options.sources, options)
    wall.start()
    if options.control:
        pending = [b""]

        def readable(fd, mask):
            data = os.read(fd, 4096)
            if not data:
                wall.quit()
                return
            pending[0] += data
            while b"\n" in pending[0]:
                line, pending[0] = pending[0].split(b"\n", 1)
                wall.control(line.decode(errors="replace"))

        root.tk.createfilehandler(sys.stdin.fileno(), tkinter.READABLE, readable)
        wall.answer("ready %d" % root.winfo_id())
    root.mainloop()
    wall.quit()
    mp4player.shutdown()
    root.destroy()
    return wall.status_code


if __name__ == "__main__":
    sys.exit(main())
