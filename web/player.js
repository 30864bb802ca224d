// The page around the player: it finds a demo (the example, a folder, a zip, a link), puts
// its files in the player's file system under /demo and runs the show; the player calls back
// into `page` below for the picture, the text screen, the keys and the sound. Before a demo
// opened to play, the page looks through it for flashes and, when it has some, asks whether to
// play it gently.
import { unzipSync } from './fflate.js';
import createSavilomaPlayer from './saviloma-web.js';
import { scanCodes } from './keys.js';
import { TextPanel } from './console.js';

const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const context2d = canvas.getContext('2d', { alpha: false });
const image = context2d.createImageData(320, 200);
const panel = new TextPanel($('console'));
const keyBytes = [];

// What the tests and the curious can read: window.saviloma.
const stats = { state: 'loading', status: null, clickTime: 0, firstScanout: 0, drawn: 0,
  gentle: false, flashScan: null };
let frameWatcher = null;  // a test's look at every picture drawn

function setStatus(text, isError = false) {
  const s = $('status');
  s.textContent = text;
  s.classList.toggle('error', isError);
}

// The screen shows the picture in graphics mode and the text screen in text mode, as the
// DOS screen did.
function showTextMode(text) {
  $('screen').classList.toggle('text-mode', text);
}

function blankCanvas() {
  context2d.fillStyle = '#000';
  context2d.fillRect(0, 0, 320, 200);
}
blankCanvas();

// ---- Sound: an AudioWorklet fed with the blocks the player renders ----

let audio = null;  // { context, node, generation, report }
let audioSetup = null;  // the first call's promise: one context for the page

function prepareAudio() {
  if (audioSetup === null) audioSetup = setUpAudio();
  return audioSetup.then(() => audio?.context.resume());
}

