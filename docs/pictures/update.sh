#!/usr/bin/env bash
# Takes the README's pictures again: one scan-out of each effect from the example demo, at a
# show time when the effect shows well, as docs/pictures/EFFECT.png (320x200 with its palette).
#
#   docs/pictures/update.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" -j6 --target saviloma-tool example_demo

# Effect and show time (seconds); each scene of the example demo lasts 7.68 s.
shots=(fade:3.5 still:11 strobe:16 cycle:26 wave:33 rotozoom:50 smear:58)
times=$(printf '%s\n' "${shots[@]}" | cut -d: -f2 | paste -sd,)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The scan-outs current at those times, as $work/at-T.png.
"$build/saviloma-tool" render "$build/example-demo" --quiet --png-at "$times" --png-dir "$work" \
  >/dev/null

for shot in "${shots[@]}"; do
  cp "$work/at-${shot#*:}.png" "docs/pictures/${shot%%:*}.png"
done
ls -l docs/pictures/*.png
