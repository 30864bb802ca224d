#!/usr/bin/env bash
# `cmake --install` of a build into a fresh prefix, checked the way a user of the installed
# programs would meet it. One case per run:
#
#   install_tree_test.sh CASE BUILD_DIR SOURCE_DIR
#
#   files    every item is where it belongs (icons of the size their directory names)
#   linking  the programs carry no build-tree run path, and each links only its own layers
#   render   the installed tool renders the installed example demo exactly as the build does
#   man      the pages render without warnings and name every option and variable there is
#   desktop  the menu entry validates, runs the installed player in the installed demo and
#            offers to open a zip
#   version  both programs name the project's version, and the commit in a git checkout
#   paths    every file the help texts, the manual pages and the README name is installed
set -euo pipefail

case_name=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case $case_name in
files)
  expected=(
    bin/saviloma bin/saviloma-tool
    share/man/man1/saviloma.1.gz share/man/man1/saviloma-tool.1.gz
    share/saviloma/example/SL.SEG share/saviloma/example/MUSIC.S3M
    share/applications/saviloma.desktop
    share/doc/saviloma/README.md share/doc/saviloma/LICENSE
  )
  for size in 16 22 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/saviloma.png")
  done
  for f in "${expected[@]}"; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
  done
  for p in saviloma saviloma-tool; do
    [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
  done
  for png in "$prefix"/share/icons/hicolor/*/apps/saviloma.png; do
    dir_size=$(basename "$(dirname "$(dirname "$png")")")
    info=$(file -b "$png")
    [[ $info == "PNG image data, ${dir_size/x/ x }, 8-bit/color RGBA"* ]] ||
      fail "$png is '$info', not a ${dir_size} RGBA PNG"
  done
  # Nothing under share names the trees it came from (the manual pages read unpacked).
  if found=$(grep -rlF -e "$build" -e "$source" "$prefix/share"); then
    fail "these name the build or source tree: $found"
  fi
  for page in "$prefix"/share/man/man1/*.gz; do
    ! zcat "$page" | grep -qF -e "$build" -e "$source" || fail "$page names the build or source tree"
  done
  # The example demo as the build wrote it, every file.
  diff -r "$build/example-demo" "$prefix/share/saviloma/example" || fail "example demo differs"
  ;;

linking)
  # What each program must not link: the tool no window system, the player no video encoding
  # (it encodes only F12's PNG pictures, through libavcodec and libavutil).
  declare -A forbidden=([saviloma]='libavformat|libavfilter|libavdevice|libsw|libgtest|libbenchmark|libX11'
    [saviloma-tool]='libSDL|libgtest|libbenchmark|libX11')
  for p in saviloma saviloma-tool; do
    dynamic=$(readelf -d "$prefix/bin/$p")
    if grep -Eq 'RPATH|RUNPATH' <<<"$dynamic"; then
      fail "$p keeps a run path: $(grep -E 'RPATH|RUNPATH' <<<"$dynamic")"
    fi
    needed=$(grep NEEDED <<<"$dynamic" || true)
    if grep -Eq "${forbidden[$p]}" <<<"$needed"; then
      fail "$p links $(grep -Eo "(${forbidden[$p]})[^]]*" <<<"$needed" | tr '\n' ' ')"
    fi
    # Every library it needs is found outside the source and build trees.
    if ldd "$prefix/bin/$p" | grep -E "not found|$source|$build"; then
      fail "$p needs a library it cannot find on the system"
    fi
  done
  ;;

render)
  # Played from elsewhere, so that nothing is found through the working directory.
  cd "$work"
  "$build/saviloma-tool" render "$build/example-demo" --vga-dump "$work/dump" >"$work/build.out" ||
    fail "the build tree's render failed"
  build_sum=$(sha256sum <"$work/dump")
  rm -f "$work/dump"
  "$prefix/bin/saviloma-tool" render "$prefix/share/saviloma/example" --vga-dump "$work/dump" \
    >"$work/installed.out" || fail "the installed render failed"
  installed_sum=$(sha256sum <"$work/dump")
  [ -s "$work/dump" ] || fail "the dump is empty"
  [ "$build_sum" = "$installed_sum" ] || fail "the VGA dumps differ"
  cmp "$work/build.out" "$work/installed.out" || fail "the console output differs"
  ;;

man)
  for page in "$prefix"/share/man/man1/*.1.gz; do
    MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/warnings.txt" ||
      fail "man failed on $page"
    [ ! -s "$work/warnings.txt" ] || fail "$page: $(cat "$work/warnings.txt")"
    [ -s "$work/page.txt" ] || fail "$page renders empty"
  done
  render_page() { MANWIDTH=80 man -l "$prefix/share/man/man1/$1.1.gz" 2>/dev/null | col -b; }
  # Every option the tool's own help names is in its page.
  tool_page=$(render_page saviloma-tool)
  for option in $("$prefix/bin/saviloma-tool" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -qF -- "$option" <<<"$tool_page" || fail "saviloma-tool(1) does not name $option"
  done
  player_page=$(render_page saviloma)
  # And every option the player's help names is in its page.
  for option in $("$prefix/bin/saviloma" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -qF -- "$option" <<<"$player_page" || fail "saviloma(1) does not name $option"
  done
  # Every variable of ours that the programs read is in a page.
  for variable in $(grep -rhoE '"(SAVILOMA_[A-Z_]+|NO_COLOR|XDG_[A-Z_]+)"' "$source/src" | tr -d '"' |
    sort -u); do
    grep -qF "$variable" <<<"$player_page$tool_page" || fail "no page names $variable"
  done
  for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS"; do
    grep -q "^$section" <<<"$player_page" || fail "saviloma(1) has no $section"
    grep -q "^$section" <<<"$tool_page" || fail "saviloma-tool(1) has no $section"
  done
  ;;

desktop)
  entry=$prefix/share/applications/saviloma.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  path_line=$(sed -n 's/^Path=//p' "$entry")
  [ "$exec_line" = "$prefix/bin/saviloma %f" ] || fail "Exec is '$exec_line'"
  [ -f "$path_line/SL.SEG" ] || fail "Path '$path_line' holds no demo"
  # It opens a zip when given one, without making itself the default for zips.
  grep -qx 'MimeType=application/zip;' "$entry" || fail "the entry does not open zips"
  if grep -rqs saviloma "$prefix/share/applications/mimeapps.list" "$prefix/etc"; then
    fail "the install makes saviloma a default application"
  fi
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$prefix/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "no icon named '$icon'"
  ;;

version)
  # "NAME VERSION", and in a git checkout " (git COMMIT)" with COMMIT one of this checkout's
  # (the build's, which is HEAD unless commits came after the build), "-dirty" when the tree
  # had changes.
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$version" ] || fail "no project version in the build's cache"
  checkout=0
  git -C "$source" rev-parse --git-dir >/dev/null 2>&1 && checkout=1
  for p in saviloma saviloma-tool; do
    out=$("$prefix/bin/$p" --version)
    if ((checkout)); then
      [[ $out =~ ^$p\ ${version//./\\.}\ \(git\ ([0-9a-f]{12})(-dirty)?\)$ ]] ||
        fail "$p --version says '$out', not '$p $version (git COMMIT)'"
      git -C "$source" cat-file -e "${BASH_REMATCH[1]}^{commit}" 2>/dev/null ||
        fail "$p --version names ${BASH_REMATCH[1]}, which is no commit of this checkout"
    else
      [ "$out" = "$p $version" ] || fail "$p --version says '$out', not '$p $version'"
    fi
  done
  ;;

paths)
  # The help texts name files by their full installed path.
  help=$("$prefix/bin/saviloma-tool" --help)
  named=$(grep -oE "$prefix/[^ )',]*[A-Za-z0-9]" <<<"$help" | sort -u)
  [ -n "$named" ] || fail "saviloma-tool --help names no installed file (the JSON schema)"
  for path in $named; do
    [ -e "$path" ] || fail "saviloma-tool --help names $path, which is not installed"
  done
  # The pages by their path under the prefix.
  pages=$(for page in "$prefix"/share/man/man1/*.1.gz; do
    MANWIDTH=200 man -l "$page" 2>/dev/null | col -b
  done)
  for path in $(grep -oE 'share/(doc|saviloma|applications|icons)/[A-Za-z0-9/._-]*[A-Za-z0-9]' \
    <<<"$pages" | sort -u); do
    [ -e "$prefix/$path" ] || fail "a manual page names $path, which is not installed"
  done
  # The installed README's links to pictures and documents beside it.
  doc=$prefix/share/doc/saviloma
  for link in $(grep -oE '\]\((docs/[^)]+)\)' "$doc/README.md" | sed -E 's/^\]\(//; s/\)$//' |
    sort -u); do
    [ -e "$doc/$link" ] || fail "the installed README links $link, which is not installed"
  done
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok: $case_name"