async function setUpAudio() {
  if (typeof AudioWorkletNode === 'undefined') return;
  let context;
  try {
    // A demo is listened to, not played along with: the larger buffers of 'playback' cost the
    // audio threads far fewer wake-ups, and the player's clock allows for the output's latency.
    context = new AudioContext({ sampleRate: 44100, latencyHint: 'playback' });
  } catch (e) {
    return;  // no sound: the player's clock runs on without it
  }
  const resumed = context.resume();
  await context.audioWorklet.addModule(new URL('audio-worklet.js', import.meta.url));
  const node = new AudioWorkletNode(context, 'saviloma-feed',
    { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
  node.connect(context.destination);
  audio = { context, node, generation: 0, report: null, pushed: 0 };
  node.port.onmessage = (event) => {
    if (event.data.generation === audio.generation) audio.report = event.data;
  };
  await resumed;
}

// The context time the listener hears now: the output's own stamp where the browser gives
// one, carried on from the instant it was taken (a stamp is as old as the last device buffer),
// else the processing time less the output's latency.
function heardContextTime(context) {
  const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
  if (stamp && stamp.contextTime > 0) {
    const age = stamp.performanceTime > 0 ? (performance.now() - stamp.performanceTime) / 1000 : 0;
    return stamp.contextTime + Math.max(0, age);
  }
  return context.currentTime - (context.outputLatency || context.baseLatency || 0);
}

// Frames the worklet had taken by context time `at`: they play back to back from the last
// report's quantum, as far as there were frames for them (every block pushed since, while the
// worklet flows; only what it still held when it said it ran dry).
function framesBy(at) {
  const r = audio.report;
  const room = r.starved ? r.queued : audio.pushed - r.consumed;
  const since = (at - r.time) * audio.context.sampleRate;
  return r.consumed + Math.floor(Math.max(-r.consumed, Math.min(room, since)));
}

// One channel for the player's resumptions from a message rather than from a timer.
const resumeChannel = new MessageChannel();
const resumes = [];
let resumedByTimer = false;  // the player runs in a task a timer started
resumeChannel.port1.onmessage = () => {
  resumedByTimer = false;
  resumes.shift()();
};
let wakeIdle = null;  // ends the player's idle sleep early: a key or a stop is news for it

const page = {
  afterMessage(resume) {
    resumes.push(resume);
    resumeChannel.port2.postMessage(0);
  },
  // A wait that must end on time. Browsers stretch a short timer set from inside a chain of
  // five or more timers to 4 ms; a timer set from a message's task starts no chain.
  sleepExactly(ms, resume) {
    const arm = () => setTimeout(() => page.afterMessage(resume), ms);
    if (resumedByTimer && ms < 5) page.afterMessage(arm); else arm();
  },
  // A poll's sleep: resumed from the timer itself, one task for the whole sleep, or at once
  // when a key or a stop comes.
  sleepIdle(ms, resume) {
    if (ms < 5) {
      page.sleepExactly(ms, resume);
      return;
    }
    const timer = setTimeout(() => {
      wakeIdle = null;
      resumedByTimer = true;
      resume();
    }, ms);
    wakeIdle = () => {
      clearTimeout(timer);
      wakeIdle = null;
      page.afterMessage(resume);
    };
  },
  wake() { wakeIdle?.(); },
  showPixels(rgba) {
    image.data.set(rgba);
    context2d.putImageData(image, 0, 0);
    if (stats.firstScanout === 0) stats.firstScanout = performance.now();
    stats.drawn++;
    frameWatcher?.(rgba);
  },
  videoMode(mode) {
    blankCanvas();
    if (mode !== 0x13) panel.clear();  // text mode 3 clears the screen
    showTextMode(mode !== 0x13);
  },
  consoleWrite(bytes) { panel.write(bytes); },
  nextKey() { return keyBytes.length > 0 ? keyBytes.shift() : -1; },
  audioOpen() {
    if (audio === null || audio.context.state !== 'running' || audio.context.sampleRate !== 44100) {
      return false;
    }
    audio.generation++;
    audio.report = { consumed: 0, queued: 0, time: audio.context.currentTime, starved: true };
    audio.pushed = 0;
    audio.node.port.postMessage({ type: 'reset', generation: audio.generation });
    return true;
  },
  audioPush(interleaved) {
    const frames = interleaved.length / 2;
    const left = new Float32Array(frames);
    const right = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      left[i] = interleaved[2 * i] / 32768;
      right[i] = interleaved[2 * i + 1] / 32768;
    }
    audio.node.port.postMessage({ type: 'block', generation: audio.generation, left, right },
      [left.buffer, right.buffer]);
    audio.pushed += frames;
  },
  audioHeard() { return framesBy(heardContextTime(audio.context)); },
  audioTaken() { return framesBy(audio.context.currentTime); },
  // Whether the worklet has begun taking the frames pushed since the audio opened.
  audioFlowing() { return audio.report.consumed > 0 || !audio.report.starved; },
  // The frames the output takes at once (its buffer), where the browser tells.
  audioBurstFrames() {
    return Math.ceil((audio.context.baseLatency || 0) * audio.context.sampleRate);
  },
  // Milliseconds from now until `frame` is heard, the worklet flowing until then.
  audioHeardIn(frame) {
    const r = audio.report;
    const taken = r.time + (frame - r.consumed) / audio.context.sampleRate;
    return (taken - heardContextTime(audio.context)) * 1000;
  },
  audioClose() {
    audio.generation++;
    audio.node.port.postMessage({ type: 'reset', generation: audio.generation });
  },
};

// ---- Demos: a set of files, name (with '/' between folders) to bytes ----

// The folder that holds SL.SEG (the shallowest one), else the files' common folder, so that
// the player itself says what is missing.
function demoRoot(names) {
  const base = (n) => n.slice(n.lastIndexOf('/') + 1);
  const scenes = names.filter((n) => base(n).toUpperCase() === 'SL.SEG')
    .sort((a, b) => a.split('/').length - b.split('/').length);
  if (scenes.length > 0) return scenes[0].slice(0, scenes[0].length - base(scenes[0]).length);
  if (names.length === 0) return '';
  let prefix = names[0].slice(0, names[0].lastIndexOf('/') + 1);
  for (const n of names) {
    while (prefix !== '' && !n.startsWith(prefix)) {
      prefix = prefix.slice(0, prefix.lastIndexOf('/', prefix.length - 2) + 1);
    }
  }
  return prefix;
}

function demoFromEntries(entries) {
  const names = [...entries.keys()].filter((n) => !n.endsWith('/'));
  const root = demoRoot(names);
  const files = new Map();
  for (const n of names) if (n.startsWith(root)) files.set(n.slice(root.length), entries.get(n));
  return files;
}

function demoFromZip(bytes) {
  let unpacked;
  try {
    unpacked = unzipSync(bytes);
  } catch (e) {
    throw new Error(`this is not a zip file that can be read (${e.message})`);
  }
  return demoFromEntries(new Map(Object.entries(unpacked)));
}

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

async function exampleDemo() {
  const base = new URL('demo/example/', document.baseURI);
  const names = await (await fetch(new URL('files.json', base))).json();
  const files = new Map();
  await Promise.all(names.map(async (n) => files.set(n, await fetchBytes(new URL(n, base)))));
  return files;
}

async function filesFromList(fileList) {
  const entries = new Map();
  for (const f of fileList) {
    entries.set(f.webkitRelativePath || f.name, new Uint8Array(await f.arrayBuffer()));
  }
  return entries;
}

// What was dropped: one zip, or folders and files (read through the entries API).
async function demoFromDrop(dataTransfer) {
  const items = [...dataTransfer.items].map((i) => i.webkitGetAsEntry()).filter(Boolean);
  // Without entries (a browser that gives none) the dropped files themselves.
  const files = [...dataTransfer.files];
  if (items.length === 0 && files.length === 1 && /\.zip$/i.test(files[0].name)) {
    return demoFromZip(new Uint8Array(await files[0].arrayBuffer()));
  }
  if (items.length === 0) return demoFromEntries(await filesFromList(files));
  if (items.length === 1 && items[0].isFile && /\.zip$/i.test(items[0].name)) {
    const file = await new Promise((ok, fail) => items[0].file(ok, fail));
    return demoFromZip(new Uint8Array(await file.arrayBuffer()));
  }
  const entries = new Map();
  async function walk(entry, path) {
    if (entry.isFile) {
      const file = await new Promise((ok, fail) => entry.file(ok, fail));
      entries.set(path + entry.name, new Uint8Array(await file.arrayBuffer()));
      return;
    }
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
      if (batch.length === 0) break;
      for (const e of batch) await walk(e, `${path}${entry.name}/`);
    }
  }
  for (const e of items) await walk(e, '');
  return demoFromEntries(entries);
}

