// The Make view in Debian's headless Chromium, driven as a person would: a module picked, two
// PNGs dropped (an indexed 320x200 one and a truecolour photo-like one of another size, which
// goes through the conversion dialog), three scenes added, an effect changed, the scenes
// reordered by dragging and by the keyboard, a preview from scene 2, the zip and the script
// exported. The exported demo is then checked natively: `saviloma-tool check --json` gives the
// scenes, times and findings the page showed, `render` plays it to its end, its SL.SEG is what
// `seg build` makes of the exported script, the indexed PNG's PCX holds exactly its pixels and
// palette and the truecolour one at most 256 colours close to the scaled source. A finding
// appears and clears as a scene is added and removed, and a linked demo of 41 scenes over ten
// minutes is opened to edit, its edits timed.
//
//   node --test web/test/make.test.mjs
//   (environment: NATIVE_BUILD, WEB_BUILD, FIGURES_FILE)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { zipSync, unzipSync } from 'fflate';
import { encode as encodePng } from 'fast-png';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const nativeBuild = path.resolve(process.env.NATIVE_BUILD || path.join(root, 'build'));
const webBuild = path.resolve(process.env.WEB_BUILD || path.join(root, 'build-web'));
const figuresFile = process.env.FIGURES_FILE || path.join(webBuild, 'web-figures.json');
const site = path.join(webBuild, 'site');
const tool = path.join(nativeBuild, 'saviloma-tool');
const SCANOUT_S = (800 * 449) / 25175000;
const figures = {};

let work, server, baseUrl, browser, downloads, timing;

function chromiumPath() {
  if (process.env.SAVILOMA_CHROMIUM) return process.env.SAVILOMA_CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// An indexed 320x200 picture: 256 colours of its own, in rings and bands.
function indexedPicture() {
  const palette = [];
  for (let i = 0; i < 256; i++) palette.push([(i * 37) & 255, (i * 91 + 13) & 255, 255 - i]);
  const data = new Uint8Array(320 * 200);
  for (let y = 0; y < 200; y++) {
    for (let x = 0; x < 320; x++) data[y * 320 + x] = (Math.hypot(x - 160, y - 100) * 3 + (x >> 5)) & 255;
  }
  return { palette, data, png: encodePng({ width: 320, height: 200, data, depth: 8, channels: 1, palette }) };
}

// A photo-like truecolour picture of 400x300: a sky, a sun, hills and a little grain.
function photoPicture() {
  const width = 400;
  const height = 300;
  const data = new Uint8Array(width * height * 3);
  let seed = 1;
  const noise = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % 9) - 4;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const sun = Math.max(0, 1 - Math.hypot(x - 280, y - 90) / 60);
      const hill = y > 190 + 30 * Math.sin(x / 45);
      const c = hill ? [40 + y / 6, 90 + 40 * Math.sin(x / 17), 30]
        : [60 + y / 2 + 180 * sun, 90 + y / 3 + 150 * sun, 200 - y / 3 + 30 * sun];
      for (let k = 0; k < 3; k++) {
        data[(y * width + x) * 3 + k] = Math.max(0, Math.min(255, Math.round(c[k] + noise())));
      }
    }
  }
  return encodePng({ width, height, data, depth: 8, channels: 3 });
}

