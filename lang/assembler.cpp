// The song language's back end: resolves the names of a parsed song
// (patterns, instruments, labels, Store targets), makes the patterns that
// shifted entries and voice groups play, lays out the five tables, and
// checks them with the same validation the image loader uses, placing each
// problem at the line and column of the unit or row that causes it.
#include "lang/assembler.h"

#include <algorithm>
#include <map>
#include <set>

#include "lang/pan.h"
#include "lang/parser.h"
#include "lang/rows.h"
#include "lang/sound_checks.h"
#include "lang/text.h"
#include "lang/voices.h"
#include "synth/song_check.h"
#include "synth/song_facts.h"
#include "synth/song_tables.h"
#include "synth/units.h"

namespace lang {
namespace {

using synth::UnitType;
using synth::UnitTypeTable;

std::string wordNumbers() {
  return range(0, synth::kWorkspaceWords - 1);
}

std::string programTitle(int program) {
  return program == synth::kGlobalRecord ? "the global instrument" : synth::programName(program);
}

std::string shiftText(int shift) {
  return (shift > 0 ? "+" : "") + std::to_string(shift);
}

// Sixteen row bytes: what the pattern table holds, and what makes two
// patterns one.
using Rows = std::array<uint8_t, synth::kRowsPerPattern>;

// An order entry with its pattern found: the text's pattern (or -1 when it
// names none) and the shift in semitones.
struct Slot {
  int pattern = -1;
  int shift = 0;
  const OrderEntry* entry = nullptr;
};

class Assembler {
 public:
  Assembler(SongSyntax& syntax, Diagnostics& diagnostics) : s_(syntax), d_(diagnostics) {}

  std::optional<synth::SongTables> run() {
    namePatterns();
    nameInstruments();
    for (int p = 0; p < synth::kRecordCount; ++p) resolveProgram(p);
    for (int p = 0; p < synth::kTrackCount; ++p) {
      const int first = s_.programs[p].groupFirst;
      if (first >= 0) s_.programs[p].units = s_.programs[first].units;
      source_[p] = first >= 0 ? source_[first] : source_[p];
    }
    if (s_.patterns.empty()) {
      d_.report(DiagnosticId::kNoPatterns, {});
      return std::nullopt;
    }
    playOrders();
    synth::SongTables tables = layOut();
    placeProblems(tables);
    // Warnings on a song with errors would mostly follow from them.
    if (d_.errorCount() == 0) warn(tables);
    if (d_.errorCount() > 0) return std::nullopt;
    return tables;
  }

 private:
  // ---- names

  // The text's patterns, but those with chords, are the first of the
  // pattern table, in the text's order.
  void namePatterns() {
    for (size_t i = 0; i < s_.patterns.size(); ++i) {
      const PatternSyntax& p = s_.patterns[i];
      patternPlayed_.push_back(false);
      if (hasChord(p)) {
        textTable_.push_back(-1);
      } else {
        if (table_.size() == synth::kMaxPatterns) {
          d_.report(DiagnosticId::kTooManyPatterns, p.nameSpan, synth::kMaxPatterns,
                    table_.size() + 1);
        }
        Rows rows;
        rows.fill(kReleaseByteForPadding);
        std::copy_n(p.rows.begin(), std::min(p.rows.size(), rows.size()), rows.begin());
        textTable_.push_back(static_cast<int>(table_.size()));
        tableIndex_.emplace(rows, static_cast<int>(table_.size()));
        table_.push_back(rows);
      }
      auto [at, fresh] = patternIndex_.emplace(p.name, static_cast<int>(i));
      if (!fresh) {
        d_.report(DiagnosticId::kPatternGivenTwice, p.nameSpan, p.name,
                  s_.patterns[at->second].nameSpan.line);
      }
      patternNames_.push_back(p.name);
    }
  }

  static bool hasChord(const PatternSyntax& p) {
    return std::any_of(p.chords.begin(), p.chords.end(), [](const auto& c) { return !c.empty(); });
  }

  // Instruments: names, and their units' labels and Store targets, which
  // the tracks that play them copy.
  void nameInstruments() {
    for (size_t i = 0; i < s_.instruments.size(); ++i) {
      ProgramSyntax& instrument = s_.instruments[i];
      auto [at, fresh] = instrumentIndex_.emplace(instrument.name, static_cast<int>(i));
      if (!fresh) {
        d_.report(DiagnosticId::kInstrumentGivenTwice, instrument.nameSpan, instrument.name,
                  s_.instruments[at->second].nameSpan.line);
      }
      instrumentNames_.push_back(instrument.name);
      resolveUnits(instrument, "instrument '" + instrument.name + "'");
    }
    firstPlayer_.assign(s_.instruments.size(), -1);
  }

