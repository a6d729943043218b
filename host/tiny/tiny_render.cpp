#include "host/tiny/tiny_render.h"

#include "song/demo_song.h"

namespace host::tiny {

// Static and zero: the engine (about 256 MiB, nearly all delay lines) and
// the buffer cost no bytes in the file and no memory until touched.
synth::Frame renderBuffer[song::kDemoSongFrames];

namespace {
synth::Engine engine;
}  // namespace

void renderSong(void* firstFrame) {
  auto* out = static_cast<synth::Frame*>(firstFrame);
  const synth::SongView& song = song::demoSong();
  synth::attachSong(engine, song);
  for (int tick = 0; tick < song.clock.ticks(); ++tick) {
    for (int sample = 0; sample < song.clock.samplesPerTick; ++sample) {
      *out++ = synth::renderSample(engine, tick, sample);
    }
  }
}

}  // namespace host::tiny