// A 320x200 PCX as the player's loader reads it: pixels and the 8-bit palette after them.
function decodePcx(bytes) {
  const pixels = new Uint8Array(64000);
  let at = 128;
  let n = 0;
  while (n < 64000) {
    const b = bytes[at++];
    if ((b & 0xc0) === 0xc0) {
      const v = bytes[at++];
      for (let k = 0; k < (b & 0x3f) && n < 64000; k++) pixels[n++] = v;
    } else {
      pixels[n++] = b;
    }
  }
  assert.equal(bytes[at], 0x0c, 'the palette marker follows the image data');
  return { pixels, palette: bytes.subarray(at + 1, at + 769) };
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'saviloma-make-'));
  downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  timing = path.join(work, 'timing');
  execFileSync('node', ['--no-experimental-fetch', path.join(webBuild, 'make-timing-demos-node.js'), timing]);
  const hosted = path.join(work, 'hosted');
  fs.cpSync(site, hosted, { recursive: true });
  const ten = path.join(timing, 'ten-minutes');
  const files = Object.fromEntries(fs.readdirSync(ten).map((f) => [f, fs.readFileSync(path.join(ten, f))]));
  fs.writeFileSync(path.join(hosted, 'pitka.zip'), zipSync(files));

  server = spawn('node', [path.join(root, 'web', 'serve.cjs'), '--root', hosted, '--port', '0']);
  baseUrl = await new Promise((resolve, reject) => {
    server.stdout.once('data', (d) => resolve(d.toString().trim()));
    server.once('exit', (code) => reject(new Error(`the server ended (${code})`)));
  });
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args,
    userDataDir: fs.mkdtempSync(path.join(work, 'profile-')) });
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
});

after(async () => {
  await browser?.close();
  server?.kill();
  if (work) fs.rmSync(work, { recursive: true, force: true });
  // The figures of this test join the browser test's in one file.
  let all = {};
  try {
    all = JSON.parse(fs.readFileSync(figuresFile, 'utf8'));
  } catch (e) { /* none yet */ }
  fs.writeFileSync(figuresFile, `${JSON.stringify({ ...all, make: figures }, null, 2)}\n`);
  console.log(`Make view figures (${figuresFile}):\n${JSON.stringify(figures, null, 2)}`);
});

