#!/usr/bin/env bash
# Runs a program once with its Nth heap allocation after the start of main failing
# and prints where that allocation was made, function and line, innermost first,
# then the program's exit code and the end of its standard error.
#   allocation_trace.sh SHIM N -- PROGRAM ARGS...
# Give the program exactly the arguments the sweep gave it: a different path length
# moves the counts, since short strings need no heap.
set -uo pipefail
shim=$1 n=$2
shift 3
err=$(mktemp)
trap 'rm -f "$err"' EXIT
# Only the program is preloaded: timeout would fail and trace its own allocation too.
timeout 60 env MP4_FAIL_ALLOCATION="$n" MP4_ALLOCATION_TRACE=1 LD_PRELOAD="$shim" "$@" >/dev/null 2>"$err"
rc=$?
grep '^failing-allocation-frame ' "$err" | while read -r _ module offset; do
  # -i names the functions inlined at that address too, innermost first.
  addr2line -f -C -i -p -e "$module" "$offset" 2>/dev/null | sed -e "s|^|  |" -e "s| (inlined by)|    inlined in|"
done
echo "exit $rc"
grep -v '^failing-allocation-frame ' "$err" | tail -n 5
