// The song the demo plays: the shipped song, unless the build was
// configured with -DDEMO_SONG=path, which puts any song in its place.
#pragma once

#include <cstdint>

#include "synth/synth.h"

#ifdef SYNTH_DEMO_SONG_TABLES
// Written at build time by make_song_tables from the DEMO_SONG.
#include "demo_song_tables.h"
#else
#include "shipped_song_tables.h"
#endif

namespace song {

const synth::SongView& demoSong();

// The song's length in frames, known when the demo is compiled: the size
// of its RenderBuffer.
#ifdef SYNTH_DEMO_SONG_TABLES
inline constexpr uint32_t kDemoSongFrames = demo_song_tables::kFrameCount;
#else
inline constexpr uint32_t kDemoSongFrames = shipped_song_tables::kFrameCount;
#endif

}  // namespace song
