#!/usr/bin/env bash
# What each --quality gives in .mp4 and .webm: the file's size and bit rate, its PSNR and SSIM
# against the exact scaling, and the render's speed beside FFmpeg's command line encoding the
# same frames with the same settings. On the example demo and on a demo of every effect.
#
# The exact scaling is render's own 1440x1080 enlargement, written losslessly (an .mkv at the
# same size); FFmpeg's psnr and ssim filters compare in 4:2:0, the reference's chroma averaged
# by area as render averages it (the two conversions alone differ by about 56 dB).
#
# Usage: bench/video_quality.sh [BUILD_DIR=build] [RUNS=3]
#   RUNS: timed runs of the example's .mp4 renders and of the command line (the median is
#   shown; the .webm's once);
#   the effect demos are rendered once each, SECONDS_PER_EFFECT long (default 10).
#   EXAMPLE_SECONDS, when set, ends the example there (a quick trial of the script).
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-3}
timed_runs=$runs
seconds=${SECONDS_PER_EFFECT:-10}
tool=$build/saviloma-tool
for p in "$tool" "$build/make-example-demo" "$build/make-scene-demo"; do
  [ -x "$p" ] || { echo "video_quality: $p is not built (./setup build)" >&2; exit 2; }
done
for p in ffmpeg ffprobe /usr/bin/time; do
  command -v "$p" >/dev/null || { echo "video_quality: $p is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The encoders' settings at each quality, as src/tool/capture/video_codec.cpp sets them, for
# the command line: x264 (preset crf tune) and VP9 (crf cpu-used).
declare -A x264=([archive]="faster 17 psnr" [share]="faster 22 psnr" [small]="faster 27 psnr")
declare -A vp9=([archive]="28 5" [share]="36 5" [small]="42 5")
qualities=(archive share small)
scale=scale=1600:1200:flags=neighbor,scale=1440:1080:flags=area,format=yuv420p

# cli_args KIND QUALITY: the command line's encoder options, as render's.
cli_args() {
  if [ "$1" = mp4 ]; then
    read -r preset crf tune <<<"${x264[$2]}"
    echo "-c:v libx264 -preset $preset -tune $tune -crf $crf -x264-params ipratio=3 -g 250 -threads 6"
  else
    read -r crf speed <<<"${vp9[$2]}"
    echo "-c:v libvpx-vp9 -crf $crf -b:v 0 -deadline good -cpu-used $speed -lag-in-frames 0" \
      "-row-mt 1 -tile-columns 2 -threads 4"
  fi
}

# quietly COMMAND...: runs it with its standard error kept, shown only when it fails.
quietly() {
  "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
}

# median_time COMMAND...: runs it $runs times, prints the median wall time in seconds.
median_time() {
  : >"$work/times"
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
      { cat "$work/err" >&2; exit 1; }
    cat "$work/time" >>"$work/times"
  done
  sort -n "$work/times" | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

# quality FILE REF: "PSNR SSIM" of FILE against REF, frame by frame in order.
quality() {
  ffmpeg -nostats -threads 4 -i "$1" -i "$2" -lavfi \
    "[0:v]settb=1/1000,setpts=N*15,split[a1][a2];
     [1:v]scale=flags=area,format=yuv420p,settb=1/1000,setpts=N*15,split[b1][b2];
     [a1][b1]psnr[p];[a2][b2]ssim[s]" -map '[p]' -f null - -map '[s]' -f null - 2>&1 |
    awk '/Parsed_psnr/ { for (i = 1; i <= NF; i++) if ($i ~ /^average:/) p = substr($i, 9) }
         /Parsed_ssim/ { for (i = 1; i <= NF; i++) if ($i ~ /^All:/) s = substr($i, 5) }
         END { printf "%.2f %.4f", p, s }'
}

# The show's length in seconds, from the number of video frames (one per scan-out).
show_seconds() {
  ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$1" | awk '{ printf "%.2f", $1 * 1796 / 125875 }'
}

echo "$(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg) at the start; $runs timed runs of the example's"
printf '%-10s %-5s %-8s %8s %8s %7s %7s %9s %9s %6s\n' demo kind quality MB Mb/s PSNR SSIM \
  render cli ratio

# measure NAME DEMO [render options...]: one demo's lines; speed only when TIMED is set.
measure() {
  local name=$1 demo=$2
  shift 2
  quietly "$tool" render "$demo" --quiet "$@" --size 1440x1080 --video "$work/ref.mkv"
  local show
  show=$(show_seconds "$work/ref.mkv")
  if [ -n "${TIMED:-}" ]; then
    # The same frames as raw RGB at 320x200 for the command line, decoded outside the timing.
    quietly "$tool" render "$demo" --quiet "$@" --video "$work/raw.mkv"
    ffmpeg -v error -i "$work/raw.mkv" -map 0:v -fps_mode passthrough -f rawvideo \
      -pix_fmt bgr0 -y "$work/raw.bgr0"
    rm "$work/raw.mkv"
  fi
  for kind in mp4 webm; do
    for q in "${qualities[@]}"; do
      local out=$work/out.$kind render_speed=- cli_speed=- ratio=-
      if [ -n "${TIMED:-}" ]; then
        local t c
        # VP9's good-quality mode runs slower than the show: its renders are timed once.
        [ "$kind" = webm ] && runs=1
        t=$(median_time "$tool" render "$demo" --quiet "$@" --quality "$q" --video "$out")
        # shellcheck disable=SC2046
        c=$(median_time ffmpeg -v error -f rawvideo -pix_fmt bgr0 -s 320x200 \
          -framerate 125875/1796 -i "$work/raw.bgr0" -vf "$scale" $(cli_args "$kind" "$q") \
          -y "$work/cli.$kind")
        runs=$timed_runs
        render_speed=$(awk -v s="$show" -v t="$t" 'BEGIN { printf "%.1fx", s / t }')
        cli_speed=$(awk -v s="$show" -v t="$c" 'BEGIN { printf "%.1fx", s / t }')
        ratio=$(awk -v t="$t" -v c="$c" 'BEGIN { printf "%.2f", c / t }')
      else
        quietly "$tool" render "$demo" --quiet "$@" --quality "$q" --video "$out"
      fi
      local bytes
      bytes=$(stat -c %s "$out")
      read -r psnr ssim <<<"$(quality "$out" "$work/ref.mkv")"
      printf '%-10s %-5s %-8s %8.1f %8.2f %7s %7s %9s %9s %6s\n' "$name" "$kind" "$q" \
        "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" \
        "$(awk -v b="$bytes" -v s="$show" 'BEGIN { print b * 8 / s / 1e6 }')" \
        "$psnr" "$ssim" "$render_speed" "$cli_speed" "$ratio"
    done
  done
  rm -f "$work/ref.mkv" "$work/raw.bgr0" "$work"/out.* "$work"/cli.*
}

"$build/make-example-demo" "$work/example"
# shellcheck disable=SC2046
TIMED=1 measure example "$work/example" $([ -n "${EXAMPLE_SECONDS:-}" ] && echo --max-seconds "$EXAMPLE_SECONDS")
for effect in still strobe cycle wave smear rotozoom fade; do
  "$build/make-scene-demo" "$work/$effect" "$effect"
  measure "$effect" "$work/$effect" --max-seconds "$seconds"
done
echo "load $(cut -d' ' -f1 /proc/loadavg) at the end"
