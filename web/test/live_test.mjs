// Live play in the WebAssembly module: a piano's notes on a song's tracks.
// A voice group's chords, played live at the ticks a song's rows hold them,
// must give that song's render bit for bit: the assembler deals a row's
// chord by the same rule live play must follow. Live play runs on an engine
// of its own, so a render in pieces goes on undisturbed around it.
//
//   node live_test.mjs MODULE.js SOURCE_DIR
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { exitOnFailures, fail, loadModule, loadSong } from './module.mjs';

const [modulePath, sourceDir] = process.argv.slice(2);
if (!sourceDir) {
  console.error('usage: node live_test.mjs MODULE.js SOURCE_DIR');
  process.exit(2);
}

const synth = await loadModule(modulePath);
const pass = (message) => console.log(`ok ${message}`);

const load = (bytes) => loadSong(synth, bytes);
const loadText = (text) => load(new TextEncoder().encode(text));

// The next frameCount live frames as float32 L R pairs, or null when the
// module wrote none.
function live(frameCount) {
  const pointer = synth._malloc(frameCount * 8);
  const wrote = synth._synth_live_render(frameCount, pointer);
  // Memory may have grown: the heap is read afterwards.
  const out = wrote === frameCount ? synth.HEAPF32.slice(pointer >> 2, (pointer >> 2) + 2 * wrote) : null;
  synth._free(pointer);
  return out;
}

function render(handle, frameCount) {
  const pointer = synth._malloc(frameCount * 8);
  const status = synth._synth_render(handle, frameCount, pointer);
  const out = status === 0 ? synth.HEAPF32.slice(pointer >> 2, (pointer >> 2) + 2 * frameCount) : null;
  synth._free(pointer);
  return out;
}

const peak = (frames) => frames.reduce((most, v) => Math.max(most, Math.abs(v)), 0);

function firstDifference(a, b) {
  if (a.length !== b.length) return `lengths ${a.length / 2} and ${b.length / 2} frames`;
  for (let i = 0; i < a.length; ++i) {
    if (!Object.is(a[i], b[i])) {
      return `frame ${i >> 1} ${i & 1 ? 'right' : 'left'}: ${a[i]} and ${b[i]}`;
    }
  }
  return null;
}

const everyUnit = load(readFileSync(join(sourceDir, 'examples', 'every-unit.song')));

// A held note sounds; released, it dies away with its echoes and the
// reverb, and the live render goes quiet again.
{
  if (synth._synth_live_start(everyUnit) !== 0) fail('every-unit.song: synth_live_start refused it');
  const before = live(4096);
  synth._synth_live_note(0, 62, 1);
  const held = live(44100);
  synth._synth_live_note(0, 62, 0);
  const quiet = 1e-4;  // -80 dBFS
  const block = 4410;
  let quietAfter = -1;
  for (let n = 0; n < 300; ++n) {
    if (peak(live(block)) < quiet) {
      quietAfter = n * block;
      break;
    }
  }
  if (before === null || held === null) {
    fail('every-unit.song: synth_live_render wrote nothing after synth_live_start');
  } else if (peak(before) !== 0) {
    fail(`every-unit.song: the live render sounds before any note (peak ${peak(before)})`);
  } else if (peak(held) < 0.01) {
    fail(`every-unit.song: a note held on track 0 for a second stays silent (peak ${peak(held)})`);
  } else if (quietAfter < 0) {
    fail('every-unit.song: 30 s after the release, the live render is still not quiet');
  } else {
    pass(`every-unit.song: a note sounds (peak ${peak(held).toFixed(3)}), quiet ${(quietAfter / 44100).toFixed(1)} s after its release`);
  }
}

// Silence is a fresh start: what plays after it is what plays after
// synth_live_start, whatever rang before. Notes the engine has no byte for,
// and tracks that are none, change nothing.
{
  synth._synth_live_start(everyUnit);
  synth._synth_live_note(3, 36, 1);
  const fresh = live(8192);
  for (const track of [0, 1, 2, 4]) synth._synth_live_note(track, 50 + track, 1);
  live(20000);
  synth._synth_live_silence();
  synth._synth_live_note(0, 127, 1);
  synth._synth_live_note(16, 60, 1);
  synth._synth_live_note(-1, 60, 1);
  synth._synth_live_note(3, 36, 1);
  const again = live(8192);
  const difference = fresh && again ? firstDifference(fresh, again) : 'no frames';
  if (difference !== null) {
    fail(`silence: what plays after it differs from a fresh start at ${difference}`);
  } else {
    pass('silence: a fresh start, bit for bit; notes out of reach are ignored');
  }
}

