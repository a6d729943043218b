// A song held in memory: its five tables in vectors of their own, for songs
// read from files or built by programs. The engine plays them through a
// SongView of the tables.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "synth/synth.h"

namespace synth {

struct SongTables {
  std::vector<uint8_t> patternTable;
  std::vector<uint8_t> orderList;
  std::vector<uint8_t> commandStream;
  std::vector<uint8_t> parameterStream;
  std::array<uint16_t, kDelayLengthEntries> delayLengthTable{};
  SongClock clock = kStandardClock;  // orderList holds 16 x clock.slots bytes

  SongView view() const;
};

SongTables copySong(const SongView& song);

}  // namespace synth
