#!/usr/bin/env bash
# Regenerates imagemagick_320x200.pcx, the picture the loader's tests take from a real image
# tool. The pixels come from a formula that pcx_test.cpp repeats (ToolPictureColour), so only
# the PCX itself is kept. Needs Debian's imagemagick; it runs /usr/bin/convert by its full path
# so that no other convert on PATH stands in for it.
set -euo pipefail
cd "$(dirname "$0")"
rgb=$(mktemp)
trap 'rm -f "$rgb"' EXIT
/usr/bin/python3 - <<'PY' > "$rgb"
import sys
out = bytearray()
for y in range(200):
    for x in range(320):
        # Bands of one colour (runs longer than 63) between stripes that change every 8 pixels.
        k = (y // 40 * 37) % 256 if y % 40 < 8 else (x // 8 + 13 * y) % 256
        # 256 distinct colours, every component a multiple of 4 so 6 bits hold it exactly.
        out += bytes(((k % 16) * 16, (k // 16) * 16, (k * 7) % 64 * 4))
sys.stdout.buffer.write(out)
PY
/usr/bin/convert -size 320x200 -depth 8 rgb:"$rgb" -type Palette \
  pcx:imagemagick_320x200.pcx
