#!/usr/bin/env bash
# Checks that the folders' #include arrows form a tree: each folder of the library
# includes only itself and the folders below it (player > timeline > recordings >
# stream; player > render, audio; stream, render, audio > video > platform > core),
# and stream, render and audio do not include one another;
# player/ also includes the public header (mp4player/, in include/).
# Usage: layers_test.sh SOURCE_ROOT. Prints every offending line; exit 1 when any.
set -uo pipefail
root=${1:?usage: layers_test.sh SOURCE_ROOT}

# The folders each folder may include, itself first.
declare -A allowed=(
  [core]="core"
  [platform]="platform core"
  [video]="video platform core"
  [stream]="stream video platform core"
  [render]="render video platform core"
  [audio]="audio video platform core"
  [recordings]="recordings stream video platform core"
  [timeline]="timeline recordings stream video platform core"
  [player]="player timeline recordings stream render audio video platform core mp4player"
  [export]="export timeline recordings stream audio video platform core mp4player"
)

bad=0
checked=0
for dir in "${!allowed[@]}"; do
  [ -d "$root/$dir" ] || continue
  while IFS= read -r -d '' file; do
    checked=$((checked + 1))
    # Quoted includes that name a folder: #include "folder/....
    while IFS= read -r line; do
      target=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]+"([^/"]+)\/.*/\1/' <<<"$line")
      ok=0
      for a in ${allowed[$dir]}; do
        [ "$target" = "$a" ] && ok=1
      done
      if [ $ok = 0 ]; then
        echo "${file#"$root"/}:${line%%:*}: $dir/ includes $target/"
        bad=1
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$file")
  done < <(find "$root/$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0)
done

if [ $checked = 0 ]; then
  echo "no source files found under $root"
  exit 1
fi
[ $bad = 0 ] && echo "$checked files: the include arrows form a tree"
exit $bad
