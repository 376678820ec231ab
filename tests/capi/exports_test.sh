#!/usr/bin/env bash
# The shared library exports its public interface and nothing else: every defined
# dynamic symbol matches the allow-list below, every function the C header declares is
# exported, and the library carries its versioned name.
#   exports_test.sh LIBRARY HEADER
set -euo pipefail
lib=$1
header=$2

allowed=(
  '^mp4p_[a-z_]+$'                       # the C interface
  '^Mp4PlayerLibraryVersion$'
  '^Mp4Player::'                         # the C++ class for C++ hosts
  '^(vtable|typeinfo|typeinfo name) for (Mp4Player|platform::Window)$'
  '^platform::(Window|Screen)::'         # the windows a C++ host makes players in
  '^platform::(StartDisplay|StopDisplay|ActiveScreen|StartSoundOutput|StopSoundOutput|TickCount|SleepMs)\('
  '^(_edata|_end|__bss_start|_init|_fini)$'
)
pattern=$(IFS='|'; echo "${allowed[*]}")

names=$(nm -DC --defined-only "$lib" | cut -d' ' -f3-)
[ -n "$names" ] || { echo "no symbols read from $lib"; exit 1; }
stray=$(grep -vE "$pattern" <<<"$names" || true)
if [ -n "$stray" ]; then
  echo "exported but not public:"
  echo "$stray"
  exit 1
fi

declared=$(grep -oE '\bmp4p_[a-z_]+\(' "$header" | tr -d '(' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | grep '^mp4p_' | sort -u)
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
undeclared=$(comm -13 <(echo "$declared") <(echo "$exported"))
[ -z "$missing" ] || { echo "declared in the header, not exported:"; echo "$missing"; exit 1; }
[ -z "$undeclared" ] || { echo "exported, not in the header:"; echo "$undeclared"; exit 1; }

soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libmp4player.so.0" ] || { echo "soname '$soname', not libmp4player.so.0"; exit 1; }
echo "$(wc -l <<<"$names") exported symbols, all public; $(wc -l <<<"$declared") C functions"
