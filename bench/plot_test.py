"""bench/plot on small fixed reports (PlotTest): each picture is made, is a PNG and holds a
picture; bad input is refused with one line naming the file and what is wrong, and
spoils only its own picture. On bench_videowall's own files from a smoke run
(VideoWallOutputTest, given the program in BENCH_VIDEOWALL): what the benchmark writes is
what the plot reads."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import requirements  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PLOT = os.path.join(HERE, "plot")
DATA = os.path.join(HERE, "testdata")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# The fixed inputs, by option, and the picture each one gives.
INPUTS = {"--decoder": ("decoder.json", "decode-time.png"), "--wall": ("wall.csv", "wall-cpu.png"),
          "--latency": ("latency.csv", "latency.png")}


class PlotCase(unittest.TestCase):
    def setUp(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            requirements.skip_for_missing(self, "python3-matplotlib")
        self.out = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.out.cleanup()

    def run_plot(self, *arguments):
        return subprocess.run([sys.executable, PLOT, "--out", self.out.name] + list(arguments),
                              capture_output=True, text=True, timeout=120)

    def write(self, name, text):
        path = os.path.join(self.out.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def assertPicture(self, name):
        path = os.path.join(self.out.name, name)
        self.assertTrue(os.path.exists(path), name + " was not written")
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(data[:8], PNG_SIGNATURE, name)
        # A figure with its curves and labels, not an empty canvas.
        self.assertGreater(len(data), 15000, name)


class PlotTest(PlotCase):
    def test_each_report_becomes_its_png(self):
        for option, (report, picture) in INPUTS.items():
            with self.subTest(option=option):
                done = self.run_plot(option, os.path.join(DATA, report))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.strip(), os.path.join(self.out.name, picture))
                self.assertPicture(picture)

    def test_all_reports_at_once(self):
        arguments = []
        for option, (report, _) in INPUTS.items():
            arguments += [option, os.path.join(DATA, report)]
        done = self.run_plot(*arguments)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(done.stdout.split()), 3, done.stdout)
        for _, picture in INPUTS.values():
            self.assertPicture(picture)

    def test_bad_input_is_refused_by_name(self):
        wall_header = open(os.path.join(DATA, "wall.csv")).readline()
        cases = [
            ("--decoder", "decoder.json", '{"benchmarks": [{"name": "x", "run_type": "iteration"}]}',
             "no pass with us_per_picture"),
            ("--decoder", "decoder.json", "{ not json", "decoder.json"),
            ("--wall", "wall.csv", "players,mode\n8,default\n",
             "wall.csv: no column cpu_s_per_player_s, ffmpeg_cpu_s_per_stream_s, real_time, cpus"),
            ("--wall", "wall.csv", wall_header, "wall.csv holds no rows"),
            ("--wall", "wall.csv", wall_header + '8,default,25,25,0,0,0,fast,0.0045,12,1,1,2,198,yes,"0,1"\n',
             "wall.csv line 2: cpu_s_per_player_s is 'fast', not a number"),
            ("--wall", "wall.csv", wall_header + "8,default,25\n", "wall.csv line 2: fewer values"),
            ("--latency", "latency.csv", "kbps,mode,measure,ms\n256,default,ours,0.5\n",
             "latency.csv holds no glass_to_glass samples"),
            ("--latency", "latency.csv", "kbps,mode,measure,ms\n256,default,glass_to_glass,\n",
             "latency.csv line 2: ms is '', not a number"),
            ("--latency", "missing.csv", None, "No such file or directory"),
        ]
        for option, name, text, message in cases:
            with self.subTest(option=option, text=text):
                path = self.write(name, text) if text is not None else os.path.join(self.out.name, name)
                done = self.run_plot(option, path)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(message, done.stderr)
                self.assertEqual(done.stderr.count("\n"), 1, "one line: " + done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual([f for f in os.listdir(self.out.name) if f.endswith(".png")], [])

    def test_a_bad_report_spoils_only_its_own_picture(self):
        bad = self.write("wall.csv", "players\n")
        done = self.run_plot("--wall", bad, "--latency", os.path.join(DATA, "latency.csv"))
        self.assertEqual(done.returncode, 1)
        self.assertIn("wall.csv: no column", done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.out.name, "wall-cpu.png")))
        self.assertPicture("latency.png")

    def test_nothing_asked_is_a_usage_error(self):
        done = self.run_plot()
        self.assertEqual(done.returncode, 2)
        self.assertIn("nothing to draw: give --decoder, --wall or --latency", done.stderr)


class VideoWallOutputTest(PlotCase):
    def setUp(self):
        super().setUp()
        self.program = os.environ.get("BENCH_VIDEOWALL", "")
        self.assertTrue(os.access(self.program, os.X_OK), "BENCH_VIDEOWALL names no program: " + self.program)

    def test_smoke_run_files_are_drawn(self):
        wall = os.path.join(self.out.name, "wall.csv")
        latency = os.path.join(self.out.name, "latency.csv")
        run = subprocess.run([self.program, "--smoke", "--wall-csv", wall, "--latency-csv", latency],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        with open(wall) as f:
            rows = f.read().splitlines()
        # The header and one row per mode of the smoke run's one count.
        self.assertEqual(len(rows), 3, rows)
        self.assertTrue(rows[1].startswith("2,default,") and rows[2].startswith("2,low-latency,"), rows)
        with open(latency) as f:
            measures = {line.split(",")[2] for line in f.read().splitlines()[1:]}
        self.assertTrue({"glass_to_glass", "ours"} <= measures, measures)
        done = self.run_plot("--wall", wall, "--latency", latency)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertPicture("wall-cpu.png")
        self.assertPicture("latency.png")

    def test_a_file_that_cannot_be_made_fails_before_the_run(self):
        target = os.path.join(self.out.name, "no-such-folder", "wall.csv")
        run = subprocess.run([self.program, "--smoke", "--wall-csv", target], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stdout, "", "nothing measured")
        self.assertIn("bench_videowall: cannot write " + target + ": No such file or directory", run.stderr)


if __name__ == "__main__":
    unittest.main()
