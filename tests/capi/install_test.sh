#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives what hosts expect, and hosts built only
# from it work: the headers, the versioned library and its links, a C host and a C++
# host (over <mp4player/Mp4Player.hpp>) built with `pkg-config --cflags --libs
# mp4player`, the same two in a CMake project using find_package(mp4player), and the
# installed Python package finding the installed library, each playing the sample
# recording headless through the picture callback.
#   install_test.sh SOURCE_DIR BUILD_DIR SAMPLE_RECORDING PYTHON
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
sample=$3
python=$4
prefix=$(mktemp -d "$build/install-test.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
unset MP4PLAYER_LIBRARY PKG_CONFIG_PATH

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log"

fail() { echo "$*"; exit 1; }
for header in mp4player.h Mp4Player.hpp; do
  [ -f "$prefix/include/mp4player/$header" ] || fail "no include/mp4player/$header"
done
pc=$(find "$prefix" -name mp4player.pc)
[ -n "$pc" ] || fail "no mp4player.pc"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir mp4player)
[ -L "$libdir/libmp4player.so" ] || fail "no libmp4player.so link in $libdir"
[ -L "$libdir/libmp4player.so.0" ] || fail "no libmp4player.so.0 link in $libdir"
[ "$(readlink "$libdir/libmp4player.so.0")" = "libmp4player.so.$(pkg-config --modversion mp4player)" ] ||
  fail "libmp4player.so.0 does not name the versioned file"
[ -f "$(find "$prefix" -name mp4playerConfig.cmake)" ] || fail "no CMake package"
# The licence, named the same in every package's metadata.
[ -f "$prefix/share/doc/mp4player/LICENSE" ] || fail "no share/doc/mp4player/LICENSE"
grep -q "GPL-2.0-or-later" "$pc" || fail "mp4player.pc names no licence"
grep -q 'mp4player_LICENSE "GPL-2.0-or-later"' "$(find "$prefix" -name mp4playerConfig.cmake)" ||
  fail "the CMake package names no licence"
# Nothing else: the library's internals stay out of the prefix.
others=$(cd "$prefix" && find include -type f ! -path include/mp4player/mp4player.h ! -path include/mp4player/Mp4Player.hpp)
[ -z "$others" ] || fail "internal headers installed: $others"

# A C host through pkg-config, as strict as C compilers get.
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$src/tests/capi/CHost.c" $(pkg-config --cflags --libs mp4player) \
  -pthread -Wl,-rpath,"$libdir" -o "$prefix/pkgconfig_host"
"$prefix/pkgconfig_host" "$sample"

# A C++ host through pkg-config: the C++ header needs nothing but the C one and the
# standard library, from C++17 on.
c++ -std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Werror "$src/tests/capi/CppHost.cpp" \
  $(pkg-config --cflags --libs mp4player) -pthread -Wl,-rpath,"$libdir" -o "$prefix/pkgconfig_cpp_host"
"$prefix/pkgconfig_cpp_host" "$sample"

# A CMake project through find_package.
cmake -S "$src/tests/capi/cmake_host" -B "$prefix/cmake_host" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$prefix/cmake_host.log" 2>&1 || { cat "$prefix/cmake_host.log"; fail "find_package(mp4player) failed"; }
cmake --build "$prefix/cmake_host" >>"$prefix/cmake_host.log" 2>&1 || { cat "$prefix/cmake_host.log"; fail "the CMake host does not build"; }
"$prefix/cmake_host/cmake_host" "$sample"
"$prefix/cmake_host/cmake_cpp_host" "$sample"

# The installed Python package, which must load the installed library by itself.
site=$(dirname "$(find "$prefix" -path '*/mp4player/__init__.py')")
site=$(dirname "$site")
MP4_SAMPLE_RECORDING=$sample MP4_EXPECT_LIBRARY="$libdir/libmp4player.so.0" PYTHONPATH=$site \
  "$python" "$src/tests/capi/test_python.py" -v 2>&1 | tail -n 4
[ "$(PYTHONPATH=$site "$python" -c 'import mp4player; print(mp4player.__license__)')" = GPL-2.0-or-later ] ||
  fail "the Python package names no licence"
echo "installed into $prefix: headers, library, pkg-config, CMake package and Python package work"
