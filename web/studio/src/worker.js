// The render Worker: assembles song texts with the module, says at once what
// is wrong with them, and renders each good version a piece at a time into a
// buffer of the whole song, so that playback can start before the render
// ends. A newer text or mute mask supersedes the render in progress: the
// worker looks at its messages between pieces.
//
// Page to worker:
//   {type: 'text', id, text, muted}   assemble; a good song renders
//   {type: 'mute', muted}             render the last good song again
//   {type: 'live', ring, counts}      the ring of live frames (SharedArrayBuffer
//                                     of float32 L R pairs) and its Int32
//                                     [frames written, frames read]
//   {type: 'note', track, midi, on}   the piano: a note on the track's
//                                     instrument, as the last good song has it
//   {type: 'image', ask}              the last good song as a song image
//   {type: 'disasm', ask, bytes}      a song file's bytes as a song text
// Worker to page:
//   {type: 'ready', units, noteNames}
//   {type: 'diagnostics', id, report}        the module's report, at once
//   {type: 'version', version, id, info, muted, data, progress}
//        a good song begins; data is a SharedArrayBuffer of the whole song
//        (float32 L R pairs) and progress an Int32 of the frames in it, both
//        null without shared memory
//   {type: 'piece', version, start, frames}  frames, without shared memory
//   {type: 'progress', version, rendered}
//   {type: 'done', version, ms}             ms: the render's time in the Worker
//   {type: 'failed', message}
//   {type: 'answer', ask, bytes | text | error}   to 'image' and 'disasm'
/* global createSynthWeb */
importScripts('synth_web.js');

const PIECE_FRAMES = 8192;
// The first piece is short: the sooner it is there, the sooner playback can
// start.
const FIRST_PIECE_FRAMES = 1024;
// While the piano plays, the song renders in smaller pieces, so that the
// live frames are topped up often enough.
const LIVE_PIECE_FRAMES = 2048;
// How far ahead of the live worklet the live frames are kept: the piano's
// latency on top of the output's.
const LIVE_AHEAD_FRAMES = 1024;
const LIVE_IDLE_MS = 20000;
const shared = self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';

let synth = null;
const waiting = [];
let scratch = 0;
let good = null; // {handle, id, info}: the last text that assembled
let renderId = 0; // the render in progress; a newer one stops it
let versionCount = 0;
let live = null; // {ring, counts, frames, handle, scratch, timer, lastNote}

// A turn of the event loop without the clamp nested timeouts get.
const tick = new MessageChannel();
let resumeRender = null;
tick.port1.onmessage = () => resumeRender?.();
const nextTurn = () =>
  new Promise((resolve) => {
    resumeRender = resolve;
    tick.port2.postMessage(0);
  });

function readString(pointer) {
  return pointer === 0 ? null : synth.UTF8ToString(pointer);
}

function assemble({ id, text, muted }) {
  const handle = loadBytes(new TextEncoder().encode(text));
  if (handle < 0) {
    postMessage({ type: 'failed', message: 'out of memory assembling the song' });
    return;
  }
  const report = JSON.parse(readString(synth._synth_diagnostics(handle)));
  postMessage({ type: 'diagnostics', id, report });
  if (!report.valid) {
    synth._synth_free(handle);
    return;
  }
  const info = JSON.parse(readString(synth._synth_song_info(handle)));
  const previous = good;
  good = { handle, id, info };
  render(muted);
  // After the new render has begun: the old one no longer reads its tables.
  if (previous) synth._synth_free(previous.handle);
}

async function render(muted) {
  const mine = ++renderId;
  const version = ++versionCount;
  const began = performance.now();
  const { handle, id, info } = good;
  const frames = info.frames;
  if (synth._synth_begin(handle, muted >>> 0) !== 0) {
    postMessage({ type: 'failed', message: 'the module would not begin the render' });
    return;
  }
  let data = null;
  try {
    data = shared ? new SharedArrayBuffer(frames * 8) : null;
  } catch (error) {
    // The longest songs need more than a browser may give one buffer.
    const megabytes = Math.ceil((frames * 8) / 2 ** 20);
    postMessage({ type: 'failed', message: `no memory for the song's ${frames} frames (${megabytes} MiB): ${error.message}` });
    return;
  }
  const progress = shared ? new SharedArrayBuffer(4) : null;
  const whole = data && new Float32Array(data);
  const rendered = progress && new Int32Array(progress);
  postMessage({ type: 'version', version, id, info, muted, data, progress });
  if (!scratch) scratch = synth._malloc(PIECE_FRAMES * 8);
  let done = 0;
  while (done < frames) {
    const size = done === 0 ? FIRST_PIECE_FRAMES : live?.timer ? LIVE_PIECE_FRAMES : PIECE_FRAMES;
    const wrote = synth._synth_render_next(size, scratch);
    if (wrote === 0) break;
    // Read after the render: memory may have grown under it.
    const piece = new Float32Array(synth.HEAPU8.buffer, scratch, wrote * 2);
    if (whole) {
      whole.set(piece, done * 2);
      Atomics.store(rendered, 0, done + wrote);
    } else {
      const copy = piece.slice();
      postMessage({ type: 'piece', version, start: done, frames: copy }, [copy.buffer]);
    }
    done += wrote;
    postMessage({ type: 'progress', version, rendered: done });
    topUpLive();
    await nextTurn();
    // A newer text or mask has begun its own render on the module's engine.
    if (mine !== renderId) return;
  }
  postMessage({ type: 'done', version, ms: performance.now() - began });
}

