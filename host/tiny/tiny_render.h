// The tiny demo's soundtrack: the RenderBuffer and the routine that fills it
// with the demo's song, by the engine's plain interpreter.
#pragma once

#include "song/demo_song.h"
#include "synth/synth.h"

namespace host::tiny {

extern synth::Frame renderBuffer[song::kDemoSongFrames];

// Renders the whole song into the buffer that starts at firstFrame.
void renderSong(void* firstFrame);

}  // namespace host::tiny
