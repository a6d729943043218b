// The page's side of the player: the AudioContext at the engine's rate, the
// worklet that plays, and the versions handed to it. The context starts at
// the first gesture or the first play, as browsers allow sound only then.
export const SAMPLE_RATE = 44100;

export class Player {
  constructor({ onTakeover, onMeter, onFirstSound, onEnded }) {
    this.handlers = { onTakeover, onMeter, onFirstSound, onEnded };
    this.context = null;
    this.node = null;
    this.starting = null;
    this.playing = false;
    this.position = 0;
    this.loop = null;
    this.latest = null; // the newest version, as the page holds it
    this.state = typeof SharedArrayBuffer === 'function' && self.crossOriginIsolated
      ? new Int32Array(new SharedArrayBuffer(8)) : null;
    this.captures = new Map();
    this.captureCount = 0;
  }

  // Makes the context and the worklet once; later calls wait for the first.
  start() {
    this.starting ??= (async () => {
      const context = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'interactive' });
      await context.audioWorklet.addModule('worklet.js');
      const node = new AudioWorkletNode(context, 'song-player', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
      });
      node.connect(context.destination);
      node.port.onmessage = (event) => this.receive(event.data);
      this.context = context;
      this.node = node;
      if (this.state) this.send({ type: 'state', buffer: this.state.buffer });
      if (this.loop) this.send({ type: 'loop', ...this.loop });
      if (this.latest) this.send(this.versionMessage(this.latest));
    })();
    return this.starting;
  }

  // A second node for the piano's live frames, mixed by the browser with the
  // song's so that the song's own output stays its frames.
  async startLive(ring, counts) {
    await this.start();
    const live = new AudioWorkletNode(this.context, 'live-player', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
    });
    live.connect(this.context.destination);
    live.port.postMessage({ ring, counts });
    await this.context.resume();
  }

  send(message, transfer = []) {
    this.node?.port.postMessage(message, transfer);
  }

  versionMessage(v) {
    const message = { type: 'version', version: v.version, frames: v.frames,
                      framesPerSlot: v.framesPerSlot, data: null, progress: null, initial: null };
    if (v.shared) {
      message.data = v.data.buffer;
      message.progress = v.progress.buffer;
    } else {
      message.initial = v.data.slice(0, v.rendered * 2);
    }
    return message;
  }

  // A new version from the render Worker, or more of its frames.
  addVersion(v) {
    this.latest = v;
    this.send(this.versionMessage(v));
    // Nothing plays: it takes over at once, with no worklet or in it.
    if (!this.node || !this.playing) this.handlers.onTakeover(v.version);
  }

  addPiece(v, start, frames) {
    if (v === this.latest) this.send({ type: 'piece', version: v.version, start, frames });
  }

  receive(message) {
    switch (message.type) {
      case 'takeover':
        this.handlers.onTakeover(message.version);
        break;
      case 'meter':
        this.position = message.position;
        this.playing = message.playing;
        this.handlers.onMeter(message);
        break;
      case 'firstSound':
        this.handlers.onFirstSound();
        break;
      case 'ended':
        this.playing = false;
        this.handlers.onEnded();
        break;
      case 'captured': {
        const resolve = this.captures.get(message.id);
        this.captures.delete(message.id);
        resolve?.({ start: message.start, frames: message.frames });
        break;
      }
    }
  }

  async play(from = null) {
    this.playing = true;
    if (from !== null) this.position = from;
    await this.start();
    await this.context.resume();
    this.send({ type: 'play', from });
  }

  stop() {
    this.playing = false;
    this.send({ type: 'stop' });
  }

  seek(frame) {
    this.position = frame;
    this.send({ type: 'seek', frame });
  }

  // Slots [from, to), or null for none.
  setLoop(range) {
    this.loop = range ? { from: range.from, to: range.to } : { from: null, to: null };
    this.send({ type: 'loop', ...this.loop });
    if (!range) this.loop = null;
  }

  currentPosition() {
    return this.state && this.node ? this.state[0] : this.position;
  }

  isPlaying() {
    return this.state && this.node ? this.state[1] === 1 : this.playing;
  }

  async capture(count) {
    await this.start();
    const id = ++this.captureCount;
    return new Promise((resolve) => {
      this.captures.set(id, resolve);
      this.send({ type: 'capture', id, count });
    });
  }
}
