#!/usr/bin/env bash
# CI's checks shown failing on what they must catch, and passing otherwise:
# - scripts/check-skips on a small tree: a plain GoogleTest skip, a plain Python skip, a
#   disabled test and an exit 77 that ignores MP4_REQUIRE_ALL each fail it;
# - scripts/check-results on the results of a real ctest run, which itself passes with
#   a skipped test, a test that cannot start and a disabled one;
# - scripts/fuzz on a fuzz build made of stand-in targets: one declared but not built,
#   or seeds without a declared target, fail it before anything runs; with every target
#   there each one runs from the tree's seeds with the fixed seed, and a finding prints
#   a replay command that runs that target again the same way.
#   ci_checks_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# expect_failure WHAT EXPECTED-TEXT COMMAND...: COMMAND fails and says EXPECTED-TEXT.
expect_failure() {
  local what=$1 text=$2
  shift 2
  local output status=0
  output=$("$@" 2>&1) || status=$?
  if [ $status -eq 0 ]; then
    fail "$what: passed, and must fail"
  elif ! grep -qF -- "$text" <<<"$output"; then
    fail "$what: failed without saying '$text':"$'\n'"$output"
  else
    echo "ok: $what fails: $(grep -F -- "$text" <<<"$output" | head -n 1)"
  fi
}
# expect_success WHAT COMMAND...
expect_success() {
  local what=$1
  shift
  local output
  if output=$("$@" 2>&1); then
    echo "ok: $what passes"
  else
    fail "$what: failed, and must pass:"$'\n'"$output"
  fi
}

# ---- scripts/check-skips on a small tree --------------------------------------------
# The skip words are put together here, so that this file holds none of them.
gtest_skip="GTEST_""SKIP"
py_skip="skip""Test"
tree=$work/tree
mkdir -p "$tree/tests/support" "$tree/tests/x"
printf '#define MP4_SKIP_FOR_MISSING(m) %s() << m\n' "$gtest_skip" >"$tree/tests/support/Requirements.h"
printf 'def skip_for_missing(test, missing):\n    test.%s(missing)\n' "$py_skip" \
  >"$tree/tests/support/requirements.py"
printf 'TEST(X, Y) { MP4_SKIP_FOR_MISSING("a tool"); }\n' >"$tree/tests/x/GoodTest.cpp"
printf 'skip_for_missing(self, "a tool")\n' >"$tree/tests/x/test_good.py"
printf '#!/bin/sh\n[ "${MP4_REQUIRE_ALL:-0}" = 0 ] && exit 77\nexit 1\n' >"$tree/tests/x/good.sh"
expect_success "check-skips on a tree whose skips go through the required-check" "$src/scripts/check-skips" "$tree"

printf 'TEST(X, Z) { %s() << "no tool"; }\n' "$gtest_skip" >"$tree/tests/x/PlainTest.cpp"
expect_failure "check-skips with a plain GoogleTest skip" "tests/x/PlainTest.cpp:1:" "$src/scripts/check-skips" "$tree"
rm "$tree/tests/x/PlainTest.cpp"
printf 'self.%s("no tool")\n' "$py_skip" >"$tree/tests/x/test_plain.py"
expect_failure "check-skips with a plain Python skip" "tests/x/test_plain.py:1:" "$src/scripts/check-skips" "$tree"
rm "$tree/tests/x/test_plain.py"
printf 'TEST(X, %sW) {}\n' "DISABLED""_" >"$tree/tests/x/OffTest.cpp"
expect_failure "check-skips with a disabled test" "tests/x/OffTest.cpp:1:" "$src/scripts/check-skips" "$tree"
rm "$tree/tests/x/OffTest.cpp"
printf '#!/bin/sh\ncommand -v tool || exit %s\n' "77" >"$tree/tests/x/plain.sh"
expect_failure "check-skips with an exit 77 that ignores MP4_REQUIRE_ALL" "tests/x/plain.sh:2:" \
  "$src/scripts/check-skips" "$tree"
rm "$tree/tests/x/plain.sh"
expect_success "check-skips on the repository" "$src/scripts/check-skips"

# ---- scripts/check-results on a real ctest run ---------------------------------------
suite=$work/suite
mkdir -p "$suite"
write_suite() {
  {
    echo 'add_test(passes sh -c "exit 0")'
    echo 'add_test(FuzzReplay.fuzz_x.open sh -c "exit 0")'
    echo 'set_tests_properties(FuzzReplay.fuzz_x.open PROPERTIES DISABLED TRUE)'
    printf '%s\n' "$@"
  } >"$suite/CTestTestfile.cmake"
  rm -f "$suite/results.xml"
  # ctest passes all of these; the results say what did not run.
  ctest --test-dir "$suite" --output-junit results.xml >"$suite/ctest.log" 2>&1 ||
    grep -q 'Not Run' "$suite/ctest.log" || fail "ctest failed on a suite of passing and skipped tests"
}
write_suite
expect_success "check-results with every test run (an open fuzz regression disabled)" \
  "$src/scripts/check-results" "$suite/results.xml"
write_suite 'add_test(gives_up sh -c "echo \"[  SKIPPED ] 1 test\"")' \
  'set_tests_properties(gives_up PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")'