  // A track that plays an instrument takes its units.
  void playInstrument(int p) {
    ProgramSyntax& program = s_.programs[p];
    auto at = instrumentIndex_.find(program.instrument);
    if (at == instrumentIndex_.end()) {
      std::vector<std::string_view> names(instrumentNames_.begin(), instrumentNames_.end());
      if (auto close = closestName(program.instrument, names)) {
        d_.report(DiagnosticId::kUnknownInstrumentSuggest, program.instrumentSpan,
                  program.instrument, *close);
      } else {
        d_.report(DiagnosticId::kUnknownInstrument, program.instrumentSpan, program.instrument);
      }
      return;
    }
    program.units = s_.instruments[at->second].units;
    int& first = firstPlayer_[at->second];
    if (first < 0) first = p;
    source_[p] = first;
  }

  void resolveProgram(int p) {
    ProgramSyntax& program = s_.programs[p];
    source_[p] = p;
    if (p < synth::kTrackCount && program.groupFirst < 0) resolveOrder(p);
    // Track names are how other commands pick tracks: they must be unique.
    if (!program.name.empty()) {
      for (int other = 0; other < p; ++other) {
        if (s_.programs[other].name == program.name) {
          d_.report(DiagnosticId::kTrackNameTaken, program.nameSpan, other, program.name);
        }
      }
    }
    if (program.groupFirst >= 0) return;  // the group's first track has the units
    if (!program.instrument.empty()) return playInstrument(p);
    resolveUnits(program, programTitle(p));
  }

  void resolveUnits(ProgramSyntax& program, const std::string& title) {
    expandPans(program);
    std::map<std::string, int> labels;
    for (size_t u = 0; u < program.units.size(); ++u) {
      const UnitSyntax& unit = program.units[u];
      if (unit.label.empty()) continue;
      auto [at, fresh] = labels.emplace(unit.label, static_cast<int>(u));
      if (!fresh) {
        d_.report(DiagnosticId::kLabelGivenTwice, unit.labelSpan, unit.label,
                  program.units[at->second].labelSpan.line);
      }
    }
    for (UnitSyntax& unit : program.units) {
      if (unit.opcode == synth::kStore && unit.target.kind != StoreTarget::kMissing) {
        resolveStore(program, title, labels, unit);
      }
    }
  }

  // A Pan with a place becomes the units lang/pan.h lists. This comes before
  // labels and Store targets are resolved, so that positions count the
  // units as the engine runs them, the added ones too.
  void expandPans(ProgramSyntax& program) {
    std::vector<UnitSyntax>& units = program.units;
    for (size_t u = 0; u < units.size(); ++u) {
      const PanPlace place = units[u].pan;
      if (units[u].opcode != synth::kPan || !place.given || place.value == 0) continue;
      if (u + 1 == units.size() || units[u + 1].opcode != synth::kOutput) {
        // After a unit of an unknown type, the fault is that unit's.
        if (u + 1 == units.size() || units[u + 1].typeKnown) {
          d_.report(DiagnosticId::kPanNeedsOutput, place.span, place.text);
        }
        units[u].broken = true;
        continue;
      }
      const UnitSyntax& output = units[u + 1];
      const std::vector<PanUnit> added =
          panUnits(place.value, byteOf(output, 0), byteOf(output, 1));
      std::vector<UnitSyntax> before;  // between the Pan and the Output
      std::vector<UnitSyntax> after;   // after the Output
      bool pastOutput = false;
      for (size_t k = 1; k < added.size(); ++k) {
        if (added[k].opcode == synth::kOutput) {
          pastOutput = true;
        } else {
          (pastOutput ? after : before).push_back(addedUnit(added[k], place));
        }
      }
      units[u + 1].pan = place;
      units.insert(units.begin() + static_cast<long>(u + 2), after.begin(), after.end());
      units.insert(units.begin() + static_cast<long>(u + 1), before.begin(), before.end());
      u += before.size() + 1 + after.size();
    }
  }

  static UnitSyntax addedUnit(const PanUnit& added, const PanPlace& place) {
    UnitSyntax unit;
    unit.opcode = added.opcode;
    unit.typeKnown = true;
    unit.typeSpan = place.span;
    unit.addedForPan = true;
    unit.pan = place;
    const UnitType& type = UnitTypeTable[added.opcode];
    int at = 0;
    for (int i = 0; i < type.parameterCount; ++i) {
      ParameterValue& v = unit.parameters[i];
      v.given = true;
      v.span = place.span;
      v.value = added.bytes[at];
      if (type.parameters[i].form == synth::kStoreWordParameter) {
        v.value = static_cast<uint16_t>(v.value | (added.bytes[at + 1] << 8));
        unit.target.kind = StoreTarget::kIndex;
        unit.target.index = v.value & synth::kStoreIndexMask;
        unit.target.flags = static_cast<uint16_t>(v.value & ~synth::kStoreIndexMask);
      }
      at += type.parameters[i].width();
    }
    return unit;
  }

