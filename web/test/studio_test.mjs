// The studio page's logic that needs no browser: the worklet's player
// (versions taken over at the playing position with a crossfade, loops, a
// render still short of the position, captures), the arrangement's notes,
// the waveform's columns, WAV files and share links.
//
//   node web/test/studio_test.mjs
const failures = [];
function check(ok, message) {
  if (ok) {
    console.log(`ok ${message}`);
  } else {
    failures.push(message);
    console.error(`FAIL ${message}`);
  }
}

// The worklet's scope, enough of it to run the processor here.
const processors = new Map();
globalThis.AudioWorkletProcessor = class {
  constructor() {
    this.port = { sent: [], postMessage(m) { this.sent.push(m); }, onmessage: null };
  }
};
globalThis.registerProcessor = (name, cls) => processors.set(name, cls);
await import('../studio/src/worklet.js');
const Processor = processors.get('song-player');
const { notesOf, WaveColumns } = await import('../studio/src/draw.js');
const { wavOf, shareFragment, textOfFragment } = await import('../studio/src/files.js');

const QUANTUM = 128;
const FADE = 1024;

// A song whose every sample names its version, frame and channel, so that
// any frame out of place shows.
function song(version, frames, rendered = frames) {
  const data = new Float32Array(frames * 2);
  for (let i = 0; i < frames; ++i) {
    data[2 * i] = version * 1e6 + i;
    data[2 * i + 1] = -(version * 1e6 + i);
  }
  const progress = new Int32Array(new SharedArrayBuffer(4));
  progress[0] = rendered;
  return { type: 'version', version, frames, framesPerSlot: 256, data: data.buffer,
           progress: progress.buffer, initial: null, progressView: progress };
}

function player() {
  const p = new Processor();
  const send = (m) => p.port.onmessage({ data: m });
  const run = (quanta) => {
    const left = [];
    const right = [];
    for (let q = 0; q < quanta; ++q) {
      const out = [[new Float32Array(QUANTUM), new Float32Array(QUANTUM)]];
      p.process([], out);
      left.push(...out[0][0]);
      right.push(...out[0][1]);
    }
    return { left, right };
  };
  const sent = (type) => p.port.sent.filter((m) => m.type === type);
  return { p, send, run, sent };
}

{
  // Plays the frames as they are, from where it is asked.
  const { send, run, sent } = player();
  send(song(1, 100000));
  send({ type: 'play', from: 5000 });
  const { left, right } = run(4);
  check(left.every((v, i) => v === 1e6 + 5000 + i) && right.every((v, i) => v === -(1e6 + 5000 + i)),
        'the worklet plays the song\'s frames unchanged from the frame asked');
  check(sent('takeover').length === 1 && sent('firstSound').length === 1,
        'the first version takes over at once and the first sound is told once');
}

{
  // A new version waits until its render passes the position, then fades
  // in over the fade's frames, after which every frame is its own.
  const { send, run, sent } = player();
  send(song(1, 200000));
  send({ type: 'play', from: 0 });
  run(10);
  const next = song(2, 200000, 0);
  send(next);
  const waiting = run(10);
  check(waiting.left.every((v, i) => v === 1e6 + 1280 + i) && sent('takeover').length === 1,
        'the old version plays on while the new one\'s render is short of the position');
  // Rendered past the position, but not by the whole fade: not yet.
  next.progressView[0] = 2560 + 600;
  const short = run(1);
  check(short.left.every((v, i) => v === 1e6 + 2560 + i),
        'the takeover waits until the new render holds the whole crossfade');
  next.progressView[0] = 200000;
  const { left } = run(20);
  const start = 2688;
  const fadeEnd = start + FADE;
  const faded = left.slice(0, FADE).every((v, i) => {
    const t = (i + 1) / FADE;
    const frame = start + i;
    const expected = Math.fround(1e6 + frame + ((2e6 + frame) - (1e6 + frame)) * t);
    return Math.abs(v - expected) <= Math.abs(expected) * 1e-6;
  });
  check(faded, 'the crossfade is linear from the old frames to the new ones');
  check(left.slice(FADE).every((v, i) => v === 2e6 + fadeEnd + i),
        'after the crossfade every frame is the new version\'s, at the same position');
  check(sent('takeover').at(-1)?.version === 2, 'the new version is told as taken over');
}

{
  // A stopped player takes a new version over at once; a render short of
  // the position gives silence without moving on; a loop wraps at its end.
  const { send, run, sent } = player();
  send(song(1, 50000));
  send(song(2, 50000, 3000));
  check(sent('takeover').map((m) => m.version).join() === '1,2',
        'a version that arrives while nothing plays takes over at once');
  send({ type: 'play', from: 2900 });
  const short = run(2);
  check(short.left.slice(0, 100).every((v, i) => v === 2e6 + 2900 + i) &&
        short.left.slice(100).every((v) => v === 0),
        'where the render has not reached, silence, and the position waits');
  send({ type: 'loop', from: 1, to: 2 }); // frames 256..512 at 256 frames a slot
  send({ type: 'seek', frame: 500 });
  const { left } = run(1);
  check(left.slice(0, 12).every((v, i) => v === 2e6 + 500 + i) &&
        left.slice(12, 128).every((v, i) => v === 2e6 + 256 + i),
        'the loop wraps from its end to its start');
}

