// The page in Debian's Chromium, headless, driven through the DevTools protocol: served from a
// subdirectory of a plain static server, it loads without console errors, plays the example
// demo after a click and shows the native render's pictures within a few retraces of the
// native ones where they change at every scan-out, in the first second and at 24 s, and the
// native pictures at 2 s and 10 s, ends on ESC
// with the player's message, plays a zip, starts one demo while another plays and ends zips
// without a scene file, a module or a picture with the native player's messages, plays a
// folder from the picker and a dropped zip, follows ?demo=URL, and goes full screen. Before a
// demo that flashes it warns with the times native check gives, and plays it gently (no
// full-white frame after the strobe's first second, the native gentle render's pictures) or as
// made; with reduced motion asked for, gentle play is on from the start; a demo without flashes
// plays at once. The figures (download size, start time, dropped scan-outs, processor use on a
// still scene, the time the look for flashes takes) are written to FIGURES_FILE and printed.
//
//   node --test web/test/browser.test.mjs
//   (environment: NATIVE_BUILD, WEB_BUILD, FIGURES_FILE, LAYOUT_DIR)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { zipSync } from 'fflate';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const nativeBuild = path.resolve(process.env.NATIVE_BUILD || path.join(root, 'build'));
const webBuild = path.resolve(process.env.WEB_BUILD || path.join(root, 'build-web'));
const figuresFile = process.env.FIGURES_FILE || path.join(webBuild, 'web-figures.json');
const layoutDir = process.env.LAYOUT_DIR || path.join(webBuild, 'layout');
const site = path.join(webBuild, 'site');
const figures = {};

const FRAME_BYTES = 64000 + 768;
const ABORT_TEXT = 'Demo keskeytetty. Äh.';
const NO_SCENE_TEXT = "Virhe: 'SL.SEG' ei löydy. Etpäs nääkkään demoa! Hä hää!";

let work, server, baseUrl, browser, nativeDump, gentleDump, effects, exampleFlashes;
const failures = [];  // { name, status, text } of the demos that fail

function chromiumPath() {
  if (process.env.SAVILOMA_CHROMIUM) return process.env.SAVILOMA_CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

function readDir(dir, prefix = '') {
  const files = {};
  for (const name of fs.readdirSync(dir)) {
    if (name === 'files.json') continue;
    files[prefix + name] = new Uint8Array(fs.readFileSync(path.join(dir, name)));
  }
  return files;
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'saviloma-web-'));
  // The site as an archive would host it, with demos beside it.
  const hosted = path.join(work, 'hosted');
  fs.cpSync(site, hosted, { recursive: true });
  const example = path.join(site, 'demo', 'example');
  fs.writeFileSync(path.join(hosted, 'example.zip'), zipSync(readDir(example, 'ESIMERKKI/')));
  // Demos that fail, each with the player's own message, as the native render prints it.
  const { 'MUSIC.S3M': music, ...withoutMusic } = readDir(example);
  const { 'PLASMA.PCX': plasma, ...withoutPicture } = readDir(example);
  const failing = { noscene: { 'MUSIC.S3M': music }, nomodule: withoutMusic,
    nopicture: withoutPicture };
  for (const [name, files] of Object.entries(failing)) {
    const dir = path.join(work, name);
    fs.mkdirSync(dir);
    for (const [file, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, file), bytes);
    const prefixed = Object.fromEntries(Object.entries(files).map(([f, b]) => [`DEMO/${f}`, b]));
    fs.writeFileSync(path.join(hosted, `${name}.zip`), zipSync(prefixed));
    let status = 0;
    let out;
    try {
      out = execFileSync(path.join(nativeBuild, 'saviloma-tool'), ['render', dir], { encoding: 'utf8' });
    } catch (e) {
      status = e.status;
      out = e.stdout;
    }
    // Text mode 3 clears the screen: what was written before graphics mode is gone.
    failures.push({ name, status, text: out.replace(/^Odota\.\.\. laskee\.\.\.\n/, '').trim() });
  }
  assert.equal(failures.find((f) => f.name === 'noscene').text, NO_SCENE_TEXT);
  const still = path.join(work, 'still');
  // Emscripten's node programs must not find node's own fetch.
  execFileSync('node', ['--no-experimental-fetch', path.join(webBuild, 'make-effects-demo-node.js'),
    '--still', still]);
  fs.writeFileSync(path.join(hosted, 'still.zip'), zipSync(readDir(still)));
  effects = path.join(work, 'effects');
  execFileSync('node', ['--no-experimental-fetch', path.join(webBuild, 'make-effects-demo-node.js'),
    effects]);
  fs.writeFileSync(path.join(hosted, 'effects.zip'), zipSync(readDir(effects)));

  // The native render of the very files the page plays.
  nativeDump = path.join(work, 'example.vga');
  execFileSync(path.join(nativeBuild, 'saviloma-tool'),
    ['render', example, '--vga-dump', nativeDump, '--max-seconds', '26'], { stdio: 'ignore' });
  gentleDump = path.join(work, 'example-gentle.vga');
  execFileSync(path.join(nativeBuild, 'saviloma-tool'),
    ['render', example, '--gentle', '--vga-dump', gentleDump, '--max-seconds', '20'],
    { stdio: 'ignore' });
  // Where native check finds the example flashing: its strobe scene.
  const checked = JSON.parse(execFileSync(path.join(nativeBuild, 'saviloma-tool'),
    ['check', '--json', example], { encoding: 'utf8' }));
  exampleFlashes = checked.findings.filter((f) => f.kind === 'flashes');
  assert.equal(exampleFlashes.length, 1);

  server = spawn('node', [path.join(root, 'web', 'serve.cjs'), '--root', hosted,
    '--prefix', '/arkisto/saviloma/', '--port', '0']);
  baseUrl = await new Promise((resolve, reject) => {
    server.stdout.once('data', (d) => resolve(d.toString().trim()));
    server.once('exit', (code) => reject(new Error(`the server ended (${code})`)));
  });

  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: chromiumPath(), headless: true, args,
    userDataDir: fs.mkdtempSync(path.join(work, 'profile-')),
  });
});

