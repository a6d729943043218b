#include "host/tiny/tiny_render.h"

#include "song/demo_song.h"

namespace host::tiny {

// Static and zero: the engine (about 256 MiB, nearly all delay lines) and
// the buffer cost no bytes in the file and no memory until touched.
synth::Frame renderBuffer[synth::kSongFrameCount];

namespace {
synth::Engine engine;
}  // namespace

void renderSong(void* firstFrame) {
  auto* out = static_cast<synth::Frame*>(firstFrame);
  synth::attachSong(engine, song::demoSong());
  for (int tick = 0; tick < synth::kTickCount; ++tick) {
    for (int sample = 0; sample < synth::kSamplesPerTick; ++sample) {
      *out++ = synth::renderSample(engine, tick, sample);
    }
  }
}

}  // namespace host::tiny
