#!/usr/bin/env bash
# How long `saviloma-tool check` takes on a long demo: 41 scenes of every effect over a
# ten-minute module (written by check_bench), goal under 3 seconds; and on the heavy demo (32
# channels, a note and a pattern delay on every row; six hours of show to its finding), goal a
# few seconds.
# Usage: bench/check_time.sh [BUILD_DIR=build]
set -euo pipefail
build=$(realpath "${1:-build}")
for program in check_bench saviloma-tool; do
  [ -x "$build/$program" ] || { echo "check_time: $build/$program is not built" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/check_bench" --write-demo "$work/demo"
start=$(date +%s.%N)
status=0
"$build/saviloma-tool" check "$work/demo" > "$work/report.txt" || status=$?
end=$(date +%s.%N)
grep '^length' "$work/report.txt" || true
printf 'check of 41 scenes over a 10-minute module: %.2f s (exit status %d; goal: under 3 s)\n' \
  "$(awk "BEGIN { print $end - $start }")" "$status"
"$build/check_bench" --write-heavy-demo "$work/heavy"
start=$(date +%s.%N)
status=0
"$build/saviloma-tool" check "$work/heavy" > "$work/heavy.txt" || status=$?
end=$(date +%s.%N)
tail -n 1 "$work/heavy.txt"
printf 'check of the heavy demo, six hours of show: %.2f s (exit status %d; goal: a few seconds)\n' \
  "$(awk "BEGIN { print $end - $start }")" "$status"
