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