// Live frames up to a little ahead of where the live worklet reads.
function topUpLive() {
  if (!live?.timer) return;
  const read = Atomics.load(live.counts, 1);
  // Behind the reader (the worklet ran dry): start again where it reads.
  let written = Math.max(Atomics.load(live.counts, 0), read);
  while (written < read + LIVE_AHEAD_FRAMES) {
    const at = written % live.frames;
    const count = Math.min(read + LIVE_AHEAD_FRAMES - written, live.frames - at, 256);
    synth._synth_live_render(count, live.scratch);
    live.ring.set(new Float32Array(synth.HEAPU8.buffer, live.scratch, count * 2), at * 2);
    written += count;
  }
  Atomics.store(live.counts, 0, written);
  if (performance.now() - live.lastNote > LIVE_IDLE_MS) {
    clearInterval(live.timer);
    live.timer = 0;
  }
}

function playNote({ track, midi, on }) {
  if (!live || !good || typeof synth._synth_live_start !== 'function') return;
  // The instrument as the newest good text has it; the voices sounding
  // from an older one stop.
  if (live.handle !== good.handle) {
    if (synth._synth_live_start(good.handle) !== 0) return;
    live.handle = good.handle;
  }
  synth._synth_live_note(track, midi, on ? 1 : 0);
  live.lastNote = performance.now();
  if (!live.timer) {
    live.timer = setInterval(topUpLive, 4);
    topUpLive();
  }
}

function loadBytes(bytes) {
  const pointer = synth._malloc(Math.max(bytes.length, 1));
  synth.HEAPU8.set(bytes, pointer);
  const handle = synth._synth_load(pointer, bytes.length);
  synth._free(pointer);
  return handle;
}

function imageOf(handle) {
  const lengthPointer = synth._malloc(4);
  const image = synth._synth_image(handle, lengthPointer);
  const length = synth.HEAPU32[lengthPointer >> 2];
  synth._free(lengthPointer);
  return image === 0 ? null : synth.HEAPU8.slice(image, image + length);
}

// An image opened in the page becomes text for the editor; a file that is
// no valid song says why, as the tool would.
function disassemble(bytes) {
  const handle = loadBytes(bytes);
  if (handle < 0) return { error: 'out of memory reading the song' };
  const text = readString(synth._synth_disasm(handle));
  const report = JSON.parse(readString(synth._synth_diagnostics(handle)));
  synth._synth_free(handle);
  return text === null ? { error: report.messages.trim() } : { text };
}

function handle(message) {
  if (message.type === 'text') {
    assemble(message);
  } else if (message.type === 'mute' && good) {
    render(message.muted);
  } else if (message.type === 'live') {
    const ring = new Float32Array(message.ring);
    live = { ring, counts: new Int32Array(message.counts), frames: ring.length / 2, handle: -1,
             scratch: synth._malloc(256 * 8), timer: 0, lastNote: 0 };
  } else if (message.type === 'note') {
    playNote(message);
  } else if (message.type === 'image') {
    const bytes = good ? imageOf(good.handle) : null;
    postMessage({ type: 'answer', ask: message.ask, bytes, error: bytes ? undefined : 'no good song yet' });
  } else if (message.type === 'disasm') {
    postMessage({ type: 'answer', ask: message.ask, ...disassemble(message.bytes) });
  }
}

self.onmessage = (event) => {
  if (synth) handle(event.data);
  else waiting.push(event.data);
};

createSynthWeb().then(
  (module) => {
    synth = module;
    const units = JSON.parse(readString(synth._synth_units()));
    const noteNames = Array.from({ length: 256 }, (_, b) => readString(synth._synth_note_name(b)));
    postMessage({ type: 'ready', units, noteNames });
    for (const message of waiting.splice(0)) handle(message);
  },
  (error) => postMessage({ type: 'failed', message: `the module did not load: ${error}` }),
);
