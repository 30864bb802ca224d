#!/usr/bin/env bash
# Every test of the web build: builds what is missing (the native build for the reference
# renders, the web build, the npm packages, Debian's Chromium), then checks the web build's
# virtual-time render against the native one and runs the page in headless Chromium.
# Usage: web/test/run.sh   (NATIVE_BUILD and WEB_BUILD name other build directories)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=${NATIVE_BUILD:-$root/build}
web=${WEB_BUILD:-$root/build-web}
export NODE_PATH=/usr/share/nodejs NODE_OPTIONS=--no-experimental-fetch

if [ ! -x "$native/saviloma-tool" ] || [ ! -x "$native/make-example-demo" ]; then
  "$root/setup" "$native"
fi
"$root/web/build.sh" "$web"
if ! command -v chromium >/dev/null && [ -z "${SAVILOMA_CHROMIUM:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
    --no-install-recommends chromium >/dev/null
fi

"$root/web/test/render_equal.sh" "$native" "$web"
# One test file at a time: the browser tests measure the page's pace and processor use.
(cd "$root/web" && NATIVE_BUILD=$native WEB_BUILD=$web node --test --test-concurrency=1 test/)
