// The fast path against the reference path: any song the loader accepts
// (a song image, or any other bytes read as a recipe for a valid song)
// renders to the same frames, records and noise seed on both. A difference
// traps at once.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_engine.h"
#include "song_recipe.h"
#include "synth/engine.h"
#include "synth/song_check.h"
#include "synth/song_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<synth::SongTables> tables;
  if (size >= sizeof synth::kSongImageMagic &&
      std::memcmp(data, synth::kSongImageMagic, sizeof synth::kSongImageMagic) == 0) {
    tables = synth::parseSongImage({data, size}, "fuzz.syn").song;
    if (!tables) return 0;
  } else {
    tables = fuzz::Recipe(data, size).song();
    if (!synth::validateSong(tables->view(), "recipe").empty()) __builtin_trap();
  }
  const synth::SongView song = tables->view();
  synth::FastEngine& reference = fuzz::freshEngine(0, song);
  synth::FastEngine& fast = fuzz::freshEngine(1, song);
  synth::startEngine(reference, song);
  synth::startEngine(fast, song);
  const uint32_t frames = std::min(fuzz::kFuzzFrames, song.clock.frames());
  synth::ClockPosition at = synth::ClockPosition::at(song.clock, 0);
  for (uint32_t n = 0; n < frames; ++n, at.advance()) {
    const synth::Frame a = synth::renderSample(synth::engineState(reference), at.tick, at.sample);
    const synth::Frame b = synth::renderSampleFast(fast, at.tick, at.sample);
    if (std::memcmp(&a, &b, sizeof a) != 0) __builtin_trap();
  }
  const synth::Engine& a = synth::engineState(reference);
  const synth::Engine& b = synth::engineState(fast);
  if (std::memcmp(a.records, b.records, sizeof a.records) != 0) __builtin_trap();
  if (a.noiseSeed != b.noiseSeed) __builtin_trap();
  return 0;
}
