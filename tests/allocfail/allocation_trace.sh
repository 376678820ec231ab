#!/usr/bin/env bash
# Runs a program once with its Nth heap allocation after the start of main failing
# and prints where that allocation was made, function and line, innermost first,
# then the program's exit code and the end of its standard error.
#   allocation_trace.sh SHIM N -- PROGRAM ARGS...
# Give the program the arguments the sweep gave it, "@RUN@" included (a folder named
# as the sweep names its runs'): a path of another length can move the counts, since
# short strings need no heap.
set -uo pipefail
shim=$1 n=$2
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$(printf '%s/run.%06d' "$work" "$n")
mkdir "$dir"
run=()
for arg in "$@"; do
  run+=("${arg//@RUN@/$dir}")
done
# Only the program is preloaded: timeout would fail and trace its own allocation too.
timeout 60 env MP4_FAIL_ALLOCATION="$n" MP4_ALLOCATION_TRACE=1 LD_PRELOAD="$shim" "${run[@]}" \
  >/dev/null 2>"$work/err"
rc=$?
grep '^failing-allocation-frame ' "$work/err" | while read -r _ module offset; do
  # -i names the functions inlined at that address too, innermost first.
  addr2line -f -C -i -p -e "$module" "$offset" 2>/dev/null | sed -e "s|^|  |" -e "s| (inlined by)|    inlined in|"
done
echo "exit $rc"
grep -v '^failing-allocation-frame ' "$work/err" | tail -n 5
