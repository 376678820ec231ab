#!/usr/bin/env bash
# Clip export speed beside FFmpeg doing the same work in the same run, both held to one
# processor core: mp4export on a generated recording (reading it through the player's
# intake, the speech decoded and encoded as AAC, an MP4 with the index first and its
# SHA-256), once as a stream copy (--copy) and once as H.264; and ffmpeg -threads 1 on
# that recording's video elementary stream and decoded speech (taken out beforehand,
# outside its timing), copying the pictures or encoding them with the same libx264
# settings (veryfast, crf 23, no B-pictures, a key picture every 50), the speech as AAC
# at 24 kbit/s, +faststart. Each is run several times; its least processor time (user +
# system) counts. The figure is the recording's length over that time: times real time.
#   bench/export_vs_ffmpeg.sh [BUILD_DIR] [SECONDS] [RUNS]   (defaults: build 120 3)
set -euo pipefail
build=${1:-build}
seconds=${2:-120}
runs=${3:-3}
bin="$build/bin"
for tool in mkstream mp4demux mp4export; do
  [[ -x "$bin/$tool" ]] || { echo "export_vs_ffmpeg: $bin/$tool is missing (build first)" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "export_vs_ffmpeg: ffmpeg is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rec="$work/202701031000000_Z000000_1F.dat"
"$bin/mkstream" --out "$rec" --seconds "$seconds" >/dev/null
"$bin/mp4demux" "$rec" --video-es "$work/es.m4v" --pcm "$work/speech.s16" >/dev/null
core=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')

# The processor seconds (user + system) of one run of the command on the one core.
cpu_seconds() {
  /usr/bin/time -f '%U %S' -o "$work/time" taskset -c "$core" "$@" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}
best() { sort -g | head -n 1; }

ffmpeg_in=(-nostdin -hide_banner -loglevel error -threads 1 -f m4v -r 25 -i "$work/es.m4v"
  -f s16le -ar 8000 -ac 1 -i "$work/speech.s16")
ffmpeg_out=(-c:a aac -b:a 24k -movflags +faststart -y)
x264=(-c:v libx264 -threads 1 -preset veryfast -crf 23 -bf 0 -g 50)
for name in ours_copy theirs_copy ours_h264 theirs_h264; do : >"$work/$name.cpu"; done
# In turn, so that load from elsewhere falls on all of them alike.
for ((i = 0; i < runs; i++)); do
  cpu_seconds "$bin/mp4export" "$rec" --out "$work/ours_copy.mp4" --copy --quiet >>"$work/ours_copy.cpu"
  cpu_seconds ffmpeg "${ffmpeg_in[@]}" -c:v copy "${ffmpeg_out[@]}" "$work/theirs_copy.mp4" >>"$work/theirs_copy.cpu"
  cpu_seconds "$bin/mp4export" "$rec" --out "$work/ours_h264.mp4" --quiet >>"$work/ours_h264.cpu"
  cpu_seconds ffmpeg "${ffmpeg_in[@]}" "${x264[@]}" "${ffmpeg_out[@]}" "$work/theirs_h264.mp4" >>"$work/theirs_h264.cpu"
done
size() { stat -c %s "$1"; }
awk -v s="$seconds" -v r="$runs" \
  -v oc="$(best <"$work/ours_copy.cpu")" -v tc="$(best <"$work/theirs_copy.cpu")" \
  -v oh="$(best <"$work/ours_h264.cpu")" -v th="$(best <"$work/theirs_h264.cpu")" \
  -v ocb="$(size "$work/ours_copy.mp4")" -v tcb="$(size "$work/theirs_copy.mp4")" \
  -v ohb="$(size "$work/ours_h264.mp4")" -v thb="$(size "$work/theirs_h264.mp4")" 'BEGIN {
  printf "recording of %d s (%d pictures), best of %d runs, one core\n", s, s * 25, r
  printf "  mp4export --copy:          %7.3f s processor  %7.1fx real time  %9d bytes  (goal >= 100x)\n", oc, s / oc, ocb
  printf "  ffmpeg -c:v copy:          %7.3f s processor  %7.1fx real time  %9d bytes\n", tc, s / tc, tcb
  printf "  mp4export (H.264):         %7.3f s processor  %7.1fx real time  %9d bytes  (goal >= 20x)\n", oh, s / oh, ohb
  printf "  ffmpeg -c:v libx264:       %7.3f s processor  %7.1fx real time  %9d bytes\n", th, s / th, thb
  printf "  mp4export / ffmpeg: %.2f (copy), %.2f (H.264) times the speed\n", tc / oc, th / oh
}'
