// The engine and the song language as a WebAssembly module, for a page and
// its Workers. JavaScript holds songs by handle: handle 0 is the shipped
// song, always there; synth_load gives the others.
//
//   const h = Module._synth_load(textPointer, textBytes);
//   JSON.parse(Module.UTF8ToString(Module._synth_diagnostics(h)));
//   const frames = Module._synth_frame_count(h);     // 0: no valid song
//   const out = Module._malloc(frames * 8);          // float32 L R pairs
//   Module._synth_render(h, frames, out);
//   Module._synth_free(h);
#pragma once

#include <cstdint>

extern "C" {

// Reads a song file's bytes (a song text, or a song image) and keeps what
// it holds under a new handle, valid song or not: its diagnostics say why
// it is not. Returns -1 only when there is no memory.
int synth_load(const uint8_t* bytes, uint32_t length);

// The handle's diagnostics as JSON, a string the module owns until the
// handle is freed:
//   {"valid":true,"errors":0,"warnings":1,"diagnostics":[{"line":3,
//    "column":5,"end":9,"severity":"warning","message":"..."}],
//    "messages":"..."}
// Lines and columns count from 1 (columns in characters); "end" is the
// column just past the marked stretch; line 0 stands for the file as a
// whole. "messages" is the report as the synth tool prints it. Returns null
// for an unknown handle.
const char* synth_diagnostics(int handle);

// The frames of the handle's song; 0 when it holds no valid song or the
// handle is unknown.
uint32_t synth_frame_count(int handle);

// Renders frames [0, frameCount) of the handle's song on the fast path, on
// the calling thread, into `out`: frameCount pairs of float32, left then
// right, as 'synth render --format f32' writes them. Returns 0, or -1 when
// the handle holds no valid song or frameCount is past its end.
int synth_render(int handle, uint32_t frameCount, float* out);

// Forgets a handle from synth_load. Handle 0 and unknown handles are left
// alone.
void synth_free(int handle);
}
