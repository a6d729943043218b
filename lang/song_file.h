// A song file of either form, told apart by its content: a song image
// starts with the magic "SYNSONG1"; anything else is read as a song text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "synth/song_image.h"
#include "synth/synth.h"

namespace lang {

struct SongFile {
  enum Form { kImage, kText };
  Form form = kImage;
  std::optional<synth::SongTables> song;  // set when the file holds a valid song
  std::string messages;  // its errors and warnings as they print, each naming the file
  int errorCount = 0;
  int warningCount = 0;
  std::array<std::string, synth::kTrackCount> trackNames;  // a text's own names
};

bool looksLikeSongImage(std::span<const uint8_t> bytes);

// `name` names the file in every message.
SongFile readSongBytes(std::span<const uint8_t> bytes, std::string_view name);
SongFile readSongFile(const std::string& path);

}  // namespace lang
