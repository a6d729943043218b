// The one song that ships with the demo, as constant tables in the engine's
// formats, read in place. Its source is the text song/shipped.song, which the
// build assembles into these tables.
#pragma once

#include "synth/synth.h"

namespace song {

// A view of the shipped song's five tables (static storage).
const synth::SongView& shippedSong();

}  // namespace song