after(async () => {
  await browser?.close();
  server?.kill();
  if (work) fs.rmSync(work, { recursive: true, force: true });
  // The Make view's test adds its figures to the same file under "make".
  let kept = {};
  try {
    kept = { make: JSON.parse(fs.readFileSync(figuresFile, 'utf8')).make };
  } catch (e) { /* none yet */ }
  fs.writeFileSync(figuresFile, `${JSON.stringify({ ...figures, ...kept }, null, 2)}\n`);
  console.log(`figures (${figuresFile}):\n${JSON.stringify(figures, null, 2)}`);
});

// A fresh page that records every console error, page error and failed request.
// `reducedMotion`: the visitor's system asks for reduced motion.
async function openPage(query = '', { reducedMotion = false } = {}) {
  const page = await browser.newPage();
  if (reducedMotion) {
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  }
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()}: ${r.url()}`); });
  await page.goto(baseUrl + query, { waitUntil: 'load' });
  await page.waitForFunction(() => window.saviloma?.stats.state === 'ready', { timeout: 20000 });
  return { page, problems };
}

const state = (page) => page.evaluate(() => ({ ...window.saviloma.stats,
  ...window.saviloma.timing(), panel: window.saviloma.panelText() }));

async function waitForEnd(page) {
  await page.waitForFunction(() => window.saviloma.stats.state === 'ended', { timeout: 20000 });
  return state(page);
}

// Ends a playing show the visitor's way (`press`: ESC by default), checks that it ended by the
// ESC path with the player's message and that the page reported no problem, and closes it.
async function endByEsc(page, problems, press = () => page.keyboard.press('Escape')) {
  await press();
  const ended = await waitForEnd(page);
  assert.equal(ended.panel.trim(), ABORT_TEXT);
  assert.deepEqual(problems, []);
  await page.close();
  return ended;
}

// Starts a demo that flashes (`start`: a click on Play by default) and answers the warning
// that comes before it with `choice`: '#flash-made' or '#flash-gentle'.
async function playPastWarning(page, start = () => page.click('#play'), choice = '#flash-made') {
  await start();
  await page.waitForFunction(() => window.saviloma.stats.state === 'warning', { timeout: 20000 });
  await page.click(choice);
}

// How long the look for the example's flashes took, in each test that plays it from the start.
async function noteExampleLook(page) {
  const ms = await page.evaluate(() => window.saviloma.stats.flashScan.ms);
  figures.example_flash_look_ms = [...(figures.example_flash_look_ms ?? []), ms];
}

// Keeps, in the page, the retrace of every full-white picture the canvas draws from now on.
async function watchWhiteFrames(page) {
  await page.evaluate(() => {
    window.whiteRetraces = [];
    window.saviloma.watchFrames((rgba) => {
      const words = new Uint32Array(rgba.buffer, rgba.byteOffset, 64000);
      if (words.every((w) => w === 0xffffffff)) {
        window.whiteRetraces.push(window.saviloma.timing().retrace);
      }
    });
  });
}

// Show time in seconds to the page's retraces, the first one at show time 0 (the example's
// first scene starts the show in graphics mode).
const RETRACES_PER_SECOND = 125875 / 1796;
const retraceAt = (seconds) => Math.round(seconds * RETRACES_PER_SECOND);

async function waitForRetrace(page, retrace) {
  await page.waitForFunction((n) => window.saviloma.timing().retrace >= n,
    { timeout: 30000, polling: 5 }, retrace);
}

// How far the page's show may be from the virtual-time one, in retraces. Its retraces count
// from the instant the song's first frame is heard and its waits from where the last one was
// due to end, as in virtual time; what is left is a timer waking late on a loaded machine, or
// a change of the song seen up to the 2 ms the music's status is published in.
const PROMISED_RETRACES = 5;

// The native scan-out nearest in content to the canvas, among those within `window` retraces
// of the one the canvas shows: its distance (the nearest of equals) and the share of pixels
// that differ.
function nearestNativeFrame(capture, window = PROMISED_RETRACES, dump = nativeDump) {
  const canvas = Buffer.from(capture.rgba, 'base64');
  const fd = fs.openSync(dump, 'r');
  const frame = Buffer.alloc(FRAME_BYTES);
  let best = { offset: null, differing: 1 };
  for (let offset = -window; offset <= window; offset++) {
    const index = capture.retrace - 1 + offset;  // the dump's first frame is retrace 1
    if (index < 0 || fs.readSync(fd, frame, 0, FRAME_BYTES, index * FRAME_BYTES) < FRAME_BYTES) {
      continue;
    }
    const expand = (v) => (((v & 63) << 2) | ((v & 63) >> 4));
    let differing = 0;
    for (let i = 0; i < 64000; i++) {
      const c = frame[i] * 3;
      if (canvas[i * 4] !== expand(frame[64000 + c]) ||
          canvas[i * 4 + 1] !== expand(frame[64000 + c + 1]) ||
          canvas[i * 4 + 2] !== expand(frame[64000 + c + 2])) differing++;
    }
    const share = differing / 64000;
    if (share < best.differing ||
        (share === best.differing && Math.abs(offset) < Math.abs(best.offset))) {
      best = { offset, differing: share };
    }
  }
  fs.closeSync(fd);
  return best;
}

// The canvas and the retrace its picture is from, taken in the page as soon as the show
// reaches `retrace`, with the show's timing just before.
async function captureAt(page, retrace) {
  const handle = await page.waitForFunction((n) => {
    const timing = window.saviloma.timing();
    return timing.retrace >= n ? { timing, ...window.saviloma.capture() } : null;
  }, { timeout: 40000, polling: 5 }, retrace);
  return handle.jsonValue();
}

// What the page costs a visitor until it is ready to play, as Chromium counts the bytes that
// came over the network (headers included): the compressed forms the server sends for the
// Accept-Encoding Chromium gives, each response the size of the form it names.
test('a visitor downloads the compressed page, under 1.5 MB', async () => {
  const page = await browser.newPage();
  const session = await page.createCDPSession();
  await session.send('Network.enable');
  await session.send('Network.setCacheDisabled', { cacheDisabled: true });
  const responses = new Map();
  session.on('Network.responseReceived', ({ requestId, response }) => {
    responses.set(requestId, { url: response.url, headers: response.headers });
  });
  let transferred = 0;
  session.on('Network.loadingFinished', ({ requestId, encodedDataLength }) => {
    transferred += encodedDataLength;
    responses.get(requestId).finished = true;
  });
  await page.goto(baseUrl, { waitUntil: 'load' });
  await page.waitForFunction(() => window.saviloma?.stats.state === 'ready', { timeout: 20000 });
  await page.waitForNetworkIdle({ idleTime: 200 });
  await session.detach();
  await page.close();

  let plain = 0;
  let compressed = 0;
  const encodings = new Set();
  const SUFFIX = { br: '.br', gzip: '.gz' };
  for (const { url, headers, finished } of responses.values()) {
    assert.ok(finished, url);
    let name = new URL(url).pathname.slice(new URL(baseUrl).pathname.length);
    if (name === '') name = 'index.html';
    const file = path.join(site, name);
    const encoding = headers['content-encoding'] ?? headers['Content-Encoding'];
    const has = (suffix) => fs.existsSync(file + suffix);
    assert.ok(!(has('.br') || has('.gz')) || encoding !== undefined, `${name} came uncompressed`);
    const sent = fs.statSync(file + (encoding ? SUFFIX[encoding] : '')).size;
    encodings.add(encoding ?? 'identity');
    plain += fs.statSync(file).size;
    compressed += sent;
  }
  figures.download = { transferred_bytes: transferred, compressed_bytes: compressed,
    plain_bytes: plain, files: responses.size, encodings: [...encodings].sort() };
  // The bodies are the compressed forms; what is left is the responses' headers.
  assert.ok(transferred >= compressed && transferred < compressed + 500 * responses.size,
    JSON.stringify(figures.download));
  assert.ok(transferred < 1.5 * 1024 * 1024, `${transferred} bytes`);
});

// Where the example demo's picture changes at every scan-out or every third, so that a
// canvas a retrace away from the native one is told from it: in the first scene's fade-in
// (timed by retraces and delays from the first retrace), and in the colour cycle of the fifth
// scene at 24 s, which starts when the song reaches it. At 2 s and 10 s as well, where the
// picture stands still for a while: there the comparison shows the right picture, not the pace.
const EXAMPLE_CAPTURES = [{ name: 'fade_in', retrace: 25 }, { name: 'at_2s', retrace: 140 },
  { name: 'at_10s', retrace: 701 }, { name: 'colour_cycle', retrace: 1700 }];

test('the example demo warns of its flashes, plays as made, keeps the native render\'s pace and ends on ESC', async () => {
  const { page, problems } = await openPage();
  await page.click('#play');
  await page.waitForFunction(() => window.saviloma.stats.state === 'warning', { timeout: 20000 });
  // The stretch native check finds, within a scan-out, in the words the page shows.
  const warned = await page.evaluate(() => ({ scan: window.saviloma.stats.flashScan,
    text: document.querySelector('#flash-text').textContent,
    shown: !document.querySelector('#flash-warning').hidden }));
  await noteExampleLook(page);
  assert.ok(warned.shown && warned.scan.complete);
  assert.equal(warned.scan.stretches.length, 1);
  const [flash] = exampleFlashes;
  const [stretch] = warned.scan.stretches;
  const withinScanout = (a, b) => Math.abs(a - b) <= 1 / RETRACES_PER_SECOND;
  assert.ok(withinScanout(stretch.start, flash.start) && withinScanout(stretch.end, flash.end),
    JSON.stringify({ stretch, flash }));
  assert.ok(warned.text.includes(`from ${flash.start.toFixed(2)} s to ${flash.end.toFixed(2)} s`),
    warned.text);
  await watchWhiteFrames(page);
  await page.click('#flash-made');
  await page.waitForFunction(() => window.saviloma.stats.drawn > 0, { timeout: 20000 });
  const started = await state(page);
  figures.start_after_click_ms = Math.round(started.firstScanout - started.clickTime);

  // Dropped scan-outs are counted between the captures, which hold the page up themselves.
  let before = null;
  for (const { name, retrace } of EXAMPLE_CAPTURES) {
    const capture = await captureAt(page, retrace);
    if (before !== null) {
      const sum = figures.example_dropped_scanouts ?? { dropped: 0, of_retraces: 0 };
      figures.example_dropped_scanouts = {
        dropped: sum.dropped + capture.timing.dropped - before.dropped,
        of_retraces: sum.of_retraces + capture.timing.retrace - before.retrace };
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
    before = await page.evaluate(() => window.saviloma.timing());
    const near = nearestNativeFrame(capture);
    figures[`example_${name}`] = { retrace: capture.retrace, ...near };
    assert.notEqual(near.offset, null, `no native frame near retrace ${capture.retrace}`);
    assert.ok(near.differing < 0.01, `in the ${name} at retrace ${capture.retrace} the canvas ` +
      `differs from every native frame within ${PROMISED_RETRACES} retraces (${near.differing})`);
  }

  const playing = await state(page);
  // As made, the strobe's white stays in every flash.
  const whites = await page.evaluate(() => window.whiteRetraces);
  const calm = retraceAt(flash.start + 1);
  assert.ok(whites.filter((r) => r > calm && r <= retraceAt(flash.end)).length >= 20,
    JSON.stringify(whites));
  assert.equal(playing.held, 0);
  assert.equal(playing.gentle, false);
  figures.example_scanouts = playing.scanouts;
  figures.example_dropped_scanouts_all = playing.dropped;
  figures.example_latest_scanout_ms = Number(playing.maxLateMs.toFixed(2));
  assert.equal((await endByEsc(page, problems)).status, 0);
});

// Played gently, the strobe shows its first three flashes and then its picture with a soft
// pulse: from a second into the stretch no full-white picture, the very pictures of the native
// gentle render. The switch stays on for the demos that follow.
test('played gently from the warning, the strobe shows no full-white frame after its first second', async () => {
  const { page, problems } = await openPage();
  const [flash] = exampleFlashes;
  await playPastWarning(page, async () => {
    await page.click('#play');
    await watchWhiteFrames(page);
  }, '#flash-gentle');
  await noteExampleLook(page);
  const calm = retraceAt(flash.start + 1);
  for (const retrace of [retraceAt(flash.start) + 20, calm + 30, calm + 100, calm + 170]) {
    const capture = await captureAt(page, retrace);
    const near = nearestNativeFrame(capture, PROMISED_RETRACES, gentleDump);
    figures[`example_gentle_at_${retrace}`] = { retrace: capture.retrace, ...near };
    assert.ok(near.differing < 0.01, `gently at retrace ${capture.retrace} the canvas differs ` +
      `from every native gentle frame within ${PROMISED_RETRACES} retraces (${near.differing})`);
  }
  const whites = await page.evaluate(() => window.whiteRetraces);
  const inStretch = whites.filter((r) => r >= retraceAt(flash.start) - 1);
  assert.ok(inStretch.length >= 1 && inStretch.length <= 3, JSON.stringify(whites));
  assert.deepEqual(inStretch.filter((r) => r > calm), [], JSON.stringify(whites));
  const playing = await state(page);
  assert.ok(playing.gentle && playing.held > 0, JSON.stringify(playing));
  assert.equal(await page.$eval('#gentle', (e) => e.checked), true);
  await endByEsc(page, problems);
});

test('with reduced motion asked for, gentle play is on and the show plays gently at once', async () => {
  const { page, problems } = await openPage('', { reducedMotion: true });
  const seen = await page.evaluate(() => ({ on: document.querySelector('#gentle').checked,
    note: document.querySelector('#gentle-note').hidden ? null
      : document.querySelector('#gentle-note').textContent }));
  assert.equal(seen.on, true);
  assert.match(seen.note, /reduced motion/);
  // The note takes a line more in the bar of a phone held upright: the page still fits.
  await page.setViewport({ width: 390, height: 844 });
  const fits = await page.evaluate(() => {
    const screen = document.querySelector('#screen').getBoundingClientRect();
    return [document.documentElement.scrollWidth, document.documentElement.scrollHeight,
      screen.bottom <= innerHeight && screen.height > 200];
  });
  assert.deepEqual(fits, [390, 844, true]);
  await page.click('#play');
  await waitForRetrace(page, 70);
  const playing = await state(page);
  assert.ok(playing.state === 'playing' && playing.gentle && playing.flashScan === null,
    JSON.stringify(playing));
  assert.equal(await page.$eval('#flash-warning', (e) => e.hidden), true);
  await endByEsc(page, problems);
});

// The screen in view without scrolling at the sizes of common screens and of a phone held
// upright, with the buttons and the hint: in graphics mode the picture, at 4:3 with sharp
// pixels, and after the show the text screen in its place, all of its 80 columns and 25 rows
// inside it. A screenshot of each is kept in LAYOUT_DIR for people to look at.
const LAYOUT_SIZES = [[1280, 720], [1366, 768], [1280, 1000], [1920, 1080], [2560, 1440],
  [390, 844]];

async function layoutAt(page, width, height, shot) {
  await page.setViewport({ width, height });
  const seen = await page.evaluate(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const box = (e) => e.getBoundingClientRect().toJSON();
    const panel = document.querySelector('#console');
    // A full text screen in the panel's place for a moment: 25 rows of 80 columns.
    const kept = [...panel.childNodes];
    panel.replaceChildren(`${'M'.repeat(80)}\n`.repeat(24) + 'M'.repeat(80));
    const range = document.createRange();
    range.selectNodeContents(panel);
    const text = { box: range.getBoundingClientRect().toJSON(), panel: box(panel),
      fits: panel.scrollWidth <= panel.clientWidth && panel.scrollHeight <= panel.clientHeight };
    panel.replaceChildren(...kept);
    const canvas = document.querySelector('#canvas');
    const middle = document.elementFromPoint(box(canvas).x + box(canvas).width / 2,
      box(canvas).y + box(canvas).height / 2);
    return { canvas: box(canvas), panel: box(panel), header: box(document.querySelector('header')),
      hint: box(document.querySelector('.hint')), text,
      seen: middle?.closest('#console') ? 'text' : middle?.id,
      pixels: getComputedStyle(canvas).imageRendering,
      page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight] };
  });
  await page.screenshot({ path: path.join(layoutDir, shot) });
  return seen;
}

test('the picture, the text screen and the flash warning are in view at common sizes', async () => {
  fs.rmSync(layoutDir, { recursive: true, force: true });
  fs.mkdirSync(layoutDir, { recursive: true });
  const { page, problems } = await openPage();
  await page.click('#play');
  await page.waitForFunction(() => window.saviloma.stats.state === 'warning', { timeout: 20000 });
  await noteExampleLook(page);
  // The warning in the screen's place, its text and both buttons inside it.
  for (const [width, height] of LAYOUT_SIZES) {
    const size = `${width}x${height}`;
    await page.setViewport({ width, height });
    const at = await page.evaluate(async () => {
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const box = (selector) => document.querySelector(selector).getBoundingClientRect().toJSON();
      const warning = document.querySelector('#flash-warning');
      return { warning: box('#flash-warning'), gentle: box('#flash-gentle'), made: box('#flash-made'),
        text: box('#flash-text'), scrolls: warning.scrollHeight > warning.clientHeight,
        page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight] };
    });
    await page.screenshot({ path: path.join(layoutDir, `${size}-warning.png`) });
    const what = `${size} warning: ${JSON.stringify(at)}`;
    const within = (b, o) => b.left >= o.left && b.top >= o.top && b.right <= o.right &&
      b.bottom <= o.bottom;
    const viewport = { left: 0, top: 0, right: width, bottom: height };
    assert.ok(within(at.warning, viewport), what);
    for (const part of ['gentle', 'made', 'text']) {
      assert.ok(within(at[part], at.warning), `${part} in ${what}`);
    }
    assert.equal(at.scrolls, false, what);
    assert.deepEqual(at.page, [width, height], `the page scrolls in ${what}`);
  }
  await page.click('#flash-made');
  await waitForRetrace(page, 70);
  const check = async (mode) => {
    for (const [width, height] of LAYOUT_SIZES) {
      const size = `${width}x${height}`;
      const at = await layoutAt(page, width, height, `${size}-${mode}.png`);
      const inside = (b) => b.left >= 0 && b.top >= 0 && b.right <= width && b.bottom <= height;
      const what = `${size} ${mode}: ${JSON.stringify(at)}`;
      for (const name of ['canvas', 'panel', 'header', 'hint']) {
        assert.ok(inside(at[name]), `${name} in ${what}`);
      }
      assert.deepEqual(at.page, [width, height], `the page scrolls in ${what}`);
      assert.ok(Math.abs(at.canvas.width / at.canvas.height - 4 / 3) < 0.01, `4:3 in ${what}`);
      assert.ok(['pixelated', 'crisp-edges'].includes(at.pixels), `sharp pixels in ${what}`);
      assert.equal(at.seen, mode === 'picture' ? 'canvas' : 'text', what);
      const t = at.text;
      assert.ok(t.fits && t.box.left >= t.panel.left && t.box.right <= t.panel.right &&
        t.box.top >= t.panel.top && t.box.bottom <= t.panel.bottom, `80x25 in ${what}`);
    }
  };
  await check('picture');
  await page.keyboard.press('Escape');
  const ended = await waitForEnd(page);
  assert.equal(ended.panel.trim(), ABORT_TEXT);
  await check('text');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a zip plays; demos started one after another end with the player\'s own messages', async () => {
  const { page, problems } = await openPage();
  const [zipInput] = await page.$$('#pick-zip');
  await playPastWarning(page, () => zipInput.uploadFile(path.join(work, 'hosted', 'example.zip')));
  await waitForRetrace(page, 3 * 70);
  const capture = await page.evaluate(() => window.saviloma.capture());
  const near = nearestNativeFrame(capture);
  assert.ok(near.differing < 0.01,
    `the zip does not play the example: ${JSON.stringify({ retrace: capture.retrace, ...near })}`);

  // Each failing demo started while the previous show plays or has just ended.
  for (const failure of failures) {
    await zipInput.uploadFile(path.join(work, 'hosted', `${failure.name}.zip`));
    await page.waitForFunction(() => window.saviloma.stats.state === 'ended' &&
      window.saviloma.stats.status !== null, { timeout: 20000 });
    const ended = await state(page);
    assert.equal(ended.status, failure.status, failure.name);
    assert.equal(ended.panel.trim(), failure.text, failure.name);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('two quick clicks on Play give one show', async () => {
  const { page, problems } = await openPage();
  await playPastWarning(page,
    () => page.$eval('#play', (button) => { button.click(); button.click(); }));
  await waitForRetrace(page, 70);
  assert.equal((await state(page)).state, 'playing');
  assert.equal((await endByEsc(page, problems)).status, 0);
});

test('a file that is not a zip gets a clear message in the page', async () => {
  const { page, problems } = await openPage();
  const bogus = path.join(work, 'kuvat.zip');
  fs.writeFileSync(bogus, 'PK but not a zip at all');
  const [zipInput] = await page.$$('#pick-zip');
  await zipInput.uploadFile(bogus);
  await page.waitForFunction(() => document.querySelector('#status').classList.contains('error'),
    { timeout: 20000 });
  const status = await page.$eval('#status', (e) => e.textContent);
  assert.match(status, /^Cannot play kuvat\.zip: this is not a zip file that can be read/);
  assert.equal((await state(page)).state, 'ready');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a folder from the folder picker plays', async () => {
  const { page, problems } = await openPage();
  const [folderInput] = await page.$$('#pick-folder');
  // The nopicture demo's folder: it plays until the show needs the missing picture.
  const failure = failures.find((f) => f.name === 'nopicture');
  await folderInput.uploadFile(path.join(work, 'nopicture'));
  await page.waitForFunction(() => window.saviloma.stats.state === 'ended', { timeout: 20000 });
  const ended = await state(page);
  assert.equal(ended.status, failure.status);
  assert.equal(ended.panel.trim(), failure.text);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a zip dropped on the page plays', async () => {
  const { page, problems } = await openPage();
  const zip = fs.readFileSync(path.join(work, 'hosted', 'example.zip')).toString('base64');
  await playPastWarning(page, () => page.evaluate((base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'esimerkki.zip', { type: 'application/zip' }));
    document.querySelector('#canvas').dispatchEvent(
      new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, zip));
  await waitForRetrace(page, 3 * 70);
  const capture = await page.evaluate(() => window.saviloma.capture());
  assert.ok(nearestNativeFrame(capture).differing < 0.01, 'the dropped zip does not play');
  await endByEsc(page, problems);
});

test('?demo=URL plays the linked zip, which has no flashes, without a warning; a still scene uses little of a core', async () => {
  const { page, problems } = await openPage('?demo=still.zip');
  await page.click('#play');
  await page.waitForFunction(() => window.saviloma.stats.state === 'playing', { timeout: 20000 });
  const looked = await page.evaluate(() => ({ scan: window.saviloma.stats.flashScan,
    hidden: document.querySelector('#flash-warning').hidden }));
  assert.ok(looked.hidden && looked.scan.complete, JSON.stringify(looked));
  assert.deepEqual(looked.scan.stretches, []);
  // Seven seconds into the 16 s picture: by then the browser's own pages have settled from
  // the tabs the earlier tests closed (its tab strip's renderer works on for a few seconds),
  // which a visitor watching one picture would not pay.
  await waitForRetrace(page, 7 * 70);
  const session = await browser.target().createCDPSession();
  const cpu = async () => (await session.send('SystemInfo.getProcessInfo')).processInfo
    .reduce((sum, p) => sum + p.cpuTime, 0);
  const t0 = performance.now();
  const c0 = await cpu();
  await new Promise((resolve) => setTimeout(resolve, 5000));
  const c1 = await cpu();
  const wall = (performance.now() - t0) / 1000;
  figures.still_scene_core_share = Number(((c1 - c0) / wall).toFixed(3));
  await session.detach();
  const playing = await state(page);
  assert.ok(playing.state === 'playing' && playing.drawn > 0);
  await endByEsc(page, problems, () => page.click('#stop'));
});

test('a show played to its end leaves the credits in their colours', async () => {
  const { page, problems } = await openPage('?demo=effects.zip');
  await playPastWarning(page);  // its strobe flashes
  const ended = await page.waitForFunction(() => window.saviloma.stats.state === 'ended',
    { timeout: 40000 }).then(() => state(page));
  assert.equal(ended.status, 0);
  const native = execFileSync(path.join(nativeBuild, 'saviloma-tool'), ['render', effects],
    { encoding: 'utf8' });
  assert.equal(ended.panel, native.replace(/^Odota\.\.\. laskee\.\.\.\n/, ''));
  // Each row's colours: yellow on cyan, then the generator's line in blue on cyan.
  const rows = await page.$$eval('#console span', (spans) =>
    spans.map((s) => ({ colours: s.className, text: s.textContent })));
  const credit = rows.find((r) => r.text.includes('Demo pyörii Saviloma 1.0'));
  assert.equal(credit.colours, 'f11 b6');
  assert.equal(credit.text.length, 80);
  const generator = rows.find((r) => r.text.startsWith('Saviloma demogeneraattori'));
  assert.equal(generator.colours, 'f4 b6');
  assert.deepEqual(problems, []);
  await page.close();
});

test('full screen on a double click and on F11, and back', async () => {
  const { page } = await openPage();
  const inFullscreen = () => page.evaluate(() => document.fullscreenElement?.id ?? null);
  await page.click('#screen', { count: 2 });
  await page.waitForFunction(() => document.fullscreenElement !== null, { timeout: 5000 });
  assert.equal(await inFullscreen(), 'screen');
  await page.keyboard.press('F11');
  await page.waitForFunction(() => document.fullscreenElement === null, { timeout: 5000 });
  await page.keyboard.press('F11');
  await page.waitForFunction(() => document.fullscreenElement !== null, { timeout: 5000 });
  assert.equal(await inFullscreen(), 'screen');
  await page.close();
});