// ---- The show ----

let player = null;
let running = null;  // the running show's promise
let linkedDemo = null;  // ?demo=URL, fetched and waiting for the click
let openedDemo = null;  // the demo opened last ({ files, label }), which the Make view can edit

function writeDemo(files) {
  const FS = player.FS;
  const remove = (path) => {
    for (const name of FS.readdir(path)) {
      if (name === '.' || name === '..') continue;
      const full = `${path}/${name}`;
      if (FS.isDir(FS.stat(full).mode)) {
        remove(full);
        FS.rmdir(full);
      } else {
        FS.unlink(full);
      }
    }
  };
  if (FS.analyzePath('/demo').exists) remove('/demo'); else FS.mkdir('/demo');
  for (const [name, bytes] of files) {
    const parts = name.split('/');
    let dir = '/demo';
    for (const p of parts.slice(0, -1)) {
      dir += `/${p}`;
      if (!FS.analyzePath(dir).exists) FS.mkdir(dir);
    }
    FS.writeFile(`${dir}/${parts[parts.length - 1]}`, bytes);
  }
}

// ---- Flashes: the warning before a show that flashes, and gentle play ----

// Screen-content guidelines (WCAG 2.3.1) put the line at three flashes in any second: more can
// trigger seizures in people with photosensitive epilepsy. The player's gentle filter shows no
// second with more than three; everything else plays as made.
const gentleSwitch = $('gentle');
const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');
let gentleChosen = false;  // the visitor set the switch: the system's wish no longer moves it

