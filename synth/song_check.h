// The checks that let the engine trust a song: every limit the render
// relies on, each problem placed as precisely as the tables allow, so that
// an image loader can name stream offsets and a song text its lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "synth/synth.h"

namespace synth {

// One broken limit.
struct SongProblem {
  // Where it is.
  enum Kind : uint8_t {
    kClock,         // the song's clock
    kPatternTable,  // the table as a whole
    kOrderList,     // `track`, `slot`
    kUnit,          // `program`, `unit`; `byte` is the unit's own parameter byte, or -1
    kProgramEnd,    // `program`: what the program leaves behind
    kStreams,       // bytes after the last program
  };
  // Which limit.
  enum Limit : uint8_t {
    kTickLength,        // a tick lasts kMinSamplesPerTick..kMaxSamplesPerTick samples
    kSlotCount,         // the order lists have 1..kMaxOrderSlots slots
    kPatternCount,      // the PatternTable holds 1..256 patterns
    kMissingPattern,    // an OrderList names a pattern the table lacks
    kCommandsRunOut,    // the CommandStream ends inside a program
    kUnknownOpcode,     // an opcode that is no unit type
    kParametersRunOut,  // the ParameterStream ends inside a unit
    kTooManyUnits,      // more units than a record has workspaces
    kStackTooShallow,   // a unit takes more values than the stack holds
    kStackTooDeep,      // the depth and a unit's working room pass the stack's capacity
    kValuesLeft,        // a program ends with values on the stack
    kParameterRange,    // a parameter outside its range
    kNamedValue,        // a parameter that must be one of its named values
    kOneBit,            // a parameter that must set exactly one of some bits
    kStoreIndex,        // a Store aimed past the record
    kEnvelopeState,     // a Store aimed at an Envelope's state word
    kLinesPastTable,    // a Delay's lines run past the DelayLengthTable
    kPoolFull,          // the Delay units take more lines than the pool holds
    kCommandsLeft,      // CommandStream bytes after the last program
    kParametersLeft,    // ParameterStream bytes that no unit reads
  };
  Kind kind;
  Limit limit;
  int program = -1;
  int unit = -1;
  int byte = -1;
  int track = -1;
  int slot = -1;
  std::string place;    // "track 1, unit 3 (Distortion), parameter byte 42"
  std::string message;  // "drive 0 is outside 1..127"

  // About the SignalStack: what a unit takes, its room, what is left.
  bool aboutStack() const {
    return limit == kStackTooShallow || limit == kStackTooDeep || limit == kValuesLeft;
  }
};

// Checks every limit the engine relies on; empty when the song is valid.
std::vector<SongProblem> findSongProblems(const SongView& song);

// The same, one line per problem: "NAME: PLACE: MESSAGE".
std::vector<std::string> validateSong(const SongView& song, std::string_view name);

}  // namespace synth
