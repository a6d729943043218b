// The WebAssembly module against the native synth tool: the same songs must
// give the same bytes, and a faulty text its diagnostics at the right place.
//
//   node render_test.mjs MODULE.js NATIVE_SYNTH SOURCE_DIR
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { exitOnFailures, fail, loadModule, loadSong } from './module.mjs';

const [modulePath, nativeTool, sourceDir] = process.argv.slice(2);
if (!sourceDir) {
  console.error('usage: node render_test.mjs MODULE.js NATIVE_SYNTH SOURCE_DIR');
  process.exit(2);
}
if (!existsSync(nativeTool)) {
  console.error(`native synth tool not found at ${nativeTool}: build the release preset first ` +
                '(cmake --preset release && cmake --build --preset release), or set ' +
                'SYNTH_NATIVE_TOOL when configuring the wasm preset');
  process.exit(1);
}

const synth = await loadModule(modulePath);

function load(bytes) {
  const handle = loadSong(synth, bytes);
  if (handle < 0) throw new Error('synth_load: out of memory');
  return handle;
}

function diagnostics(handle) {
  return JSON.parse(synth.UTF8ToString(synth._synth_diagnostics(handle)));
}

// Frames [0, frameCount) as bytes, or null when the module refuses.
function render(handle, frameCount) {
  const pointer = synth._malloc(Math.max(frameCount * 8, 1));
  const status = synth._synth_render(handle, frameCount, pointer);
  // Memory may have grown during the render: HEAPU8 is read afterwards.
  const bytes = status === 0 ? synth.HEAPU8.slice(pointer, pointer + frameCount * 8) : null;
  synth._free(pointer);
  return bytes;
}

