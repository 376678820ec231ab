"""The README's word on the commands a newcomer runs first, held against what they do.

TestLastLine: the line that the README says `scripts/test` ends with, against the line
the real scripts/test prints, run with scripts/test-steady, scripts/run-suite,
scripts/check-results and scripts/test-env as they are, in a copy of the tree whose
set-up, builds and fuzzing are stand-ins: each "build" is a few tests of ctest's own,
so that the suite does not run inside the suite. Passing runs, a failed test, a skipped
test and a fuzz finding; every line shown within 80 columns.

TestHelp: every program of the README's table of programs, and every `--help` command
printed in the README, run as printed from the repository with this build: exit 0, the
usage on standard output (first line "usage: PROGRAM"), nothing on standard error, no
display needed, and every option the README gives it named in the usage.

  readme_commands_test.py SOURCE_DIR BUILD_DIR [TestLastLine | TestHelp]"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = BUILD = README = None
# scripts/test's stages: the build tree each one tests and how many tests the stand-in
# build gives it, all different, so that a count in the wrong place shows.
TREE_TESTS = {"build": 3, "build-asan": 2, "build-tsan": 1}
STAGE_TREE = {"build": "build", "steady": "build", "asan": "build-asan", "tsan": "build-tsan"}

STAND_IN_BUILD = r"""#!/usr/bin/env bash
# A build tree of a few tests, one of them failing or skipping when asked.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
mkdir -p "$dir"
n=$(sed -n "s/^$dir //p" tree-tests)
{
  for i in $(seq "$n"); do echo "add_test(passes_$i sh -c \"exit 0\")"; done
  [ "${FAKE_FAILING_TREE:-}" != "$dir" ] || echo 'add_test(fails sh -c "echo it says why; exit 3")'
  if [ "${FAKE_SKIPPING_TREE:-}" = "$dir" ]; then
    echo 'add_test(skips sh -c "exit 77")'
    echo 'set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)'
  fi
} >"$dir/CTestTestfile.cmake"
"""

STAND_IN_FUZZ = r"""#!/usr/bin/env bash
# The fuzz stage's lines, a finding when asked.
echo "fuzz: 1 targets side by side for ${2}s each"
echo "fuzz: stand_in for ${2}s, seed 1"
if [ -n "${FAKE_FUZZ_FINDING:-}" ]; then
  echo "fuzz: stand_in FOUND A FAULT: crash (log: x)"
  exit 1
fi
"""


def readme_text():
    with open(README, encoding="utf-8") as f:
        return f.read()


def template_pattern(template):
    """The README's template of the last line as a pattern: P/F/S three counts, N one."""
    parts = []
    for word in template.split():
        if word == "P/F/S":
            parts.append(r"(\d+)/(\d+)/(\d+)")
        elif word == "N":
            parts.append(r"(\d+)")
        else:
            parts.append(re.escape(word))
    return "^" + " ".join(parts) + "$"


def expected_line(template, verdict, counts, fuzz=None):
    """The template filled in: its first word `verdict`, each stage of `counts` (in the
    template's order, the stages after the last one given left out, as a run that stops
    early leaves them) with its "P/F/S", then the log."""
    words = template.split()
    log = words[-1]
    out = [verdict]
    stages = words[1:-1]
    for name, value in zip(stages[0::2], stages[1::2]):
        if name in counts:
            out += [name, "%d/%d/%d" % counts[name]]
        elif name == "fuzz" and fuzz is not None:
            out += [name, str(fuzz)]
    return " ".join(out + [log])


class TestLastLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        text = readme_text()
        full = re.findall(r"^    (ok build .*)$", text, re.M)
        cls.full = full[0] if len(full) == 1 else None
        flat = " ".join(text.split())
        quick = re.search(r"`scripts/test --quick` ends `([^`]+)`", flat)
        cls.quick = quick.group(1) if quick else None
        failed = re.search(r"`(\w+)` instead of `ok` when anything failed", flat)
        cls.failed_word = failed.group(1) if failed else None

    def setUp(self):
        self.assertIsNotNone(self.full, "the README shows no single indented line 'ok build ...'")
        self.assertIsNotNone(self.quick, "the README says not how `scripts/test --quick` ends")
        self.assertIsNotNone(self.failed_word, "the README says not what replaces `ok` on a failure")
        self.work = tempfile.mkdtemp()
        self.repo = os.path.join(self.work, "repo")
        scripts = os.path.join(self.repo, "scripts")
        os.makedirs(scripts)
        for name in ["test", "test-steady", "run-suite", "check-results", "test-env"]:
            os.symlink(os.path.join(SOURCE, "scripts", name), os.path.join(scripts, name))
        for name, text in [("setup", "#!/bin/sh\nexit 0\n"), ("build", STAND_IN_BUILD), ("fuzz", STAND_IN_FUZZ)]:
            path = os.path.join(scripts, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        with open(os.path.join(self.repo, "tree-tests"), "w") as f:
            f.writelines("%s %d\n" % item for item in TREE_TESTS.items())

    def tearDown(self):
        shutil.rmtree(self.work)

    def run_test(self, arguments, **fake):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("FAKE_", "MP4_TEST_LOG"))}
        env.update(fake)
        env["FUZZ_SECONDS"] = "1"
        done = subprocess.run([os.path.join(self.repo, "scripts", "test")] + arguments, cwd=self.work, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
        lines = done.stdout.rstrip("\n").split("\n")
        wide = [line for line in lines if len(line) > 80]
        self.assertEqual(wide, [], "lines wider than 80 columns")
        self.assertTrue(os.path.isfile(os.path.join(self.repo, "build", "test.log")), "no log")
        return done.returncode, lines[-1], done.stdout

    def counts(self, stages, failing=None, skipping=None):
        out = {}
        for stage in stages:
            tree = STAGE_TREE[stage]
            out[stage] = (TREE_TESTS[tree], 1 if tree == failing else 0, 1 if tree == skipping else 0)
        return out

    def test_a_whole_run_that_passes(self):
        status, last, shown = self.run_test([])
        self.assertEqual(status, 0, shown)
        self.assertRegex(last, template_pattern(self.full))
        self.assertEqual(last, expected_line(self.full, "ok", self.counts(STAGE_TREE), fuzz=0))

    def test_a_quick_run_that_passes(self):
        status, last, shown = self.run_test(["--quick"])
        self.assertEqual(status, 0, shown)
        self.assertRegex(last, template_pattern(self.quick))
        self.assertEqual(last, expected_line(self.quick, "ok", self.counts(["build"])))

    def test_runs_that_fail(self):
        cases = [
            # what goes wrong, the arguments, the stand-ins' settings, the README's template,
            # the stages counted, and the fuzz findings counted
            ("a failed test in the last suite", [], {"FAKE_FAILING_TREE": "build-tsan"}, self.full,
             self.counts(STAGE_TREE, failing="build-tsan"), None),
            ("a test skipped", ["--quick"], {"FAKE_SKIPPING_TREE": "build"}, self.quick,
             self.counts(["build"], skipping="build"), None),
            ("a fuzz finding", [], {"FAKE_FUZZ_FINDING": "1"}, self.full, self.counts(STAGE_TREE), 1),
        ]
        for what, arguments, fake, template, counts, fuzz in cases:
            with self.subTest(what):
                status, last, shown = self.run_test(arguments, **fake)
                self.assertNotEqual(status, 0, shown)
                self.assertEqual(last, expected_line(template, self.failed_word, counts, fuzz))


class TestHelp(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        # The repository as the README's commands see it, with this build as `build`.
        os.symlink(BUILD, os.path.join(self.work, "build"))
        for name in ["python", "examples", "scripts"]:
            os.symlink(os.path.join(SOURCE, name), os.path.join(self.work, name))

    def tearDown(self):
        shutil.rmtree(self.work)

    def run_help(self, command, program, options):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PYTHONPATH")}
        env["MP4_SOUND"] = "null"
        done = subprocess.run(["bash", "-c", command], cwd=self.work, env=env, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stderr, "")
        self.assertTrue(done.stdout.startswith("usage: " + program + " "), done.stdout)
        missing = [o for o in options if not re.search(re.escape(o) + r"\b", done.stdout)]
        self.assertEqual(missing, [], "options the README gives %s that its usage does not name" % program)

    def test_the_table_of_programs(self):
        text = readme_text()
        lead = "The programs in `build/bin/` (each prints its usage on standard output with `--help` or `-h`):"
        self.assertIn(lead, text)
        rows = []
        for line in text[text.index(lead):].split("\n")[1:]:
            if line.startswith("|"):
                match = re.match(r"^\| `([^`]+)` \|", line)
                if match:
                    rows.append(match.group(1).replace("\\|", "|"))
            elif rows or line.strip():
                if rows:
                    break
        self.assertGreaterEqual(len(rows), 6, rows)
        for synopsis in rows:
            program = synopsis.split()[0]
            if not os.path.exists(os.path.join(BUILD, "bin", program)):
                self.fail("the README names build/bin/%s, which this build has not" % program)
            options = sorted(set(re.findall(r"--[a-z][a-z0-9-]*", synopsis)))
            for flag in ["--help", "-h"]:
                with self.subTest(program=program, flag=flag):
                    self.run_help("build/bin/%s %s" % (program, flag), program, options)

    def test_every_help_command_printed(self):
        text = readme_text()
        commands = re.findall(r"^(\S.* --help)$", text, re.M)
        self.assertGreaterEqual(len(commands), 2, "the README prints no `--help` command")
        # The options that the README's section on the example hosts gives them.
        hosts = text[text.index("### Example hosts"):]
        hosts = hosts[:hosts.index("\n## ")]
        host_options = sorted(set(re.findall(r"`(--[a-z][a-z0-9-]*)", hosts)))
        self.assertIn("--frames", host_options)
        for command in commands:
            program = os.path.basename([w for w in command.split() if "/" in w and "=" not in w][0])
            options = host_options if "_wall" in program else []
            if program == "qt_wall" and not os.path.exists(os.path.join(BUILD, "bin", "qt_wall")):
                self.skip_for_missing("Qt 5 Widgets (package qtbase5-dev) for build/bin/qt_wall")
            with self.subTest(command=command):
                self.run_help(command, program, options)

    def skip_for_missing(self, what):
        sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
        import requirements
        requirements.skip_for_missing(self, what)


if __name__ == "__main__":
    SOURCE, BUILD = (os.path.realpath(p) for p in sys.argv[1:3])
    README = os.path.join(SOURCE, "README.md")
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
