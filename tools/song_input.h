// The song a command works on: the one named on the command line, or the
// shipped song when none is. A file may be a song image or a song text; its
// content decides. Every command opens its song here.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "synth/song_image.h"
#include "synth/synth.h"

namespace tools {

struct SongInput {
  std::string name;  // for messages: the path as given, or "shipped song"
  std::string stem;  // for default output names: the file name without its extension
  std::optional<synth::SongTables> loaded;                 // empty for the shipped song
  bool text = false;                                       // read from a song text
  std::array<std::string, synth::kTrackCount> trackNames;  // as a song text names them

  // Made on demand rather than stored: the loaded tables move with the
  // SongInput, and a stored view would point into the old place.
  synth::SongView view() const;
};

// Opens the song at `path`, or the shipped song without one. Errors and
// warnings go to stderr, each naming the file (and, in a text, its line and
// column); a song that cannot be read or is not valid gives nothing.
std::optional<SongInput> openSong(const std::optional<std::string>& path);

}  // namespace tools
