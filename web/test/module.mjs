// What the Node tests of the WebAssembly module share: the module loaded,
// songs handed to it, and a tally of failures.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';

// The module is read here and handed over: this toolchain's loader would
// fetch() a file path under Node 18 and later, which fails.
export function loadModule(modulePath) {
  const createSynthWeb = createRequire(import.meta.url)(resolve(modulePath));
  return createSynthWeb({ wasmBinary: readFileSync(modulePath.replace(/\.js$/, '.wasm')) });
}

// A song file's bytes under a new handle (-1: no memory).
export function loadSong(synth, bytes) {
  const pointer = synth._malloc(Math.max(bytes.length, 1));
  synth.HEAPU8.set(bytes, pointer);
  const handle = synth._synth_load(pointer, bytes.length);
  synth._free(pointer);
  return handle;
}

export const failures = [];
export const fail = (message) => {
  failures.push(message);
  console.error(`FAIL ${message}`);
};

// Ends the process with 1 when anything failed.
export function exitOnFailures() {
  if (failures.length > 0) {
    console.error(`${failures.length} failed`);
    process.exit(1);
  }
}
