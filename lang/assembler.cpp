// The song language's back end: resolves the names of a parsed song
// (patterns, labels, Store targets), lays out the five tables, and checks
// them with the same validation the image loader uses, placing each problem
// at the line and column of the unit or row that causes it.
#include "lang/assembler.h"

#include <algorithm>
#include <map>
#include <set>

#include "lang/parser.h"
#include "synth/song_check.h"
#include "synth/song_facts.h"
#include "synth/song_tables.h"
#include "synth/units.h"

namespace lang {
namespace {

using synth::UnitType;
using synth::UnitTypeTable;

std::string quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

std::string article(std::string_view noun) {
  return std::string_view("AEIOU").find(noun.empty() ? 'x' : noun[0]) == std::string_view::npos
             ? "a"
             : "an";
}

std::string programTitle(int program) {
  return program == synth::kGlobalRecord ? "the global instrument" : synth::programName(program);
}

class Assembler {
 public:
  Assembler(SongSyntax& syntax, Diagnostics& diagnostics) : s_(syntax), d_(diagnostics) {}

  std::optional<synth::SongTables> run() {
    namePatterns();
    for (int p = 0; p < synth::kRecordCount; ++p) resolveProgram(p);
    if (s_.patterns.empty()) {
      d_.error({}, "the song has no patterns; every track's order list needs at least one");
      return std::nullopt;
    }
    synth::SongTables tables = layOut();
    placeProblems(tables);
    // Warnings on a song with errors would mostly follow from them.
    if (d_.errorCount() == 0) warn(tables);
    if (d_.errorCount() > 0) return std::nullopt;
    return tables;
  }

 private:
  // ---- names

  void namePatterns() {
    for (size_t i = 0; i < s_.patterns.size(); ++i) {
      const PatternSyntax& p = s_.patterns[i];
      if (i == synth::kMaxPatterns) {
        d_.error(p.nameSpan, "a song holds at most 256 patterns; this is pattern 257");
      }
      auto [at, fresh] = patternIndex_.emplace(p.name, static_cast<int>(i));
      if (!fresh) {
        d_.error(p.nameSpan, "pattern " + quoted(p.name) + " is already defined at line " +
                                 std::to_string(s_.patterns[at->second].nameSpan.line));
      }
      patternNames_.push_back(p.name);
    }
  }

  void resolveProgram(int p) {
    ProgramSyntax& program = s_.programs[p];
    if (p < synth::kTrackCount) resolveOrder(p);
    // Track names are how other commands pick tracks: they must be unique.
    if (!program.name.empty()) {
      for (int other = 0; other < p; ++other) {
        if (s_.programs[other].name == program.name) {
          d_.error(program.nameSpan,
                   "track " + std::to_string(other) + " is already named " + quoted(program.name));
        }
      }
    }
    std::map<std::string, int> labels;
    for (size_t u = 0; u < program.units.size(); ++u) {
      const UnitSyntax& unit = program.units[u];
      if (unit.label.empty()) continue;
      auto [at, fresh] = labels.emplace(unit.label, static_cast<int>(u));
      if (!fresh) {
        d_.error(unit.labelSpan, "label " + quoted(unit.label) + " is already used at line " +
                                     std::to_string(program.units[at->second].labelSpan.line));
      }
    }
    for (UnitSyntax& unit : program.units) {
      if (unit.opcode == synth::kStore && unit.target.kind != StoreTarget::kMissing) {
        resolveStore(p, labels, unit);
      }
    }
  }

  void resolveOrder(int track) {
    ProgramSyntax& program = s_.programs[track];
    order_[track].assign(synth::kOrderSlots, 0);
    if (!program.declared) return;  // an absent track plays the first pattern and has no units
    if (!program.hasOrder) {
      d_.error(program.header, "track " + std::to_string(track) +
                                   " has no order list; add one such as 'order verse*64'");
      return;
    }
    std::set<std::pair<int, int>> reported;
    for (size_t k = 0; k < program.order.size(); ++k) {
      const OrderEntry& e = program.order[k];
      auto at = patternIndex_.find(e.pattern);
      if (at != patternIndex_.end()) {
        order_[track][k] = static_cast<uint8_t>(std::min(at->second, 255));
      } else if (reported.insert({e.span.line, e.span.column}).second) {
        d_.error(e.span,
                 "pattern " + quoted(e.pattern) + " is not defined" + suggestPattern(e.pattern));
      }
    }
    if (program.order.size() < synth::kOrderSlots && !program.orderFaulty) {
      d_.error(program.orderSpan, "track " + std::to_string(track) + " plays " +
                                      std::to_string(program.order.size()) +
                                      " slots; an order list has 64");
    }
  }

