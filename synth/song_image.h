// Song images: one song's five tables in a little-endian file.
//
//   offset            size  field
//   0                 8     magic "SYNSONG1"
//   8                 2     P, pattern count 1..256
//   10                2     C, CommandStream bytes
//   12                2     M, ParameterStream bytes
//   14                2     reserved, 0
//   16                16P   PatternTable
//   16+16P            1024  OrderList
//   1040+16P          C     CommandStream
//   1040+16P+C        M     ParameterStream
//   1040+16P+C+M      62    DelayLengthTable, 31 x uint16
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synth/song_tables.h"
#include "synth/synth.h"

namespace synth {

inline constexpr char kSongImageMagic[8] = {'S', 'Y', 'N', 'S', 'O', 'N', 'G', '1'};
inline constexpr size_t kSongImageHeaderBytes = 16;

struct LoadedSong {
  std::optional<SongTables> song;  // set only when the image is valid
  std::vector<std::string> errors;
};

// Parses and validates an image; `name` prefixes every error.
LoadedSong parseSongImage(std::span<const uint8_t> bytes, std::string_view name);
LoadedSong loadSongImage(const std::string& path);

std::vector<uint8_t> encodeSongImage(const SongView& song);

}  // namespace synth
