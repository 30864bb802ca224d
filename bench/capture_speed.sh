#!/usr/bin/env bash
# How fast render writes each kind of output, as a multiple of real time, on the example demo;
# beside it FFmpeg's own command line encoding the same frames from raw RGB with the same
# settings (video only: render also encodes the sound), and the peak memory of each run.
# Usage: bench/capture_speed.sh [BUILD_DIR=build]
set -euo pipefail

build=$(realpath "${1:-build}")
tool=$build/saviloma-tool
[ -x "$tool" ] || { echo "capture_speed: $tool is not built" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "capture_speed: /usr/bin/time is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make-example-demo" "$work/demo"

# The show's length: one dump record per scan-out, 1,796/125,875 s apart. The dump is counted
# as it streams by (descriptor 3), not written out: it is over 300 MB.
dump_bytes=$({ "$tool" render "$work/demo" --quiet --vga-dump /dev/fd/3 3>&1 >/dev/null; } | wc -c)
records=$((dump_bytes / 64768))
show=$(awk -v n="$records" 'BEGIN { printf "%.2f", n * 1796 / 125875 }')
# The same frames as raw 32-bit RGB, decoded once from a lossless render, outside the timing.
"$tool" render "$work/demo" --quiet --video "$work/ref.mkv" >/dev/null
ffmpeg -v error -i "$work/ref.mkv" -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt bgr0 \
  "$work/raw.bgr0"
rm "$work/ref.mkv"
raw=(-v error -f rawvideo -pix_fmt bgr0 -s 320x200 -framerate 125875/1796 -i "$work/raw.bgr0")

# Runs a command $runs times (default once) and prints "<speed>x <peak MB> <faults>": the median
# time, the largest peak and the median count of minor page faults (pages the kernel handed out
# fresh); its output file is removed after each run. A run of a fraction of a second
# is timed to 10 ms, so a short one is worth several.
measure() {
  local out=$1
  shift
  : >"$work/times"
  for ((i = 0; i < ${runs:-1}; i++)); do
    /usr/bin/time -f "%e %M %R" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
      { cat "$work/err" >&2; exit 1; }
    cat "$work/time" >>"$work/times"
    rm -rf "$out"
  done
  sort -n -k3 "$work/times" | awk '{ f[NR] = $3 } END { print f[int((NR + 1) / 2)] }' >"$work/faults"
  sort -n "$work/times" | awk -v show="$show" -v faults="$(cat "$work/faults")" \
    '{ t[NR] = $1; if ($2 > peak) peak = $2 }
    END { i = int((NR + 1) / 2)
      printf "%6.1fx %5.0f MB %5.0fk", show / (t[i] > 0 ? t[i] : 0.001), peak / 1024, faults / 1000 }'
}

render() { measure "$1" "$tool" render "$work/demo" --quiet "${@:2}"; }
cli() { measure "$1" ffmpeg "${raw[@]}" "${@:2}" -y "$1"; }

echo "example demo: $records scan-outs, $show s of show; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-40s %-24s %-24s\n' output "render (speed, peak, faults)" "ffmpeg command line"
printf '%-40s %-24s %-24s\n' "VGA dump to /dev/null" "$(runs=9 render /dev/null/x --vga-dump /dev/null)" "-"
printf '%-40s %-24s %-24s\n' "lossless .mkv, FFV1, 320x200" \
  "$(runs=5 render "$work/a.mkv" --video "$work/a.mkv")" \
  "$(runs=5 cli "$work/b.mkv" -c:v ffv1 -level 3 -slices 16 -threads 8)"
printf '%-40s %-24s %-24s\n' "lossless .mkv, --codec x264rgb" \
  "$(runs=5 render "$work/a.mkv" --video "$work/a.mkv" --codec x264rgb)" \
  "$(runs=5 cli "$work/b.mkv" -c:v libx264rgb -preset ultrafast -qp 0)"
# The sharing sizes at --quality share (bench/video_quality.sh times every quality).
printf '%-40s %-24s %-24s\n' ".mp4, 1440x1080, H.264 faster crf 22" \
  "$(runs=3 render "$work/a.mp4" --video "$work/a.mp4")" \
  "$(runs=3 cli "$work/b.mp4" -vf scale=1600:1200:flags=neighbor,scale=1440:1080:flags=area,format=yuv420p \
    -c:v libx264 -preset faster -tune psnr -crf 22 -x264-params ipratio=3 -g 250 -threads 6)"
printf '%-40s %-24s %-24s\n' ".webm, 1440x1080, VP9 good crf 36" \
  "$(render "$work/a.webm" --video "$work/a.webm")" \
  "$(cli "$work/b.webm" -vf scale=1600:1200:flags=neighbor,scale=1440:1080:flags=area,format=yuv420p \
    -c:v libvpx-vp9 -crf 36 -b:v 0 -deadline good -cpu-used 5 -lag-in-frames 0 -row-mt 1 \
    -tile-columns 2 -threads 4)"
printf '%-40s %-24s %-24s\n' "PNG of every scan-out" \
  "$(mkdir "$work/frames" && render "$work/frames" --frames "$work/frames")" "-"
