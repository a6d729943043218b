// A song's timing as JSON, for pictures and other programs that follow the
// music: its clock, each track's notes with where they start and end, and
// the sections in which the same tracks play.
#pragma once

#include <array>
#include <string>

#include "synth/synth.h"

namespace tools {

inline constexpr int kSyncVersion = 1;

// The JSON text, ending in a newline. `trackNames` are as a song text names
// the tracks ("" for none).
std::string songAsSync(const synth::SongView& song,
                       const std::array<std::string, synth::kTrackCount>& trackNames);

}  // namespace tools
