#!/usr/bin/env bash
# What the player costs while it shows a demo: each of a still, a cycling, a wave, a smear and a
# rotozoom scene (endless demos from make-scene-demo), a still text screen (a directory without
# a scene file: the window holds the player's line about it) and the example demo, each effect
# and the example again with --gentle (the rows NAME-gentle) and the example played from a zip
# of it (example-zip), under a
# private X server with SDL's dummy audio driver, on both render paths, in the default window
# and in full screen. Prints a table per screen setting: CPU % of one core (all threads), wake-ups a
# second (context switches of all threads), peak memory (VmHWM) and threads, measured over
# SECONDS from one second after the window opened (the time from the start to the window is
# the first column of each path) (the example demo as a whole: from one second in to two
# seconds before its end); then ESC is pressed through the X server and the time
# from the key to the player's exit is the last column.
# Usage: bench/play_cost.sh BUILD_DIR [SECONDS=20] [SCREEN=1920x1080] [ROWS]
# ROWS picks rows by name, comma-separated (still,text,wave-gentle,example-zip,...); all of them
# by default.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 BUILD_DIR [SECONDS=20] [SCREEN=1920x1080] [ROWS]" >&2
  exit 2
fi
build=$(realpath "$1")
seconds=${2:-20}
screen=${3:-1920x1080}
rows=${4:-}
player=$build/saviloma
for program in "$player" "$build/saviloma-tool" "$build/make-scene-demo" "$build/make-example-demo"; do
  [ -x "$program" ] || { echo "play_cost: $program is not built" >&2; exit 2; }
