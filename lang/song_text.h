// Songs as text: the song language's assembler and disassembler.
//
// assemble() turns a song text into the five tables the engine plays, with
// every fault reported at its line and column; disassemble() writes any
// valid song as text in one canonical layout, from which assemble() gives
// back exactly the same bytes. docs/language.md describes the language.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/diagnostics.h"
#include "synth/song_image.h"
#include "synth/synth.h"

namespace lang {

// The file name extension of song texts. Song images end in ".syn".
inline constexpr std::string_view kSongTextExtension = ".song";

struct AssembledSong {
  std::optional<synth::SongTables> song;  // set when there is no error
  std::vector<Diagnostic> diagnostics;    // errors and warnings, in text order
  int errorCount = 0;
  int warningCount = 0;
  std::array<std::string, synth::kTrackCount> trackNames;  // as the text names them, or empty
};

AssembledSong assemble(std::string_view text);

// The song as text. The song must pass validateSong.
std::string disassemble(const synth::SongView& song);

}  // namespace lang
