#!/usr/bin/env bash
# The web build's virtual-time render against the native one: the same demo must give the
# same VGA dump, the same WAV and the same exit status, byte for byte. Demos: the example
# demo, one that plays every effect code, and the example ended by ESC at 3 s. And the file
# layer and the console: a FIFO among the demo's files, colour on a terminal only.
# Usage: web/test/render_equal.sh NATIVE_BUILD_DIR WEB_BUILD_DIR
set -euo pipefail
native=$(realpath "$1")
web=$(realpath "$2")
export NODE_PATH=/usr/share/nodejs NODE_OPTIONS=--no-experimental-fetch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$native/make-example-demo" "$work/example"
node "$web/make-effects-demo-node.js" "$work/effects"

failures=0
compare() {  # NAME DEMO [render options...]
  local name=$1 demo=$2
  shift 2
  local status_native=0 status_web=0
  "$native/saviloma-tool" render "$work/$demo" --vga-dump "$work/$name.native.vga" \
    --audio "$work/$name.native.wav" "$@" >/dev/null || status_native=$?
  node "$web/saviloma-tool-node.js" render "$work/$demo" --vga-dump "$work/$name.web.vga" \
    --audio "$work/$name.web.wav" "$@" >/dev/null || status_web=$?
  for kind in vga wav; do
    local a b
    a=$(sha256sum <"$work/$name.native.$kind" | cut -d' ' -f1)
    b=$(sha256sum <"$work/$name.web.$kind" | cut -d' ' -f1)
    if [ "$a" = "$b" ]; then
      echo "ok   $name $kind $a ($(stat -c %s "$work/$name.web.$kind") bytes)"
    else
      echo "FAIL $name $kind: native $a, web $b"
      failures=$((failures + 1))
    fi
  done
  if [ "$status_native" != "$status_web" ]; then
    echo "FAIL $name exit status: native $status_native, web $status_web"
    failures=$((failures + 1))
  fi
  # A render that made nothing would compare equal too.
  if [ ! -s "$work/$name.web.vga" ] || [ ! -s "$work/$name.web.wav" ]; then
    echo "FAIL $name: an empty render"
    failures=$((failures + 1))
  fi
}

compare example example
compare effects effects
compare example-esc example --keys 0x01@3,0x81@3.1

# A FIFO where the demo has its scene file, its module or a picture: both tools refuse it at
# once with the same status and message. `timeout` ends a tool that waits on it.
# The native tool's command (0) or the web build's (1), quoted for a shell.
tool() {
  if (($1)); then printf '%q ' node "$web/saviloma-tool-node.js"; else printf '%q ' "$native/saviloma-tool"; fi
}
for file in SL.SEG MUSIC.S3M PLASMA.PCX; do
  demo=$work/fifo-$file
  cp -r "$work/example" "$demo"
  rm "$demo/$file"
  mkfifo "$demo/$file"
  results=()
  for i in 0 1; do
    status=0
    out=$(eval "timeout 30 $(tool $i) render $(printf %q "$demo")" </dev/null) || status=$?
    results+=("status $status: $(tail -n1 <<<"$out")")
  done
  if [ "${results[0]}" = "${results[1]}" ] && [[ ${results[1]} != "status 124:"* ]]; then
    echo "ok   a FIFO as $file: ${results[1]}"
  else
    echo "FAIL a FIFO as $file: native ${results[0]}; web ${results[1]}"
    failures=$((failures + 1))
  fi
done

# Colour on a terminal only, and never with NO_COLOR set: the same bytes as the native tool's
# into a file, and on a terminal (script's pseudo-terminal) with and without NO_COLOR.
for kind in file terminal terminal-with-NO_COLOR; do
  for i in 0 1; do
    show="timeout 30 $(tool $i) render $(printf %q "$work/example") --keys 0x01@1,0x81@1.1"
    case $kind in
      file) eval "$show" >"$work/console.$i" </dev/null || true ;;
      terminal) script -qec "$show" /dev/null >"$work/console.$i" </dev/null || true ;;
      *) NO_COLOR=1 script -qec "$show" /dev/null >"$work/console.$i" </dev/null || true ;;
    esac
  done
  escapes=$(tr -cd '\033' <"$work/console.1" | wc -c)
  want_colour=0
  [ "$kind" = terminal ] && want_colour=1
  if ! cmp -s "$work/console.0" "$work/console.1"; then
    echo "FAIL console into a $kind: native and web differ"
    failures=$((failures + 1))
  elif (((escapes > 0) != want_colour)); then
    echo "FAIL console into a $kind: $escapes escape(s)"
    failures=$((failures + 1))
  else
    echo "ok   console into a $kind: as the native tool's, $escapes escape(s)"
  fi
done

if ((failures)); then
  echo "render_equal: $failures difference(s)"
  exit 1
fi
echo "render_equal: the web render equals the native one"