  // The byte a one-byte parameter of a unit gets: as given, or its default.
  static uint8_t byteOf(const UnitSyntax& unit, int parameter) {
    const synth::Parameter& p = UnitTypeTable[unit.opcode].parameters[parameter];
    const ParameterValue& v = unit.parameters[parameter];
    return static_cast<uint8_t>(v.given || p.defaultValue == synth::kNoDefault ? v.value
                                                                               : p.defaultValue);
  }

  void resolveOrder(int track) {
    ProgramSyntax& program = s_.programs[track];
    const auto slots = static_cast<size_t>(s_.clock.clock.slots);
    if (!program.declared) return;  // an absent track plays the first pattern and has no units
    if (!program.hasOrder) {
      d_.report(DiagnosticId::kNoOrderList, program.header, track, slots);
      return;
    }
    if (program.order.size() > slots && !program.orderOverflowReported) {
      d_.report(DiagnosticId::kOrderTooLong, program.order[slots].span, slots);
    }
    std::set<std::pair<int, int>> reported;
    for (size_t k = 0; k < std::min(program.order.size(), slots); ++k) {
      const OrderEntry& e = program.order[k];
      Slot slot = resolveEntry(e);
      if (slot.pattern >= 0) {
        patternPlayed_[slot.pattern] = true;
      } else if (reported.insert({e.span.line, e.span.column}).second) {
        undefinedPattern(e);
      }
      slots_[track].push_back(slot);
    }
    if (program.order.size() < slots && !program.orderFaulty) {
      d_.report(DiagnosticId::kOrderTooShort, program.orderSpan, track,
                counted(program.order.size(), "slot", "slots"), slots);
    }
  }

  // The pattern an entry names, and its shift: "riff-12" is riff an octave
  // down when no pattern has the whole name.
  Slot resolveEntry(const OrderEntry& e) const {
    auto at = patternIndex_.find(e.pattern);
    if (at != patternIndex_.end()) return {at->second, e.shift, &e};
    const size_t dash = e.pattern.rfind('-');
    if (dash == std::string::npos || dash + 1 == e.pattern.size()) return {-1, 0, &e};
    int down = 0;
    for (char c : e.pattern.substr(dash + 1)) {
      if (c < '0' || c > '9') return {-1, 0, &e};
      down = std::min(down * 10 + (c - '0'), 1000);
    }
    at = patternIndex_.find(e.pattern.substr(0, dash));
    if (at == patternIndex_.end()) return {-1, 0, &e};
    return {at->second, e.shift - down, &e};
  }

  void undefinedPattern(const OrderEntry& e) {
    std::vector<std::string_view> names(patternNames_.begin(), patternNames_.end());
    if (auto close = closestName(e.pattern, names)) {
      d_.report(DiagnosticId::kUndefinedPatternSuggest, e.span, e.pattern, *close);
    } else {
      d_.report(DiagnosticId::kUndefinedPattern, e.span, e.pattern);
    }
  }

  void resolveStore(const ProgramSyntax& program, const std::string& title,
                    const std::map<std::string, int>& labels, UnitSyntax& unit) {
    const StoreTarget& t = unit.target;
    unsigned index = t.index;
    if (t.kind == StoreTarget::kUnitWord) {
      std::optional<unsigned> word = unitWordIndex(program, title, labels, t);
      if (!word) {
        unit.broken = true;
        return;
      }
      index = *word;
    }
    unit.parameters[1].value = static_cast<uint16_t>(index | t.flags);
  }

