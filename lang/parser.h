// A song text as read, before its names are resolved: what the parser
// hands to the assembler. Every piece keeps the place it came from, so the
// assembler can report any later problem at its line and column.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lang/diagnostics.h"
#include "synth/synth.h"
#include "synth/units.h"

namespace lang {

struct ParameterValue {
  bool given = false;  // else the unit table's default applies
  uint16_t value = 0;  // the byte (a Store's word is built by the assembler)
  Span span;           // of the value as written
};

// A Store's `word=`: which word of the record it writes, and its flags.
struct StoreTarget {
  enum Kind : uint8_t { kMissing, kIndex, kUnitWord, kOutputWord };
  Kind kind = kMissing;
  unsigned index = 0;     // kIndex, kOutputWord: the record word index
  std::string unitLabel;  // kUnitWord by label ...
  int unitPosition = -1;  // ... or by position
  Span unitSpan;
  std::string wordName;  // kUnitWord by name ...
  int wordNumber = -1;   // ... or by number
  Span wordSpan;
  uint16_t flags = 0;  // add and pop
};

// Pan's place (`pan=-0.3`), which the assembler turns into units: see
// lang/pan.h.
struct PanPlace {
  bool given = false;
  double value = 0;  // -1..1; 0 is the plain Pan
  std::string text;  // as written, for messages
  Span span;
};

struct UnitSyntax {
  uint8_t opcode = synth::kNoOp;  // stands in for a unit whose type is unknown
  bool typeKnown = false;
  bool broken = false;  // a fault was reported in this line
  Span typeSpan;
  std::string label;
  Span labelSpan;
  std::array<ParameterValue, synth::kMaxParameters> parameters{};
  StoreTarget target;
  // A Pan's place. The assembler copies it to the units it adds for the
  // place and to the Output they go with, so that limits these break are
  // reported at the place.
  PanPlace pan;
  bool addedForPan = false;
};

struct OrderEntry {
  std::string pattern;  // may end in "-N", a shift down, when no pattern has the whole name
  Span span;
  int shift = 0;  // semitones, from '+N' and '-N' after the entry or its groups
};

// A track's, an instrument's or the global instrument's program. A voice
// group's program is its first track's; the other tracks of the group are
// declared, with `groupFirst` naming that track.
struct ProgramSyntax {
  bool declared = false;
  Span header;
  std::string name;  // optional for tracks; an instrument's name
  Span nameSpan;
  int groupLast = -1;      // the first track of a voice group: the last track of the group
  int groupFirst = -1;     // another track of a voice group: the group's first track
  std::string instrument;  // the instrument the track plays, if it says 'plays'
  Span instrumentSpan;
  std::vector<UnitSyntax> units;
  bool hasOrder = false;
  Span orderSpan;  // the first 'order' keyword
  std::vector<OrderEntry> order;
  bool orderOverflowReported = false;
  bool orderFaulty = false;  // an order line had a fault, so its length says nothing
};

struct PatternSyntax {
  std::string name;
  Span header;
  Span nameSpan;
  std::vector<uint8_t> rows;  // a chord's first note
  std::vector<Span> rowSpans;
  std::vector<std::vector<uint8_t>> chords;  // by row: a chord's notes, else nothing
};

// The `clock` statement: the song's tick and slots, worked out from
// whichever settings it gives.
struct ClockSyntax {
  bool declared = false;
  Span header;
  synth::SongClock clock = synth::kStandardClock;
};

struct SongSyntax {
  ClockSyntax clock;
  std::vector<PatternSyntax> patterns;
  std::array<ProgramSyntax, synth::kRecordCount> programs{};
  std::vector<ProgramSyntax> instruments;
  bool hasDelays = false;
  Span delaysSpan;
  std::vector<uint16_t> delays;
};

// Reads a song text. Reports what is wrong within single lines (unknown
// names, values out of range, rows that are no rows, counts) and goes on,
// so that one run finds every fault.
SongSyntax parseSong(std::string_view text, Diagnostics& diagnostics);

// The language's words that start a statement.
// 'order' comes last: it is the one that starts no section.
inline constexpr std::string_view kKeywords[] = {"clock",  "pattern", "track", "instrument",
                                                 "global", "delays",  "order"};

// The settings of a clock line, in the order the parser keeps them, with
// what each means for those who complete or look them up.
struct ClockSetting {
  std::string_view name;
  std::string_view meaning;
};
inline constexpr ClockSetting kClockSettings[] = {
    {"tick", "samples a tick (a row), 1,000..44,100"},
    {"slots", "order slots, 1..256"},
    {"bpm", "beats a minute, instead of tick="},
    {"rows", "rows a beat with bpm=, 1..16 (4 if left out)"},
};

}  // namespace lang