  std::string suggestPattern(std::string_view name) const {
    std::vector<std::string_view> names(patternNames_.begin(), patternNames_.end());
    return didYouMean(name, names);
  }

  void resolveStore(int p, const std::map<std::string, int>& labels, UnitSyntax& unit) {
    StoreTarget& t = unit.target;
    const ProgramSyntax& program = s_.programs[p];
    auto fail = [&](Span span, const std::string& message) {
      d_.error(span, message);
      unit.broken = true;
    };
    unsigned index = t.index;
    if (t.kind == StoreTarget::kUnitWord) {
      int position = t.unitPosition;
      if (!t.unitLabel.empty()) {
        auto at = labels.find(t.unitLabel);
        if (at == labels.end()) {
          std::vector<std::string_view> known;
          for (const auto& [label, u] : labels) known.emplace_back(label);
          std::string hint = didYouMean(t.unitLabel, known);
          return fail(t.unitSpan, "no unit of " + programTitle(p) + " is labelled " +
                                      quoted(t.unitLabel) + hint);
        }
        position = at->second;
      } else if (position >= synth::kWorkspaceCount) {
        return fail(t.unitSpan, "unit positions are 0..47, got " + std::to_string(position));
      }
      int word = t.wordNumber;
      const bool exists = position < static_cast<int>(program.units.size());
      const UnitType* type = exists && program.units[position].typeKnown
                                 ? &UnitTypeTable[program.units[position].opcode]
                                 : nullptr;
      if (!t.wordName.empty()) {
        if (type == nullptr) {
          return fail(t.wordSpan, exists ? "the type of unit " + std::to_string(position) +
                                               " is unknown, so its words have no names"
                                         : programTitle(p) + " has no unit " +
                                               std::to_string(position) +
                                               ", so its words have no names; write the word's "
                                               "number 0..8");
        }
        std::vector<std::string_view> names;
        for (int w = 0; w < synth::kWorkspaceWords; ++w) {
          if (type->wordNames[w] == nullptr) continue;
          names.emplace_back(type->wordNames[w]);
          if (sameName(t.wordName, type->wordNames[w])) word = w;
        }
        if (word < 0) {
          std::string hint = didYouMean(t.wordName, names);
          std::string list;
          for (std::string_view n : names) list += (list.empty() ? "" : ", ") + std::string(n);
          return fail(t.wordSpan, std::string(type->name) + " has no word " + quoted(t.wordName) +
                                      (!hint.empty()   ? hint
                                       : names.empty() ? "; it has no named words (write 0..8)"
                                                       : "; its words are " + list + " (or 0..8)"));
        }
      } else if (word >= synth::kWorkspaceWords) {
        return fail(t.wordSpan, "a unit's words are 0..8, got " + std::to_string(word));
      }
      index = static_cast<unsigned>(position * synth::kWorkspaceWords + word);
    }
    unit.parameters[1].value = static_cast<uint16_t>(index | t.flags);
  }

  // ---- tables

  synth::SongTables layOut() {
    synth::SongTables tables;
    for (const PatternSyntax& p : s_.patterns) {
      std::vector<uint8_t> rows = p.rows;
      rows.resize(synth::kRowsPerPattern, kReleaseByteForPadding);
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
      if (problem.kind == synth::SongProblem::kProgramEnd) {
        // A broken unit leaves the stack's depth unknown from there on.
        if (programBroken(problem.program)) continue;
        leftOnTheStack(problem.program, programs[problem.program], tables);
      } else if (problem.kind == synth::SongProblem::kUnit) {
        const UnitSyntax& unit = s_.programs[problem.program].units[problem.unit];
        if (unit.broken || (problem.aboutStack() && programBroken(problem.program))) continue;
        d_.error(spanOfByte(unit, problem.byte),
                 std::string(UnitTypeTable[unit.opcode].name) + ": " + problem.message);
      } else {
        d_.error({}, problem.place + ": " + problem.message);
      }
    }
  }

