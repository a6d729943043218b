// The song a command works on: the one named on the command line, or the
// shipped song when none is. A file may be a song image or a song text; its
// content decides. Every command opens its song here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "synth/song_tables.h"
#include "synth/synth.h"
#include "tools/result.h"

namespace tools {

struct SongInput {
  std::string name;  // for messages: the path as given, or "shipped song"
  std::string stem;  // for default output names: the file name without its extension
  std::optional<synth::SongTables> loaded;                 // empty for the shipped song
  bool text = false;                                       // read from a song text
  std::array<std::string, synth::kTrackCount> trackNames;  // as a song text names them
  int warningCount = 0;                                    // the warnings printed on opening

  // Made on demand rather than stored: the loaded tables move with the
  // SongInput, and a stored view would point into the old place.
  synth::SongView view() const;
};

// The bytes of the file at `path`, or why it cannot be read.
Result<std::vector<uint8_t>> readWholeFile(const std::string& path);

// Opens the song at `path`, or the shipped song without one. The song's own
// diagnostics (errors and warnings, each naming the file and, in a text,
// its line and column) go to stderr as they come; a file that cannot be
// read or holds no valid song fails, saying which and how many errors.
// With `strict`, a song with warnings fails as well, as with errors (the
// commands' --strict).
Result<SongInput> openSong(const std::optional<std::string>& path, bool strict = false);

}  // namespace tools
