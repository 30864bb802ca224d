// The Make view: a demo made in the page, with the player as its preview. The demo is a
// module, pictures and a list of scenes; after every edit the page writes the scene script,
// builds SL.SEG from it with the tool's own builder and runs check's findings over the song's
// timing, measured once per module (src/programs/web_make.cpp), all in the player's
// WebAssembly. The player view's own code (player.js) opens this module and lends it the
// player, the show and its ways of opening demos.
import { zipSync } from 'fflate';
import * as pictures from './pictures.js';

const DIR = '/make';      // the demo being made, in the player's file system
const OPEN = '/open';     // a demo being opened to edit
const MAX_SCENES = 41;    // SL.SEG holds the header and 41 records more

// Each effect by number, with what it does.
const EFFECTS = [
  ['still', 'the picture as it is until the scene ends'],
  ['strobe', 'a white flash every quarter of a second'],
  ['cycle', 'colours 1 to 255 turn round, a step every 40 ms'],
  ['wave', 'the picture waves, a new frame every retrace'],
  ['smear', 'still until row 32 of the pattern, then smeared further every frame'],
  ['rotozoom', 'the picture as a tiled plane, turning and zooming'],
  ['fade', 'fades in, waits for row 52, fades out, then black until the scene ends'],
];
const EMPTY_TEXT = 'repeat the last effect';
const EMPTY_HELP = 'an empty record: the scene before\'s effect again, on its picture';

let api = null;
let FS = null;
const $ = (id) => document.getElementById(id);

// The demo: its module, its pictures (each a PCX under an 8.3 name) and its scenes, each a
// picture and an effect, or the empty record.
const demo = { module: null, pictures: [], scenes: [] };
let song = null;          // the measured song: its order list and times (null until measured)
let measuring = null;     // the measurement under way: a promise
let report = null;        // check's last report
let buildErrors = [];
const written = new Map();  // name -> bytes, as /make holds them

// What the tests read: window.saviloma.make.
const makeStats = { updates: [], state: 'closed', conversions: [], lastExport: null };

// ---- Names: 8.3, in the characters DOS allows ----

