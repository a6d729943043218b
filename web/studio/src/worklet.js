// The player on the audio thread: it plays the song's rendered frames as they
// are, from a buffer of the whole song that the render Worker fills (shared
// memory) or that the page fills with pieces (messages). A newer version
// takes over at the playing position once its render has passed it, with a
// short linear crossfade; the only frames it changes are those of the fade.
//
// Page to worklet (port):
//   {type: 'version', version, frames, framesPerSlot, data, progress, initial}
//   {type: 'piece', version, start, frames}
//   {type: 'play', from}   from: a frame, or null for where it stands
//   {type: 'stop'}, {type: 'seek', frame}
//   {type: 'loop', from, to}   slots, or from null for no loop
//   {type: 'capture', id, count}
//   {type: 'state', buffer}   Int32 [position, playing] for the page to read
// Worklet to page:
//   {type: 'takeover', version}, {type: 'meter', position, playing, peak, clip}
//   {type: 'firstSound'}, {type: 'ended'}, {type: 'captured', id, start, frames}

const FADE_FRAMES = 1024;
const METER_QUANTA = 4;

class Version {
  constructor({ version, frames, framesPerSlot, data, progress, initial }) {
    this.version = version;
    this.frames = frames;
    this.framesPerSlot = framesPerSlot;
    this.progress = progress ? new Int32Array(progress) : null;
    this.data = data ? new Float32Array(data) : new Float32Array(frames * 2);
    this.rendered = 0;
    if (initial) {
      this.data.set(initial);
      this.rendered = initial.length / 2;
    }
  }

  // The frames rendered so far, read once a quantum.
  refresh() {
    if (this.progress) this.rendered = Atomics.load(this.progress, 0);
  }
}

class SongPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.current = null;
    this.next = null;
    this.fade = 0; // frames of the crossfade to the next version still to go
    this.playing = false;
    this.position = 0;
    this.loop = null;
    this.capture = null;
    this.state = null;
    this.peak = [0, 0];
    this.clip = [false, false];
    this.quanta = 0;
    this.soundedOnce = false;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    switch (message.type) {
      case 'version': {
        const version = new Version(message);
        if (!this.current || !this.playing) {
          this.switchTo(version);
        } else {
          this.next = version;
          this.fade = 0;
        }
        break;
      }
      case 'piece': {
        for (const v of [this.current, this.next]) {
          if (v && v.version === message.version) {
            v.data.set(message.frames, message.start * 2);
            v.rendered = message.start + message.frames.length / 2;
          }
        }
        break;
      }
      case 'play':
        if (message.from !== null) this.position = message.from;
        this.playing = true;
        break;
      case 'stop':
        this.playing = false;
        if (this.next) this.switchTo(this.next);
        break;
      case 'seek':
        this.position = message.frame;
        break;
      case 'loop':
        this.loop = message.from === null ? null : { from: message.from, to: message.to };
        break;
      case 'capture':
        this.capture = { id: message.id, frames: new Float32Array(message.count * 2), filled: 0,
                         start: null };
        break;
      case 'state':
        this.state = new Int32Array(message.buffer);
        break;
    }
  }

  switchTo(version) {
    this.current = version;
    this.next = null;
    this.fade = 0;
    this.port.postMessage({ type: 'takeover', version: version.version });
  }

  // The loop's frames in the current version's clock.
  loopFrames() {
    if (!this.loop || !this.current) return null;
    const perSlot = this.current.framesPerSlot;
    const from = Math.min(this.loop.from * perSlot, this.current.frames);
    const to = Math.min(this.loop.to * perSlot, this.current.frames);
    return to > from ? { from, to } : null;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out[1] ?? out[0];
    const n = left.length;
    const loop = this.loopFrames();
    this.current?.refresh();
    this.next?.refresh();
    let firstFrame = null;
    for (let i = 0; i < n; ++i) {
      let l = 0;
      let r = 0;
      if (this.playing && this.current) {
        if (loop && (this.position >= loop.to || this.position < 0)) this.position = loop.from;
        if (this.position >= this.current.frames) {
          if (loop) {
            this.position = loop.from;
          } else {
            this.playing = false;
            this.position = this.current.frames;
            this.port.postMessage({ type: 'ended' });
          }
        }
      }
      if (this.playing && this.current) {
        const next = this.next;
        if (next && this.fade === 0) {
          if (this.position >= next.frames) {
            // A shorter song that ends before here: it takes over once whole.
            if (next.rendered >= next.frames) this.switchTo(next);
          } else if (next.rendered >= Math.min(this.position + FADE_FRAMES, next.frames)) {
            this.fade = FADE_FRAMES;
          }
        }
        const p = this.position;
        if (p < this.current.rendered) {
          const data = this.current.data;
          l = data[2 * p];
          r = data[2 * p + 1];
          if (this.fade > 0) {
            const t = (FADE_FRAMES - this.fade + 1) / FADE_FRAMES;
            const nd = this.next.data;
            l += (nd[2 * p] - l) * t;
            r += (nd[2 * p + 1] - r) * t;
            if (--this.fade === 0) this.switchTo(this.next);
          }
          if (firstFrame === null) firstFrame = p;
          this.position = p + 1;
          if (!this.soundedOnce) {
            this.soundedOnce = true;
            this.port.postMessage({ type: 'firstSound' });
          }
        }
        // else: the render has not reached here yet; silence until it does.
      }
      left[i] = l;
      if (right !== left) right[i] = r;
      this.measure(l, r);
      this.record(l, r, i, firstFrame);
    }
    if (this.state) {
      this.state[0] = this.position;
      this.state[1] = this.playing ? 1 : 0;
    }
    if (++this.quanta % METER_QUANTA === 0) {
      this.port.postMessage({ type: 'meter', position: this.position, playing: this.playing,
                              peak: this.peak, clip: this.clip });
      this.peak = [0, 0];
      this.clip = [false, false];
    }
    return true;
  }

  measure(l, r) {
    const al = Math.abs(l);
    const ar = Math.abs(r);
    if (al > this.peak[0]) this.peak[0] = al;
    if (ar > this.peak[1]) this.peak[1] = ar;
    // The render clamps to ±1: a frame at the clamp was clipped.
    if (al >= 1) this.clip[0] = true;
    if (ar >= 1) this.clip[1] = true;
  }

  // What the output carried, from the first quantum after the request that
  // begins with a frame of the song (not the silence of a render still short
  // of the position, nor of a stop).
  record(l, r, i, firstFrame) {
    const c = this.capture;
    if (!c) return;
    if (c.start === null) {
      if (i !== 0 || firstFrame === null) return;
      c.start = firstFrame;
    }
    c.frames[c.filled++] = l;
    c.frames[c.filled++] = r;
    if (c.filled === c.frames.length) {
      this.port.postMessage({ type: 'captured', id: c.id, start: c.start, frames: c.frames },
                            [c.frames.buffer]);
      this.capture = null;
    }
  }
}

registerProcessor('song-player', SongPlayer);

// The piano's frames, from a ring the render Worker keeps filled a little
// ahead: [frames written, frames read] in an Int32 beside it.
class LivePlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ring = null;
    this.port.onmessage = ({ data }) => {
      this.ring = new Float32Array(data.ring);
      this.counts = new Int32Array(data.counts);
    };
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    if (!this.ring) return true;
    const frames = this.ring.length / 2;
    let read = Atomics.load(this.counts, 1);
    const written = Atomics.load(this.counts, 0);
    for (let i = 0; i < left.length && read < written; ++i, ++read) {
      const at = (read % frames) * 2;
      left[i] = this.ring[at];
      right[i] = this.ring[at + 1];
    }
    Atomics.store(this.counts, 1, read);
    return true;
  }
}

registerProcessor('live-player', LivePlayer);
