#!/usr/bin/env bash
# The programs need none of the test and benchmark libraries: with GoogleTest, Google
# Benchmark and X11 made unfindable, a build with tests and benchmarks off configures and has
# the programs and the example demo's generator, and one with tests on does not configure
# (which shows that they really were unfindable).
#
#   minimal_configure_test.sh SOURCE_DIR
set -euo pipefail

source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A pkg-config that knows nothing of X11, GoogleTest or Google Benchmark.
cat >"$work/pkg-config" <<'SCRIPT'
#!/bin/sh
for a in "$@"; do
  case $a in x11* | gtest* | gmock* | benchmark*) exit 1 ;; esac
done
exec pkg-config "$@"
SCRIPT
chmod +x "$work/pkg-config"
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON -DPKG_CONFIG_EXECUTABLE="$work/pkg-config")

cmake -S "$source" -B "$work/programs" -DSAVILOMA_TESTS=OFF -DSAVILOMA_BENCH=OFF "${hidden[@]}" \
  >"$work/programs.log" 2>&1 || { cat "$work/programs.log" >&2; fail "configure failed"; }
targets=$(cmake --build "$work/programs" --target help)
for target in saviloma saviloma-tool make-example-demo make-icon; do
  grep -qE "^\.\.\. $target( |\$)" <<<"$targets" || fail "no target $target"
done
for target in saviloma_tests saviloma_fixtures; do
  ! grep -qE "^\.\.\. $target( |\$)" <<<"$targets" || fail "target $target is there"
done
if grep -E '^(GTest|benchmark|X11)_[A-Z_]*:.*=/' "$work/programs/CMakeCache.txt"; then
  fail "the cache names a test library"
fi

if cmake -S "$source" -B "$work/tests" "${hidden[@]}" >"$work/tests.log" 2>&1; then
  fail "configure with tests succeeded without GoogleTest: the hiding does not work"
fi
grep -q GTest "$work/tests.log" ||
  fail "configure with tests failed for another reason: $(cat "$work/tests.log")"
echo "ok"