  // The record word index of a Store's UNIT.WORD; reports why, and gives
  // nothing, when it names no word.
  std::optional<unsigned> unitWordIndex(const ProgramSyntax& program, const std::string& title,
                                        const std::map<std::string, int>& labels,
                                        const StoreTarget& t) {
    int position = t.unitPosition;
    if (!t.unitLabel.empty()) {
      auto at = labels.find(t.unitLabel);
      if (at == labels.end()) {
        std::vector<std::string_view> known;
        for (const auto& [label, u] : labels) known.emplace_back(label);
        if (auto close = closestName(t.unitLabel, known)) {
          d_.report(DiagnosticId::kUnknownLabelSuggest, t.unitSpan, title, t.unitLabel, *close);
        } else {
          d_.report(DiagnosticId::kUnknownLabel, t.unitSpan, title, t.unitLabel);
        }
        return std::nullopt;
      }
      position = at->second;
    } else if (position >= synth::kWorkspaceCount) {
      d_.report(DiagnosticId::kUnitPositionOutOfRange, t.unitSpan,
                range(0, synth::kWorkspaceCount - 1), position);
      return std::nullopt;
    }
    int word = t.wordNumber;
    if (t.wordName.empty()) {
      if (word >= synth::kWorkspaceWords) {
        d_.report(DiagnosticId::kWordNumberOutOfRange, t.wordSpan, wordNumbers(), word);
        return std::nullopt;
      }
      return static_cast<unsigned>(position * synth::kWorkspaceWords + word);
    }
    if (position >= static_cast<int>(program.units.size())) {
      d_.report(DiagnosticId::kWordOfMissingUnit, t.wordSpan, title, position, wordNumbers());
      return std::nullopt;
    }
    if (!program.units[position].typeKnown) {
      d_.report(DiagnosticId::kWordOfUnknownUnit, t.wordSpan, position);
      return std::nullopt;
    }
    const UnitType& type = UnitTypeTable[program.units[position].opcode];
    std::vector<std::string_view> names;
    for (int w = 0; w < synth::kWorkspaceWords; ++w) {
      if (type.wordNames[w] == nullptr) continue;
      names.emplace_back(type.wordNames[w]);
      if (sameName(t.wordName, type.wordNames[w])) word = w;
    }
    if (word >= 0) return static_cast<unsigned>(position * synth::kWorkspaceWords + word);
    if (names.empty()) {
      d_.report(DiagnosticId::kUnitHasNoNamedWords, t.wordSpan, type.name, t.wordName,
                wordNumbers());
    } else if (auto close = closestName(t.wordName, names)) {
      d_.report(DiagnosticId::kUnknownWordSuggest, t.wordSpan, type.name, t.wordName, *close);
    } else {
      d_.report(DiagnosticId::kUnknownWord, t.wordSpan, type.name, t.wordName, joined(names),
                wordNumbers());
    }
    return std::nullopt;
  }

  // ---- the patterns the tracks play

  // Each track's order list, as pattern table indices. Every loop over a
  // track's slots is here.
  void playOrders() {
    for (int t = 0; t < synth::kTrackCount; ++t)
      order_[t].assign(static_cast<size_t>(s_.clock.clock.slots), 0);
    for (int t = 0; t < synth::kTrackCount; ++t) {
      const ProgramSyntax& program = s_.programs[t];
      if (program.groupFirst >= 0) continue;
      if (program.groupLast >= 0) {
        dealGroup(t, program.groupLast);
      } else {
        playSingle(t);
      }
    }
  }

  // A track of its own plays each row's one byte, shifted.
  void playSingle(int track) {
    for (size_t k = 0; k < slots_[track].size(); ++k) {
      const Slot& slot = slots_[track][k];
      if (slot.pattern < 0) continue;
      const PatternSyntax& p = s_.patterns[slot.pattern];
      if (textTable_[slot.pattern] < 0) {
        chordInSingleTrack(slot.pattern, track);
        continue;
      }
      if (slot.shift == 0) {
        order_[track][k] = static_cast<uint8_t>(std::min(textTable_[slot.pattern], 255));
        continue;
      }
      Rows rows = table_[textTable_[slot.pattern]];
      for (size_t r = 0; r < rows.size(); ++r) {
        if (synth::noteKind(rows[r]) != synth::NoteKind::kNewNote) continue;
        std::optional<uint8_t> note = shifted(slot, p, r, rows[r]);
        if (!note) break;
        rows[r] = *note;
      }
      order_[track][k] = patternFor(rows, slot.entry->span);
    }
  }

  void chordInSingleTrack(int pattern, int track) {
    if (!chordsReported_.insert(pattern).second) return;
    const PatternSyntax& p = s_.patterns[pattern];
    for (size_t r = 0; r < p.chords.size(); ++r) {
      if (p.chords[r].empty()) continue;
      d_.report(DiagnosticId::kChordInSingleTrack, p.rowSpans[r], p.name, track,
                std::min(track + 2, synth::kTrackCount - 1));
    }
  }

  // A new note moved by the slot's shift; out of the notes, reported once
  // an entry, it is nothing.
  std::optional<uint8_t> shifted(const Slot& slot, const PatternSyntax& p, size_t row,
                                 uint8_t note) {
    const int moved = note + slot.shift;
    if (moved >= kLowestNote && moved <= kHighestNote) return static_cast<uint8_t>(moved);
    if (entriesReported_.insert({slot.entry->span.line, slot.entry->span.column}).second) {
      d_.report(DiagnosticId::kShiftedNoteOutOfRange, slot.entry->span, p.name,
                shiftText(slot.shift), row, rowText(note), range(kLowestNote, kHighestNote));
    }
    return std::nullopt;
  }

