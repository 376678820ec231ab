#!/usr/bin/env bash
# The plain C Xlib host built as an outside program is: `cmake --install` into a fresh
# prefix, embed_host.c compiled with `cc ... $(pkg-config --cflags --libs mp4player)
# -lX11` from that prefix alone, run with the installed library; then EmbedHostTest's
# screen checks run on that program (MP4_EMBED_HOST_PROGRAM) instead of the build
# tree's. A sanitized library needs its run-times preloaded into the plain program.
#   installed_host_test.sh SOURCE_DIR BUILD_DIR EMBED_HOST_TEST [PRELOAD]
# Exits 77 (a skip) when the screen test skipped for something missing; under
# MP4_REQUIRE_ALL that test fails instead, and so does this one.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
screen_test=$3
preload=${4:-}
prefix=$(mktemp -d "$build/installed-host.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
unset PKG_CONFIG_PATH MP4_EMBED_HOST_PROGRAM MP4_EMBED_HOST_PRELOAD

fail() { echo "$*"; exit 1; }
cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" || { cat "$prefix/install.log"; fail "install failed"; }
pc=$(find "$prefix" -name mp4player.pc)
[ -n "$pc" ] || fail "no mp4player.pc under $prefix"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir mp4player)

# Only the test's own pattern header comes from the repository: -I$src/tests/embed
# holds no mp4player/ folder, so <mp4player/mp4player.h> is the installed one.
host=$prefix/embed_host
cc -std=c11 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Wpedantic -Wshadow -Werror -I"$src" \
  "$src/tests/embed/embed_host.c" $(pkg-config --cflags --libs mp4player) -lX11 \
  -Wl,-rpath,"$libdir" -o "$host" || fail "embed_host.c does not build from the install"
# It runs with the installed library, not the build tree's.
loaded=$(ldd "$host" | awk '$1 ~ /^libmp4player\.so/ { print $3 }')
[ "$(realpath "$loaded")" = "$(realpath "$libdir/libmp4player.so.0")" ] ||
  fail "embed_host loads '$loaded', not the installed $libdir/libmp4player.so.0"
header=$(cc -E -I"$src" $(pkg-config --cflags mp4player) -x c - <<<'#include <mp4player/mp4player.h>' |
  sed -n 's/^# [0-9]* "\(.*mp4player\.h\)".*/\1/p' | head -n 1)
[ -n "$header" ] && [ "$(realpath "$header")" = "$(realpath "$prefix/include/mp4player/mp4player.h")" ] ||
  fail "the header used is '$header', not the installed one"

result=$prefix/result.xml
status=0
MP4_EMBED_HOST_PROGRAM=$host MP4_EMBED_HOST_PRELOAD=$preload \
  "$screen_test" --gtest_filter='EmbedHostTest.*' --gtest_output="xml:$result" || status=$?
[ -f "$result" ] || fail "the screen test wrote no result"
[ "$status" -eq 0 ] || fail "the screen test failed on the installed host"
if grep -q 'result="skipped"' "$result"; then
  echo "the screen test skipped"
  [ "${MP4_REQUIRE_ALL:-0}" = 0 ] && exit 77
  exit 1
fi
ran=$(grep -c "<property name=\"host_program\" value=\"$host\"" "$result" || true)
[ "$ran" -ge 3 ] || fail "the screen test ran $ran cases on $host, expected 3 or more"
echo "EmbedHostTest passed on $host, built from $prefix through pkg-config ($ran cases)"
