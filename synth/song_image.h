// Song images: one song's tables in a little-endian file. Two versions,
// told apart by the magic; a song at the standard clock is written as
// version 1, so its image is the same as before songs had clocks.
//
// Version 1, "SYNSONG1" (the standard clock: 2,448 samples a tick, 64 slots):
//
//   offset            size  field
//   0                 8     magic "SYNSONG1"
//   8                 2     P, pattern count 1..256
//   10                2     C, CommandStream bytes
//   12                2     M, ParameterStream bytes
//   14                2     reserved, 0
//   16                16P   PatternTable
//   16+16P            1024  OrderList, 16 tracks x 64 slots
//   1040+16P          C     CommandStream
//   1040+16P+C        M     ParameterStream
//   1040+16P+C+M      62    DelayLengthTable, 31 x uint16
//
// Version 2, "SYNSONG2", any clock: the same header with two more fields,
// and order lists of S slots:
//
//   16                2     T, samples per tick 1,000..44,100
//   18                2     S, order slots 1..256
//   20                16P   PatternTable
//   20+16P            16S   OrderList, 16 tracks x S slots
//   then C, M and the DelayLengthTable as in version 1.
//
// docs/song-image.md describes both for other programs.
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
inline constexpr char kSongImageMagicClocked[8] = {'S', 'Y', 'N', 'S', 'O', 'N', 'G', '2'};
inline constexpr size_t kSongImageHeaderBytes = 16;
inline constexpr size_t kSongImageClockedHeaderBytes = 20;

struct LoadedSong {
  std::optional<SongTables> song;  // set only when the image is valid
  std::vector<std::string> errors;
};

// Parses and validates an image; `name` prefixes every error.
LoadedSong parseSongImage(std::span<const uint8_t> bytes, std::string_view name);
LoadedSong loadSongImage(const std::string& path);

// Version 1 when the song has the standard clock, else version 2.
std::vector<uint8_t> encodeSongImage(const SongView& song);

}  // namespace synth
