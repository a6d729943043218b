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
//
// A piano plays the song's instruments live:
//
//   Module._synth_live_start(h);
//   Module._synth_live_note(track, 60, 1);           // middle C on
//   Module._synth_live_render(128, out);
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

// A render a piece at a time, for a page that plays while it renders: one
// such render runs at a time, on the engine synth_render uses too.
// synth_begin starts the handle's song at frame 0 with the tracks of the
// bit mask `mutedTracks` left out of the mix (their notes still run, as
// 'synth render --mute' leaves them); synth_render_next writes the next
// frames, as synth_render would, and returns how many it wrote: fewer than
// asked at the song's end, 0 after it or when no render is begun. Returns
// -1 from synth_begin when the handle holds no valid song.
int synth_begin(int handle, uint32_t mutedTracks);
uint32_t synth_render_next(uint32_t frameCount, float* out);

// What a page draws and plays of the handle's song, as JSON the module owns
// until the next call: its clock, its tracks (the text's names, the voices
// of the part each starts, the pattern each plays in each slot) and its
// patterns' note bytes.
//   {"samplesPerTick":2448,"slots":64,"rowsPerPattern":16,"frames":...,
//    "tracks":[{"name":"bass","voices":1,"sounds":true,"orders":[0,3,...]}],
//    "patterns":[[57,1,1,0,...],...]}
// Returns null for an unknown handle or one with no valid song.
const char* synth_song_info(int handle);

// The unit types as JSON, for an editor's completion and help: each with
// its name, stack effect and parameters (name, form, default, limits, the
// names of its values). Owned by the module.
const char* synth_units();

// Note names: the text a note byte is written as ("C-4", "===", "---").
const char* synth_note_name(uint32_t byte);

// Live play, for a piano that auditions a song's instruments: notes from a
// player instead of the order lists, on an engine of its own, so that a
// render of the song above goes on undisturbed. One live song at a time.
//
// synth_live_start plays the handle's song live from silence (its programs
// and delay table; its patterns are never read) and returns 0, or -1 when
// the handle holds no valid song, which stops live play. The song is copied:
// freeing the handle later leaves live play alone.
//
// synth_live_note strikes (on != 0) or releases MIDI note `midiNote` on
// track 0..15 before the next live frame. A voice group plays on its first
// track, whichever of its tracks is named, and deals its notes to its voices
// as the song's rows and the LV2 instrument do (lang/voices.h); a release
// lets go of the voice that holds the note. Notes the engine has no byte
// for, unknown tracks, and notes before synth_live_start are ignored.
//
// synth_live_silence stops every voice, echo and the reverb at once.
// synth_live_render writes the next `frameCount` live frames into `out` as
// float32 L R pairs and returns how many it wrote: frameCount, or 0 when no
// live song plays.
int synth_live_start(int handle);
void synth_live_note(int track, int midiNote, int on);
void synth_live_silence();
uint32_t synth_live_render(uint32_t frameCount, float* out);

// The handle's song as a song image, the bytes 'synth asm' writes, with
// their count in *length; and as a song text in the canonical layout, as
// 'synth disasm' writes it (how the page opens an image). Both owned by the
// module until the next call of the same function; null when the handle
// holds no valid song.
const uint8_t* synth_image(int handle, uint32_t* length);
const char* synth_disasm(int handle);

// Forgets a handle from synth_load. Handle 0 and unknown handles are left
// alone.
void synth_free(int handle);
}
