#!/usr/bin/env bash
# Decoding speed of the player's file playback path beside FFmpeg on the same pictures,
# measured in the same run: mp4decode on a generated recording (file intake,
# demultiplexing, video decoding, 32-bit conversion; the speech counted, and once more
# decoded and written with --wav) and
# `ffmpeg -threads 1` decoding that recording's video elementary stream to bgra.
# Both write their frames to /dev/null and are held to one processor core; each is run
# several times and its least processor time (user + system) counts.
#   bench/decode_vs_ffmpeg.sh [BUILD_DIR] [SECONDS] [RUNS]   (defaults: build 60 5)
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
runs=${3:-5}
bin="$build/bin"
for tool in mkstream mp4demux mp4decode; do
  [[ -x "$bin/$tool" ]] || { echo "decode_vs_ffmpeg: $bin/$tool is missing (build first)" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "decode_vs_ffmpeg: ffmpeg is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/mkstream" --out "$work/rec" --seconds "$seconds" >/dev/null
# The same pictures without speech: the video part of the path alone.
"$bin/mkstream" --out "$work/mute" --seconds "$seconds" --no-audio >/dev/null
"$bin/mp4demux" "$work/rec" --video-es "$work/es.m4v" >/dev/null
core=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')

# Prints the processor seconds (user + system) of one run of the command, whose
# standard output is thrown away and whose standard error goes to the file $1.
cpu_seconds() {
  local err=$1
  shift
  /usr/bin/time -f '%U %S' -o "$work/time" taskset -c "$core" "$@" >/dev/null 2>"$err"
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}

best() { sort -g | head -n 1; }

# The three are run in turn, so that load from elsewhere falls on all of them alike.
: >"$work/ours.cpu"
: >"$work/wav.cpu"
: >"$work/mute.cpu"
: >"$work/theirs.cpu"
for ((i = 0; i < runs; i++)); do
  cpu_seconds "$work/ours.txt" "$bin/mp4decode" "$work/rec" --bgra - --stats >>"$work/ours.cpu"
  cpu_seconds "$work/wav.txt" "$bin/mp4decode" "$work/rec" --bgra - --wav /dev/null --stats >>"$work/wav.cpu"
  cpu_seconds "$work/mute.txt" "$bin/mp4decode" "$work/mute" --bgra - --stats >>"$work/mute.cpu"
  cpu_seconds "$work/theirs.txt" ffmpeg -nostdin -hide_banner -threads 1 -i "$work/es.m4v" -f rawvideo \
    -pix_fmt bgra -y /dev/null >>"$work/theirs.cpu"
done
ours=$(best <"$work/ours.cpu")
wav=$(best <"$work/wav.cpu")
mute=$(best <"$work/mute.cpu")
theirs=$(best <"$work/theirs.cpu")
ours_pictures=$(sed -n 's/.*: \([0-9]*\) pictures shown.*/\1/p' "$work/ours.txt")
mute_pictures=$(sed -n 's/.*: \([0-9]*\) pictures shown.*/\1/p' "$work/mute.txt")
theirs_pictures=$(tr '\r' '\n' <"$work/theirs.txt" | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -n 1)

awk -v s="$seconds" -v op="$ours_pictures" -v oc="$ours" -v wc="$wav" -v mp="$mute_pictures" -v mc="$mute" \
    -v tp="$theirs_pictures" -v tc="$theirs" 'BEGIN {
  orate = op / oc; wrate = op / wc; mrate = mp / mc; trate = tp / tc
  printf "recording of %d s, best of %d runs, one core, frames to /dev/null\n", s, '"$runs"'
  printf "  mp4decode, whole file playback path:  %5d pictures  %7.3f s processor  %7.1f pictures/s\n", op, oc, orate
  printf "  mp4decode --wav, speech decoded too:  %5d pictures  %7.3f s processor  %7.1f pictures/s\n", op, wc, wrate
  printf "  mp4decode, same pictures, no speech:  %5d pictures  %7.3f s processor  %7.1f pictures/s\n", mp, mc, mrate
  printf "  ffmpeg -threads 1, video es to bgra:  %5d pictures  %7.3f s processor  %7.1f pictures/s\n", tp, tc, trate
  printf "  mp4decode / ffmpeg: %.2f (whole path), %.2f (speech written), %.2f (no speech) times the pictures per second\n", orate / trate, wrate / trate, mrate / trate
}'
