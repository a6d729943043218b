// The studio: a song text on the left, what it sounds like on the right. The
// render Worker assembles each edit and renders good versions; the worklet
// plays them and takes a new one over where it plays.
//
// Hooks for the browser tests and benchmarks, on window.studio:
//   ready             a Promise: the first song is assembled and its first
//                     frames are rendered
//   setText(text)     replace the editor's text as if typed (the same
//                     debounce and assembly as an edit)
//   text()            the editor's text
//   diagnostics()     the last assembly's [{line, column, end, severity, message}]
//   renderedFrames()  a Promise of a Float32Array copy (L R pairs) of the
//                     newest good version's whole render, once it is whole
//   play(fromFrame)   play from that frame (from the cursor without one)
//   stop()            stop where it plays
//   position()        the song frame playing now
//   version()         how many good versions have taken over
//   capture(count)    a Promise of {start, frames}: count frames L R that the
//                     worklet wrote to its output from the first quantum after
//                     the call that plays the song, start the song frame of
//                     the first
//   renderMs()        the newest whole render's time in the Worker, from
//                     its first piece to its last
//   firstSoundMs      performance.now() when the worklet first played frames
//                     of a song, undefined before
import reference from '../../../docs/language.md';
import { createEditor } from 'studio:editor';
import { createPiano } from 'studio:piano';
import { TRACKS, WaveColumns, drawCursor, drawMeters, drawSong, layoutOf, notesOf, switchesOf } from './draw.js';
import { download, shareFragment, textOfFragment, wavOf } from './files.js';
import { Player, SAMPLE_RATE } from './player.js';

const EDIT_DELAY_MS = 250;
const $ = (id) => document.getElementById(id);

const worker = new Worker('worker.js');
let editor = null;
let report = { errors: 0, warnings: 0, diagnostics: [] };
let latest = null; // the newest good version
let taken = { version: 0, count: 0 };
let textId = 0;
let fileName = 'song';
let muteMask = 0;
let soloMask = 0;
let loop = null; // {from, to} in slots
let staticDirty = true;
let firstFrames;
const firstFramesRendered = new Promise((resolve) => (firstFrames = resolve));

const player = new Player({
  onTakeover(version) {
    if (version <= taken.version) return;
    taken = { version, count: taken.count + 1 };
  },
  onMeter(message) {
    for (let ch = 0; ch < 2; ++ch) {
      meters.peaks[ch] = Math.max(message.peak[ch], meters.peaks[ch] * 0.8);
      meters.clipped[ch] ||= message.clip[ch];
    }
  },
  onFirstSound() {
    window.studio.firstSoundMs ??= performance.now();
  },
  onEnded() {
    showPlaying(false);
  },
});
const meters = { peaks: [0, 0], clipped: [false, false] };

// ---------------------------------------------------------------------------
// The Worker's side

const mutedTracks = () => (soloMask ? ~soloMask & 0xffff : muteMask);

function sendText(text) {
  worker.postMessage({ type: 'text', id: ++textId, text, muted: mutedTracks() });
}

let waitingWorker;
const workerReady = new Promise((resolve) => (waitingWorker = resolve));

// Questions to the Worker, each answered once.
const answers = new Map();
let askCount = 0;
function ask(message, transfer = []) {
  const id = ++askCount;
  worker.postMessage({ ...message, ask: id }, transfer);
  return new Promise((resolve) => answers.set(id, resolve));
}

worker.onmessage = ({ data: m }) => {
  switch (m.type) {
    case 'ready':
      waitingWorker(m);
      break;
    case 'diagnostics':
      report = m.report;
      editor?.setDiagnostics(report.diagnostics);
      showStatus();
      break;
    case 'version': {
      const frames = m.info.frames;
      const v = {
        version: m.version,
        info: m.info,
        lanes: notesOf(m.info),
        muted: m.muted,
        frames,
        framesPerSlot: m.info.samplesPerTick * m.info.rowsPerPattern,
        shared: m.data !== null,
        data: m.data ? new Float32Array(m.data) : new Float32Array(frames * 2),
        progress: m.progress ? new Int32Array(m.progress) : null,
        rendered: 0,
        done: false,
        wave: null,
      };
      v.whole = new Promise((resolve) => (v.finish = resolve));
      // The one it supersedes will never be whole: its waiters move on.
      latest?.finish();
      latest = v;
      player.addVersion(v);
      staticDirty = true;
      break;
    }
    case 'piece':
      if (latest?.version === m.version) {
        latest.data.set(m.frames, m.start * 2);
        player.addPiece(latest, m.start, m.frames);
      }
      break;
    case 'progress':
      if (latest?.version === m.version) {
        latest.rendered = m.rendered;
        staticDirty = true;
        firstFrames();
      }
      break;
    case 'done':
      if (latest?.version === m.version) {
        latest.done = true;
        latest.renderMs = m.ms;
        latest.finish();
        showStatus();
      }
      break;
    case 'answer':
      answers.get(m.ask)?.(m);
      answers.delete(m.ask);
      break;
    case 'failed':
      $('status-message').textContent = m.message;
      console.error(`render worker: ${m.message}`);
      break;
  }
};

