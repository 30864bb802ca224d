// The page's own pieces that need no browser: the keys' scan codes and the text panel's
// reading of the player's colour attributes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { scanCodes } from '../keys.js';
import { TextPanel } from '../console.js';

test('keys become scan code set 1 bytes', () => {
  const cases = [
    ['Escape', true, [0x01]], ['Escape', false, [0x81]],
    ['KeyA', true, [0x1e]], ['Digit0', false, [0x8b]], ['F12', true, [0x58]],
    ['ArrowUp', true, [0xe0, 0x48]], ['ArrowUp', false, [0xe0, 0xc8]],
    ['NumpadEnter', true, [0xe0, 0x1c]], ['Enter', true, [0x1c]],
    ['MediaPlayPause', true, []],
  ];
  for (const [code, down, bytes] of cases) assert.deepEqual(scanCodes(code, down), bytes, code);
});

// Just enough of a DOM element for the panel.
class FakeElement {
  constructor() { this.children = []; }
  set textContent(t) { this.children = []; this.ownText = t; }
  get textContent() { return this.children.map((c) => c.textContent).join(''); }
  appendChild(c) { this.children.push(c); }
}
globalThis.document = { createElement: () => ({ className: '', textContent: '' }) };

test('the text panel keeps the colours and survives sequences cut between writes', () => {
  const element = new FakeElement();
  const panel = new TextPanel(element);
  const bytes = new TextEncoder().encode('Odota\n\x1b[0;93;46mÄänet\x1b[0m\nloppu');
  // One byte at a time: escape sequences and UTF-8 characters are cut everywhere.
  for (const b of bytes) panel.write(new Uint8Array([b]));
  assert.equal(panel.text(), 'Odota\nÄänet\nloppu');
  const styled = element.children.find((c) => c.textContent === 'Äänet');
  assert.equal(styled.className, 'f11 b6');
  assert.equal(element.children.at(-1).className, 'f7 b0');
  panel.clear();
  assert.equal(panel.text(), '');
});

// The Make view's names, script and pictures.
const { dosName, isDosName, sceneScript } = await import('../make.js');
const { takeIndexed, placement } = await import('../pictures.js');
const { encode: encodePng } = await import('fast-png');

test('pictures and modules get 8.3 names of DOS\'s characters, unlike those taken', () => {
  const taken = new Set(['KUVA.PCX', 'LOMAKUVA.PCX', 'LOMAKUV1.PCX']);
  const cases = [['kuva.png', 'KUVA1.PCX'], ['Loma kuva 2024.jpg', 'LOMAKUV2.PCX'],
    ['Äänitys.s3m', 'AANITYS.S3M'], ['...', 'KUVA1.PCX'], ['x.y.gif', 'XY.PCX']];
  for (const [file, name] of cases) {
    const ext = name.slice(-3);
    assert.equal(dosName(file, ext, taken), name, file);
    assert.ok(isDosName(name), name);
  }
  for (const bad of ['TOOLONGNAME.PCX', 'A.PCXX', 'a.pcx', 'KU VA.PCX', '.PCX', 'A.B.C']) {
    assert.ok(!isDosName(bad), bad);
  }
});

test('the scene script names every scene, quoting what a bare name cannot hold', () => {
  const demo = { module: { name: 'MUSA.S3M' }, scenes: [
    { kind: 'picture', picture: 'KUVA.PCX', effect: 6 }, { kind: 'empty' },
    { kind: 'picture', picture: 'KU VA.PCX', effect: 9 }, { kind: 'picture', picture: 'Ä#.PCX', effect: 0 }] };
  assert.equal(sceneScript(demo), '# Written by the Saviloma page\'s Make view\nmusic MUSA.S3M\n' +
    'picture KUVA.PCX fade\nempty\npicture "KU VA.PCX" 9\npicture "\\xc4#.PCX" still\nend\n');
  const full = { module: null, scenes: Array(41).fill({ kind: 'empty' }) };
  assert.ok(!sceneScript(full).includes('end'), 'no room for an end record after 41 scenes');
});

test('a picture goes into the 4:3 screen cropped, fitted or stretched', () => {
  // 400x300 is 4:3 already: every way takes all of it.
  for (const fit of ['crop', 'fit', 'stretch']) {
    const p = placement(400, 300, fit);
    assert.deepEqual([p.sx, p.sy, p.sw, p.sh, p.dx, p.dy, p.dw, p.dh], [0, 0, 400, 300, 0, 0, 320, 200], fit);
  }
  // A wide 1600x600: cropped to its middle 800x600, or fitted into the middle rows.
  const crop = placement(1600, 600, 'crop');
  assert.deepEqual([crop.sx, crop.sw, crop.sh], [400, 800, 600]);
  const fit = placement(1600, 600, 'fit');
  assert.deepEqual([fit.dw, fit.dh, fit.dy], [320, 100, 50]);
});

test('an indexed 320x200 picture is taken as it is, any other is not', () => {
  const palette = Array.from({ length: 16 }, (_, i) => [i * 16, 255 - i * 16, i]);
  const pixels = Uint8Array.from({ length: 64000 }, (_, i) => (i * 7 + (i >> 9)) & 15);
  // 4 bits a pixel, two to a byte.
  const packed = new Uint8Array(32000);
  for (let i = 0; i < 64000; i += 2) packed[i >> 1] = (pixels[i] << 4) | pixels[i + 1];
  const png4 = encodePng({ width: 320, height: 200, data: packed, depth: 4, channels: 1, palette });
  // An 8-bit BMP, bottom-up, with a colour table of 16.
  const bmp = new Uint8Array(54 + 64 + 64000);
  const view = new DataView(bmp.buffer);
  bmp.set([0x42, 0x4d]);
  view.setUint32(10, 54 + 64, true);
  view.setUint32(14, 40, true);
  view.setInt32(18, 320, true);
  view.setInt32(22, 200, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, 8, true);
  view.setUint32(46, 16, true);
  palette.forEach(([r, g, b], i) => bmp.set([b, g, r, 0], 54 + i * 4));
  for (let y = 0; y < 200; y++) bmp.set(pixels.subarray(y * 320, y * 320 + 320), 54 + 64 + (199 - y) * 320);
  for (const [name, bytes] of [['4-bit PNG', png4], ['8-bit BMP', bmp]]) {
    const taken = takeIndexed(bytes);
    assert.ok(taken, name);
    assert.deepEqual(taken.pixels, pixels, name);
    assert.deepEqual([...taken.palette.subarray(0, 48)], palette.flat(), name);
    assert.ok(taken.palette.subarray(48).every((v) => v === 0), name);
  }
  const rgb = encodePng({ width: 320, height: 200, data: new Uint8Array(192000), depth: 8, channels: 3 });
  const small = encodePng({ width: 32, height: 20, data: new Uint8Array(640), depth: 8, channels: 1, palette });
  assert.equal(takeIndexed(rgb), null);
  assert.equal(takeIndexed(small), null);
  assert.equal(takeIndexed(new Uint8Array([1, 2, 3])), null);
});
