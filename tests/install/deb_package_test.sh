#!/usr/bin/env bash
# The Debian package end to end: cpack makes it from this build, its dependencies are the
# packages that hold the libraries the programs link and all exist, dpkg -i installs it, the
# programs run from /usr/bin, and dpkg -r takes away every file it brought.
#
#   deb_package_test.sh BUILD_DIR
#
# It changes the system, so it runs only as root and only when no saviloma package is
# installed already (it would replace someone's), and it removes what it installed however
# it ends. Exit status 77 means skipped.
set -euo pipefail

build=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing a package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' saviloma 2>/dev/null | grep -q 'ok installed'; then
  echo "SKIP: a saviloma package is installed already; this test would replace it"
  exit 77
fi

# One run at a time on this machine: another run's dpkg -i and dpkg -r change the package
# database while this one's dpkg-shlibdeps reads it, and a library whose package it cannot
# tell then drops out of the dependencies.
exec 9>/tmp/saviloma-deb-package-test.lock
flock 9

work=$(mktemp -d)
installed=0
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# dpkg fails at once when another program holds the package database (an apt-get run by
# someone else on this machine): wait for the lock, up to ten minutes, rather than fail.
politely() {
  local try
  for ((try = 0; try < 300; try++)); do
    if "$@" >"$work/dpkg.out" 2>&1; then
      return 0
    fi
    grep -qi 'lock' "$work/dpkg.out" || break
    sleep 2
  done
  cat "$work/dpkg.out" >&2
  return 1
}

cleanup() {
  if ((installed)); then
    politely dpkg -r saviloma || echo "could not remove the saviloma package" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$work/package" -maxdepth 1 -name 'saviloma_*.deb')
[ -n "$deb" ] || fail "cpack made no .deb"
dpkg-deb --info "$deb" >"$work/info" || fail "dpkg-deb cannot read the package"

# The dependencies: each one a package that exists, and among them the package of every
# library the programs link, as the system itself says (dpkg -S), not as anyone typed it.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package has no dependencies"
mapfile -t names < <(sed -E 's/[,|]/\n/g' <<<"$depends" | sed -E 's/^ *([^ (]+).*/\1/' | sort -u)
for name in "${names[@]}"; do
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'ok installed' ||
    apt-cache show "$name" >/dev/null 2>&1 || fail "dependency $name is no Debian package"
done
dpkg-deb -x "$deb" "$work/contents"
# The programs in the package carry no debug information; the build tree keeps it.
for program in saviloma saviloma-tool; do
  file -b "$work/contents/usr/bin/$program" | grep -q ', stripped' ||
    fail "/usr/bin/$program is not stripped in the package"
done
needed() { readelf -d "$work/contents/usr/bin/$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
for program in saviloma saviloma-tool; do
  for soname in $(needed "$program"); do
    library=$(ldd "$work/contents/usr/bin/$program" | awk -v so="$soname" '$1 == so { print $3 }')
    [ -n "$library" ] || fail "$program needs $soname, which is not on the system"
    # dpkg knows a library by the path its package gave, which on a merged /usr is the one ldd
    # says or its twin with or without /usr, the link or the file it names.
    for path in "$library" "$(realpath "$library")"; do
      echo "${path#/usr}"
      echo "/usr${path#/usr}"
    done
  done
done | sort -u >"$work/libraries"
# One query for all of them: dpkg -S reads the whole package database each time.
mapfile -t libraries <"$work/libraries"
dpkg -S "${libraries[@]}" >"$work/owners" 2>/dev/null || true
for program in saviloma saviloma-tool; do
  for soname in $(needed "$program"); do
    owner=$(awk -F': ' -v so="/$soname" 'substr($2, length($2) - length(so) + 1) == so {
      sub(/:.*/, "", $1); print $1; exit }' "$work/owners")
    [ -n "$owner" ] || fail "$program links $soname, which no package holds"
    printf '%s\n' "${names[@]}" | grep -qxF "$owner" ||
      fail "$program links $soname of $owner, which is not a dependency"
  done
done

# What the package holds, and which of its directories were there before it.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/paths"
: >"$work/new-dirs"
while read -r path; do
  if [ -d "$work/contents$path" ] && [ ! -e "$path" ]; then echo "$path" >>"$work/new-dirs"; fi
done <"$work/paths"

installed=1
politely dpkg -i "$deb" || fail "dpkg -i failed"
[ "$(command -v saviloma)" = /usr/bin/saviloma ] || fail "saviloma is not /usr/bin/saviloma"
/usr/bin/saviloma --version | grep -q '^saviloma [0-9]' || fail "/usr/bin/saviloma --version"
/usr/bin/saviloma-tool --version | grep -q '^saviloma-tool [0-9]' ||
  fail "/usr/bin/saviloma-tool --version"
(cd "$work" && /usr/bin/saviloma-tool render /usr/share/saviloma/example --max-seconds 2 \
  --vga-dump "$work/dump" >/dev/null) || fail "the installed tool cannot render the example"
[ -s "$work/dump" ] || fail "the installed render showed nothing"
mkdir "$work/empty"
set +e
# Without a display, as on a server: the line on the terminal and status 1, no window awaited.
(cd "$work/empty" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER /usr/bin/saviloma \
  >"$work/player.out" 2>&1)
status=$?
set -e
if [ "$status" -ne 1 ] || ! grep -q "SL.SEG" "$work/player.out"; then
  fail "the installed player without a demo: status $status, '$(cat "$work/player.out")'"
fi
grep -qx 'Exec=/usr/bin/saviloma %f' /usr/share/applications/saviloma.desktop ||
  fail "the installed menu entry does not run /usr/bin/saviloma"
grep -qx 'Path=/usr/share/saviloma/example' /usr/share/applications/saviloma.desktop ||
  fail "the installed menu entry does not play /usr/share/saviloma/example"

politely dpkg -r saviloma || fail "dpkg -r failed"
installed=0
while read -r path; do
  if [ ! -d "$work/contents$path" ] && { [ -e "$path" ] || [ -L "$path" ]; }; then
    fail "$path is left after dpkg -r"
  fi
done <"$work/paths"
while read -r dir; do
  [ ! -e "$dir" ] || fail "directory $dir is left after dpkg -r"
done <"$work/new-dirs"
echo "ok: $(basename "$deb") ($depends)"
