#!/usr/bin/env bash
# The web build's virtual-time render against the native one: the same demo must give the
# same VGA dump, the same WAV and the same exit status, byte for byte. Demos: the example
# demo, one that plays every effect code, and the example ended by ESC at 3 s.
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

if ((failures)); then
  echo "render_equal: $failures difference(s)"
  exit 1
fi
echo "render_equal: the web render equals the native one"
