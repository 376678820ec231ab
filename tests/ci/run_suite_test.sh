#!/usr/bin/env bash
# scripts/run-suite on a real ctest run of a small suite: a test whose long name pads
# ctest's lines past 80 columns, a test that fails saying why, and one that passes.
# What is shown fits 80 columns, keeps ctest's closing lines (the percentage and the
# failed test's name), shows the failed test's own output and ends with the counts;
# the log holds ctest's whole output; the status says the run failed. A suite that
# passes ends "N passed, 0 failed, 0 skipped" with status 0.
#   run_suite_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

long=a_test_whose_name_is_long_enough_to_pad_every_result_line_of_ctest_well_past_eighty_columns
write_suite() {
  {
    echo "add_test($long sh -c \"exit 0\")"
    echo 'add_test(passes sh -c "exit 0")'
    printf '%s\n' "$@"
  } >"$work/suite/CTestTestfile.cmake"
}
mkdir -p "$work/suite"
write_suite 'add_test(fails sh -c "echo the failing test says why; exit 3")'

status=0
(cd "$src" && scripts/run-suite demo "$work/suite" "$work/test.log" -- --output-on-failure) >"$work/shown" 2>&1 ||
  status=$?
shown=$(cat "$work/shown")
[ $status -ne 0 ] || fail "a failing suite passed"
wide=$(awk 'length($0) > 80' "$work/shown")
[ -z "$wide" ] || fail "lines wider than 80 columns:"$'\n'"$wide"
grep -qE '^[0-9]+% tests passed, 1 tests failed out of 3' <<<"$shown" || fail "no closing percentage:"$'\n'"$shown"
grep -qE '[0-9]+ - fails \(Failed\)' <<<"$shown" || fail "the failed test is not named:"$'\n'"$shown"
grep -qF 'the failing test says why' <<<"$shown" || fail "the failed test's output is not shown:"$'\n'"$shown"
[[ "$(tail -n 1 <<<"$shown")" =~ ^demo:\ 2\ passed,\ 1\ failed,\ 0\ skipped\ in\ [0-9]+:[0-9]{2}:\ FAILED$ ]] ||
  fail "the last line is not the counts: $(tail -n 1 <<<"$shown")"
grep -qF "$long" "$work/test.log" || fail "the log misses ctest's own result lines"
[ "$(cat "$work/suite/test-counts")" = "2 1 0" ] || fail "test-counts holds '$(cat "$work/suite/test-counts")'"
[ $failures -ne 0 ] || echo "ok: a failing suite: $(tail -n 1 <<<"$shown")"

write_suite
status=0
(cd "$src" && scripts/run-suite demo "$work/suite" "$work/test.log" -- --output-on-failure) >"$work/shown" 2>&1 ||
  status=$?
shown=$(cat "$work/shown")
[ $status -eq 0 ] || fail "a passing suite failed (status $status):"$'\n'"$shown"
grep -qE '^100% tests passed, 0 tests failed out of 2' <<<"$shown" || fail "no closing percentage:"$'\n'"$shown"
[[ "$(tail -n 1 <<<"$shown")" =~ ^demo:\ 2\ passed,\ 0\ failed,\ 0\ skipped\ in\ [0-9]+:[0-9]{2}$ ]] ||
  fail "the last line is not the counts: $(tail -n 1 <<<"$shown")"
[ "$(grep -c '' <<<"$shown")" -le 4 ] || fail "a passing suite shows more than its closing lines:"$'\n'"$shown"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "scripts/run-suite shows a suite's verdict within 80 columns, its failures with their output"