// A three-voice group: chords struck over held chords (the notes they share
// stay on their voices, the others are released and struck anew), rows of
// fewer notes than voices, released together, struck again. The release
// rings on past a tick, so a note dealt to the wrong voice cuts another's
// tail: the G-4 belongs on the voice released longest ago, not the lowest. Played live at the ticks the rows hold them, named on the group's
// second track, they give the song's own frames.
{
  const global = readFileSync(join(sourceDir, 'examples', 'tutorial', '06-chords.song'), 'utf8')
    .split('\nglobal\n')[1];
  const text = `clock bpm=126 rows=4 slots=2
pattern chords A-3:min --- --- ---  A-3+C-4 --- --- ---  G-4 --- --- ---  F-3:maj --- === ---
pattern again  G-3+C-4+E-4 --- --- ---  D-4+G-3+C-4 --- --- ---  --- --- --- ---  --- --- --- ===
track 0-2 pad
  order chords again
  Envelope attack=16 decay=40 sustain=100 release=72
  Oscillator flags=triangle-saw colour=120 detune=60 gain=40
  StackOp operation=multiply
  Pan pan=0.3
  Output gain=56 aux=40
global
${global}`;
  const chords = loadText(text);
  const report = JSON.parse(synth.UTF8ToString(synth._synth_diagnostics(chords)));
  const info = report.valid ? JSON.parse(synth.UTF8ToString(synth._synth_song_info(chords))) : null;
  if (!report.valid || info.tracks[0].voices !== 3) {
    fail(`chords: the song text does not read as a group of three: ${report.messages}`);
  } else {
    // [tick, notes struck, notes released], as MIDI notes; a row's notes
    // are struck in the order written.
    const A3 = 57, C4 = 60, E4 = 64, F3 = 53, G3 = 55, G4 = 67, D4 = 62;
    const events = [
      [0, [A3, C4, E4], []],
      [4, [A3, C4], [E4]],
      [8, [G4], [A3, C4]],
      [12, [F3, A3, C4], [G4]],
      [14, [], [F3, A3, C4]],
      [16, [G3, C4, E4], []],
      [20, [D4, G3, C4], [E4]],
      [31, [], [D4, G3, C4]],
    ];
    const song = render(chords, info.frames);
    synth._synth_live_start(chords);
    const played = new Float32Array(info.frames * 2);
    let done = 0;
    for (let i = 0; i <= events.length; ++i) {
      const until = i < events.length ? events[i][0] * info.samplesPerTick : info.frames;
      if (until > done) {
        played.set(live(until - done), done * 2);
        done = until;
      }
      if (i === events.length) break;
      for (const note of events[i][2]) synth._synth_live_note(1, note, 0);
      for (const note of events[i][1]) synth._synth_live_note(1, note, 1);
    }
    const difference = song ? firstDifference(song, played) : 'no song render';
    if (difference !== null) {
      fail(`chords: live play differs from the song's rows at ${difference}`);
    } else if (peak(played) < 0.01) {
      fail('chords: the group stays silent');
    } else {
      pass(`chords: a voice group's chords live, ${info.frames} frames bit for bit as its rows`);
    }
    synth._synth_free(chords);
  }
}

// The song's render in pieces and live play, interleaved: the pieces are
// the frames of a render alone. A freed song plays on live; an unknown
// handle stops live play.
{
  const whole = render(0, 44100);
  const pointer = synth._malloc(44100 * 8);
  synth._synth_begin(0, 0);
  let done = synth._synth_render_next(20000, pointer);
  const copy = loadText(readFileSync(join(sourceDir, 'examples', 'every-unit.song'), 'utf8'));
  synth._synth_live_start(copy);
  synth._synth_live_note(0, 60, 1);
  live(3000);
  done += synth._synth_render_next(44100 - done, pointer + done * 8);
  const pieces = synth.HEAPF32.slice(pointer >> 2, (pointer >> 2) + 2 * 44100);
  synth._free(pointer);
  const difference = done === 44100 ? firstDifference(whole, pieces) : `${done} frames`;
  if (difference !== null) {
    fail(`alongside: live play disturbs the render in pieces at ${difference}`);
  } else {
    pass('alongside: the render in pieces is untouched by live play');
  }
  synth._synth_free(copy);
  if (live(64) === null) fail('freed: live play stopped when its song was freed');
  if (synth._synth_live_start(copy) !== -1 || live(64) !== null) {
    fail('freed: a freed handle starts live play, or live play goes on after it was refused');
  }
}

exitOnFailures();
console.log('all passed');
