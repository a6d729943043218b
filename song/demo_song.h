// The song the demo plays: the shipped song, unless the build was
// configured with -DDEMO_SONG=path, which puts any song in its place.
#pragma once

#include "synth/synth.h"

namespace song {

const synth::SongView& demoSong();

}  // namespace song
