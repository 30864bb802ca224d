// The player's console in the page: UTF-8 text with the ANSI colour attributes the player
// writes (ESC [ 0 ; fg ; bg m and ESC [ 0 m), drawn as rows of coloured spans. Colours are
// kept as ANSI numbers (0..15 foreground, 0..7 background); the style sheet gives them the
// VGA's colours.
export class TextPanel {
  constructor(element) {
    this.element = element;
    this.decoder = new TextDecoder('utf-8');
    this.pending = '';  // an escape sequence cut between two writes
    this.clear();
  }

  // Text mode 3 clears the screen.
  clear() {
    this.element.textContent = '';
    this.fg = 7;
    this.bg = 0;
    this.span = null;
  }

  write(bytes) {
    let text = this.pending + this.decoder.decode(bytes, { stream: true });
    this.pending = '';
    let i = 0;
    while (i < text.length) {
      const esc = text.indexOf('\x1b', i);
      const end = esc < 0 ? text.length : esc;
      if (end > i) this.append(text.slice(i, end));
      if (esc < 0) break;
      const m = /^\x1b\[([0-9;]*)m/.exec(text.slice(esc));
      if (m === null) {
        if (text.length - esc < 16) { this.pending = text.slice(esc); break; }
        i = esc + 1;  // not a sequence this panel knows: skip the ESC
        continue;
      }
      this.attributes(m[1]);
      i = esc + m[0].length;
    }
  }

  attributes(list) {
    for (const part of list.split(';')) {
      const n = part === '' ? 0 : Number(part);
      if (n === 0) { this.fg = 7; this.bg = 0; }
      else if (n >= 30 && n <= 37) this.fg = n - 30;
      else if (n >= 90 && n <= 97) this.fg = n - 90 + 8;
      else if (n >= 40 && n <= 47) this.bg = n - 40;
    }
    this.span = null;
  }

  append(text) {
    if (this.span === null) {
      this.span = document.createElement('span');
      this.span.className = `f${this.fg} b${this.bg}`;
      this.element.appendChild(this.span);
    }
    this.span.textContent += text;
  }

  text() { return this.element.textContent; }
}
