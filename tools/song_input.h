// The song a command works on: the one named on the command line, or the
// shipped song when none is. Every command opens its song here, so that a
// new song format is taught to all of them at once.
#pragma once

#include <optional>
#include <string>

#include "synth/song_image.h"
#include "synth/synth.h"

namespace tools {

struct SongInput {
  std::string name;  // for messages: the path as given, or "shipped song"
  std::string stem;  // for default output names: the file name without its extension
  std::optional<synth::SongTables> loaded;  // empty for the shipped song

  // Made on demand rather than stored: the loaded tables move with the
  // SongInput, and a stored view would point into the old place.
  synth::SongView view() const;
};

// Opens the song at `path`, or the shipped song without one. A song that
// cannot be read or is not valid gives nothing, after one line per error on
// stderr, each naming the file.
std::optional<SongInput> openSong(const std::optional<std::string>& path);

}  // namespace tools