function setGentle(on) {
  gentleSwitch.checked = on;
  $('gentle-note').hidden = !(on && reducedMotion.matches && !gentleChosen);
  if (running !== null) {
    player._saviloma_set_gentle(on ? 1 : 0);
    stats.gentle = on;
  }
}
gentleSwitch.addEventListener('change', () => {
  gentleChosen = true;
  setGentle(gentleSwitch.checked);
});
reducedMotion.addEventListener('change', () => {
  if (!gentleChosen) setGentle(reducedMotion.matches);
});
setGentle(reducedMotion.matches);

// The look takes the page's thread for as long as the show takes to play in virtual time (under
// a second for the example); past this many seconds it is given up.
const FLASH_SCAN_BUDGET_S = 4;
const flashScans = new WeakMap();  // a demo's files to what the look found, for a second play
let answerWarning = null;  // resolves the warning's question: 'gentle', 'made', or null

function scanForFlashes() {
  const t0 = performance.now();
  const count = player._saviloma_scan_flashes(FLASH_SCAN_BUDGET_S);
  const stretches = [];
  for (let i = 0; i < count; i++) {
    stretches.push({ start: player._saviloma_flash_stretch(i, 0),
      end: player._saviloma_flash_stretch(i, 1), flashes: player._saviloma_flash_stretch(i, 2),
      redFlashes: player._saviloma_flash_stretch(i, 3) });
  }
  return { stretches, complete: player._saviloma_flash_stretch(-1, 0) === 1,
    ms: Math.round(performance.now() - t0) };
}

function stretchTimes(stretches) {
  const spans = stretches.map((s) => `from ${s.start.toFixed(2)} s to ${s.end.toFixed(2)} s`);
  return spans.length === 1 ? spans[0]
    : `${spans.slice(0, -1).join(', ')} and ${spans[spans.length - 1]}`;
}

// How to play the demo under /demo: 'gentle' or 'made', or null when a newer request to play
// came meanwhile. A demo with flashes is named on the screen with their times, and the
// visitor chooses.
async function askAboutFlashes(files, label, request) {
  let scan = flashScans.get(files);
  if (scan === undefined) {
    stats.state = 'looking';
    setStatus(`Looking through ${label} for flashes…`);
    // The status is painted before the look holds the thread.
    await new Promise((resolve) => {
      requestAnimationFrame(() => setTimeout(resolve, 0));
      setTimeout(resolve, 100);
    });
    if (request !== latestRequest) return null;
    scan = scanForFlashes();
    flashScans.set(files, scan);
  }
  stats.flashScan = scan;
  if (scan.stretches.length === 0) return 'made';
  const most = Math.max(...scan.stretches.map((s) => Math.max(s.flashes, s.redFlashes)));
  $('flash-text').textContent = `This demo flashes up to ${most} times a second ` +
    `${stretchTimes(scan.stretches)} into the show` +
    `${scan.complete ? '' : ' (it was too long to look through to its end)'}. More than ` +
    'three flashes a second can trigger seizures in people with photosensitive epilepsy. ' +
    'Played gently, no second shows more than three; the pictures and the music are ' +
    'otherwise as made.';
  $('flash-warning').hidden = false;
  stats.state = 'warning';
  setStatus(`${label} flashes: play it gently or as made`);
  $('flash-gentle').focus();
  const choice = await new Promise((resolve) => { answerWarning = resolve; });
  $('flash-warning').hidden = true;
  return choice;
}

function answer(choice) {
  const resolve = answerWarning;
  answerWarning = null;
  resolve?.(choice);
}
$('flash-gentle').addEventListener('click', () => {
  gentleChosen = true;
  setGentle(true);  // and on for what is played next, until switched off
  answer('gentle');
});
$('flash-made').addEventListener('click', () => answer('made'));

// ESC for the running show, which may be asleep on a still picture.
function pressStop() {
  player._saviloma_stop_show();
  page.wake();
}

async function stopShow() {
  if (running === null) return;
  pressStop();
  await running;
}

