/*
 * Converts between SongTables, which owns a song's tables, and SongView, the pointer view the
 * engine plays. view() points into the vectors, so a view holds only while they are not
 * reallocated; copySong copies a view into new tables.
 */
#include "synth/song_tables.h"

#include <algorithm>

namespace synth {

SongView SongTables::view() const {
  // patternCount drops any partial pattern: 40 bytes give 40 / 16 = 2.
  return SongView{patternTable.data(),
                  static_cast<int>(patternTable.size() / kRowsPerPattern),
                  orderList.data(),
                  commandStream.data(),
                  static_cast<uint32_t>(commandStream.size()),
                  parameterStream.data(),
                  static_cast<uint32_t>(parameterStream.size()),
                  delayLengthTable.data(),
                  clock};
}

SongTables copySong(const SongView& song) {
  SongTables t;
  t.patternTable.assign(song.patternTable, song.patternTable + song.patternCount * kRowsPerPattern);
  t.clock = song.clock;
  t.orderList.assign(song.orderList, song.orderList + song.orderListBytes());
  t.commandStream.assign(song.commandStream, song.commandStream + song.commandLength);
  t.parameterStream.assign(song.parameterStream, song.parameterStream + song.parameterLength);
  // The view must hold all 31 delay lengths.
  std::copy(song.delayLengthTable, song.delayLengthTable + kDelayLengthEntries,
            t.delayLengthTable.begin());
  return t;
}

}  // namespace synth
