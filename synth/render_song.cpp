// The one render of a program that plays one song once. Its engine sits in
// static storage, zero from the start and mapped only as the render touches
// it (nearly all of it is delay lines that no song reaches); only programs
// that call renderSong link it.
#include "synth/fast_path.h"

namespace synth {
namespace {

FastEngine staticEngine;

}  // namespace

void renderSong(const SongView& song, Frame* renderBuffer, RenderProgress* progress) {
  renderFrames(staticEngine, song, renderBuffer, song.clock.frames(), progress);
}

}  // namespace synth