async function renderedFrames() {
  await firstFramesRendered;
  for (;;) {
    const v = latest;
    await v.whole;
    if (v === latest && v.done) return v.data.slice(0, v.frames * 2);
  }
}

// ---------------------------------------------------------------------------
// The editor

let editTimer = 0;
function edited(text) {
  clearTimeout(editTimer);
  editTimer = setTimeout(() => sendText(text), EDIT_DELAY_MS);
}

async function initialText() {
  try {
    const shared = await textOfFragment(location.hash);
    if (shared !== null) return shared;
  } catch (error) {
    $('status-message').textContent = error.message;
  }
  const response = await fetch('songs/shipped.song');
  if (!response.ok) throw new Error(`songs/shipped.song: ${response.status} ${response.statusText}`);
  return response.text();
}

async function start() {
  const [text, ready] = await Promise.all([initialText(), workerReady]);
  sendText(text);
  editor = createEditor({ parent: $('editor'), doc: text, units: ready.units, reference,
                          onChange: edited });
  editor.setDiagnostics(report.diagnostics);
  const piano = createPiano({ parent: $('piano'), onNote: playNote });
  // The editor's keys are text, not notes.
  $('editor').addEventListener('focusin', () => piano.setEnabled(false));
  $('editor').addEventListener('focusout', () => piano.setEnabled(true));
  loadSongList();
}

async function loadSongList() {
  const response = await fetch('songs/index.json');
  if (!response.ok) return;
  const songs = await response.json();
  const select = $('songs');
  const groups = new Map();
  for (const song of songs) {
    if (!groups.has(song.group)) {
      const group = document.createElement('optgroup');
      group.label = song.group;
      groups.set(song.group, group);
      select.append(group);
    }
    const option = new Option(song.title, song.file);
    option.title = song.title;
    groups.get(song.group).append(option);
  }
}

// ---------------------------------------------------------------------------
// The piano: notes on the instrument of the track the cursor is in

const LIVE_RING_FRAMES = 8192;
let liveStarting = null;
const noteTracks = new Map(); // midi -> the track its note-on went to

function firstSoundingTrack() {
  const t = latest?.info.tracks.findIndex((track) => track.sounds) ?? -1;
  return Math.max(t, 0);
}

function playNote(midi, on) {
  if (!(self.crossOriginIsolated && typeof SharedArrayBuffer === 'function')) {
    $('status-message').textContent = 'the piano needs the page served cross-origin isolated';
    return;
  }
  liveStarting ??= (async () => {
    const ring = new SharedArrayBuffer(LIVE_RING_FRAMES * 8);
    const counts = new SharedArrayBuffer(8);
    worker.postMessage({ type: 'live', ring, counts });
    await player.startLive(ring, counts);
  })();
  let track = noteTracks.get(midi);
  if (on) {
    track = editor?.cursorTrack() ?? firstSoundingTrack();
    noteTracks.set(midi, track);
  } else {
    noteTracks.delete(midi);
  }
  if (track !== undefined) worker.postMessage({ type: 'note', track, midi, on });
}

// ---------------------------------------------------------------------------
// Transport

function showPlaying(playing) {
  $('play').textContent = playing ? '\u25a0 Stop' : '\u25b6 Play';
  $('play').classList.toggle('on', playing);
}

async function play(from = null) {
  if (from === null && latest) {
    const at = player.currentPosition();
    if (at >= latest.frames) from = 0;
    if (loop && (at < loop.from * latest.framesPerSlot || at >= loop.to * latest.framesPerSlot)) {
      from = loop.from * latest.framesPerSlot;
    }
  }
  showPlaying(true);
  await player.play(from);
}

function stop() {
  player.stop();
  showPlaying(false);
}

function setLoop(range) {
  loop = range;
  player.setLoop(range);
  $('loop').checked = range !== null;
  if (range) {
    $('loop-from').value = range.from;
    $('loop-to').value = range.to;
  }
}

