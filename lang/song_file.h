// A song file of either form, told apart by its content: a song image
// starts with the magic "SYNSONG1"; anything else is read as a song text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/assembler.h"
#include "lang/diagnostics.h"
#include "synth/song_image.h"
#include "synth/synth.h"

namespace lang {

struct SongFile {
  enum Form { kImage, kText };
  Form form = kImage;
  std::optional<synth::SongTables> song;  // set when the file holds a valid song
  std::string messages;  // its errors and warnings as they print, each naming the file
  // A text's diagnostics, or the fault of the file as a whole (it cannot be
  // read, or is neither form). An image's own errors are in `messages` only.
  std::vector<Diagnostic> diagnostics;
  int errorCount = 0;
  int warningCount = 0;
  std::array<std::string, synth::kTrackCount> trackNames;  // a text's own names
  // The voices of the part each track starts: 1 for a track alone, N for the
  // first track of a voice group of N tracks, 0 for the group's other tracks.
  // An image knows no groups: every track plays alone.
  std::array<uint8_t, synth::kTrackCount> voices = lang::soloVoices();
};

bool looksLikeSongImage(std::span<const uint8_t> bytes);

// `name` names the file in every message.
SongFile readSongBytes(std::span<const uint8_t> bytes, std::string_view name);
SongFile readSongFile(const std::string& path);

}  // namespace lang
