#include "host/soundtrack.h"

#include "song/demo_song.h"
#include "synth/fast_path.h"
#include "synth/synth.h"

namespace host {
namespace {

// Static and zero-initialised: the engine (about 256 MiB, nearly all delay
// lines) and the RenderBuffer sit in zeroed memory that the system maps only
// as the render touches it, and both outlive any thread that uses them.
synth::FastEngine engine;
synth::Frame renderBuffer[synth::kSongFrameCount];
synth::RenderProgress renderProgress;

void renderDemoSong(void* firstFrame) {
  synth::renderSong(engine, song::demoSong(), static_cast<synth::Frame*>(firstFrame),
                    &renderProgress);
}

}  // namespace

Soundtrack demoSoundtrack() {
  return {renderBuffer, synth::kSongFrameCount, &renderProgress, renderDemoSong};
}

}  // namespace host