  // A voice group: the notes of each row dealt to the tracks first..last
  // across the whole order list by the one dealing rule (lang/voices.h),
  // then each track's bytes cut into patterns. A struck note that a voice
  // holds is struck again on it; every other held note is released.
  void dealGroup(int first, int last) {
    const int voices = last - first + 1;
    VoiceDealer dealer(voices);
    std::vector<std::vector<uint8_t>> bytes(voices);
    const std::vector<Slot>& slots = slots_[first];
    for (size_t k = 0; k < slots.size(); ++k) {
      const Slot& slot = slots[k];
      for (int r = 0; r < synth::kRowsPerPattern; ++r) {
        const int time = static_cast<int>(k) * synth::kRowsPerPattern + r;
        std::vector<uint8_t> row = rowBytes(slot, r);
        std::vector<int> out(voices, -1);  // the byte each voice gets; -1 holds
        const bool notes = synth::noteKind(row[0]) == synth::NoteKind::kNewNote;
        if (!notes) {
          for (int v = 0; v < voices; ++v) {
            if (synth::noteKind(row[0]) == synth::NoteKind::kHold) continue;
            out[v] = row[0];
            dealer.releaseVoice(v, time);
          }
        } else if (static_cast<int>(row.size()) > voices) {
          tooManyNotes(slot, r, row.size(), first, last);
        } else {
          for (int v = 0; v < voices; ++v) {
            const int held = dealer.noteOf(v);
            if (held < 0 || std::find(row.begin(), row.end(), held) != row.end()) continue;
            dealer.releaseVoice(v, time);
            out[v] = kReleaseByte;
          }
          for (uint8_t note : row) out[dealer.strike(note, time)] = note;
        }
        for (int v = 0; v < voices; ++v) {
          bytes[v].push_back(static_cast<uint8_t>(out[v] < 0 ? kHoldByte : out[v]));
        }
      }
    }
    for (int v = 0; v < voices; ++v) {
      for (size_t k = 0; k < slots.size(); ++k) {
        Rows rows;
        std::copy_n(bytes[v].begin() + static_cast<long>(k * rows.size()), rows.size(),
                    rows.begin());
        order_[first + v][k] = patternFor(rows, slots[k].entry->span);
      }
    }
  }

  // The bytes of one row of a slot: a chord's notes, or one byte, shifted.
  // A row that names no pattern or leaves the notes releases.
  std::vector<uint8_t> rowBytes(const Slot& slot, int r) {
    if (slot.pattern < 0) return {kReleaseByte};
    const PatternSyntax& p = s_.patterns[slot.pattern];
    if (static_cast<size_t>(r) >= p.rows.size()) return {kReleaseByteForPadding};
    std::vector<uint8_t> row = p.chords[r].empty() ? std::vector<uint8_t>{p.rows[r]} : p.chords[r];
    if (synth::noteKind(row[0]) != synth::NoteKind::kNewNote) return row;
    for (uint8_t& note : row) {
      std::optional<uint8_t> moved = shifted(slot, p, static_cast<size_t>(r), note);
      if (!moved) return {kReleaseByte};
      note = *moved;
    }
    return row;
  }

  void tooManyNotes(const Slot& slot, int r, size_t notes, int first, int last) {
    const PatternSyntax& p = s_.patterns[slot.pattern];
    const Span row = p.rowSpans[r];
    const int voices = last - first + 1;
    if (rowsReported_.insert({row.line, row.column}).second) {
      d_.report(DiagnosticId::kChordTooManyNotes, row, notes, first, last, voices);
    }
    if (entriesReported_.insert({slot.entry->span.line, slot.entry->span.column}).second) {
      d_.report(DiagnosticId::kChordTooManyNotesHere, slot.entry->span, p.name, r, notes, voices);
    }
  }

  // The table index of a pattern of these rows: one already there, or a
  // new one.
  uint8_t patternFor(const Rows& rows, Span entry) {
    auto at = tableIndex_.find(rows);
    if (at != tableIndex_.end()) return static_cast<uint8_t>(std::min(at->second, 255));
    if (table_.size() >= synth::kMaxPatterns) {
      if (entriesReported_.insert({entry.line, entry.column}).second) {
        d_.report(DiagnosticId::kTooManyMadePatterns, entry, synth::kMaxPatterns);
      }
      return 0;
    }
    tableIndex_.emplace(rows, static_cast<int>(table_.size()));
    table_.push_back(rows);
    return static_cast<uint8_t>(table_.size() - 1);
  }

  // ---- tables

