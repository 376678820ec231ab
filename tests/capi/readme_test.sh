#!/usr/bin/env bash
# The README's section on the C interface and the Python package works as printed (the
# C++ example has its own test, ReadmeExample.BuildsAsPrintedAndRunsHeadless): play.c and
# play.py are its c and python blocks, its sh blocks run in order in a folder where
# `build` is this build tree and `python` the repository's package, with HOME a fresh
# folder, so `~/.local` is a prefix of the test's own.
#   readme_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
readme=$src/README.md
work=$(mktemp -d "$build/readme-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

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
section="## The C interface and the Python package"
block c "$section" | sed '/^#--- end of block$/,$d' >"$work/play.c"
block python "$section" | sed '/^#--- end of block$/,$d' >"$work/play.py"
block sh "$section" | grep -v '^#--- end of block$' >"$work/commands.sh"
for f in play.c play.py commands.sh; do
  [ -s "$work/$f" ] || { echo "no $f in '$section'"; exit 1; }
done
ln -s "$build" "$work/build"
ln -s "$src/python" "$work/python"
mkdir -p "$work/home"
(
  cd "$work"
  export HOME=$work/home
  unset MP4PLAYER_LIBRARY PKG_CONFIG_PATH
  echo "running the README's commands:"
  sed 's/^/  /' commands.sh
  bash -euo pipefail -x commands.sh
) >"$work/output.txt" 2>&1 || { cat "$work/output.txt"; echo "the README's commands failed"; exit 1; }
cat "$work/output.txt"

# Each program said what it did: three runs (C, Python twice) of 50 or more pictures and
# a snapshot written beside them.
runs=$(grep -cE '^[0-9]+ pictures$' "$work/output.txt" || true)
[ "$runs" -eq 3 ] || { echo "expected 3 runs to report their pictures, saw $runs"; exit 1; }
if grep -E '^[0-9]+ pictures$' "$work/output.txt" | awk '$1 < 50 { bad = 1 } END { exit !bad }'; then
  echo "a run showed fewer than 50 pictures"; exit 1
fi
[ "$(grep -c '^snapshot written$' "$work/output.txt")" -eq 3 ] || { echo "a snapshot was not written"; exit 1; }
[ "$(ls "$work"/camera1\ *.bmp | wc -l)" -ge 1 ] || { echo "no snapshot file"; exit 1; }
grep -q '^state 2$' "$work/output.txt" || { echo "no file-playback state event"; exit 1; }
echo "README examples work as printed"