grep -q 'gives_up.*Skipped' "$suite/ctest.log" || fail "ctest did not report the skip: $(cat "$suite/ctest.log")"
expect_failure "check-results with a GoogleTest-like skip" "gives_up (SKIP_REGULAR_EXPRESSION_MATCHED)" \
  "$src/scripts/check-results" "$suite/results.xml"
write_suite 'add_test(exits_77 sh -c "exit 77")' 'set_tests_properties(exits_77 PROPERTIES SKIP_RETURN_CODE 77)'
expect_failure "check-results with a skip return code" "exits_77 (SKIP_RETURN_CODE=77)" \
  "$src/scripts/check-results" "$suite/results.xml"
write_suite 'add_test(switched_off sh -c "exit 0")' 'set_tests_properties(switched_off PROPERTIES DISABLED TRUE)'
expect_failure "check-results with a disabled test" "switched_off (disabled)" \
  "$src/scripts/check-results" "$suite/results.xml"

# ---- scripts/fuzz on a build of stand-in targets -------------------------------------
# Each stand-in notes its arguments and answers as libFuzzer does; fuzz_feeder's finds
# a fault when FAKE_FINDING is set, and writes the input as libFuzzer would.
fuzz=$work/build-fuzz
mkdir -p "$fuzz/bin"
mapfile -t names < <(find "$src/fuzz/corpus" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
[ ${#names[@]} -ge 2 ] || fail "the tree has fewer than two fuzz targets with seeds"
make_target() {
  cat >"$fuzz/bin/$1" <<STUB
#!/usr/bin/env bash
echo "\$0 \$*" >>"$work/calls.log"
echo "#100 DONE cov: 10 ft: 20 corp: 1/1b exec/s: 100"
if [ -n "\${FAKE_FINDING:-}" ] && [ "\$(basename "\$0")" = fuzz_feeder ]; then
  prefix=\$(printf '%s\n' "\$@" | sed -n 's/^-artifact_prefix=//p')
  echo "AB" >"\${prefix}crash-0123"
  echo "SUMMARY: AddressSanitizer: heap-buffer-overflow in Feed"
  echo "Test unit written to \${prefix}crash-0123"
  exit 1
fi
echo "stat::number_of_executed_units: 100"
STUB
  chmod +x "$fuzz/bin/$1"
}
printf '%s\n' "${names[@]}" >"$fuzz/fuzz-targets.txt"
for name in "${names[@]}"; do
  make_target "$name"
done

dropped=${names[1]}
rm "$fuzz/bin/$dropped"
: >"$work/calls.log"
expect_failure "scripts/fuzz with a declared target not built" "$dropped is declared by the build but" \
  "$src/scripts/fuzz" "$fuzz" 1
[ -s "$work/calls.log" ] && fail "scripts/fuzz ran targets although one was missing"
make_target "$dropped"
grep -vxF -- "$dropped" <(printf '%s\n' "${names[@]}") >"$fuzz/fuzz-targets.txt"
expect_failure "scripts/fuzz with seeds for a target the build does not declare" \
  "fuzz/corpus/$dropped holds seeds, but the build declares no target $dropped" "$src/scripts/fuzz" "$fuzz" 1
printf '%s\n' "${names[@]}" >"$fuzz/fuzz-targets.txt"

: >"$work/calls.log"
expect_success "scripts/fuzz with every declared target built" env FUZZ_SEED=7 "$src/scripts/fuzz" "$fuzz" 1
[ "$(wc -l <"$work/calls.log")" -eq ${#names[@]} ] || fail "not every target ran once: $(cat "$work/calls.log")"
[ "$(grep -c -- ' -seed=7 ' "$work/calls.log")" -eq ${#names[@]} ] || fail "a target ran without the seed given"

if printf '%s\n' "${names[@]}" | grep -qx fuzz_feeder; then
  : >"$work/calls.log"
  output=$(FAKE_FINDING=1 "$src/scripts/fuzz" "$fuzz" 1 2>&1) && fail "scripts/fuzz passed with a finding"
  replay=$(sed -n 's/^fuzz: replay this run: *//p' <<<"$output")
  [ -n "$replay" ] || fail "no replay command printed:"$'\n'"$output"
  grep -qF "$fuzz/bin/fuzz_feeder $fuzz/fuzz-findings/fuzz_feeder-crash-0123" <<<"$output" ||
    fail "no command that replays the input:"$'\n'"$output"
  first=$(grep 'fuzz_feeder ' "$work/calls.log")
  : >"$work/calls.log"
  # The printed command as it stands, from the repository's root.
  (cd "$src" && FAKE_FINDING=1 bash -c "$replay") >/dev/null 2>&1 && fail "the replay did not find the fault again"
  again=$(cat "$work/calls.log")
  [ "$again" = "$first" ] || fail "the replay ran otherwise:"$'\n'"  first: $first"$'\n'"  again: $again"
  echo "ok: a finding prints '$replay', which runs fuzz_feeder again the same way"
else
  fail "no fuzz_feeder target in the tree to find a fault with"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every check fails on what it must catch and passes otherwise"