  synth::SongTables layOut() {
    synth::SongTables tables;
    tables.clock = s_.clock.clock;
    for (const Rows& rows : table_) {
      tables.patternTable.insert(tables.patternTable.end(), rows.begin(), rows.end());
    }
    for (int t = 0; t < synth::kTrackCount; ++t) {
      tables.orderList.insert(tables.orderList.end(), order_[t].begin(), order_[t].end());
    }
    for (const ProgramSyntax& program : s_.programs) {
      for (const UnitSyntax& unit : program.units) {
        const UnitType& type = UnitTypeTable[unit.opcode];
        tables.commandStream.push_back(unit.opcode);
        for (int i = 0; i < type.parameterCount; ++i) {
          const synth::Parameter& parameter = type.parameters[i];
          const ParameterValue& v = unit.parameters[i];
          unsigned value = v.given || parameter.defaultValue == synth::kNoDefault
                               ? v.value
                               : static_cast<unsigned>(parameter.defaultValue);
          if (parameter.form == synth::kStoreWordParameter) {
            value = v.value;  // the resolved target and flags
            tables.parameterStream.push_back(static_cast<uint8_t>(value & 0xFF));
            tables.parameterStream.push_back(static_cast<uint8_t>(value >> 8));
          } else {
            tables.parameterStream.push_back(static_cast<uint8_t>(value));
          }
        }
      }
      tables.commandStream.push_back(synth::kEnd);
    }
    const uint16_t* delays = s_.hasDelays && s_.delays.size() == synth::kDelayLengthEntries
                                 ? s_.delays.data()
                                 : synth::kStandardDelayLengthTable;
    std::copy(delays, delays + synth::kDelayLengthEntries, tables.delayLengthTable.begin());
    return tables;
  }

  static constexpr uint8_t kReleaseByteForPadding = 0;

  // ---- the loader's limits, at their lines

  bool programBroken(int p) const {
    const auto& units = s_.programs[p].units;
    return std::any_of(units.begin(), units.end(), [](const UnitSyntax& u) { return u.broken; });
  }

  void placeProblems(const synth::SongTables& tables) {
    // Patterns past 256 were reported by name; the table check would only
    // repeat it, without a line.
    synth::SongView view = tables.view();
    view.patternCount = std::min(view.patternCount, synth::kMaxPatterns);
    const std::vector<synth::ProgramListing> programs = synth::decodePrograms(view);
    for (const synth::SongProblem& problem : synth::findSongProblems(view)) {
      using Limit = synth::SongProblem::Limit;
      // A program that another track plays too has its faults there; but
      // the pool of lines fills with every copy.
      if (problem.program < synth::kRecordCount && source_[problem.program] != problem.program &&
          problem.limit != Limit::kPoolFull) {
        continue;
      }
      switch (problem.limit) {
        case Limit::kValuesLeft:
          // A broken unit leaves the stack's depth unknown from there on.
          if (!programBroken(problem.program)) {
            leftOnTheStack(problem.program, programs[problem.program]);
          }
          break;
        case Limit::kTooManyUnits: atUnit(DiagnosticId::kLimitTooManyUnits, problem); break;
        case Limit::kStackTooShallow: atUnit(DiagnosticId::kLimitStackTooShallow, problem); break;
        case Limit::kStackTooDeep: atUnit(DiagnosticId::kLimitStackTooDeep, problem); break;
        case Limit::kParameterRange: atUnit(DiagnosticId::kLimitParameterRange, problem); break;
        case Limit::kNamedValue: atUnit(DiagnosticId::kLimitNamedValue, problem); break;
        case Limit::kOneBit: atUnit(DiagnosticId::kLimitOneBit, problem); break;
        case Limit::kStoreIndex: atUnit(DiagnosticId::kLimitStoreIndex, problem); break;
        case Limit::kEnvelopeState: atUnit(DiagnosticId::kLimitEnvelopeState, problem); break;
        case Limit::kLinesPastTable: atUnit(DiagnosticId::kLimitLinesPastTable, problem); break;
        case Limit::kPoolFull: atUnit(DiagnosticId::kLimitPoolFull, problem); break;
        // The layout of the tables, which the assembler makes right.
        case Limit::kTickLength:
        case Limit::kSlotCount:
        case Limit::kPatternCount:
        case Limit::kMissingPattern:
        case Limit::kCommandsRunOut:
        case Limit::kUnknownOpcode:
        case Limit::kParametersRunOut:
        case Limit::kCommandsLeft:
        case Limit::kParametersLeft:
          d_.report(DiagnosticId::kLimitInTables, {}, problem.place, problem.message);
          break;
      }
    }
  }

  // A limit broken by one unit, at the value or the unit that breaks it.
  void atUnit(CheckedId<2> id, const synth::SongProblem& problem) {
    const UnitSyntax& unit = s_.programs[problem.program].units[problem.unit];
    // A broken unit was reported already, and a broken program leaves the
    // depth of the stack unknown.
    if (unit.broken || (problem.aboutStack() && programBroken(problem.program))) return;
    if (const PanPlace* place = panBehind(problem)) {
      d_.report(DiagnosticId::kLimitFromPan, place->span, place->text,
                UnitTypeTable[unit.opcode].name, problem.message);
      return;
    }
    d_.report(id, spanOfByte(unit, problem.byte), UnitTypeTable[unit.opcode].name, problem.message);
  }