done
for program in Xvfb xdotool zip; do
  command -v "$program" >/dev/null || { echo "play_cost: $program is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
player_pid=""
stop_player() {
  if [ -n "$player_pid" ] && kill -0 "$player_pid" 2>/dev/null; then
    kill -TERM "$player_pid" 2>/dev/null || true  # the player leaves by its ESC path
    for _ in $(seq 50); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$player_pid" 2>/dev/null || true
  fi
  [ -n "$player_pid" ] && wait "$player_pid" 2>/dev/null || true
  player_pid=""
}
cleanup() {
  stop_player
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

scenes=(still cycle wave smear rotozoom)
for s in "${scenes[@]}"; do "$build/make-scene-demo" "$work/$s" "$s"; done
mkdir "$work/text"
"$build/make-example-demo" "$work/example"
(cd "$work/example" && zip -q -r "$work/example.zip" .)

# Xvfb picks a free display itself and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  grep -q . "$work/display" 2>/dev/null && break
  sleep 0.1
done
display=$(head -n1 "$work/display" 2>/dev/null || true)
[ -n "$display" ] || { echo "play_cost: Xvfb did not start" >&2; exit 1; }

hz=$(getconf CLK_TCK)
# CPU ticks of the whole process (utime + stime, the 14th and 15th fields of its stat line;
# the command name before them sits in parentheses and may hold spaces).
cpu_ticks() {
  local stat fields
  stat=$(cat "/proc/$1/stat") || return 1
  fields=${stat##*) }
  read -r -a f <<<"$fields"
  echo $((f[11] + f[12]))
}
# Context switches of every thread: each one is the thread going to sleep or being put aside.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
status_field() {
  awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"
}

# The player's own window ("Saviloma", of its process), or nothing while it has none.
player_window() {
  DISPLAY=":$display" xdotool search --all --pid "$player_pid" --name '^Saviloma$' 2>/dev/null |
    head -n1
}

# Presses ESC in the player's window and prints the milliseconds from the key to the player's
# exit; "-" when the window cannot be found (the player is then stopped by SIGTERM).
press_esc() {
  local window t0 t1
  window=$(player_window)
  if [ -z "$window" ]; then
    stop_player
    echo "-"
    return
  fi
  DISPLAY=":$display" xdotool windowfocus --sync "$window" 2>/dev/null || true
  DISPLAY=":$display" xdotool key --clearmodifiers Escape
  t0=$(date +%s%N)
  wait "$player_pid" 2>/dev/null || true
  t1=$(date +%s%N)
  player_pid=""
  awk -v d="$((t1 - t0))" 'BEGIN { printf "%.1f", d / 1e6 }'
}

# Prints one row: scene, CPU %, wake-ups a second, peak MB, threads, ESC to exit in ms. The
# row's name says what is played: a demo directory by name, NAME-gentle it with --gentle,
# example-zip the example's zip.
measure() {
  local row=$1 render=$2 fullscreen=$3 span=$4
  local -a args
  case $row in
    *-gentle) args=(--gentle "$work/${row%-gentle}") ;;
    example-zip) args=("$work/example.zip") ;;
    *) args=("$work/$row") ;;
  esac
  (DISPLAY=":$display" SDL_AUDIODRIVER=dummy exec "$player" --render "$render" \
    $([ "$fullscreen" = 1 ] && echo --fullscreen) "${args[@]}") >"$work/output" 2>&1 &
  player_pid=$!
  # Before its window opens the player looks through the show for flashes in virtual time
  # (up to 4 s of the machine's time for an endless demo); the measurement starts a second
  # after the window is there.
  local started window_ms
  started=$(date +%s%N)
  for _ in $(seq 300); do
    [ -n "$(player_window)" ] && break
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.05
  done
  window_ms=$(( ($(date +%s%N) - started) / 1000000 ))
  sleep 1
  local t0 s0 w0 t1 s1 w1 hwm threads esc
  t0=$(cpu_ticks "$player_pid") || { echo "play_cost: the player ended early:" >&2;
    cat "$work/output" >&2; exit 1; }
  s0=$(switches "$player_pid")
  w0=$(date +%s.%N)
  sleep "$span"
  t1=$(cpu_ticks "$player_pid") || { echo "play_cost: the player ended before the end of" \
    "the measurement (make the demo longer or SECONDS shorter):" >&2; cat "$work/output" >&2;
    exit 1; }
  s1=$(switches "$player_pid")
  w1=$(date +%s.%N)
  hwm=$(status_field "$player_pid" VmHWM)
  threads=$(status_field "$player_pid" Threads)
  esc=$(press_esc)
  awk -v t="$((t1 - t0))" -v hz="$hz" -v s="$((s1 - s0))" -v a="$w0" -v b="$w1" \
    -v m="$hwm" -v n="$threads" -v e="$esc" -v o="$window_ms" 'BEGIN {
      wall = b - a
      printf "%5d | %6.2f | %7.0f | %5.1f | %3d | %6s", o, 100 * t / hz / wall, s / wall,
        m / 1024, n, e
    }'
}

# The example demo's length from its dump: one 64,768-byte record per scan-out, 1,796/125,875 s
# apart. The dump is counted as it streams by (descriptor 3), not written out: it is over 300 MB.
dump_bytes=$({ "$build/saviloma-tool" render "$work/example" --quiet --vga-dump /dev/fd/3 \
  3>&1 >/dev/null; } | wc -c)
example_seconds=$(awk -v b="$dump_bytes" \
  'BEGIN { s = int(b / 64768 * 1796 / 125875) - 3; print (s > 1 ? s : 1) }')

for fullscreen in 0 1; do
  if [ "$fullscreen" = 1 ]; then where="full screen $screen"; else where="default window (960x720)"; fi
  echo
  echo "$where, $seconds s a scene, the example demo for $example_seconds s"
  echo
  echo "| scene | software: window ms | CPU % | wake-ups/s | peak MB | threads | ESC→exit ms | accelerated: window ms | CPU % | wake-ups/s | peak MB | threads | ESC→exit ms |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  for row in "${scenes[@]}" text example "${scenes[@]/%/-gentle}" example-gentle example-zip; do
    [ -z "$rows" ] || [[ ,$rows, == *",$row,"* ]] || continue
    span=$seconds
    [[ $row == example* ]] && span=$example_seconds
    soft=$(measure "$row" software "$fullscreen" "$span")
    accel=$(measure "$row" accelerated "$fullscreen" "$span")
    echo "| $row | $soft | $accel |"
  done
done