const work = mkdtempSync(join(tmpdir(), 'synth-web-'));
function nativeRender(songPath, name) {
  const out = join(work, `${name}.f32`);
  const args = ['render', ...(songPath ? [songPath] : []), '--format', 'f32', '-o', out];
  try {
    // Its warnings about the songs are the native tool's business.
    execFileSync(nativeTool, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    // Said here: thrown on, Node would print the module's one long line.
    console.error(`FAIL ${nativeTool} ${args.join(' ')}: ${e.message}\n${e.stderr}`);
    process.exit(1);
  }
  return readFileSync(out);
}

function firstDifference(a, b) {
  const frames = Math.min(a.length, b.length) / 8;
  const fa = new Float32Array(a.buffer, a.byteOffset, frames * 2);
  const fb = new Float32Array(b.buffer, b.byteOffset, frames * 2);
  for (let i = 0; i < frames * 2; ++i) {
    if (!Object.is(fa[i], fb[i])) {
      return `frame ${i >> 1} ${i & 1 ? 'right' : 'left'}: wasm ${fa[i]}, native ${fb[i]}`;
    }
  }
  return `lengths ${a.length} and ${b.length} bytes`;
}

function compare(name, handle, native) {
  const frames = synth._synth_frame_count(handle);
  if (frames * 8 !== native.length) {
    fail(`${name}: the module counts ${frames} frames, the native tool wrote ${native.length / 8}`);
    return;
  }
  const wasm = render(handle, frames);
  if (wasm === null) {
    fail(`${name}: synth_render refused the whole song`);
  } else if (Buffer.compare(Buffer.from(wasm.buffer), native) !== 0) {
    fail(`${name}: frames differ, first at ${firstDifference(Buffer.from(wasm.buffer), native)}`);
  } else {
    console.log(`ok ${name}: ${frames} frames, bit for bit`);
  }
}

// The song as an image and as a canonical text: what 'synth asm' and
// 'synth disasm' write.
function compareForms(name, path, handle) {
  const lengthPointer = synth._malloc(4);
  const image = synth._synth_image(handle, lengthPointer);
  const length = synth.HEAPU32[lengthPointer >> 2];
  synth._free(lengthPointer);
  const imageBytes = Buffer.from(synth.HEAPU8.slice(image, image + length));
  const imagePath = join(work, 'image.syn');
  execFileSync(nativeTool, ['asm', path, '-o', imagePath], { stdio: ['ignore', 'ignore', 'pipe'] });
  const text = synth.UTF8ToString(synth._synth_disasm(handle));
  const nativeText = execFileSync(nativeTool, ['disasm', path], { stdio: ['ignore', 'pipe', 'pipe'] });
  if (image === 0 || Buffer.compare(imageBytes, readFileSync(imagePath)) !== 0) {
    fail(`${name}: the module's song image is not the one synth asm writes`);
  } else if (text !== nativeText.toString('utf8')) {
    fail(`${name}: the module's song text is not the one synth disasm writes`);
  }
}

// The shipped song, whole; then a prefix of it and one frame past its end,
// after other songs have used the module's one engine.
const shippedNative = nativeRender(null, 'shipped');
compare('shipped song', 0, shippedNative);

// Examples and tutorial steps (texts) and generated songs (images), each
// loaded and rendered after the others on the same engine.
const songFiles = [
  ...readdirSync(join(sourceDir, 'examples'))
    .filter((f) => f.endsWith('.song'))
    .map((f) => join('examples', f)),
  ...readdirSync(join(sourceDir, 'examples', 'tutorial'))
    .filter((f) => f.endsWith('.song'))
    .map((f) => join('examples', 'tutorial', f)),
  ...readdirSync(join(sourceDir, 'fuzz', 'corpus', 'render_paths'))
    .filter((f) => f.startsWith('generated-') && f.endsWith('.syn'))
    .map((f) => join('fuzz', 'corpus', 'render_paths', f)),
];
for (const file of songFiles) {
  const path = join(sourceDir, file);
  const handle = load(readFileSync(path));
  const report = diagnostics(handle);
  if (!report.valid) {
    fail(`${file}: the module finds no valid song: ${report.messages}`);
  } else {
    compare(file, handle, nativeRender(path, file.replaceAll('/', '_')));
    compareForms(file, path, handle);
  }
  synth._synth_free(handle);
}

const prefixFrames = 44100;
const prefix = render(0, prefixFrames);
if (prefix === null || Buffer.compare(Buffer.from(prefix.buffer), shippedNative.subarray(0, prefixFrames * 8)) !== 0) {
  fail('shipped song: its first second differs from the native render');
}
if (render(0, synth._synth_frame_count(0) + 1) !== null) {
  fail('shipped song: a render past its end was not refused');
}

// A render a piece at a time, in pieces of uneven sizes, with a track left
// out: the frames 'synth render --mute' writes.
function renderInPieces(handle, muted, sizes) {
  const frames = synth._synth_frame_count(handle);
  const out = new Uint8Array(frames * 8);
  if (synth._synth_begin(handle, muted) !== 0) return null;
  const pointer = synth._malloc(Math.max(...sizes) * 8);
  let done = 0;
  for (let i = 0; done < frames; ++i) {
    const wrote = synth._synth_render_next(sizes[i % sizes.length], pointer);
    if (wrote === 0) break;
    out.set(synth.HEAPU8.subarray(pointer, pointer + wrote * 8), done * 8);
    done += wrote;
  }
  const after = synth._synth_render_next(1, pointer);
  synth._free(pointer);
  return done === frames && after === 0 ? out : null;
}
{
  const path = join(sourceDir, 'examples', 'every-unit.song');
  const handle = load(readFileSync(path));
  const out = join(work, 'muted.f32');
  execFileSync(nativeTool, ['render', path, '--mute', '2', '--format', 'f32', '-o', out],
               { stdio: ['ignore', 'ignore', 'pipe'] });
  const pieces = renderInPieces(handle, 1 << 2, [1, 4095, 128, 7, 44100]);
  const native = readFileSync(out);
  if (pieces === null) {
    fail('pieces: the render in pieces stopped short or went past the end');
  } else if (Buffer.compare(Buffer.from(pieces.buffer), native) !== 0) {
    fail(`pieces: frames differ, first at ${firstDifference(Buffer.from(pieces.buffer), native)}`);
  } else {
    console.log('ok pieces: every-unit.song with track 2 muted, in uneven pieces, bit for bit');
  }
  const info = JSON.parse(synth.UTF8ToString(synth._synth_song_info(handle)));
  if (info.frames !== synth._synth_frame_count(handle) || info.tracks.length !== 16 ||
      info.tracks[2].name !== 'bass' || info.tracks[0].orders.length !== info.slots ||
      info.patterns.some((p) => p.length !== info.rowsPerPattern)) {
    fail(`song info: ${JSON.stringify(info).slice(0, 300)}`);
  }
  const piece = synth._malloc(16 * 8);
  synth._synth_begin(handle, 0);
  synth._synth_free(handle);
  if (synth._synth_render_next(16, piece) !== 0 || synth._synth_begin(handle, 0) !== -1) {
    fail('pieces: a freed song still renders');
  }
  synth._free(piece);
}
const units = JSON.parse(synth.UTF8ToString(synth._synth_units()));
const oscillator = units.find((u) => u.name === 'Oscillator');
if (units.length !== 11 || !oscillator ||
    !oscillator.parameters.find((p) => p.name === 'flags')?.values.some((v) => v.name === 'pulse')) {
  fail(`units: ${JSON.stringify(units).slice(0, 300)}`);
}

// Faults put into a tutorial song, each expected where it was put: the
// line it is on, and the column where the token named starts (from 1).
const beep = readFileSync(join(sourceDir, 'examples', 'tutorial', '01-beep.song'), 'utf8');
const faults = [
  { name: 'value out of range', from: 'gain=64', to: 'gain=300', token: '300', says: 'gain' },
  { name: 'unknown unit', from: '  Pan\n', to: '  Pam\n', token: 'Pam', says: 'Pam' },
  { name: 'undefined pattern', from: 'order beep*64', to: 'order beap*64', token: 'beap', says: 'beap' },
];
for (const fault of faults) {
  if (!beep.includes(fault.from)) throw new Error(`${fault.name}: the tutorial song has no '${fault.from}'`);
  const text = beep.replace(fault.from, fault.to);
  const at = beep.indexOf(fault.from) + fault.to.lastIndexOf(fault.token);
  const before = text.slice(0, at).split('\n');
  const line = before.length;
  const column = [...before[before.length - 1]].length + 1;
  const handle = load(new TextEncoder().encode(text));
  const report = diagnostics(handle);
  const errors = report.diagnostics.filter((d) => d.severity === 'error');
  const found = errors.find((d) => d.line === line);
  if (report.valid || synth._synth_frame_count(handle) !== 0 || render(handle, 1) !== null) {
    fail(`${fault.name}: a faulty text gave a song to render`);
  } else if (report.errors !== errors.length || errors.length === 0) {
    fail(`${fault.name}: ${report.errors} errors counted, ${errors.length} listed`);
  } else if (!found) {
    fail(`${fault.name}: no error on line ${line}: ${JSON.stringify(report.diagnostics)}`);
  } else if (found.column !== column || found.end !== column + [...fault.token].length) {
    fail(`${fault.name}: error at ${found.line}:${found.column}..${found.end}, ` +
         `not over '${fault.token}' at ${line}:${column}`);
  } else if (!found.message.includes(fault.says)) {
    fail(`${fault.name}: the message '${found.message}' does not name '${fault.says}'`);
  } else if (!report.messages.includes(`song:${found.line}:${found.column}: error:`)) {
    fail(`${fault.name}: the printed report lacks the error's place: ${report.messages}`);
  } else {
    console.log(`ok ${fault.name}: ${found.line}:${found.column} ${found.message}`);
  }
  synth._synth_free(handle);
}

rmSync(work, { recursive: true, force: true });
exitOnFailures();
