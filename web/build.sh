#!/usr/bin/env bash
# Builds the player for web browsers into build-web/ (or the directory given):
#   build-web/site/   the page, ready for any static file server
#   build-web/node/   the virtual-time tool for node (the same render as saviloma-tool)
# libopenmpt is compiled for WebAssembly from Debian's source package of the very version the
# native build links, so that both players mix the same samples.
# Usage: web/build.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-web}")
jobs=${SAVILOMA_JOBS:-6}

# Debian's emscripten and node 20 need these to run Emscripten's own tools.
export NODE_PATH=/usr/share/nodejs
export NODE_OPTIONS=--no-experimental-fetch

packages=(emscripten dpkg-dev libopenmpt-dev cmake make console-data)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from elsewhere than Debian (a newer node); Debian's when there is none.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "web/build.sh: installing ${missing[*]}" >&2
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
    --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- libopenmpt for WebAssembly ----
third=$build/third_party
version=$(dpkg-query -W -f='${Version}' libopenmpt-dev)
# With SIMD and -O3, as the player (web/web.cmake): the mix of a preview's way to its scene is
# quicker, and the samples the same (the tests hold the web render to the native one). The flags
# are part of the name, so that a build made with others is not taken for this one.
flags="-O3 -msimd128"
prefix=$third/openmpt-$version-simd
if [ ! -f "$prefix/lib/libopenmpt.a" ]; then
  mkdir -p "$third/apt/lists/partial"
  # A private source list, so that the machine's own apt configuration stays as it is.
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "deb-src http://deb.debian.org/debian $codename main" >"$third/apt/sources.list"
  apt_private=(-o "Dir::Etc::SourceList=$third/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$third/apt/lists" -o Debug::NoLocking=1)
  (cd "$third" && apt-get "${apt_private[@]}" update -qq &&
    apt-get "${apt_private[@]}" source --download-only -qq "libopenmpt=$version")
  src=$third/libopenmpt-src-$version
  rm -rf "$src"
  # apt checked the files against the archive's signed index; the source package's own
  # signature needs a Debian keyring that build machines seldom have.
  (cd "$third" && dpkg-source -x "libopenmpt_$version.dsc" "$src" >"$third/unpack.log" 2>&1) || {
    cat "$third/unpack.log" >&2
    exit 1
  }
  echo "web/build.sh: building libopenmpt $version for WebAssembly" >&2
  # C++ exceptions on: the library reports damaged modules by throwing inside itself.
  (cd "$src" &&
    emconfigure ./configure --prefix="$prefix" --enable-static --disable-shared \
      --without-zlib --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile \
      --without-portaudio --without-portaudiocpp --without-pulseaudio --without-sndfile \
      --without-flac --disable-openmpt123 --disable-examples --disable-tests \
      --disable-doxygen-doc CXXFLAGS="$flags -fexceptions" CFLAGS="$flags" >"$third/configure.log" 2>&1 &&
    emmake make -j"$jobs" >"$third/make.log" 2>&1 &&
    emmake make install >"$third/install.log" 2>&1) || {
    echo "web/build.sh: building libopenmpt failed; see $third/*.log" >&2
    exit 1
  }
fi

# ---- npm packages of the page and its tests ----
missing_npm=0
for p in fflate puppeteer-core esbuild image-q fast-png gifuct-js; do
  [ -d "$root/web/node_modules/$p" ] || missing_npm=1
done
if [ "$missing_npm" = 1 ]; then
  (cd "$root/web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

# ---- the player ----
emcmake cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DSAVILOMA_WEB_OPENMPT_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j"$jobs"

# ---- the page: static files only ----
site=$build/site
rm -rf "$site"
mkdir -p "$site/demo/example"
cp "$root"/web/index.html "$root"/web/player.js "$root"/web/keys.js "$root"/web/console.js \
  "$root"/web/audio-worklet.js "$root"/web/style.css "$build"/saviloma-web.js \
  "$build"/saviloma-web.wasm "$site/"
cp "$root/web/node_modules/fflate/esm/browser.js" "$site/fflate.js"
# The Make view, loaded when first opened: one module with the npm packages it uses.
"$root/web/node_modules/.bin/esbuild" "$root/web/make.js" --bundle --format=esm --minify \
  --target=es2020 --log-level=warning --outfile="$site/make.js"
node "$build/make-example-demo-node.js" "$site/demo/example"
# The page fetches the example demo file by file from this list.
(cd "$site/demo/example" && ls | node -e '
  const names = require("fs").readFileSync(0, "utf8").split("\n").filter(Boolean);
  process.stdout.write(JSON.stringify(names) + "\n");' >files.json)
# Each file's gzip and brotli forms beside it (FILE.gz, FILE.br), for servers that send them to
# browsers that take them (./serve-web does); a form that saves under a tenth is left out.
# Brotli at its best takes seconds on the WebAssembly: the forms are kept by content in
# $build/compressed and made again only for files that change.
node - "$site" "$build/compressed" <<'END'
const fs = require('fs'), path = require('path'), zlib = require('zlib');
const crypto = require('crypto'), { promisify } = require('util');
const [site, cache] = process.argv.slice(2);
fs.mkdirSync(cache, { recursive: true });
const forms = {
  '.gz': (b) => promisify(zlib.gzip)(b, { level: 9 }),
  '.br': (b) => promisify(zlib.brotliCompress)(b, { params: {
    [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: b.length } }),
};
const files = fs.readdirSync(site, { recursive: true }).map((f) => path.join(site, f))
  .filter((f) => fs.statSync(f).isFile());
const used = new Set();
Promise.all(files.flatMap((file) => Object.entries(forms).map(async ([suffix, compress]) => {
  const bytes = fs.readFileSync(file);
  const name = crypto.createHash('sha256').update(bytes).digest('hex') + suffix;
  used.add(name);
  const kept = path.join(cache, name);
  if (!fs.existsSync(kept)) fs.writeFileSync(kept, await compress(bytes));
  if (fs.statSync(kept).size < bytes.length * 0.9) fs.copyFileSync(kept, file + suffix);
}))).then(() => {
  for (const name of fs.readdirSync(cache)) if (!used.has(name)) fs.rmSync(path.join(cache, name));
}).catch((e) => { console.error(e); process.exit(1); });
END
echo "web/build.sh: the page is in $build/site" >&2