function loopFromInputs() {
  const slots = latest?.info.slots ?? 256;
  const from = Math.max(0, Math.min(slots - 1, Math.floor(Number($('loop-from').value) || 0)));
  const to = Math.max(from + 1, Math.min(slots, Math.floor(Number($('loop-to').value) || 0)));
  setLoop($('loop').checked ? { from, to } : null);
}

function formatTime(frame) {
  const ms = Math.floor((frame * 1000) / SAMPLE_RATE);
  const minutes = Math.floor(ms / 60000);
  const seconds = Math.floor(ms / 1000) % 60;
  return `${minutes}:${String(seconds).padStart(2, '0')}.${String(ms % 1000).padStart(3, '0')}`;
}

function showStatus() {
  const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
  const counts = $('status-diagnostics');
  counts.textContent = `${plural(report.errors, 'error')}, ${plural(report.warnings, 'warning')}`;
  counts.classList.toggle('bad', report.errors > 0);
  counts.title = report.messages ?? '';
  if (latest) {
    $('status-render').textContent = latest.done
      ? `rendered ${formatTime(latest.frames)}`
      : `rendering ${Math.floor((100 * latest.rendered) / latest.frames)}%`;
  }
}

// ---------------------------------------------------------------------------
// Drawing

const view = $('view');
const viewContext = view.getContext('2d');
const still = document.createElement('canvas');
const stillContext = still.getContext('2d');
const meterCanvas = $('meters');
const meterContext = meterCanvas.getContext('2d');
let layout = null;

function fitCanvas(canvas, context, width, height) {
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
}

new ResizeObserver(() => {
  const box = view.parentElement.getBoundingClientRect();
  view.style.width = `${box.width}px`;
  view.style.height = `${box.height}px`;
  fitCanvas(view, viewContext, box.width, box.height);
  fitCanvas(still, stillContext, box.width, box.height);
  layout = layoutOf(box.width, box.height);
  const meterBox = meterCanvas.parentElement.getBoundingClientRect();
  fitCanvas(meterCanvas, meterContext, meterBox.width, meterBox.height);
  staticDirty = true;
}).observe(view.parentElement);

let lastStill = 0;
function frame(now) {
  requestAnimationFrame(frame);
  if (!layout) return;
  const song = latest && { ...latest, soloed: soloMask, muted: mutedTracks() };
  // The still picture at most ten times a second while a render runs.
  if (staticDirty && (now - lastStill > 100 || latest?.done)) {
    staticDirty = false;
    lastStill = now;
    if (latest) {
      if (!latest.wave || latest.wave.columns !== Math.round(layout.plotWidth)) {
        latest.wave = new WaveColumns(latest.frames, Math.round(layout.plotWidth));
      }
      if (latest.progress) latest.rendered = Math.max(latest.rendered, Atomics.load(latest.progress, 0));
      latest.wave.update(latest.data, latest.rendered);
      song.wave = latest.wave;
    }
    drawSong(stillContext, layout, song);
    showStatus();
  }
  viewContext.setTransform(1, 0, 0, 1, 0, 0);
  viewContext.drawImage(still, 0, 0);
  const ratio = window.devicePixelRatio || 1;
  viewContext.setTransform(ratio, 0, 0, ratio, 0, 0);
  const position = player.currentPosition();
  drawCursor(viewContext, layout, song, { position, loop: dragLoop ?? loop, playing: player.isPlaying() });
  $('status-position').textContent = formatTime(position);
  const meterBox = meterCanvas.getBoundingClientRect();
  drawMeters(meterContext, meterBox.width, meterBox.height, meters.peaks, meters.clipped);
  if (!player.isPlaying()) meters.peaks = meters.peaks.map((p) => p * 0.8);
}
requestAnimationFrame(frame);

// A click on the arrangement moves the cursor, a drag sets the loop; the
// switches left of it mute and solo.
let drag = null;
let dragLoop = null;
function slotAt(x) {
  const fraction = Math.max(0, Math.min(1, (x - layout.plotLeft) / layout.plotWidth));
  return fraction * latest.info.slots;
}
view.addEventListener('pointerdown', (event) => {
  if (!latest || !layout) return;
  const x = event.offsetX;
  const y = event.offsetY;
  if (x < layout.plotLeft) {
    for (let t = 0; t < TRACKS; ++t) {
      const { mute, solo } = switchesOf(layout, t);
      const hit = (b) => x >= b.x && x < b.x + b.size && y >= b.y && y < b.y + b.size;
      if (hit(mute)) muteMask ^= 1 << t;
      else if (hit(solo)) soloMask ^= 1 << t;
      else continue;
      worker.postMessage({ type: 'mute', muted: mutedTracks() });
      staticDirty = true;
    }
    return;
  }
  drag = { x, slot: slotAt(x) };
  view.setPointerCapture(event.pointerId);
});
view.addEventListener('pointermove', (event) => {
  if (!drag || Math.abs(event.offsetX - drag.x) < 4) return;
  const a = slotAt(event.offsetX);
  dragLoop = { from: Math.floor(Math.min(a, drag.slot)), to: Math.ceil(Math.max(a, drag.slot)) };
  if (dragLoop.to === dragLoop.from) dragLoop.to += 1;
});
view.addEventListener('pointerup', (event) => {
  if (!drag) return;
  if (dragLoop) {
    setLoop(dragLoop);
  } else {
    const fraction = Math.max(0, Math.min(1, (event.offsetX - layout.plotLeft) / layout.plotWidth));
    player.seek(Math.floor(fraction * latest.frames));
  }
  drag = null;
  dragLoop = null;
});