  // The place of the Pan whose added units break the limit, if they do: a
  // limit an added unit breaks, a stack too deep for the Output on the
  // copies they push, or a program that is too long only with them.
  const PanPlace* panBehind(const synth::SongProblem& problem) const {
    using Limit = synth::SongProblem::Limit;
    const auto& units = s_.programs[problem.program].units;
    const UnitSyntax& unit = units[problem.unit];
    if (unit.addedForPan) return &unit.pan;
    if (unit.opcode == synth::kOutput && unit.pan.given && problem.limit == Limit::kStackTooDeep) {
      return &unit.pan;
    }
    if (problem.limit != Limit::kTooManyUnits) return nullptr;
    const auto written = std::count_if(units.begin(), units.end(),
                                       [](const UnitSyntax& u) { return !u.addedForPan; });
    if (written > synth::kWorkspaceCount) return nullptr;
    for (size_t u = static_cast<size_t>(problem.unit); u-- > 0;) {
      if (units[u].addedForPan) return &units[u].pan;
    }
    return nullptr;
  }

  // A program that ends with values on the stack: the fault is where the
  // first of them was left, at the last unit that found the stack lower
  // than it ends; nothing after it took that value.
  void leftOnTheStack(int p, const synth::ProgramListing& listing) {
    const auto& units = s_.programs[p].units;
    const int depth = listing.depthAtEnd;
    size_t culprit = 0;
    for (size_t u = 0; u < listing.units.size(); ++u) {
      if (listing.units[u].depthBefore < depth) culprit = u;
    }
    d_.report(DiagnosticId::kValuesLeftOnStack, units[culprit].typeSpan,
              UnitTypeTable[units[culprit].opcode].name, programTitle(p),
              counted(static_cast<size_t>(depth), "value", "values"));
  }

  // The value that holds a unit's parameter byte, or the unit itself if the
  // byte is the parameter's default.
  static Span spanOfByte(const UnitSyntax& unit, int byte) {
    if (byte < 0) return unit.typeSpan;
    const UnitType& type = UnitTypeTable[unit.opcode];
    int at = 0;
    for (int i = 0; i < type.parameterCount; ++i) {
      at += type.parameters[i].width();
      if (byte < at) return unit.parameters[i].given ? unit.parameters[i].span : unit.typeSpan;
    }
    return unit.typeSpan;
  }

  // ---- what is valid but almost surely a mistake

  void warn(const synth::SongTables& tables) {
    for (size_t i = 0; i < s_.patterns.size(); ++i) {
      // A second definition of a name is already an error.
      if (!patternPlayed_[i] && patternIndex_.at(s_.patterns[i].name) == static_cast<int>(i)) {
        d_.report(DiagnosticId::kPatternNeverPlayed, s_.patterns[i].nameSpan, s_.patterns[i].name);
      }
    }
    for (size_t i = 0; i < s_.instruments.size(); ++i) {
      if (firstPlayer_[i] < 0 &&
          instrumentIndex_.at(s_.instruments[i].name) == static_cast<int>(i)) {
        d_.report(DiagnosticId::kInstrumentNeverPlayed, s_.instruments[i].nameSpan,
                  s_.instruments[i].name);
      }
    }
    for (int p = 0; p < synth::kRecordCount; ++p) warnProgram(p, tables);
    warnSilentTracks();
    warnSounds(tables);
  }

  // What the units' parameters make of their sound, at the parameter that
  // causes it (or the unit's type where the parameter is left out).
  void warnSounds(const synth::SongTables& tables) {
    for (SoundFinding& finding : checkSounds(tables.view())) {
      const auto& units = s_.programs[finding.program].units;
      if (finding.unit >= static_cast<int>(units.size())) continue;
      const UnitSyntax& unit = units[finding.unit];
      const ParameterValue& parameter = unit.parameters[finding.parameter];
      finding.diagnostic.span = parameter.given ? parameter.span : unit.typeSpan;
      d_.add(std::move(finding.diagnostic));
    }
  }

  void warnProgram(int p, const synth::SongTables& tables) {
    const ProgramSyntax& program = s_.programs[p];
    const auto& units = program.units;
    auto has = [&](uint8_t opcode) {
      return std::any_of(units.begin(), units.end(),
                         [&](const UnitSyntax& u) { return u.opcode == opcode && !u.broken; });
    };
    if (p == synth::kGlobalRecord) {
      if (!has(synth::kOutput)) {
        d_.report(DiagnosticId::kGlobalHasNoOutput, program.declared ? program.header : Span{});
      }
    } else if (program.declared && !units.empty()) {
      if (!has(synth::kOutput)) {
        // A voice group's tracks share their header: one warning is enough.
        if (program.groupFirst >= 0) return;
        d_.report(DiagnosticId::kTrackHasNoOutput, program.header, programTitle(p));
      } else if ((has(synth::kEnvelope) || has(synth::kOscillator)) &&
                 ((synth::tracksStartingNotes(tables.view()) >> p) & 1) == 0) {
        silentTracks_.push_back(p);
      }
    }
    // A voice ends when the low byte of its first unit's word 0 is 4: the
    // Envelope's finished state. Another unit's word 0 (a phase, a filter
    // state) passes through that value by chance and cuts notes short.
    // The units of a program that another track plays too were looked at
    // there.
    if (source_[p] != p) return;
    if (p != synth::kGlobalRecord && !units.empty() && units[0].typeKnown &&
        units[0].opcode != synth::kEnvelope &&
        UnitTypeTable[units[0].opcode].wordNames[0] != nullptr) {
      const UnitType& first = UnitTypeTable[units[0].opcode];
      d_.report(DiagnosticId::kFirstUnitNotEnvelope, units[0].typeSpan, programTitle(p),
                article(first.name), first.name, first.wordNames[0]);
    }
    for (size_t u = 0; u < units.size(); ++u) {
      if (units[u].opcode == synth::kStore && !units[u].broken) warnStore(p, units[u]);
    }
  }