async function openMake(query = '') {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()}: ${r.url()}`); });
  await page.setViewport({ width: 1400, height: 900 });
  await page.goto(baseUrl + query, { waitUntil: 'load' });
  await page.waitForFunction(() => window.saviloma?.stats.state === 'ready', { timeout: 20000 });
  await page.click('#make-toggle');
  await page.waitForFunction(() => window.saviloma.make?.updates.length > 0, { timeout: 20000 });
  return { page, problems };
}

// Waits until the view has caught up with every edit and returns what it shows.
async function shown(page, updates) {
  await page.waitForFunction((n) => window.saviloma.make.updates.length >= n, { timeout: 60000 }, updates);
  return page.evaluate(() => ({
    updates: window.saviloma.make.updates.length,
    scenes: [...document.querySelectorAll('.scene')].map((row) => ({
      picture: row.querySelector('.scene-picture').value,
      effect: row.querySelector('.scene-effect').selectedOptions[0]?.textContent,
      times: row.querySelector('.scene-times').textContent,
      findings: [...row.querySelectorAll('.finding')].map((f) => f.textContent),
    })),
    findings: [...document.querySelectorAll('#make-findings .finding')].map((f) => f.textContent),
    module: document.querySelector('#make-module-info').textContent,
  }));
}
const updates = (page) => page.evaluate(() => window.saviloma.make.updates.length);

// Files dropped on an element, as a browser hands them over.
async function drop(page, selector, files) {
  const payload = files.map(([name, bytes, type]) => [name, Buffer.from(bytes).toString('base64'), type]);
  await page.evaluate((sel, items) => {
    const transfer = new DataTransfer();
    for (const [name, base64, type] of items) {
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name, { type }));
    }
    document.querySelector(sel).dispatchEvent(
      new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, selector, payload);
}

async function downloaded(name) {
  const file = path.join(downloads, name);
  for (let i = 0; i < 400 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(file), `${name} was not downloaded`);
  return fs.readFileSync(file);
}

// "0.000 s – 7.682 s" -> [0, 7.682]; "never ends" -> null.
function parseTimes(text) {
  const m = text.match(/^([\d.]+) s – (?:([\d.]+) s|never ends)$/);
  return m ? [Number(m[1]), m[2] === undefined ? null : Number(m[2])] : null;
}

function findingText(f) {
  return `${f.file ? `${f.file}: ` : ''}${f.severity}: ${f.message}`;
}

test('a demo made from two PNGs and a module plays, exports and checks natively as shown', async () => {
  const { page, problems } = await openMake();
  let n = await updates(page);
  const [moduleInput] = await page.$$('#make-module-input');
  await moduleInput.uploadFile(path.join(nativeBuild, 'example-demo', 'MUSIC.S3M'));
  let view = await shown(page, ++n);
  assert.match(view.module, /^MUSIC\.S3M .*12 orders/, view.module);

  const indexed = indexedPicture();
  const photo = photoPicture();
  await drop(page, '#make-pictures', [['Kuvio.png', indexed.png, 'image/png'], ['valokuva.png', photo, 'image/png']]);
  // The indexed picture is taken as it is; the photo waits in the dialog with its preview.
  await page.waitForSelector('#make-convert[open]', { timeout: 20000 });
  assert.match(await page.$eval('#make-convert-what', (e) => e.textContent), /valokuva\.png: 400x300/);
  await page.select('#make-fit', 'crop');
  await page.click('#make-convert-take');
  view = await shown(page, ++n);
  const names = await page.$$eval('.picture-name', (e) => e.map((x) => x.textContent));
  assert.deepEqual(names, ['KUVIO.PCX', 'VALOKUVA.PCX']);

  // Three scenes: the indexed picture, the photo, the indexed one again.
  const uses = await page.$$('.picture-use');
  await uses[0].click();
  await shown(page, ++n);
  await (await page.$$('.picture-use'))[1].click();
  await shown(page, ++n);
  await (await page.$$('.picture-use'))[0].click();
  view = await shown(page, ++n);
  assert.deepEqual(view.scenes.map((s) => s.picture), ['KUVIO.PCX', 'VALOKUVA.PCX', 'KUVIO.PCX']);

  // Scene 2 waves; scene 3 is dragged to the top; then the keyboard moves the top one down.
  await page.select('.scene[data-index="1"] .scene-effect', '3');
  view = await shown(page, ++n);
  assert.equal(view.scenes[1].effect, 'wave');
  await page.select('.scene[data-index="2"] .scene-effect', '6');
  await shown(page, ++n);
  const from = await (await page.$('.scene[data-index="2"] .scene-handle')).boundingBox();
  const to = await (await page.$('.scene[data-index="0"]')).boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2, to.y + 4, { steps: 8 });
  await page.mouse.up();
  view = await shown(page, ++n);
  assert.deepEqual(view.scenes.map((s) => `${s.picture} ${s.effect}`),
    ['KUVIO.PCX fade', 'KUVIO.PCX still', 'VALOKUVA.PCX wave']);
  await page.focus('.scene[data-index="0"] .scene-handle');
  await page.keyboard.press('ArrowDown');
  view = await shown(page, ++n);
  assert.deepEqual(view.scenes.map((s) => `${s.picture} ${s.effect}`),
    ['KUVIO.PCX still', 'KUVIO.PCX fade', 'VALOKUVA.PCX wave']);
  assert.equal(await page.evaluate(() => document.activeElement.closest('.scene').dataset.index), '1');

  // The preview from scene 2 plays in the page's canvas. (Until the join is wired, from the
  // show's start.)
  await page.click('.scene[data-index="1"] .scene-preview');
  await page.waitForFunction(() => window.saviloma.stats.state === 'playing' &&
    window.saviloma.stats.drawn > 10, { timeout: 20000 });
  const started = await page.evaluate(() => ({ ...window.saviloma.stats, make: window.saviloma.make }));
  figures.preview_from_scene_2_ms = Math.round(started.firstScanout - started.make.previewClick);
  assert.equal(started.make.previewScene, 2);
  await page.click('#stop');
  await page.waitForFunction(() => window.saviloma.stats.state === 'ended', { timeout: 20000 });

  await page.click('#make-export');
  const zip = unzipSync(new Uint8Array(await downloaded('demo.zip')));
  await page.click('#make-export-script');
  const script = await downloaded('show.txt');
  assert.deepEqual(Object.keys(zip).sort(), ['KUVIO.PCX', 'MUSIC.S3M', 'SL.SEG', 'VALOKUVA.PCX']);
  const dir = path.join(work, 'made');
  fs.mkdirSync(dir);
  for (const [name, bytes] of Object.entries(zip)) fs.writeFileSync(path.join(dir, name), bytes);

  // The page's SL.SEG is the tool's build of the page's script.
  fs.writeFileSync(path.join(work, 'show.txt'), script);
  execFileSync(tool, ['seg', 'build', path.join(work, 'show.txt'), '-o', path.join(work, 'SL.SEG')]);
  assert.deepEqual(zip['SL.SEG'], new Uint8Array(fs.readFileSync(path.join(work, 'SL.SEG'))));

  // check lists what the page showed: the scenes, their times within a scan-out, the findings.
  const native = JSON.parse(execFileSync(tool, ['check', '--json', dir], { encoding: 'utf8' }));
  assert.equal(native.status, 0);
  assert.equal(native.scenes.length, 3);
  native.scenes.forEach((s, i) => {
    assert.equal(view.scenes[i].picture, s.picture);
    assert.equal(view.scenes[i].effect, s.effect_name);
    const [start, end] = parseTimes(view.scenes[i].times);
    assert.ok(Math.abs(start - s.start) <= SCANOUT_S && Math.abs(end - s.end) <= SCANOUT_S,
      `scene ${i + 1}: the page shows ${view.scenes[i].times}, check ${s.start} to ${s.end}`);
  });
  const pageFindings = [...view.scenes.flatMap((s) => s.findings), ...view.findings].sort();
  assert.deepEqual(pageFindings, native.findings.map(findingText).sort());

  const render = spawnSync(tool, ['render', dir, '--max-seconds', '300'], { encoding: 'utf8' });
  assert.equal(render.status, 0);
  assert.match(render.stdout, /Demo pyörii Saviloma 1\.0/, 'the show plays to its credits');

  // The indexed PNG: its pixels and palette exactly. The photo: 256 colours at most, close to
  // the picture the page scaled.
  const kuvio = decodePcx(zip['KUVIO.PCX']);
  assert.deepEqual(kuvio.pixels, indexed.data);
  assert.deepEqual([...kuvio.palette], indexed.palette.flat());
  const photoPcx = decodePcx(zip['VALOKUVA.PCX']);
  const conversion = (await page.evaluate(() => window.saviloma.make.conversions))
    .find((c) => c.name === 'VALOKUVA.PCX');
  assert.equal(conversion.kind, 'quantized');
  const source = Buffer.from(conversion.scaled, 'base64');
  let squared = 0;
  const colours = new Set();
  for (let i = 0; i < 64000; i++) {
    const p = photoPcx.pixels[i];
    colours.add(p);
    for (let k = 0; k < 3; k++) squared += (photoPcx.palette[p * 3 + k] - source[i * 4 + k]) ** 2;
  }
  const psnr = 10 * Math.log10((255 * 255) / (squared / (64000 * 3)));
  figures.photo_colours = colours.size;
  figures.photo_psnr_db = Number(psnr.toFixed(2));
  assert.ok(colours.size <= 256);
  assert.ok(psnr >= 30, `PSNR ${psnr.toFixed(2)} dB`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a scene past the song\'s orders never ends, and the finding goes with it', async () => {
  const { page, problems } = await openMake();
  let n = await updates(page);
  const five = path.join(timing, 'five-orders');
  await (await page.$('#make-module-input')).uploadFile(path.join(five, 'MUSA.S3M'));
  await shown(page, ++n);
  await (await page.$('#make-pictures-input')).uploadFile(path.join(five, 'KUVA.PCX'));
  await shown(page, ++n);
  for (let i = 0; i < 5; i++) {
    await (await page.$('.picture-use')).click();
    await shown(page, ++n);
  }
  let view = await shown(page, n);
  assert.equal(view.scenes.length, 5);
  assert.deepEqual(view.scenes.slice(0, 4).map((s) => s.findings), [[], [], [], []]);
  assert.equal(view.scenes[4].findings.length, 1);
  assert.match(view.scenes[4].findings[0], /^MUSA\.S3M: hangs: waits for song position 5, which the song never plays/);
  assert.match(view.scenes[4].times, /never ends$/);
  await page.click('.scene[data-index="4"] .scene-remove');
  view = await shown(page, ++n);
  assert.equal(view.scenes.length, 4);
  assert.deepEqual([...view.scenes.flatMap((s) => s.findings), ...view.findings], []);
  assert.match(await page.$eval('#make-verdict', (e) => e.textContent), /plays to its end/);

  // Preview, stop (which leaves ESC pressed in the player), edit, play again.
  const preview = async (index) => {
    await page.click(`.scene[data-index="${index}"] .scene-preview`);
    await page.waitForFunction(() => window.saviloma.stats.state === 'playing' &&
      window.saviloma.stats.drawn > 0, { timeout: 20000 });
  };
  await preview(2);
  await page.click('#stop');
  await page.waitForFunction(() => window.saviloma.stats.state === 'ended', { timeout: 20000 });
  await (await page.$('#make-pictures-input')).uploadFile(path.join(nativeBuild, 'example-demo', 'RINGS.PCX'));
  await shown(page, ++n);
  await page.select('.scene[data-index="3"] .scene-picture', 'RINGS.PCX');
  view = await shown(page, ++n);
  assert.equal(view.scenes[3].picture, 'RINGS.PCX');
  await preview(3);
  // An edit while the preview plays stops it first.
  await page.select('.scene[data-index="0"] .scene-effect', '2');
  view = await shown(page, ++n);
  assert.equal(view.scenes[0].effect, 'cycle');
  assert.equal(await page.evaluate(() => window.saviloma.stats.state), 'ended');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a linked demo of 41 scenes over ten minutes opens to edit; each edit\'s update is timed', async () => {
  const { page, problems } = await openMake('?demo=pitka.zip');
  let n = await updates(page);
  await page.click('#make-opened');
  let view = await shown(page, ++n);
  assert.equal(view.scenes.length, 41);
  const native = JSON.parse(execFileSync(tool, ['check', '--json', path.join(timing, 'ten-minutes')],
    { encoding: 'utf8' }));
  native.scenes.forEach((s, i) => {
    const [start, end] = parseTimes(view.scenes[i].times);
    assert.ok(Math.abs(start - s.start) <= SCANOUT_S && Math.abs(end - s.end) <= SCANOUT_S,
      `scene ${i + 1}: ${view.scenes[i].times} against ${s.start} to ${s.end}`);
  });
  const measured = await page.evaluate(() => window.saviloma.make.songMeasureMs);
  // Edits of every kind, each timed from the event to the view updated.
  const edits = [
    () => page.select('.scene[data-index="20"] .scene-effect', '1'),
    () => page.select('.scene[data-index="30"] .scene-picture', ''),
    async () => { await page.focus('.scene[data-index="10"] .scene-handle'); await page.keyboard.press('ArrowUp'); },
    () => page.click('.scene[data-index="40"] .scene-remove'),
    () => page.click('.picture-use'),
    () => page.select('.scene[data-index="0"] .scene-effect', '5'),
  ];
  for (const edit of edits) {
    await edit();
    view = await shown(page, ++n);
  }
  assert.equal(view.scenes.length, 41);
  const times = (await page.evaluate(() => window.saviloma.make.updates)).slice(-edits.length)
    .map((u) => u.ms).sort((a, b) => a - b);
  figures.ten_minutes_41_scenes = { song_measured_ms: measured, update_ms_median: times[times.length >> 1],
    update_ms_max: times[times.length - 1], edits: times.length };
  // The preview from the last scene.
  await page.click('.scene[data-index="40"] .scene-preview');
  await page.waitForFunction(() => window.saviloma.stats.state === 'playing' && window.saviloma.stats.drawn > 0,
    { timeout: 20000 });
  const started = await page.evaluate(() => ({ ...window.saviloma.stats, make: window.saviloma.make }));
  figures.preview_from_scene_41_ms = Math.round(started.firstScanout - started.make.previewClick);
  await page.click('#stop');
  await page.waitForFunction(() => window.saviloma.stats.state === 'ended', { timeout: 20000 });
  assert.deepEqual(problems, []);
  await page.close();
});
