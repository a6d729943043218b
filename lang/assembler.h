// The song language's assembler: a song text into the five tables the
// engine plays, with every fault reported at its line and column.
// docs/language.md describes the language.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/diagnostics.h"
#include "synth/song_tables.h"
#include "synth/synth.h"

namespace lang {

// The file name extension of song texts. Song images end in ".syn".
inline constexpr std::string_view kSongTextExtension = ".song";

// Every track a part of its own: the voices of a song without voice groups.
constexpr std::array<uint8_t, synth::kTrackCount> soloVoices() {
  std::array<uint8_t, synth::kTrackCount> voices{};
  voices.fill(1);
  return voices;
}

struct AssembledSong {
  std::optional<synth::SongTables> song;  // set when there is no error
  std::vector<Diagnostic> diagnostics;    // errors and warnings, in text order
  int errorCount = 0;
  int warningCount = 0;
  std::array<std::string, synth::kTrackCount> trackNames;  // as the text names them, or empty
  // The voices of the part each track starts: 1 for a track alone, N for the
  // first track of a voice group of N tracks, 0 for the group's other tracks.
  // An image knows no groups: every track plays alone.
  std::array<uint8_t, synth::kTrackCount> voices = lang::soloVoices();
};

AssembledSong assemble(std::string_view text);

}  // namespace lang
