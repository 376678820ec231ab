#!/usr/bin/env bash
# Runs a program once to count its heap allocations after the start of main, then once
# for every one of them with that allocation failing (tests/allocfail/FailNthAllocation.c).
# A run fails the sweep when it dies by a signal, ends through std::terminate, hangs, or
# exits with a code other than the allowed ones.
#   allocation_sweep.sh SHIM ALLOWED_EXIT_CODES -- PROGRAM ARGS...
# ALLOWED_EXIT_CODES: e.g. "0" or "0,1"; a non-zero code must come with the program's
# own diagnostic on standard error ("PROGRAM: ..."; "PROGRAM: out of memory" when the
# failure reached main), never a silent exit.
# An argument's "@RUN@" becomes a folder of the run's own, removed after it, so that
# runs side by side never share their outputs and none is left behind.
# MP4_SWEEP_JOBS (default 2) runs that many at once; the report keeps the order of N.
# Only the program is preloaded (through env, after timeout): the shim in timeout
# would count, fail and report timeout's own allocations instead of the program's.
set -uo pipefail
shim=$1 allowed=$2
shift 3
jobs=${MP4_SWEEP_JOBS:-2}
name=$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program's arguments with @RUN@ replaced by folder $1, into the array `run`.
RunArguments() {
  local dir=$1
  shift
  run=()
  for arg in "$@"; do
    run+=("${arg//@RUN@/$dir}")
  done
}

# Same-length folder names: a path's length can decide whether a string needs the heap.
mkdir "$work/run.000000"
RunArguments "$work/run.000000" "$@"
timeout 60 env MP4_ALLOCATION_COUNT="$work/count" LD_PRELOAD="$shim" "${run[@]}" >/dev/null 2>"$work/err"
rc=$?
rm -rf "$work/run.000000"
if [ $rc -ne 0 ] || [ ! -s "$work/count" ]; then
  echo "allocation sweep: the program fails without any failing allocation (exit $rc)"
  cat "$work/err"
  exit 1
fi
total=$(cat "$work/count")
echo "allocation sweep: $total allocations after start-up: $*"

# One run of PROGRAM ARGS ($2...) with allocation $1 failing. Leaves $work/verdict.N:
# "ok" when the program ended as allowed, "missed" when it ended as allowed but never
# made allocation N (a worker thread's timing can move the count), else the reason
# and the end of standard error.
RunOne() {
  local n=$1 err="$work/err.$1" count="$work/count.$1" why="" dir run
  shift
  dir=$(printf '%s/run.%06d' "$work" "$n")
  mkdir "$dir"
  RunArguments "$dir" "$@"
  timeout 60 env MP4_FAIL_ALLOCATION="$n" MP4_ALLOCATION_COUNT="$count" LD_PRELOAD="$shim" "${run[@]}" \
    >/dev/null 2>"$err"
  local rc=$?
  rm -rf "$dir"
  if [ $rc -eq 124 ]; then
    why="hung"
  elif [ $rc -ge 128 ]; then
    why="died by signal $((rc - 128))"
  elif grep -q "terminate called" "$err"; then
    why="std::terminate"
  elif [[ ",$allowed," != *",$rc,"* ]]; then
    why="exit $rc"
  elif [ $rc -ne 0 ] && ! grep -q "^$name: " "$err"; then
    why="exit $rc without a \"$name: ...\" diagnostic"
  fi
  if [ -n "$why" ]; then
    { echo "allocation $n failing: $why"; head -n 5 "$err"; } >"$work/verdict.$n"
  elif [ ! -s "$count" ] || [ "$(cat "$count")" -lt "$n" ]; then
    echo missed >"$work/verdict.$n"
  else
    echo ok >"$work/verdict.$n"
  fi
  rm -f "$err" "$count"
}

running=0
for ((n = 1; n <= total; n++)); do
  RunOne "$n" "$@" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

bad=0 survived=0 missed=0
for ((n = 1; n <= total; n++)); do
  verdict=$(cat "$work/verdict.$n" 2>/dev/null || echo "allocation $n failing: no verdict")
  case $verdict in
  ok) survived=$((survived + 1)) ;;
  missed) missed=$((missed + 1)) ;;
  *)
    bad=$((bad + 1))
    echo "$verdict"
    ;;
  esac
done
echo "allocation sweep: $total runs, $survived failed allocations survived, $bad not survived," \
  "$missed runs ended before allocation N"
[ $bad -eq 0 ]