  // Spare tracks often come in a row; a run of them is one warning, at the
  // first.
  void warnSilentTracks() {
    for (size_t i = 0; i < silentTracks_.size();) {
      size_t end = i + 1;
      while (end < silentTracks_.size() && silentTracks_[end] == silentTracks_[end - 1] + 1) ++end;
      const int first = silentTracks_[i];
      const int last = silentTracks_[end - 1];
      if (first == last) {
        d_.report(DiagnosticId::kTrackPlaysNoNote, s_.programs[first].header, programTitle(first));
      } else {
        d_.report(DiagnosticId::kTracksPlayNoNote, s_.programs[first].header, first, last);
      }
      i = end;
    }
  }

  void warnStore(int p, const UnitSyntax& store) {
    const auto& units = s_.programs[p].units;
    unsigned index = store.parameters[1].value & synth::kStoreIndexMask;
    if (index >= synth::kRecordIndexAuxLeft) return;  // output words: the mix reads them
    unsigned position = index / synth::kWorkspaceWords;
    unsigned word = index % synth::kWorkspaceWords;
    Span at = store.parameters[1].span;
    if (position >= units.size()) {
      d_.report(DiagnosticId::kStoreToMissingUnit, at, programTitle(p), position);
      return;
    }
    const UnitType& type = UnitTypeTable[units[position].opcode];
    if (!units[position].typeKnown || (type.wordsRead >> word) & 1) return;
    if (const char* name = type.wordNames[word]) {
      d_.report(DiagnosticId::kStoreToUnreadNamedWord, at, type.name, position, word, name);
    } else {
      d_.report(DiagnosticId::kStoreToUnreadWord, at, type.name, position, word);
    }
  }

  SongSyntax& s_;
  Diagnostics& d_;
  std::map<std::string, int> patternIndex_;
  std::vector<std::string> patternNames_;
  std::array<std::vector<uint8_t>, synth::kTrackCount> order_;
  std::array<std::vector<Slot>, synth::kTrackCount> slots_;  // as the order lists name them
  std::vector<bool> patternPlayed_;                          // by text pattern
  std::vector<int> textTable_;  // by text pattern: its table index, or -1 if it holds chords
  std::vector<Rows> table_;     // the pattern table
  std::map<Rows, int> tableIndex_;
  std::map<std::string, int> instrumentIndex_;
  std::vector<std::string> instrumentNames_;
  std::vector<int> firstPlayer_;  // by instrument: the first track that plays it, or -1
  // The program whose units a program's are: its own, the first track's that
  // plays the same instrument, or its voice group's.
  std::array<int, synth::kRecordCount> source_{};
  std::set<int> chordsReported_;                   // patterns
  std::set<std::pair<int, int>> entriesReported_;  // order entries, by place
  std::set<std::pair<int, int>> rowsReported_;
  std::vector<int> silentTracks_;  // tracks with voices that never get a note
};

}  // namespace

AssembledSong assemble(std::string_view text) {
  Diagnostics diagnostics;
  SongSyntax syntax = parseSong(text, diagnostics);
  AssembledSong result;
  std::optional<synth::SongTables> tables = Assembler(syntax, diagnostics).run();
  result.diagnostics = diagnostics.sorted();
  result.errorCount = diagnostics.errorCount();
  result.warningCount = diagnostics.warningCount();
  if (result.errorCount == 0) result.song = std::move(tables);
  // A voice group's tracks share its name.
  for (int t = 0; t < synth::kTrackCount; ++t) {
    const int first = syntax.programs[t].groupFirst;
    result.trackNames[t] = syntax.programs[first >= 0 ? first : t].name;
    const int last = syntax.programs[t].groupLast;
    result.voices[t] = static_cast<uint8_t>(first >= 0 ? 0 : last >= 0 ? last - t + 1 : 1);
  }
  return result;
}

}  // namespace lang
