#!/usr/bin/env bash
# What the player costs while it shows a demo: runs it under a private X server with silent
# audio for a while and prints its CPU seconds (all threads) against the wall seconds.
# Usage: bench/still_cpu.sh PLAYER DEMO_DIR [SECONDS=20]
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 PLAYER DEMO_DIR [SECONDS=20]" >&2
  exit 2
fi
player=$(realpath "$1")
demo=$2
seconds=${3:-20}
[ -x "$player" ] || { echo "still_cpu: $player is not executable" >&2; exit 2; }
[ -d "$demo" ] || { echo "still_cpu: $demo is not a directory" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "still_cpu: Xvfb is not installed" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
player_pid=""
cleanup() {
  if [ -n "$player_pid" ] && kill -0 "$player_pid" 2>/dev/null; then
    kill -TERM "$player_pid" 2>/dev/null || true  # the player leaves by its ESC path
    for _ in $(seq 50); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$player_pid" 2>/dev/null || true
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  grep -q . "$work/display" 2>/dev/null && break
  sleep 0.1
done
display=$(head -n1 "$work/display" 2>/dev/null || true)
[ -n "$display" ] || { echo "still_cpu: Xvfb did not start" >&2; exit 1; }

(cd "$demo" && DISPLAY=":$display" SDL_AUDIODRIVER=dummy exec "$player") >"$work/output" 2>&1 &
player_pid=$!
start=$(date +%s.%N)
sleep "$seconds"
if ! stat=$(cat "/proc/$player_pid/stat" 2>/dev/null); then
  echo "still_cpu: the player ended before $seconds s; its output:" >&2
  cat "$work/output" >&2
  exit 1
fi
end=$(date +%s.%N)

# Fields after the command name, which sits in parentheses and may hold spaces: utime is the
# 14th field of the line and stime the 15th, in clock ticks.
fields=${stat##*) }
read -r -a f <<<"$fields"
ticks=$((f[11] + f[12]))
hz=$(getconf CLK_TCK)
awk -v t="$ticks" -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN {
  cpu = t / hz; wall = e - s
  printf "cpu %.2f s / wall %.2f s = %.1f%% of one core\n", cpu, wall, 100 * cpu / wall
}'
