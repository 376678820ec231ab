#!/usr/bin/env bash
# Runs a program once to count its heap allocations after the start of main, then once
# for every one of them with that allocation failing (tests/allocfail/FailNthAllocation.c).
# A run fails the sweep when it dies by a signal, ends through std::terminate, hangs, or
# exits with a code other than the allowed ones.
#   allocation_sweep.sh SHIM ALLOWED_EXIT_CODES -- PROGRAM ARGS...
# ALLOWED_EXIT_CODES: e.g. "0" or "0,1"; a non-zero code must come with "out of memory"
# on standard error.
set -uo pipefail
shim=$1 allowed=$2
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

MP4_ALLOCATION_COUNT="$work/count" LD_PRELOAD="$shim" timeout 60 "$@" >/dev/null 2>"$work/err"
rc=$?
if [ $rc -ne 0 ] || [ ! -s "$work/count" ]; then
  echo "allocation sweep: the program fails without any failing allocation (exit $rc)"
  cat "$work/err"
  exit 1
fi
total=$(cat "$work/count")
echo "allocation sweep: $total allocations after start-up: $*"
bad=0
for ((n = 1; n <= total; n++)); do
  MP4_FAIL_ALLOCATION=$n LD_PRELOAD="$shim" timeout 60 "$@" >/dev/null 2>"$work/err"
  rc=$?
  why=""
  if [ $rc -eq 124 ]; then
    why="hung"
  elif [ $rc -ge 128 ]; then
    why="died by signal $((rc - 128))"
  elif grep -q "terminate called" "$work/err"; then
    why="std::terminate"
  elif [[ ",$allowed," != *",$rc,"* ]]; then
    why="exit $rc"
  elif [ $rc -ne 0 ] && ! grep -q "out of memory" "$work/err"; then
    why="exit $rc without \"out of memory\""
  fi
  if [ -n "$why" ]; then
    bad=$((bad + 1))
    echo "allocation $n failing: $why"
    head -n 5 "$work/err"
  fi
done
echo "allocation sweep: $bad of $total failed allocations were not survived"
[ $bad -eq 0 ]
