#!/usr/bin/env bash
# Renders, checks and dumps the same demos with two builds and compares every output byte for
# byte: the VGA dump, the WAV, both lossless .mkv codecs, .mp4, .webm, the PNGs of every
# scan-out, check's text and JSON and seg dump. For changes that must not change what the
# programs write.
# Usage: bench/compare_outputs.sh OLD_BUILD_DIR NEW_BUILD_DIR [DEMO_DIR...]
# Without demos: the example demo, and a demo of every effect code (0..7 and 200) made from it.
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

demos=("$@")
if ((${#demos[@]} == 0)); then
  cp -r "$new/example-demo" "$work/example"
  cp -r "$new/example-demo" "$work/effects"
  {
    echo "music MUSIC.S3M"
    for effect in 0 1 2 3 4 5 6 7 200; do echo "picture PLASMA.PCX $effect"; done
    echo "empty"
    echo "end"
  } > "$work/effects/show.txt"
  "$new/saviloma-tool" seg build "$work/effects/show.txt" -o "$work/effects/SL.SEG"
  demos=("$work/example" "$work/effects")
fi

# The outputs of one build for one demo, into DIR; videos of the first 25 s, which hold every
# effect of the example and keep the run short.
outputs() {
  local build=$1 demo=$2 out=$3
  mkdir -p "$out/frames"
  (cd "$out" && "$build/saviloma-tool" render "$demo" --quiet --vga-dump dump --audio audio.wav \
    --frames frames >render.txt 2>&1 || true)
  for video in ffv1.mkv mp4.mp4 webm.webm; do
    (cd "$out" && "$build/saviloma-tool" render "$demo" --quiet --max-seconds 25 \
      --video "$video" >/dev/null 2>&1 || true)
  done
  (cd "$out" && "$build/saviloma-tool" render "$demo" --quiet --max-seconds 25 \
    --video x264rgb.mkv --codec x264rgb >/dev/null 2>&1 || true)
  (cd "$out" && "$build/saviloma-tool" check "$demo" >check.txt 2>&1 || true)
  (cd "$out" && "$build/saviloma-tool" check "$demo" --json | sed '/"demo":/d' >check.json || true)
  "$build/saviloma-tool" seg dump "$demo/SL.SEG" >"$out/seg.txt" 2>&1 || true
  (cd "$out" && find . -type f ! -name '*.part' -print0 | sort -z | xargs -0 sha256sum) \
    >"$out.sums"
}

status=0
for demo in "${demos[@]}"; do
  name=$(basename "$demo")
  outputs "$old" "$demo" "$work/old-$name"
  outputs "$new" "$demo" "$work/new-$name"
  count=$(wc -l <"$work/new-$name.sums")
  if diff "$work/old-$name.sums" "$work/new-$name.sums" >"$work/diff"; then
    echo "$name: $count outputs, every one the same"
  else
    echo "$name: outputs differ:"
    cat "$work/diff"
    status=1
  fi
done
exit $status
