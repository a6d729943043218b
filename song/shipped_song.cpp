#include "song/shipped_song.h"

// Written at build time by make_song_tables from song/shipped.song, the one
// source of the shipped song.
#include "shipped_song_tables.h"

const synth::SongView& song::shippedSong() {
  return shipped_song_tables::kSong;
}
