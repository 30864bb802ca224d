#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz/, clang) and runs every one of them for SECONDS
# (default 30), all at once. The checked-in seeds under fuzz/corpus/<unit>/ are read, never
# written: what the fuzzer finds goes to build-fuzz/corpus/<unit>/, and a crash, leak, hang
# or sanitizer report to build-fuzz/artifacts/. Exits 1 when any target failed.
# Usage: fuzz/run.sh [SECONDS]   (JOBS=n limits the build's parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build-fuzz

if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "fuzz: clang is not installed; the fuzz targets are not built" >&2
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAVILOMA_FUZZ=ON \
  -DSAVILOMA_TESTS=OFF -DSAVILOMA_BENCH=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null

mkdir -p "$build/artifacts" "$build/logs"
pids=()
units=()
for target in "$build"/fuzz/*_fuzz; do
  unit=$(basename "$target" _fuzz)
  mkdir -p "$build/corpus/$unit" "fuzz/corpus/$unit"
  # -timeout: one input that runs this long is a hang; -rss_limit_mb: one that takes this
  # much memory is a fault of its own.
  "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$unit-" "$build/corpus/$unit" "fuzz/corpus/$unit" \
    >"$build/logs/$unit.log" 2>&1 &
  pids+=($!)
  units+=("$unit")
done

failed=0
for i in "${!pids[@]}"; do
  unit=${units[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$unit.log" |
      grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $unit clean for ${seconds} s ($runs inputs)"
  else
    failed=1
    echo "fuzz: $unit FAILED; its log ($build/logs/$unit.log) ends:" >&2
    tail -n 30 "$build/logs/$unit.log" >&2
  fi
done
if ((failed)); then
  echo "fuzz: findings are in $build/artifacts/; keep each as a named test case under tests/" >&2
fi
exit "$failed"
