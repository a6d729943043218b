// The shipped song's render time in the WebAssembly module, on one thread:
// the figure to set beside the native 'synth bench --threads 1'.
//
//   node bench_render.mjs MODULE.js [RUNS]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';

const [modulePath, runsText = '3'] = process.argv.slice(2);
if (!modulePath) {
  console.error('usage: node bench_render.mjs MODULE.js [RUNS]');
  process.exit(2);
}
const createSynthWeb = createRequire(import.meta.url)(resolve(modulePath));
const synth = await createSynthWeb({
  wasmBinary: readFileSync(modulePath.replace(/\.js$/, '.wasm')),
});
const frames = synth._synth_frame_count(0);
const out = synth._malloc(frames * 8);
const seconds = [];
for (let run = 0; run < Number(runsText); ++run) {
  const start = performance.now();
  if (synth._synth_render(0, frames, out) !== 0) throw new Error('synth_render refused the song');
  seconds.push((performance.now() - start) / 1000);
}
synth._free(out);
const best = Math.min(...seconds);
const length = frames / 44100;
console.log(`shipped song, ${frames} frames (${length.toFixed(2)} s): ` +
            `best of ${seconds.length} ${best.toFixed(3)} s, ${(length / best).toFixed(1)} x real time`);
