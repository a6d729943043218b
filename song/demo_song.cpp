#include "song/demo_song.h"

#ifdef SYNTH_DEMO_SONG_TABLES
// Returns the tables generated from the configured song file.
const synth::SongView& song::demoSong() {
  return demo_song_tables::kSong;
}
#else
#include "song/shipped_song.h"

// Without that configuration, the shipped song.
const synth::SongView& song::demoSong() {
  return shippedSong();
}
#endif
