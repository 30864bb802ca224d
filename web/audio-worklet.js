// Plays the blocks the player renders, in order, and reports how far it has got: before each
// report's quantum `consumed` frames had been played, `queued` were waiting, and the quantum
// starts at context time `time`. A starved queue plays silence and counts nothing, so the
// music's clock stops with the sound.
class SavilomaFeed extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.offset = 0;
    this.consumed = 0;
    this.queued = 0;
    this.generation = 0;
    this.quanta = 0;
    this.port.onmessage = (event) => {
      const m = event.data;
      if (m.type === 'reset') {
        this.blocks = [];
        this.offset = 0;
        this.consumed = 0;
        this.queued = 0;
        this.generation = m.generation;
      } else if (m.type === 'block' && m.generation === this.generation) {
        this.blocks.push(m);
        this.queued += m.left.length;
      }
    };
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || left;
    const consumedBefore = this.consumed;
    const queuedBefore = this.queued;
    let i = 0;
    while (i < left.length && this.blocks.length > 0) {
      const b = this.blocks[0];
      const n = Math.min(left.length - i, b.left.length - this.offset);
      left.set(b.left.subarray(this.offset, this.offset + n), i);
      right.set(b.right.subarray(this.offset, this.offset + n), i);
      i += n;
      this.offset += n;
      if (this.offset === b.left.length) {
        this.blocks.shift();
        this.offset = 0;
      }
    }
    this.consumed += i;
    this.queued -= i;
    // About every 23 ms (the page extrapolates between reports), and at once when the queue
    // runs dry.
    if (++this.quanta % 8 === 0 || i < left.length) {
      this.port.postMessage({ generation: this.generation, consumed: consumedBefore,
        queued: queuedBefore, time: currentTime });
    }
    return true;
  }
}

registerProcessor('saviloma-feed', SavilomaFeed);
