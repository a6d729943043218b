// The song language's back end: resolves the names of a parsed song
// (patterns, labels, Store targets), lays out the five tables, and checks
// them with the same validation the image loader uses, placing each problem
// at the line and column of the unit or row that causes it.
#include "lang/assembler.h"

#include <algorithm>
#include <map>
#include <set>

#include "lang/parser.h"
#include "lang/sound_checks.h"
#include "lang/text.h"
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

class Assembler {
 public:
  Assembler(SongSyntax& syntax, Diagnostics& diagnostics) : s_(syntax), d_(diagnostics) {}

  std::optional<synth::SongTables> run() {
    namePatterns();
    for (int p = 0; p < synth::kRecordCount; ++p) resolveProgram(p);
    if (s_.patterns.empty()) {
      d_.report(DiagnosticId::kNoPatterns, {});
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
        d_.report(DiagnosticId::kTooManyPatterns, p.nameSpan, synth::kMaxPatterns, i + 1);
      }
      auto [at, fresh] = patternIndex_.emplace(p.name, static_cast<int>(i));
      if (!fresh) {
        d_.report(DiagnosticId::kPatternGivenTwice, p.nameSpan, p.name,
                  s_.patterns[at->second].nameSpan.line);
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
          d_.report(DiagnosticId::kTrackNameTaken, program.nameSpan, other, program.name);
        }
      }
    }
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
        resolveStore(p, labels, unit);
      }
    }
  }

  void resolveOrder(int track) {
    ProgramSyntax& program = s_.programs[track];
    order_[track].assign(synth::kOrderSlots, 0);
    if (!program.declared) return;  // an absent track plays the first pattern and has no units
    if (!program.hasOrder) {
      d_.report(DiagnosticId::kNoOrderList, program.header, track, synth::kOrderSlots);
      return;
    }
    std::set<std::pair<int, int>> reported;
    for (size_t k = 0; k < program.order.size(); ++k) {
      const OrderEntry& e = program.order[k];
      auto at = patternIndex_.find(e.pattern);
      if (at != patternIndex_.end()) {
        order_[track][k] = static_cast<uint8_t>(std::min(at->second, 255));
      } else if (reported.insert({e.span.line, e.span.column}).second) {
        undefinedPattern(e);
      }
    }
    if (program.order.size() < synth::kOrderSlots && !program.orderFaulty) {
      d_.report(DiagnosticId::kOrderTooShort, program.orderSpan, track,
                counted(program.order.size(), "slot", "slots"), synth::kOrderSlots);
    }
  }

  void undefinedPattern(const OrderEntry& e) {
    std::vector<std::string_view> names(patternNames_.begin(), patternNames_.end());
    if (auto close = closestName(e.pattern, names)) {
      d_.report(DiagnosticId::kUndefinedPatternSuggest, e.span, e.pattern, *close);
    } else {
      d_.report(DiagnosticId::kUndefinedPattern, e.span, e.pattern);
    }
  }

  void resolveStore(int p, const std::map<std::string, int>& labels, UnitSyntax& unit) {
    const StoreTarget& t = unit.target;
    unsigned index = t.index;
    if (t.kind == StoreTarget::kUnitWord) {
      std::optional<unsigned> word = unitWordIndex(p, labels, t);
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
  std::optional<unsigned> unitWordIndex(int p, const std::map<std::string, int>& labels,
                                        const StoreTarget& t) {
    const ProgramSyntax& program = s_.programs[p];
    int position = t.unitPosition;
    if (!t.unitLabel.empty()) {
      auto at = labels.find(t.unitLabel);
      if (at == labels.end()) {
        std::vector<std::string_view> known;
        for (const auto& [label, u] : labels) known.emplace_back(label);
        if (auto close = closestName(t.unitLabel, known)) {
          d_.report(DiagnosticId::kUnknownLabelSuggest, t.unitSpan, programTitle(p), t.unitLabel,
                    *close);
        } else {
          d_.report(DiagnosticId::kUnknownLabel, t.unitSpan, programTitle(p), t.unitLabel);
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
      d_.report(DiagnosticId::kWordOfMissingUnit, t.wordSpan, programTitle(p), position,
                wordNumbers());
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
      using Limit = synth::SongProblem::Limit;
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
    d_.report(id, spanOfByte(unit, problem.byte), UnitTypeTable[unit.opcode].name, problem.message);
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
        d_.report(DiagnosticId::kPatternNeverPlayed, s_.patterns[i].nameSpan, s_.patterns[i].name);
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
        d_.report(DiagnosticId::kTrackHasNoOutput, program.header, programTitle(p));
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