// Called from a click or a drop: the gesture lets the sound start.
let latestRequest = 0;  // a newer request to play takes over from one still getting ready

// `fromScene`: the scene the show starts at, 1 for the whole show; `opened`: the demo is one
// the visitor opened (the Make view's previews are not).
async function play(getFiles, label, fromScene = 1, opened = true) {
  const request = ++latestRequest;
  answer(null);  // a warning still open is for a request this one takes over from
  stats.clickTime = performance.now();
  const audioReady = prepareAudio().catch(() => {});
  let files;
  try {
    await stopShow();
    files = await getFiles();
    await audioReady;
    await stopShow();  // one started meanwhile
    if (request !== latestRequest) return;
    writeDemo(files);
    if (opened) openedDemo = { files, label };
  } catch (e) {
    if (request === latestRequest) setStatus(`Cannot play ${label}: ${e.message}`, true);
    return;
  }
  // Gentle play is chosen for every demo with the switch; a demo opened to play without it is
  // looked through for flashes first (the Make view's previews are not).
  let gentle = gentleSwitch.checked;
  stats.flashScan = null;
  if (opened && !gentle) {
    const choice = await askAboutFlashes(files, label, request);
    if (choice === null) return;
    gentle = choice === 'gentle';
    stats.clickTime = performance.now();  // the click that starts the show
  }
  panel.clear();
  stats.firstScanout = 0;
  stats.drawn = 0;
  stats.status = null;
  stats.state = 'playing';
  stats.gentle = gentle;
  $('stop').disabled = false;
  const unsure = stats.flashScan?.complete === false && stats.flashScan.stretches.length === 0;
  setStatus(`Playing ${label}${gentle ? ' gently' : ''}${unsure
    ? ' (too long to look through for flashes before it plays)' : ''}`);
  // Keys go to the show, not to a button that still has the focus (Space would press it).
  document.activeElement?.blur();
  running = Promise.resolve(player.ccall('saviloma_run_show', 'number', ['number', 'number'],
    [fromScene, gentle ? 1 : 0], { async: true }));
  const status = await running;
  running = null;
  showTextMode(true);  // the show is over: its last words (credits, an error) are in text
  stats.status = status;
  stats.state = 'ended';
  $('stop').disabled = true;
  setStatus(`${label} ended (exit status ${status})`, status !== 0);
}

// ---- Full screen and keys ----

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else $('screen').requestFullscreen().catch(() => {});
}
$('fullscreen').addEventListener('click', toggleFullscreen);
$('screen').addEventListener('dblclick', (e) => {
  if (!e.target.closest('#flash-warning')) toggleFullscreen();  // not the warning's buttons
});

function onKey(event, down) {
  if (event.code === 'F11') {
    event.preventDefault();
    if (down && !event.repeat) toggleFullscreen();
    return;
  }
  if (running === null) return;
  const bytes = scanCodes(event.code, down);
  if (bytes.length === 0) return;
  event.preventDefault();
  keyBytes.push(...bytes);
  page.wake();
}
window.addEventListener('keydown', (e) => onKey(e, true));
window.addEventListener('keyup', (e) => onKey(e, false));

// ---- Start-up ----

$('play').addEventListener('click', () => {
  if (linkedDemo !== null) play(() => linkedDemo.files, linkedDemo.label);
  else play(exampleDemo, 'the example demo');
});
$('stop').addEventListener('click', () => { if (running !== null) pressStop(); });
$('pick-folder').addEventListener('change', (e) => {
  const list = [...e.target.files];
  e.target.value = '';
  if (list.length > 0) play(async () => demoFromEntries(await filesFromList(list)), 'the folder');
});
$('pick-zip').addEventListener('change', (e) => {
  const file = e.target.files[0];
  e.target.value = '';
  if (file) play(async () => demoFromZip(new Uint8Array(await file.arrayBuffer())), file.name);
});
const drop = document.body;
drop.addEventListener('dragover', (e) => { e.preventDefault(); $('drop').classList.add('dragging'); });
drop.addEventListener('dragleave', () => $('drop').classList.remove('dragging'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  $('drop').classList.remove('dragging');
  const transfer = e.dataTransfer;
  const entries = demoFromDrop(transfer);
  play(() => entries, 'the dropped demo');
});

