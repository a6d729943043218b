#include "host/soundtrack.h"

#include "song/demo_song.h"
#include "synth/engine.h"

namespace host {
namespace {

// Static and zero-initialised: the RenderBuffer sits in zeroed memory that
// the system maps only as the render touches it, and outlives any thread
// that uses it. The engine's own state is static too (synth::renderSong).
synth::Frame renderBuffer[song::kDemoSongFrames];
synth::RenderProgress renderProgress;

void renderDemoSong(void* firstFrame) {
  synth::renderSong(song::demoSong(), static_cast<synth::Frame*>(firstFrame), &renderProgress);
}

}  // namespace

Soundtrack demoSoundtrack() {
  return {renderBuffer, song::kDemoSongFrames, &renderProgress, renderDemoSong};
}

}  // namespace host