meterCanvas.addEventListener('click', () => {
  meters.clipped = [false, false];
});

// ---------------------------------------------------------------------------
// The toolbar

$('play').addEventListener('click', () => (player.isPlaying() || player.playing ? stop() : play()));
for (const id of ['loop', 'loop-from', 'loop-to']) $(id).addEventListener('change', loopFromInputs);

$('open').addEventListener('click', () => $('file').click());
$('file').addEventListener('change', async () => {
  const file = $('file').files[0];
  if (!file) return;
  fileName = file.name.replace(/\.[^.]*$/, '') || 'song';
  $('file').value = '';
  const bytes = new Uint8Array(await file.arrayBuffer());
  // A song image opens as the text that writes it.
  if (new TextDecoder().decode(bytes.subarray(0, 8)) === 'SYNSONG1') {
    const answer = await ask({ type: 'disasm', bytes }, [bytes.buffer]);
    if (answer.error) {
      $('status-message').textContent = `${file.name}: ${answer.error}`;
      return;
    }
    editor.setText(answer.text);
  } else {
    editor.setText(new TextDecoder().decode(bytes));
  }
});
$('save').addEventListener('click', () => {
  download(new Blob([editor.text()], { type: 'text/plain' }), `${fileName}.song`);
});
$('image').addEventListener('click', async () => {
  const answer = await ask({ type: 'image' });
  if (answer.error) {
    $('status-message').textContent = `song image: ${answer.error}`;
    return;
  }
  download(new Blob([answer.bytes], { type: 'application/octet-stream' }), `${fileName}.syn`);
});
$('songs').addEventListener('change', async () => {
  const file = $('songs').value;
  if (!file) return;
  const response = await fetch(file);
  if (!response.ok) {
    $('status-message').textContent = `${file}: ${response.status} ${response.statusText}`;
    return;
  }
  fileName = file.split('/').pop().replace(/\.song$/, '');
  editor.setText(await response.text());
  $('songs').value = '';
});
$('share').addEventListener('click', async () => {
  const fragment = await shareFragment(editor.text());
  history.replaceState(null, '', fragment);
  try {
    await navigator.clipboard.writeText(location.href);
    $('status-message').textContent = 'link copied: it holds the song text';
  } catch {
    $('status-message').textContent = 'the address bar holds the link to this song';
  }
});
$('wav').addEventListener('click', async () => {
  $('status-message').textContent = latest?.done ? '' : 'the WAV follows when the render is whole';
  const frames = await renderedFrames();
  download(wavOf(frames), `${fileName}.wav`);
  $('status-message').textContent = '';
});

// Space plays and stops, except where keys are text.
window.addEventListener('keydown', (event) => {
  if (event.code !== 'Space' || event.repeat || event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.target instanceof Element &&
      event.target.closest('input, textarea, select, button, [contenteditable]')) return;
  event.preventDefault();
  if (player.isPlaying() || player.playing) stop();
  else play();
});

// Sound may start only after a gesture: the first one prepares it.
const prepare = () => player.start().then(() => player.context.resume());
window.addEventListener('pointerdown', prepare, { once: true, capture: true });
window.addEventListener('keydown', prepare, { once: true, capture: true });

window.studio = {
  ready: firstFramesRendered,
  setText: (text) => editor.setText(text),
  text: () => editor.text(),
  diagnostics: () => report.diagnostics,
  renderedFrames,
  play: (from = null) => play(from),
  stop,
  position: () => player.currentPosition(),
  version: () => taken.count,
  capture: (count) => player.capture(count),
  renderMs: () => latest?.renderMs,
  firstSoundMs: undefined,
};

start().catch((error) => {
  $('status-message').textContent = `the studio could not start: ${error.message}`;
  console.error(error);
});
