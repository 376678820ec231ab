"""bench/plot on a small fixed decoder report: the PNG is made, is a PNG and holds a picture;
a report without decode times is refused."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import requirements  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PLOT = os.path.join(HERE, "plot")


class PlotTest(unittest.TestCase):
    def setUp(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            requirements.skip_for_missing(self, "python3-matplotlib")
        self.out = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.out.cleanup()

    def run_plot(self, report):
        return subprocess.run([sys.executable, PLOT, "--decoder", report, "--out", self.out.name],
                              capture_output=True, text=True, timeout=120)

    def test_decoder_report_becomes_a_png(self):
        done = self.run_plot(os.path.join(HERE, "testdata", "decoder.json"))
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.out.name, "decode-time.png"), "rb") as f:
            data = f.read()
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertGreater(len(data), 5000)

    def test_report_without_decode_times_is_refused(self):
        empty = os.path.join(self.out.name, "empty.json")
        with open(empty, "w") as f:
            f.write('{"benchmarks": [{"name": "x", "run_type": "iteration"}]}')
        done = self.run_plot(empty)
        self.assertEqual(done.returncode, 1)
        self.assertIn("no pass with us_per_picture", done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.out.name, "decode-time.png")))


if __name__ == "__main__":
    unittest.main()
