// Standard MIDI files, format 0 and 1, as plain data: tracks of timed
// events, the file's time division, and its tempo map. Reading checks every
// length against the end of its chunk and fails with the byte offset and
// what was wrong there; writing gives back the bytes of a whole file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/result.h"

namespace tools::midi {

inline constexpr uint8_t kNoteOff = 0x80;
inline constexpr uint8_t kNoteOn = 0x90;
inline constexpr uint8_t kMeta = 0xFF;
inline constexpr uint8_t kMetaTrackName = 0x03;
inline constexpr uint8_t kMetaEndOfTrack = 0x2F;
inline constexpr uint8_t kMetaTempo = 0x51;
inline constexpr uint32_t kDefaultMicrosPerQuarter = 500000;  // 120 bpm, when a file sets none
inline constexpr uint32_t kMaxMicrosPerQuarter = 0xFFFFFF;    // three bytes
inline constexpr int kChannelCount = 16;

struct Event {
  uint64_t tick = 0;   // from the start of its track
  uint8_t status = 0;  // a channel message's status (with its channel), or kMeta
  uint8_t data1 = 0;   // a meta event's type
  uint8_t data2 = 0;
  std::vector<uint8_t> meta;  // a meta event's bytes

  uint8_t kind() const { return status & 0xF0; }
  int channel() const { return status & 0x0F; }
  bool isMeta(uint8_t type) const { return status == kMeta && data1 == type; }
};

struct Track {
  std::vector<Event> events;  // in time order; sysex is left out, end of track is endTick
  uint64_t endTick = 0;       // where the track ends: its End of Track, or its last event
};

struct File {
  int format = 1;  // 0 or 1
  // Ticks per quarter note; or, when framesPerSecond is not 0, ticks per
  // frame of SMPTE time.
  int division = 96;
  int framesPerSecond = 0;  // 24, 25, 29 (for 29.97) or 30; 0 for musical time
  std::vector<Track> tracks;
};

// The file in `bytes`, or what is wrong with it: "byte 22: ...".
Result<File> read(std::span<const uint8_t> bytes);

// The bytes of `file`: a header, then each track with deltas, running
// status left unused, and an End of Track at its endTick or after its last
// event. Events must be in time order within their track.
std::vector<uint8_t> write(const File& file);

// Ticks to seconds through every tempo change of the file (in any track,
// as format 1 puts them in the first).
class TimeMap {
 public:
  explicit TimeMap(const File& file);

  double seconds(uint64_t tick) const;
  // The first tempo the file sets, or 120 bpm.
  uint32_t firstMicrosPerQuarter() const;

 private:
  struct Change {
    uint64_t tick;
    uint32_t micros;  // per quarter
    double seconds;   // at `tick`
  };
  double secondsPerTick_ = 0;  // SMPTE time: fixed
  int division_ = 96;
  uint32_t first_ = kDefaultMicrosPerQuarter;
  std::vector<Change> changes_;
};

}  // namespace tools::midi
