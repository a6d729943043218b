// What the fuzz targets share: engines that live for the whole run (an
// engine is 256 MiB of mostly untouched delay lines, too much to allocate
// per input), made fresh for each song by clearing only what it can reach.
#pragma once

#include <cstdint>

#include "synth/engine.h"

namespace fuzz {

// A zeroed engine for `song` (which must be valid), as makeEngine would give.
inline synth::FastEngine& freshEngine(int which, const synth::SongView& song) {
  static synth::EnginePtr engines[2] = {synth::makeEngine(), synth::makeEngine()};
  synth::FastEngine& engine = *engines[which];
  synth::resetEngine(engine, song);
  return engine;
}

// A stretch of the song long enough to cross a tick (2,448 frames).
inline constexpr uint32_t kFuzzFrames = 3000;

}  // namespace fuzz
