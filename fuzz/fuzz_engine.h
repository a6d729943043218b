// What the fuzz targets share: engines that live for the whole run (an
// engine is 256 MiB of mostly untouched delay lines, too much to allocate
// per input), made fresh for each song by clearing only what it can reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "synth/fast_path.h"
#include "synth/song_image.h"

namespace fuzz {

// A zeroed engine for `song` (which must be valid), as makeEngine would give.
inline synth::FastEngine& freshEngine(int which, const synth::SongView& song) {
  static synth::EnginePtr engines[2] = {synth::makeEngine(), synth::makeEngine()};
  synth::FastEngine& engine = *engines[which];
  // The engine's state before the pool; startEngine derives the fast path's.
  std::memset(static_cast<void*>(&engine), 0, offsetof(synth::Engine, delayLines));
  synth::SongSummary summary;
  synth::findSongProblems(song, &summary);
  // The lines the song takes, and the one after them for the last DC blocker.
  const size_t lines = static_cast<size_t>(summary.delayLinesPerSample) + 1;
  std::memset(static_cast<void*>(engine.delayLines), 0, lines * sizeof(synth::DelayLine));
  return engine;
}

// A stretch of the song long enough to cross a tick (2,448 frames).
inline constexpr uint32_t kFuzzFrames = 3000;

}  // namespace fuzz