function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) {
    text += String.fromCharCode(...bytes.subarray(i, i + 8192));
  }
  return btoa(text);
}

window.saviloma = {
  stats,
  panelText: () => panel.text(),
  timing: () => ({
    scanouts: player._saviloma_timing(0),
    dropped: player._saviloma_timing(1),
    maxLateMs: player._saviloma_timing(2),
    retrace: player._saviloma_timing(3),
    waits: player._saviloma_timing(4),
    held: player._saviloma_timing(5),
  }),
  // `watch(rgba)` sees every picture the canvas draws from now on (null: none).
  watchFrames: (watch) => { frameWatcher = watch; },
  // The canvas and the retrace its picture is from, taken together.
  capture: () => ({
    retrace: player._saviloma_timing(3),
    rgba: toBase64(context2d.getImageData(0, 0, 320, 200).data),
  }),
  // The sound's clock: frames heard so far, and the context's own view of time.
  audioClock: () => (audio === null ? null : {
    heard: audio.report ? page.audioHeard() : null, report: audio.report,
    state: audio.context.state, contextTime: audio.context.currentTime,
    heardTime: heardContextTime(audio.context), sampleRate: audio.context.sampleRate,
  }),
  playZip: (bytes, label = 'the zip') => play(async () => demoFromZip(bytes), label),
  stop: () => stopShow(),
};

// ---- The Make view, loaded when first asked for ----

// What the Make view borrows from the player view.
const lent = {
  get module() { return player; },
  play,
  stop: stopShow,
  running: () => running !== null,
  openedDemo: () => openedDemo,
  exampleDemo,
  demoFromZip,
  demoFromEntries,
  filesFromList,
  demoFromDrop,
  setStatus,
};

async function toggleMake() {
  const making = !document.body.classList.contains('making');
  if (making) {
    $('make-toggle').disabled = true;
    try {
      const { openMake } = await import('./make.js');
      openMake(lent);
    } catch (e) {
      setStatus(`The Make view did not load: ${e.message}`, true);
      return;
    } finally {
      $('make-toggle').disabled = false;
    }
  }
  document.body.classList.toggle('making', making);
  $('make').hidden = !making;
  $('make-toggle').textContent = making ? 'Back to the player' : 'Make a demo';
}
$('make-toggle').addEventListener('click', toggleMake);

// A module of one function that returns a SIMD vector (i32.const 0, i8x16.splat, i8x16.popcnt):
// a browser that cannot validate it cannot compile the player either.
const SIMD_PROBE = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
  10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]);

async function start() {
  if (!WebAssembly.validate(SIMD_PROBE)) {
    setStatus('The player needs WebAssembly SIMD, which this browser lacks (Chrome and Edge 91, ' +
      'Firefox 89 and Safari 16.4 have it).', true);
    return;
  }
  try {
    player = await createSavilomaPlayer({
      savilomaPage: page,
      locateFile: (name) => new URL(name, import.meta.url).href,
      printErr: (text) => panel.write(new TextEncoder().encode(`${text}\n`)),
    });
  } catch (e) {
    setStatus(`The player did not load: ${e.message}`, true);
    return;
  }
  const link = new URLSearchParams(location.search).get('demo');
  if (link) {
    try {
      const url = new URL(link, document.baseURI);
      linkedDemo = { files: demoFromZip(await fetchBytes(url)), label: url.pathname.split('/').pop() };
      openedDemo = linkedDemo;
      $('play').textContent = `Play ${linkedDemo.label}`;
    } catch (e) {
      setStatus(`Cannot load the demo at ${link}: ${e.message}`, true);
    }
  }
  $('play').disabled = false;
  $('make-toggle').disabled = false;
  stats.state = 'ready';
  if (!$('status').classList.contains('error')) setStatus('Ready: click Play');
}
start();
