#!/usr/bin/env bash
# Shows that layers_test.sh fails on each kind of wrong arrow and passes a proper tree:
# builds small scratch trees under DIR and runs the check on each.
# Usage: layers_selftest.sh LAYERS_TEST DIR
set -uo pipefail
check=${1:?usage: layers_selftest.sh LAYERS_TEST DIR}
dir=${2:?usage: layers_selftest.sh LAYERS_TEST DIR}

# tree NAME LINES...: a scratch tree where each line is "folder/file: include target".
tree() {
  local name=$1
  shift
  rm -rf "${dir:?}/$name"
  for entry in "$@"; do
    local file=${entry%%:*} target=${entry#*: }
    mkdir -p "$dir/$name/$(dirname "$file")"
    if [ -n "$target" ]; then
      printf '// scratch\n#include "%s"\n' "$target" >>"$dir/$name/$file"
    else
      printf '// scratch\n' >>"$dir/$name/$file"
    fi
  done
}

failures=0
# expect NAME STATUS: runs the check on scratch tree NAME; STATUS 0 passes, 1 fails.
expect() {
  local out status
  out=$(bash "$check" "$dir/$1" 2>&1)
  status=$?
  if [ "$status" != "$2" ]; then
    echo "FAIL: $1: exit $status, expected $2"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: $1 (exit $status)"
  fi
}

tree proper "core/A.h: " "platform/B.h: core/A.h" "video/C.h: platform/B.h" \
  "stream/D.cpp: video/C.h" "audio/E.cpp: core/A.h" "render/F.cpp: video/C.h" \
  "player/G.cpp: stream/D.h" "player/H.cpp: audio/E.h" "recordings/I.cpp: stream/D.h" \
  "timeline/J.cpp: recordings/I.h" "player/K.cpp: timeline/J.h"
expect proper 0
tree core_up "core/A.h: platform/B.h" "platform/B.h: "
expect core_up 1
tree platform_up "platform/B.cpp: video/C.h" "video/C.h: "
expect platform_up 1
tree video_up "video/C.cpp: stream/D.h" "stream/D.h: "
expect video_up 1
tree stream_to_player "stream/D.cpp: player/P.h" "player/P.h: "
expect stream_to_player 1
tree siblings "stream/D.h: audio/E.h" "audio/E.cpp: core/A.h"
expect siblings 1
tree audio_to_stream "audio/E.cpp: stream/RingBuffer.h" "stream/RingBuffer.h: "
expect audio_to_stream 1
tree render_to_audio "render/F.cpp: audio/E.h" "audio/E.h: "
expect render_to_audio 1
tree lower_to_tests "platform/B.cpp: tests/support/X.h" "platform/B.h: "
expect lower_to_tests 1
tree recordings_to_timeline "recordings/I.cpp: timeline/J.h" "timeline/J.h: "
expect recordings_to_timeline 1
tree timeline_to_player "timeline/J.cpp: player/P.h" "player/P.h: "
expect timeline_to_player 1
tree stream_to_recordings "stream/D.cpp: recordings/I.h" "recordings/I.h: "
expect stream_to_recordings 1
tree empty
mkdir -p "$dir/empty"
expect empty 1

exit $((failures > 0))
