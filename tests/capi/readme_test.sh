#!/usr/bin/env bash
# The README's section on the C interface, the C++ header and the Python package works
# as printed (the in-tree C++ example of "Using the library" has its own test,
# ReadmeExample.BuildsAsPrintedAndRunsHeadless): play.c, play.cpp and play.py are its c,
# cpp and python blocks, its sh blocks run in order in a folder where `build` is this
# build tree and `python` and `examples` the repository's, with HOME a fresh folder, so
# `~/.local` is a prefix of the test's own, and DISPLAY a private Xvfb for the example
# hosts. Exits 77 (a skip) without Xvfb, unless MP4_REQUIRE_ALL=1.
#   readme_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
readme=$src/README.md
work=$(mktemp -d "$build/readme-test.XXXXXX")
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" && wait "$xvfb"; rm -rf "$work"' EXIT

# block FENCE START_HEADING: the contents of every ```FENCE block under that "## " heading.
block() {
  awk -v fence="$1" -v heading="$2" '
    /^## / { inside = ($0 == heading) }
    inside && $0 == "```" fence { copying = 1; next }
    copying && $0 == "```" { copying = 0; print "#--- end of block"; next }
    copying { print }
  ' "$readme"
}

# --- the C interface and Python section
section="## The C interface, the C++ header and the Python package"
block c "$section" | sed '/^#--- end of block$/,$d' >"$work/play.c"
block cpp "$section" | sed '/^#--- end of block$/,$d' >"$work/play.cpp"
block python "$section" | sed '/^#--- end of block$/,$d' >"$work/play.py"
block sh "$section" | grep -v '^#--- end of block$' >"$work/commands.sh"
for f in play.c play.cpp play.py commands.sh; do
  [ -s "$work/$f" ] || { echo "no $f in '$section'"; exit 1; }
done
ln -s "$build" "$work/build"
ln -s "$src/python" "$work/python"
ln -s "$src/examples" "$work/examples"
mkdir -p "$work/home"

# The example hosts' display: a private Xvfb, which says its number once it is ready and
# does not reset between them (a host connecting while the one before leaves would be cut).
if ! command -v Xvfb >/dev/null; then
  echo "no Xvfb (package xvfb) for the example hosts"
  [ "${MP4_REQUIRE_ALL:-0}" = 0 ] && exit 77
  exit 1
fi
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/displayfd" 2>"$work/xvfb.log" &
xvfb=$!
read -r -t 30 display <"$work/displayfd" || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
(
  cd "$work"
  export HOME=$work/home DISPLAY=:$display
  unset MP4PLAYER_LIBRARY PKG_CONFIG_PATH
  echo "running the README's commands:"
  sed 's/^/  /' commands.sh
  bash -euo pipefail -x commands.sh
) >"$work/output.txt" 2>&1 || {
  cat "$work/output.txt"
  # Whether the display was still there, for a host that could not reach it.
  kill -0 "$xvfb" 2>/dev/null && echo "Xvfb :$display still runs" || echo "Xvfb :$display has ended"
  cat "$work/xvfb.log"
  echo "the README's commands failed"
  exit 1
}
cat "$work/output.txt"

# Each program said what it did: four runs (C, C++, Python twice) of 50 or more pictures
# and a snapshot written beside them, then the two example walls' four players each.
runs=$(grep -cE '^[0-9]+ pictures$' "$work/output.txt" || true)
[ "$runs" -eq 4 ] || { echo "expected 4 runs to report their pictures, saw $runs"; exit 1; }
if grep -E '^[0-9]+ pictures$' "$work/output.txt" | awk '$1 < 50 { bad = 1 } END { exit !bad }'; then
  echo "a run showed fewer than 50 pictures"; exit 1
fi
[ "$(grep -c '^snapshot written$' "$work/output.txt")" -eq 4 ] || { echo "a snapshot was not written"; exit 1; }
walls=$(grep -cE '^player [1-4]: [0-9]+ pictures$' "$work/output.txt" || true)
[ "$walls" -eq 8 ] || { echo "expected the two walls to report 4 players each, saw $walls lines"; exit 1; }
if grep -E '^player [1-4]: [0-9]+ pictures$' "$work/output.txt" | awk '$3 < 50 { bad = 1 } END { exit !bad }'; then
  echo "a wall's player showed fewer than 50 pictures"; exit 1
fi
[ "$(grep -c '^4 snapshots written$' "$work/output.txt")" -eq 2 ] || { echo "a wall did not write its snapshots"; exit 1; }
for camera in 1 2 3 4; do
  [ "$(ls "$work"/camera$camera\ *.bmp | wc -l)" -ge 1 ] || { echo "no snapshot file of camera $camera"; exit 1; }
done
grep -q '^state 2$' "$work/output.txt" || { echo "no file-playback state event"; exit 1; }
echo "README examples work as printed"