  // A program that ends with values on the stack: the fault is where the
  // first of them was left, at the last unit that found the stack lower
  // than it ends; nothing after it took that value.
  void leftOnTheStack(int p, const synth::ProgramListing& listing,
                      const synth::SongTables& tables) {
    const auto& units = s_.programs[p].units;
    int depth = 0;
    for (const synth::UnitListing& unit : listing.units) {
      depth = synth::depthAfter(
          depth, synth::unitStackEffect(unit.opcode,
                                        tables.parameterStream.data() + unit.parameterOffset));
    }
    size_t culprit = 0;
    for (size_t u = 0; u < listing.units.size(); ++u) {
      if (listing.units[u].depthBefore < depth) culprit = u;
    }
    const char* type = UnitTypeTable[units[culprit].opcode].name;
    d_.error(units[culprit].typeSpan,
             std::string("this ") + type +
                 " leaves a value that nothing takes: " + programTitle(p) + " ends with " +
                 std::to_string(depth) + (depth == 1 ? " value" : " values") +
                 " on the stack, and a program must leave it empty (a StackOp or an Output "
                 "to take it, or a Store's +pop, is missing)");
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
    std::vector<bool> used(s_.patterns.size(), false);
    for (const ProgramSyntax& program : s_.programs) {
      for (const OrderEntry& e : program.order) {
        auto at = patternIndex_.find(e.pattern);
        if (at != patternIndex_.end()) used[at->second] = true;
      }
    }
    for (size_t i = 0; i < s_.patterns.size(); ++i) {
      // A second definition of a name is already an error.
      if (!used[i] && patternIndex_.at(s_.patterns[i].name) == static_cast<int>(i)) {
        d_.warning(s_.patterns[i].nameSpan,
                   "pattern " + quoted(s_.patterns[i].name) + " is never played");
      }
    }
    for (int p = 0; p < synth::kRecordCount; ++p) warnProgram(p, tables);
    warnSilentTracks();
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
        d_.warning(program.declared ? program.header : Span{},
                   "the global instrument has no Output unit, so every frame is silent");
      }
    } else if (program.declared && !units.empty()) {
      if (!has(synth::kOutput)) {
        d_.warning(program.header, programTitle(p) +
                                       " has no Output unit, so the mix never "
                                       "hears it");
      } else if ((has(synth::kEnvelope) || has(synth::kOscillator)) &&
                 ((synth::tracksStartingNotes(tables.view()) >> p) & 1) == 0) {
        silentTracks_.push_back(p);
      }
    }
    // A voice ends when the low byte of its first unit's word 0 is 4: the
    // Envelope's finished state. Another unit's word 0 (a phase, a filter
    // state) passes through that value by chance and cuts notes short.
    if (p != synth::kGlobalRecord && !units.empty() && units[0].typeKnown &&
        units[0].opcode != synth::kEnvelope &&
        UnitTypeTable[units[0].opcode].wordNames[0] != nullptr) {
      const UnitType& first = UnitTypeTable[units[0].opcode];
      d_.warning(units[0].typeSpan,
                 programTitle(p) + " starts with " + article(first.name) + " " + first.name +
                     ", not an Envelope: its notes will stop at random moments (the first "
                     "unit decides when a voice ends, and this one's " +
                     first.wordNames[0] +
                     " only looks finished by chance); put the Envelope first");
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
      d_.warning(s_.programs[first].header,
                 first == last ? programTitle(first) +
                                     " never plays a note, so its Envelopes and Oscillators "
                                     "stay silent"
                               : "tracks " + std::to_string(first) + " to " + std::to_string(last) +
                                     " never play a note, so their Envelopes and Oscillators "
                                     "stay silent");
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
      d_.warning(at, programTitle(p) + " has no unit " + std::to_string(position) +
                         ", so nothing reads the word this Store writes");
      return;
    }
    const UnitType& type = UnitTypeTable[units[position].opcode];
    if (!units[position].typeKnown || (type.wordsRead >> word) & 1) return;
    const char* name = type.wordNames[word];
    d_.warning(at, std::string("the ") + type.name + " at unit " + std::to_string(position) +
                       " never reads its word " + std::to_string(word) +
                       (name ? " (" + std::string(name) + ")" : "") +
                       ", so this Store changes nothing");
  }

  SongSyntax& s_;
  Diagnostics& d_;
  std::map<std::string, int> patternIndex_;
  std::vector<std::string> patternNames_;
  std::array<std::vector<uint8_t>, synth::kTrackCount> order_;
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
  for (int t = 0; t < synth::kTrackCount; ++t) result.trackNames[t] = syntax.programs[t].name;
  return result;
}

}  // namespace lang