{
  // A capture holds what the output carried from the first quantum that
  // plays the song, and says at which song frame it starts.
  const { p, send, run } = player();
  send(song(1, 50000, 1000));
  send({ type: 'play', from: 1000 });
  send({ type: 'capture', id: 7, count: 300 });
  run(2);
  p.port.onmessage({ data: { type: 'seek', frame: 0 } });
  run(3);
  const captured = p.port.sent.find((m) => m.type === 'captured');
  check(captured && captured.id === 7 && captured.start === 0 &&
        captured.frames.length === 600 && captured.frames.every((v, i) => v === (i % 2 ? -1 : 1) * (1e6 + (i >> 1))),
        'a capture starts at the first quantum of song frames and names its frame');
}

{
  // The song plays to its end and stops there.
  const { send, run, sent } = player();
  send(song(1, 300));
  send({ type: 'play', from: 0 });
  const { left } = run(3);
  check(left.slice(0, 300).every((v, i) => v === 1e6 + i) && left.slice(300).every((v) => v === 0) &&
        sent('ended').length === 1, 'playback ends with the song');
}

{
  // Notes as the engine meets them: a byte above 1 starts one, 1 holds, 0
  // and bytes of 128 and up release.
  const info = {
    slots: 2, rowsPerPattern: 4,
    tracks: [{ orders: [0, 1] }, { orders: [1, 1] }],
    patterns: [[60, 1, 1, 0], [1, 200, 62, 1]],
  };
  const [a, b] = notesOf(info);
  const spans = (lane) => lane.notes.map((n) => `${n.start}-${n.end}:${n.byte}`).join(' ');
  check(spans(a) === '0-3:60 6-8:62' && a.startsNotes.join() === 'true,true',
        `notes from start to release, held to the end (${spans(a)})`);
  check(spans(b) === '2-5:62 6-8:62', `a pattern that begins with a hold continues nothing (${spans(b)})`);
}

{
  // The waveform's columns, built as frames arrive, equal those built at
  // once, and mark the clamp.
  const frames = 1000;
  const data = new Float32Array(frames * 2);
  for (let i = 0; i < frames; ++i) {
    data[2 * i] = Math.sin(i / 7);
    data[2 * i + 1] = i === 555 ? -1 : 0.25 * Math.cos(i / 3);
  }
  const whole = new WaveColumns(frames, 37);
  whole.update(data, frames);
  const pieces = new WaveColumns(frames, 37);
  for (let n = 13; n < frames; n += 97) pieces.update(data, n);
  pieces.update(data, frames);
  const same = (x, y) => x.every((a, i) => a.every((v, j) => v === y[i][j]));
  check(same(whole.min, pieces.min) && same(whole.max, pieces.max) && same(whole.clipped, pieces.clipped),
        'waveform columns built piece by piece equal those built whole');
  const clipColumn = Math.floor((555 * 37) / frames);
  check(whole.clipped[1][clipColumn] === 1 && whole.clipped[1].reduce((s, v) => s + v, 0) === 1 &&
        whole.clipped[0].every((v) => v === 0), 'the clamp is marked in its column and channel only');
}

{
  const frames = new Float32Array([0.5, -0.25, 1, -1, 1e-8, 3.5]);
  const bytes = new Uint8Array(await wavOf(frames).arrayBuffer());
  const view = new DataView(bytes.buffer);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  check(tag(0) === 'RIFF' && tag(8) === 'WAVE' && tag(36) === 'data' && view.getUint32(4, true) === bytes.length - 8 &&
        view.getUint16(20, true) === 3 && view.getUint16(22, true) === 2 && view.getUint32(24, true) === 44100 &&
        view.getUint32(40, true) === 24 && [...frames].every((v, i) => view.getFloat32(44 + 4 * i, true) === v),
        'the WAV is float, stereo, 44,100 Hz, and holds the frames exactly');
}

{
  const texts = ['', 'pattern a C-4 --- === ---\n', '# \u00e9t\u00e9 \u266b \ud83c\udfb5\n'.repeat(500)];
  let round = true;
  for (const text of texts) {
    const fragment = await shareFragment(text);
    round &&= /^#song=[A-Za-z0-9_-]*$/.test(fragment) && (await textOfFragment(fragment)) === text;
  }
  check(round, 'a share link gives back the text, whatever its characters');
  check((await textOfFragment('#somewhere')) === null, 'an address without a song carries none');
  let said = '';
  try {
    await textOfFragment('#song=AAAA');
  } catch (error) {
    said = error.message;
  }
  check(said.includes('damaged'), `a damaged link says so (${said})`);
}

{
  // The piano's frames: what the ring holds, then silence when it runs dry.
  const live = new (processors.get('live-player'))();
  const ring = new SharedArrayBuffer(16 * 8);
  const counts = new Int32Array(new SharedArrayBuffer(8));
  new Float32Array(ring).forEach((_, i, a) => (a[i] = i + 1));
  live.port.onmessage({ data: { ring, counts: counts.buffer } });
  counts[0] = 20; // written, wrapped past the ring's 16 frames
  counts[1] = 10;
  const out = [[new Float32Array(QUANTUM), new Float32Array(QUANTUM)]];
  live.process([], out);
  const expected = [21, 23, 25, 27, 29, 31, 1, 3, 5, 7]; // frames 10..15, then 0..3
  check(expected.every((v, i) => out[0][0][i] === v && out[0][1][i] === v + 1) &&
        out[0][0].slice(10).every((v) => v === 0) && counts[1] === 20,
        'the live worklet reads the ring round its end and stops where the frames do');
}

if (failures.length > 0) {
  console.error(`${failures.length} failed`);
  process.exit(1);
}
