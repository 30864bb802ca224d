// Plays the blocks the player renders, in order, and reports how far it has got: before each
// report's quantum `consumed` frames had been played, `queued` were waiting, and the quantum
// starts at context time `time`. A starved queue plays silence and counts nothing, so the
// music's clock stops with the sound. Reports are few (each one is a task for the page), since
// the page carries the clock on between them; one comes at once when the queue runs dry
// (`starved`) and when it flows again.
class SavilomaFeed extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.offset = 0;
    this.consumed = 0;
    this.queued = 0;
    this.generation = 0;
    this.quanta = 0;
    this.starved = true;
    this.port.onmessage = (event) => {
      const m = event.data;
      if (m.type === 'reset') {
        this.blocks = [];
        this.offset = 0;
        this.consumed = 0;
        this.queued = 0;
        this.generation = m.generation;
        this.starved = true;  // the page counts on nothing until the first report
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
    const starved = i < left.length;
    // About every 0.19 s while the music flows (a check on the page's reckoning, which a
    // clock running a little off would drift from), and whenever it stops or flows again.
    this.quanta++;
    if (starved !== this.starved || (!starved && this.quanta % 64 === 0)) {
      this.starved = starved;
      this.port.postMessage({ generation: this.generation, consumed: consumedBefore,
        queued: queuedBefore, time: currentTime, starved });
    }
    return true;
  }
}

registerProcessor('saviloma-feed', SavilomaFeed);