const NAME_CHARS = /^[A-Z0-9_\-~!#$%&'()@^`{}]+$/;

export function isDosName(name) {
  const [base, ext, more] = name.split('.');
  return more === undefined && base.length >= 1 && base.length <= 8 && NAME_CHARS.test(base) &&
    (ext === undefined || (ext.length <= 3 && (ext === '' || NAME_CHARS.test(ext))));
}

// An 8.3 name for a file, unlike every name in `taken`.
export function dosName(fileName, extension, taken) {
  const stem = fileName.replace(/\.[^.]*$/, '').normalize('NFKD').toUpperCase()
    .replace(/[^A-Z0-9_\-~!#$%&'()@^`{}]/g, '') || 'KUVA';
  for (let n = 0; ; n++) {
    const suffix = n === 0 ? '' : String(n);
    const name = `${stem.slice(0, 8 - suffix.length)}${suffix}.${extension}`;
    if (!taken.has(name)) return name;
  }
}

function takenNames(except = null) {
  const names = new Set(demo.pictures.map((p) => p.name));
  if (demo.module) names.add(demo.module.name);
  names.delete(except);
  return names;
}

// ---- The scene script, written from the demo ----

function scriptName(name) {
  if (/^[\x21-\x7e]{1,12}$/.test(name) && !/["#\\]/.test(name)) return name;
  return `"${[...name].map((c) => (/[\x20-\x7e]/.test(c) && !/["\\]/.test(c) ? c
    : `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`)).join('')}"`;
}

export function sceneScript(d = demo) {
  const lines = ['# Written by the Saviloma page\'s Make view',
    `music ${scriptName(d.module ? d.module.name : 'MUSIC.S3M')}`];
  for (const s of d.scenes) {
    if (s.kind === 'empty') {
      lines.push('empty');
    } else {
      const effect = s.effect < EFFECTS.length ? EFFECTS[s.effect][0] : String(s.effect);
      lines.push(`picture ${scriptName(s.picture)} ${effect}`);
    }
  }
  if (d.scenes.length < MAX_SCENES) lines.push('end');
  return `${lines.join('\n')}\n`;
}

// ---- The file system under /make ----

function clearDir(path) {
  if (!FS.analyzePath(path).exists) {
    FS.mkdir(path);
    return;
  }
  for (const name of FS.readdir(path)) {
    if (name === '.' || name === '..') continue;
    const full = `${path}/${name}`;
    if (FS.isDir(FS.stat(full).mode)) {
      clearDir(full);
      FS.rmdir(full);
    } else {
      FS.unlink(full);
    }
  }
}

// /make holds the module and the pictures as the demo has them, and nothing else but SL.SEG.
function syncFiles() {
  const wanted = new Map();
  if (demo.module) wanted.set(demo.module.name, demo.module.bytes);
  for (const p of demo.pictures) if (p.bytes) wanted.set(p.name, p.bytes);
  for (const [name] of written) {
    if (!wanted.has(name)) {
      FS.unlink(`${DIR}/${name}`);
      written.delete(name);
    }
  }
  for (const [name, bytes] of wanted) {
    if (written.get(name) !== bytes) {
      FS.writeFile(`${DIR}/${name}`, bytes);
      written.set(name, bytes);
    }
  }
}

function call(name, returns, types, args) {
  return api.module.ccall(name, returns, types, args);
}
// ---- The song: measured once per module, a slice at a time ----

function measureSong() {
  song = null;
  renderSong();
  if (!demo.module) return Promise.resolve();
  const name = demo.module.name;
  const bytes = demo.module.bytes;
  const started = performance.now();
  const job = (async () => {
    await api.stop();
    syncFiles();
    call('saviloma_make_song_begin', null, ['string', 'string'], [DIR, name]);
    for (;;) {
      if (demo.module?.bytes !== bytes) return;  // another module came meanwhile
      if (!api.running() && call('saviloma_make_song_continue', 'number', ['number'], [40])) break;
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    song = JSON.parse(call('saviloma_make_song_json', 'string', [], []));
    makeStats.songMeasureMs = Math.round(performance.now() - started);
  })();
  measuring = job;
  job.finally(() => { if (measuring === job) measuring = null; });
  return job;
}

// ---- After every edit: the script, SL.SEG, check ----

let pendingEdit = null;
let updating = Promise.resolve();

function edited(what = 'edit') {
  const editTime = performance.now();
  updating = updating.then(() => update(editTime, what)).catch((e) => {
    api.setStatus(`The Make view failed: ${e.message}`, true);
    console.error(e);
  });
  return updating;
}

async function update(editTime, what) {
  if (api.running()) await api.stop();  // the preview stops for an edit
  if (measuring) await measuring;
  syncFiles();
  const script = sceneScript();
  const built = JSON.parse(call('saviloma_make_build', 'string', ['string', 'string'], [DIR, script]));
  buildErrors = built.errors;
  report = buildErrors.length === 0 && FS.analyzePath(`${DIR}/SL.SEG`).exists
    ? JSON.parse(call('saviloma_make_check', 'string', ['string'], [DIR])) : null;
  renderScenes();
  renderSong();
  renderFindings();
  $('make-script-text').textContent = script;
  const ms = performance.now() - editTime;
  makeStats.updates.push({ what, ms: Number(ms.toFixed(1)), scenes: demo.scenes.length });
  makeStats.state = 'ready';
}

// ---- Opening demos ----

// A demo from its files (name -> bytes), as the sequencer reads its SL.SEG: the module, the
// pictures its scenes name (and the other PCX files beside them), the scenes.
async function openFiles(files, label) {
  await api.stop();
  clearDir(OPEN);
  for (const [name, bytes] of files) {
    const parts = name.split('/');
    let dir = OPEN;
    for (const p of parts.slice(0, -1)) {
      dir += `/${p}`;
      if (!FS.analyzePath(dir).exists) FS.mkdir(dir);
    }
    FS.writeFile(`${dir}/${parts[parts.length - 1]}`, bytes);
  }
  const read = JSON.parse(call('saviloma_make_scenes', 'string', ['string'], [OPEN]));
  demo.module = null;
  demo.pictures = [];
  demo.scenes = [];
  const taken = new Set();
  const byFile = new Map();  // the file a name found -> its picture
  const picture = (file, given) => {
    if (byFile.has(file)) return byFile.get(file);
    const name = isDosName(given.toUpperCase()) && !taken.has(given.toUpperCase())
      ? given.toUpperCase() : dosName(given, 'PCX', taken);
    taken.add(name);
    const p = { name, bytes: files.get(file) ?? null };
    demo.pictures.push(p);
    byFile.set(file, p);
    return p;
  };
  if (read.error === undefined) {
    if (read.music_file !== null && files.has(read.music_file)) {
      const name = isDosName(read.music.toUpperCase()) ? read.music.toUpperCase()
        : dosName(read.music, 'S3M', taken);
      taken.add(name);
      demo.module = { name, bytes: files.get(read.music_file) };
    }
    for (const s of read.scenes.slice(0, MAX_SCENES)) {
      if (s.kind !== 'picture') {
        demo.scenes.push({ kind: 'empty' });
      } else if (s.file === null) {
        // A name that finds no file: the scene keeps it, and check says so.
        const p = { name: s.picture, bytes: null };
        if (!demo.pictures.some((q) => q.name === s.picture)) demo.pictures.push(p);
        demo.scenes.push({ kind: 'picture', picture: s.picture, effect: s.effect });
      } else {
        demo.scenes.push({ kind: 'picture', picture: picture(s.file, s.picture).name, effect: s.effect });
      }
    }
  }
  for (const [file] of files) {
    if (/\.pcx$/i.test(file) && !byFile.has(file)) picture(file, file.split('/').pop());
  }
  clearDir(OPEN);
  await decodeThumbnails();
  $('make-title').textContent = `Making: ${label}`;
  api.setStatus(read.error ? `${label}: ${read.error}; its files are here to use` : `Editing ${label}`,
    Boolean(read.error));
  measureSong();
  return edited('open');
}

// ---- Pictures ----

// The thumbnail of a PCX, as the player's loader decodes it.
function decodePicture(p) {
  if (!p.bytes) {
    p.info = null;
    p.canvas = null;
    return;
  }
  FS.writeFile('/tmp/picture.pcx', p.bytes);
  p.info = JSON.parse(call('saviloma_make_decode_pcx', 'string', ['string', 'string'],
    ['/tmp/picture.pcx', '/tmp/picture.rgba']));
  p.canvas = document.createElement('canvas');
  p.canvas.width = pictures.WIDTH;
  p.canvas.height = pictures.HEIGHT;
  if (p.info.error === undefined) {
    const rgba = FS.readFile('/tmp/picture.rgba');
    p.canvas.getContext('2d').putImageData(
      new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), 320, 200), 0, 0);
  }
}

async function decodeThumbnails() {
  for (const p of demo.pictures) decodePicture(p);
  renderPictures();
}

// A PCX from an indexed picture, written by the project's PCX writer.
function encodePcx({ pixels, palette }) {
  const raw = new Uint8Array(64000 + 768);
  raw.set(pixels, 0);
  raw.set(palette, 64000);
  FS.writeFile('/tmp/picture.raw', raw);
  if (call('saviloma_make_pcx', 'number', ['string', 'string'], ['/tmp/picture.raw', '/tmp/picture.pcx']) !== 0) {
    throw new Error('the PCX writer failed');
  }
  return FS.readFile('/tmp/picture.pcx');
}

// The conversion dialog: the picture scaled or cropped as chosen, reduced to 256 colours,
// shown at 4:3 before it is taken. Resolves to the indexed picture, or null.
function convertDialog(bitmap, fileName) {
  const dialog = $('make-convert');
  const fit = $('make-fit');
  const dither = $('make-dither');
  const preview = $('make-convert-preview');
  $('make-convert-what').textContent = `${fileName}: ${bitmap.width}x${bitmap.height}, ` +
    'made 320x200 in 256 colours';
  let result = null;
  let source = null;
  const redraw = () => {
    source = pictures.scaled(bitmap, fit.value);
    result = pictures.quantize(source, dither.checked);
    preview.getContext('2d').putImageData(new ImageData(pictures.toRgba(result), 320, 200), 0, 0);
  };
  fit.onchange = redraw;
  dither.onchange = redraw;
  redraw();
  dialog.showModal();
  return new Promise((resolve) => {
    $('make-convert-take').onclick = () => { dialog.close(); resolve({ ...result, source, fit: fit.value }); };
    $('make-convert-cancel').onclick = () => { dialog.close(); resolve(null); };
    dialog.oncancel = () => resolve(null);
  });
}

async function addPictureFiles(files) {
  let added = 0;
  for (const file of files) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const taken = takenNames();
    let pcx;
    const record = { file: file.name };
    if (/\.pcx$/i.test(file.name) || (bytes[0] === 0x0a && bytes.length >= 128 && !/\.(png|gif|bmp|jpe?g)$/i.test(file.name))) {
      pcx = bytes;  // as it is: the loader and check say what they make of it
      record.kind = 'pcx';
    } else {
      const exact = pictures.takeIndexed(bytes);
      if (exact) {
        pcx = encodePcx(exact);
        record.kind = 'indexed';
      } else {
        let bitmap;
        try {
          bitmap = await createImageBitmap(new Blob([bytes]));
        } catch (e) {
          api.setStatus(`${file.name}: not a picture this browser can read`, true);
          continue;
        }
        const taken256 = await convertDialog(bitmap, file.name);
        if (!taken256) continue;
        pcx = encodePcx(taken256);
        record.kind = 'quantized';
        record.fit = taken256.fit;
        record.scaled = toBase64(taken256.source);
      }
    }
    const name = dosName(file.name, 'PCX', taken);
    const p = { name, bytes: pcx };
    decodePicture(p);
    demo.pictures.push(p);
    record.name = name;
    record.pcx = toBase64(pcx);
    makeStats.conversions.push(record);
    added++;
  }
  renderPictures();
  if (added > 0) await edited('pictures');
}

function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(text);
}

async function setModule(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const name = dosName(file.name, 'S3M', takenNames(demo.module?.name));
  demo.module = { name, bytes };
  measureSong();
  return edited('module');
}

// ---- Scenes ----

function addScene(scene) {
  if (demo.scenes.length >= MAX_SCENES) return;
  demo.scenes.push(scene);
  edited('add');
}

function moveScene(from, to) {
  if (to < 0 || to >= demo.scenes.length || from === to) return;
  const [s] = demo.scenes.splice(from, 1);
  demo.scenes.splice(to, 0, s);
  $('make-announce').textContent = `Scene ${from + 1} moved to place ${to + 1}`;
  return edited('move');
}

// ---- Rendering ----

function seconds(t) {
  return t === null || t === undefined ? '–' : `${t.toFixed(3)} s`;
}

// The time axis: the song's length or the show's, whichever is longer.
function axisLength() {
  let end = song && !song.failure ? (song.length ?? song.known) : 0;
  for (const s of report?.scenes ?? []) end = Math.max(end, s.end ?? s.start ?? 0);
  return Math.max(end, 1);
}

function renderSong() {
  const info = $('make-module-info');
  const strip = $('make-strip');
  strip.replaceChildren();
  if (!demo.module) {
    info.textContent = 'No module yet: drop an S3M here or pick one.';
    return;
  }
  if (!song) {
    info.textContent = `${demo.module.name}: timing the song…`;
    return;
  }
  if (song.failure) {
    info.textContent = `${demo.module.name}: ${song.failure}`;
    return;
  }
  const total = axisLength();
  info.textContent = `${demo.module.name}` + (song.title ? ` “${song.title}”` : '') +
    `: ${song.orders.length} orders, ` +
    (song.length !== null ? `${song.length.toFixed(3)} s until it comes round` : 'does not come round') +
    `; scene N ends when the song reaches position N`;
  const lane = (cls) => {
    const l = document.createElement('div');
    l.className = `lane ${cls}`;
    strip.append(l);
    return l;
  };
  const block = (l, start, end, text, title, cls = '') => {
    const b = document.createElement('span');
    b.className = `block ${cls}`;
    b.style.left = `${(start / total) * 100}%`;
    b.style.width = `${(Math.max(end - start, 0) / total) * 100}%`;
    b.textContent = text;
    b.title = title;
    l.append(b);
    return b;
  };
  const positions = lane('positions');
  const end = song.length ?? song.known;
  song.positions.forEach((p, i) => {
    const next = i + 1 < song.positions.length ? song.positions[i + 1].start : end;
    const pattern = song.orders[p.position];
    block(positions, p.start, next, String(p.position),
      `position ${p.position} (pattern ${pattern}) at ${seconds(p.start)}`, 'position');
  });
  const scenes = lane('scenes');
  (report?.scenes ?? []).forEach((s) => {
    if (s.start === null) return;
    block(scenes, s.start, s.never_ends ? total : (s.end ?? s.start), String(s.scene),
      `scene ${s.scene}: ${seconds(s.start)} to ${s.never_ends ? 'never ends' : seconds(s.end)}`,
      s.never_ends ? 'scene-span hangs' : 'scene-span');
  });
  const axis = lane('axis');
  const step = [1, 2, 5, 10, 15, 30, 60, 120, 300].find((s) => total / s <= 12) ?? 600;
  for (let t = 0; t <= total; t += step) {
    const mark = block(axis, t, t, `${t} s`, '');
    mark.classList.add('tick');
  }
}

function renderPictures() {
  const list = $('make-picture-list');
  list.replaceChildren();
  for (const p of demo.pictures) {
    const item = document.createElement('li');
    item.className = 'picture';
    if (p.canvas) {
      const thumb = document.createElement('canvas');
      thumb.width = 320;
      thumb.height = 200;
      thumb.getContext('2d').drawImage(p.canvas, 0, 0);
      item.append(thumb);
    } else {
      const missing = document.createElement('span');
      missing.className = 'missing';
      missing.textContent = 'no file';
      item.append(missing);
    }
    const name = document.createElement('span');
    name.className = 'picture-name';
    name.textContent = p.name;
    const size = p.info && p.info.error === undefined ? ` ${p.info.width}x${p.info.height}` : '';
    name.title = `${p.name}${size}`;
    // What the header says, when the loader will not read it as a 320x200 picture of 256 colours.
    const i = p.info;
    const odd = !i ? 'missing' : i.error ?? (!i.pcx ? 'not a PCX' : i.width !== 320 || i.height !== 200 ||
      i.bits !== 8 || i.planes !== 1 ? `${i.width}x${i.height}, ${i.bits} bits, ${i.planes} plane(s)` : null);
    if (odd) {
      const note = document.createElement('span');
      note.className = 'picture-note';
      note.textContent = odd;
      item.append(note);
    }
    const use = document.createElement('button');
    use.textContent = 'Add as a scene';
    use.className = 'picture-use';
    use.disabled = demo.scenes.length >= MAX_SCENES;
    use.onclick = () => addScene({ kind: 'picture', picture: p.name, effect: 0 });
    item.append(name, use);
    list.append(item);
  }
}

function findingItem(f) {
  const li = document.createElement('li');
  li.className = `finding ${f.severity}`;
  li.textContent = `${f.file ? `${f.file}: ` : ''}${f.severity}: ${f.message}`;
  return li;
}

function renderScenes() {
  const list = $('make-scenes');
  const focused = document.activeElement;
  const keep = focused?.closest?.('.scene') ? { index: Number(focused.closest('.scene').dataset.index),
    cls: focused.className } : null;
  list.replaceChildren();
  const total = axisLength();
  demo.scenes.forEach((s, i) => {
    const row = document.createElement('li');
    row.className = 'scene';
    row.dataset.index = String(i);
    const checked = report?.scenes?.[i];
    const handle = document.createElement('button');
    handle.className = 'scene-handle';
    handle.textContent = `${i + 1}`;
    handle.setAttribute('aria-label', `Scene ${i + 1}: drag, or press Up or Down, to move it`);
    handle.title = 'Drag to move; Up and Down move it with the keyboard';
    handle.addEventListener('keydown', (e) => {
      const to = e.key === 'ArrowUp' ? i - 1 : e.key === 'ArrowDown' ? i + 1 : null;
      if (to === null) return;
      e.preventDefault();
      e.stopPropagation();
      focusAfter = { index: to, cls: 'scene-handle' };
      moveScene(i, to);
    });
    handle.addEventListener('pointerdown', (e) => startDrag(e, row, i));

    const thumb = document.createElement('canvas');
    thumb.width = 320;
    thumb.height = 200;
    thumb.className = 'scene-thumb';
    // An empty record shows the picture and runs the effect of the scene before it.
    const carried = s.kind === 'picture' ? s.picture : checked?.picture;
    const shown = demo.pictures.find((p) => p.name === carried);
    if (shown?.canvas) thumb.getContext('2d').drawImage(shown.canvas, 0, 0);

    const picture = document.createElement('select');
    picture.className = 'scene-picture';
    picture.setAttribute('aria-label', `Scene ${i + 1}'s picture`);
    const empty = new Option(`(${EMPTY_TEXT})`, '');
    empty.title = EMPTY_HELP;
    picture.append(empty);
    for (const p of demo.pictures) picture.append(new Option(p.name, p.name));
    picture.value = s.kind === 'picture' ? s.picture : '';
    picture.onchange = () => {
      demo.scenes[i] = picture.value === '' ? { kind: 'empty' }
        : { kind: 'picture', picture: picture.value, effect: s.kind === 'picture' ? s.effect : 0 };
      edited('picture');
    };

    const effect = document.createElement('select');
    effect.className = 'scene-effect';
    effect.setAttribute('aria-label', `Scene ${i + 1}'s effect`);
    EFFECTS.forEach(([name, help], n) => {
      const o = new Option(name, String(n));
      o.title = help;
      effect.append(o);
    });
    if (s.kind === 'picture' && s.effect >= EFFECTS.length) {
      effect.append(new Option(`effect ${s.effect} (does nothing)`, String(s.effect)));
    }
    effect.disabled = s.kind !== 'picture';
    const runs = s.kind === 'picture' ? s.effect : (checked?.effect ?? 0);
    if (runs >= EFFECTS.length && s.kind !== 'picture') effect.append(new Option(`effect ${runs}`, String(runs)));
    effect.value = String(runs);
    effect.onchange = () => {
      demo.scenes[i] = { ...demo.scenes[i], effect: Number(effect.value) };
      edited('effect');
    };
    const help = document.createElement('span');
    help.className = 'scene-help';
    help.textContent = s.kind === 'picture'
      ? (EFFECTS[s.effect]?.[1] ?? 'runs nothing: the scene passes at once') : EMPTY_HELP;

    const times = document.createElement('span');
    times.className = 'scene-times';
    const track = document.createElement('span');
    track.className = 'scene-track';
    const bar = document.createElement('span');
    track.append(bar);
    if (!checked || checked.start === null) {
      times.textContent = report ? 'not reached' : (measuring ? 'timing the song…' : '–');
    } else {
      const end = checked.never_ends ? total : (checked.end ?? checked.start);
      times.textContent = `${seconds(checked.start)} – ${checked.never_ends ? 'never ends' : seconds(checked.end)}`;
      bar.style.left = `${(checked.start / total) * 100}%`;
      bar.style.width = `${((end - checked.start) / total) * 100}%`;
      if (checked.never_ends) bar.className = 'hangs';
    }

    const preview = document.createElement('button');
    preview.className = 'scene-preview';
    preview.textContent = '▶';
    preview.title = `Preview from scene ${i + 1}`;
    preview.setAttribute('aria-label', `Preview from scene ${i + 1}`);
    preview.onclick = () => previewFrom(i + 1);
    const remove = document.createElement('button');
    remove.className = 'scene-remove';
    remove.textContent = '✕';
    remove.title = `Remove scene ${i + 1}`;
    remove.setAttribute('aria-label', `Remove scene ${i + 1}`);
    remove.onclick = () => {
      demo.scenes.splice(i, 1);
      edited('remove');
    };

    const findings = document.createElement('ul');
    findings.className = 'scene-findings';
    for (const f of report?.findings ?? []) if (f.scene === i + 1) findings.append(findingItem(f));

    const controls = document.createElement('span');
    controls.className = 'scene-controls';
    controls.append(picture, effect, help);
    row.append(handle, thumb, controls, times, track, preview, remove, findings);
    list.append(row);
  });
  $('make-add-empty').disabled = demo.scenes.length >= MAX_SCENES || demo.scenes.length === 0;
  $('make-count').textContent = `${demo.scenes.length} of ${MAX_SCENES} scenes`;
  renderPictures();
  const target = focusAfter ?? keep;
  focusAfter = null;
  if (target) list.querySelector(`.scene[data-index="${target.index}"] .${target.cls.split(' ')[0]}`)?.focus();
}
let focusAfter = null;

function renderFindings() {
  const list = $('make-findings');
  list.replaceChildren();
  for (const e of buildErrors) {
    list.append(findingItem({ severity: 'stops', file: 'script', message: `line ${e.line}, column ${e.column}: ${e.message}` }));
  }
  const general = (report?.findings ?? []).filter((f) => !(f.scene >= 1 && f.scene <= demo.scenes.length));
  for (const f of general) list.append(findingItem(f));
  const hangs = (report?.findings ?? []).some((f) => f.severity !== 'warning');
  $('make-verdict').textContent = !report ? '' : report.length !== null
    ? `The show plays to its end at ${seconds(report.length)}.`
    : hangs ? 'The show does not play to its end: see the findings.' : 'The show does not play to its end.';
  $('make-verdict').className = report && report.length === null ? 'bad' : '';
}

// ---- Dragging a scene ----

function startDrag(event, row, from) {
  if (event.button !== 0) return;
  event.preventDefault();
  const list = $('make-scenes');
  row.classList.add('dragging');
  let to = from;
  // The place the row would go to: before the first row whose middle is below the pointer.
  const mark = (e) => {
    const rows = [...list.children];
    let before = rows.findIndex((r) => {
      const box = r.getBoundingClientRect();
      return e.clientY < box.top + box.height / 2;
    });
    if (before < 0) before = rows.length;
    to = before > from ? before - 1 : before;
    rows.forEach((r, i) => {
      r.classList.toggle('drop-before', i === before && to !== from);
      r.classList.toggle('drop-after', before === rows.length && i === rows.length - 1 && to !== from);
    });
  };
  const end = () => {
    window.removeEventListener('pointermove', mark);
    window.removeEventListener('pointerup', end);
    window.removeEventListener('pointercancel', end);
    for (const r of list.children) r.classList.remove('dragging', 'drop-before', 'drop-after');
    if (to !== from) {
      focusAfter = { index: to, cls: 'scene-handle' };
      moveScene(from, to);
    }
  };
  window.addEventListener('pointermove', mark);
  window.addEventListener('pointerup', end);
  window.addEventListener('pointercancel', end);
}

// ---- Preview and export ----

function demoFiles() {
  const files = new Map();
  files.set('SL.SEG', FS.readFile(`${DIR}/SL.SEG`));
  if (demo.module) files.set(demo.module.name, demo.module.bytes);
  for (const p of demo.pictures) if (p.bytes) files.set(p.name, p.bytes);
  return files;
}

async function previewFrom(scene) {
  await updating;
  if (buildErrors.length > 0 || !FS.analyzePath(`${DIR}/SL.SEG`).exists) return;
  makeStats.previewScene = scene;
  makeStats.previewClick = performance.now();
  const files = demoFiles();
  api.play(() => files, `the demo being made, from scene ${scene}`, scene, false);
}

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function exportZip() {
  await updating;
  if (buildErrors.length > 0) return;
  const entries = {};
  for (const [name, bytes] of demoFiles()) entries[name] = [bytes, { level: name === 'SL.SEG' ? 0 : 6 }];
  const zip = zipSync(entries);
  makeStats.lastExport = toBase64(zip);
  download(zip, 'demo.zip', 'application/zip');
}

// ---- The view ----

const TEMPLATE = `
<div class="make-bar">
  <h2 id="make-title">Making a new demo</h2>
  <button id="make-new">New, empty</button>
  <button id="make-example">From the example</button>
  <button id="make-opened" disabled>Edit the demo last opened</button>
  <label class="button">Open a folder…<input id="make-open-folder" type="file" webkitdirectory hidden></label>
  <label class="button">Open a zip…<input id="make-open-zip" type="file" accept=".zip,application/zip" hidden></label>
  <button id="make-export">Export the zip</button>
  <button id="make-export-script">Export the script</button>
</div>
<section class="make-part" id="make-module" aria-label="The module">
  <h3>Module</h3>
  <label class="button">Pick a module…<input id="make-module-input" type="file" accept=".s3m" hidden></label>
  <span id="make-module-info"></span>
  <div id="make-strip" aria-label="The song's order positions and the scenes along time"></div>
</section>
<section class="make-part" id="make-pictures" aria-label="The pictures">
  <h3>Pictures</h3>
  <label class="button">Add pictures…<input id="make-pictures-input" type="file" multiple
    accept=".pcx,.png,.gif,.bmp,.jpg,.jpeg,image/png,image/gif,image/bmp,image/jpeg" hidden></label>
  <span class="make-help">PCX as it is; PNG, GIF, BMP or JPEG made 320x200 in 256 colours. Or drop them here.</span>
  <ul id="make-picture-list"></ul>
</section>
<section class="make-part" id="make-scene-part" aria-label="The scenes">
  <h3>Scenes <span id="make-count"></span></h3>
  <button id="make-add-empty">Add “${EMPTY_TEXT}”</button>
  <span id="make-verdict" role="status"></span>
  <ol id="make-scenes"></ol>
  <ul id="make-findings" aria-label="Findings about the whole demo"></ul>
  <p id="make-announce" class="visually-hidden" aria-live="polite"></p>
</section>
<details id="make-script"><summary>The scene script</summary><pre id="make-script-text"></pre></details>
<dialog id="make-convert">
  <p id="make-convert-what"></p>
  <canvas id="make-convert-preview" width="320" height="200"></canvas>
  <p><select id="make-fit">${Object.entries(pictures.FITS).map(([k, v]) => `<option value="${k}">${v}</option>`).join('')}</select>
  <label><input id="make-dither" type="checkbox"> Dither</label></p>
  <p><button id="make-convert-take">Take it</button> <button id="make-convert-cancel">Leave it</button></p>
</dialog>`;

function dropped(event, handler) {
  event.preventDefault();
  event.stopPropagation();
  event.currentTarget.classList.remove('dragging');
  handler([...event.dataTransfer.files], event.dataTransfer);
}

function wire() {
  const root = $('make');
  root.innerHTML = TEMPLATE;
  $('make-new').onclick = () => {
    demo.module = null;
    demo.pictures = [];
    demo.scenes = [];
    $('make-title').textContent = 'Making a new demo';
    measureSong();
    edited('new');
  };
  $('make-example').onclick = async () => openFiles(await api.exampleDemo(), 'the example demo');
  $('make-opened').onclick = () => {
    const opened = api.openedDemo();
    if (opened) openFiles(opened.files, opened.label);
  };
  $('make-open-folder').onchange = async (e) => {
    const list = [...e.target.files];
    e.target.value = '';
    if (list.length > 0) openFiles(api.demoFromEntries(await api.filesFromList(list)), 'the folder');
  };
  $('make-open-zip').onchange = async (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    if (!file) return;
    try {
      await openFiles(api.demoFromZip(new Uint8Array(await file.arrayBuffer())), file.name);
    } catch (error) {
      api.setStatus(`Cannot open ${file.name}: ${error.message}`, true);
    }
  };
  $('make-module-input').onchange = (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    if (file) setModule(file);
  };
  $('make-pictures-input').onchange = (e) => {
    const list = [...e.target.files];
    e.target.value = '';
    addPictureFiles(list);
  };
  $('make-add-empty').onclick = () => addScene({ kind: 'empty' });
  $('make-export').onclick = exportZip;
  $('make-export-script').onclick = async () => {
    await updating;
    download(new TextEncoder().encode(sceneScript()), 'show.txt', 'text/plain');
  };
  // Drops: a module or pictures where they go; anywhere else in the view, a zip or a folder
  // is a demo to edit, and files are taken for what they are.
  for (const [id, handler] of [['make-module', (files) => files[0] && setModule(files[0])],
    ['make-pictures', (files) => addPictureFiles(files)]]) {
    const zone = $(id);
    zone.addEventListener('dragover', (e) => { e.preventDefault(); e.stopPropagation(); zone.classList.add('dragging'); });
    zone.addEventListener('dragleave', () => zone.classList.remove('dragging'));
    zone.addEventListener('drop', (e) => dropped(e, handler));
  }
  root.addEventListener('dragover', (e) => { e.preventDefault(); e.stopPropagation(); });
  root.addEventListener('drop', (e) => dropped(e, async (files, transfer) => {
    const modules = files.filter((f) => /\.s3m$/i.test(f.name));
    const images = files.filter((f) => /\.(pcx|png|gif|bmp|jpe?g)$/i.test(f.name));
    if (modules.length + images.length === files.length && files.length > 0) {
      if (modules[0]) await setModule(modules[0]);
      if (images.length > 0) await addPictureFiles(images);
      return;
    }
    try {
      await openFiles(await api.demoFromDrop(transfer), 'the dropped demo');
    } catch (error) {
      api.setStatus(`Cannot open the dropped demo: ${error.message}`, true);
    }
  }));
}

// Opens the view (the first time, builds it) and shows it; `show` false hides it again.
export function openMake(lent) {
  if (api === null) {
    api = lent;
    FS = api.module.FS;
    for (const dir of [DIR, OPEN]) if (!FS.analyzePath(dir).exists) FS.mkdir(dir);
    wire();
    window.saviloma.make = makeStats;
    makeStats.state = 'ready';
    edited('new');
  }
  $('make-opened').disabled = api.openedDemo() === null;
  $('make-opened').textContent = api.openedDemo() ? `Edit ${api.openedDemo().label}` : 'Edit the demo last opened';
}
