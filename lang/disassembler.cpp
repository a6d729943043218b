// The disassembler: any valid song as text in one canonical layout (the
// delay table, the patterns in table order, the instruments, tracks 0 to
// 15, the global instrument; every parameter written out; repeats folded).
// Tracks whose programs are the same play one instrument, named after the
// first of them; a track with no units that plays the first pattern
// throughout is left out, as the assembler makes an absent track.
// Assembling the text gives back the very same tables.
#include "lang/disassembler.h"

#include <algorithm>

#include "lang/pan.h"
#include "lang/rows.h"
#include "lang/text.h"
#include "synth/song_facts.h"
#include "synth/units.h"

namespace lang {
namespace {

using synth::UnitType;
using synth::UnitTypeTable;

// The longest run of repeats that folding looks for, in items.
constexpr size_t kLongestFoldedPeriod = 16;

// Items with repeats folded: "a*4", "(a b c)*2" (groups up to `longestPeriod`
// items); the fold covering most items at each point wins, and of equal
// folds the shorter period.
std::string folded(const std::vector<std::string>& items, size_t longestPeriod) {
  std::string out;
  auto emit = [&](const std::string& piece) { out += (out.empty() ? "" : " ") + piece; };
  size_t i = 0;
  while (i < items.size()) {
    size_t bestPeriod = 1;
    size_t bestCount = 1;
    for (size_t period = 1; period <= longestPeriod && i + 2 * period <= items.size(); ++period) {
      size_t count = 1;
      while (i + (count + 1) * period <= items.size() &&
             std::equal(items.begin() + static_cast<long>(i),
                        items.begin() + static_cast<long>(i + period),
                        items.begin() + static_cast<long>(i + count * period))) {
        ++count;
      }
      if (count >= 2 && period * count > bestPeriod * bestCount) {
        bestPeriod = period;
        bestCount = count;
      }
    }
    if (bestCount == 1) {
      emit(items[i++]);
      continue;
    }
    std::string group;
    for (size_t k = 0; k < bestPeriod; ++k) group += (k ? " " : "") + items[i + k];
    emit((bestPeriod == 1 ? group : "(" + group + ")") + "*" + std::to_string(bestCount));
    i += bestPeriod * bestCount;
  }
  return out;
}

// Named bits in the table's order, the rest as one number.
std::string bitsText(const synth::Parameter& p, unsigned value) {
  std::string out;
  unsigned rest = value;
  for (int i = 0; i < p.nameCount; ++i) {
    if ((value & p.names[i].value) == p.names[i].value && p.names[i].value != 0) {
      out += (out.empty() ? "" : "+") + std::string(p.names[i].name);
      rest &= ~unsigned{p.names[i].value};
    }
  }
  if (rest != 0 || out.empty()) out += (out.empty() ? "" : "+") + std::to_string(rest);
  return out;
}

std::string choiceText(const synth::Parameter& p, unsigned value) {
  for (int i = 0; i < p.nameCount; ++i) {
    if (p.names[i].value == value) return p.names[i].name;
  }
  return std::to_string(value);
}

struct DecodedUnit {
  uint8_t opcode;
  const uint8_t* bytes;
};

class Disassembler {
 public:
  explicit Disassembler(const synth::SongView& song) : song_(song) {
    const std::vector<synth::ProgramListing> programs = synth::decodePrograms(song);
    for (size_t p = 0; p < programs.size(); ++p) {
      for (const synth::UnitListing& u : programs[p].units) {
        programs_[p].push_back({u.opcode, song.parameterStream + u.parameterOffset});
      }
    }
    for (int p = 0; p < synth::kTrackCount; ++p) {
      shared_[p] = -1;
      for (int q = 0; q < p && shared_[p] < 0 && !programs_[p].empty(); ++q) {
        if (sameProgram(programs_[q], programs_[p])) shared_[p] = shared_[q] = q;
      }
    }
  }

  std::string text() {
    // The clock first, and only when the song has one of its own.
    if (song_.clock != synth::kStandardClock) {
      out_ += "clock tick=" + std::to_string(song_.clock.samplesPerTick) +
              " slots=" + std::to_string(song_.clock.slots) + "\n";
    }
    out_ += "delays " + delays() + "\n";
    for (int p = 0; p < song_.patternCount; ++p) pattern(p);
    for (int p = 0; p < synth::kTrackCount; ++p) {
      if (shared_[p] != p) continue;
      out_ += "\ninstrument " + instrumentName(p) + "\n";
      units(programs_[p]);
    }
    for (int p = 0; p < synth::kRecordCount; ++p) {
      if (!absentTrack(p)) program(p);
    }
    return out_;
  }

 private:
  std::string delays() const {
    std::vector<std::string> lengths;
    for (int i = 0; i < synth::kDelayLengthEntries; ++i) {
      lengths.push_back(std::to_string(song_.delayLengthTable[i]));
    }
    return folded(lengths, 1);  // the delay table folds runs only
  }

  static std::string patternName(int p) { return "p" + std::to_string(p); }
  static std::string instrumentName(int track) { return "sound" + std::to_string(track); }

  static bool sameProgram(const std::vector<DecodedUnit>& a, const std::vector<DecodedUnit>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const DecodedUnit& x, const DecodedUnit& y) {
          return x.opcode == y.opcode &&
                 std::equal(x.bytes, x.bytes + UnitTypeTable[x.opcode].streamBytes(), y.bytes);
        });
  }

  // What the assembler makes of a track the text leaves out: no units, and
  // the first pattern in every slot.
  bool absentTrack(int p) const {
    if (p >= synth::kTrackCount || !programs_[p].empty()) return false;
    const uint8_t* order = song_.orderList + p * song_.clock.slots;
    return std::all_of(order, order + song_.clock.slots, [](uint8_t slot) { return slot == 0; });
  }

  // Sixteen rows, a blank column between beats.
  void pattern(int p) {
    out_ += "\npattern " + patternName(p) + "\n  ";
    for (int r = 0; r < synth::kRowsPerPattern; ++r) {
      if (r > 0) out_ += r % 4 == 0 ? "  " : " ";
      out_ += rowText(song_.patternTable[p * synth::kRowsPerPattern + r]);
    }
    out_ += "\n";
  }

  void program(int p) {
    const bool plays = p < synth::kTrackCount && shared_[p] >= 0;
    out_ += p == synth::kGlobalRecord ? "\nglobal\n"
            : plays ? "\ntrack " + std::to_string(p) + " plays " + instrumentName(shared_[p]) + "\n"
                    : "\ntrack " + std::to_string(p) + "\n";
    if (p < synth::kTrackCount) {
      std::vector<std::string> slots;
      for (int k = 0; k < song_.clock.slots; ++k) {
        slots.push_back(patternName(song_.orderEntry(p, k)));
      }
      out_ += "  order " + folded(slots, kLongestFoldedPeriod) + "\n";
    }
    if (!plays) units(programs_[p]);
  }

  void units(const std::vector<DecodedUnit>& units) {
    // Units that a Store aims at get a label, so the Store can name them.
    std::vector<bool> labelled(units.size(), false);
    for (const DecodedUnit& u : units) {
      if (u.opcode != synth::kStore) continue;
      unsigned index = storeWord(u) & synth::kStoreIndexMask;
      size_t target = index / synth::kWorkspaceWords;
      if (index < synth::kRecordIndexAuxLeft && target < units.size()) labelled[target] = true;
    }
    for (size_t k = 0; k < units.size(); ++k) {
      size_t length = 0;
      if (const std::optional<std::string> place = panPlace(units, labelled, k, length)) {
        // The Pan and its Output, which stand for the units between them
        // and after.
        unitLine(units, labelled, k, " " + std::string(kPanParameter) + "=" + *place);
        unitLine(units, labelled, k + 2, "");  // the Output
        k += length - 1;
        continue;
      }
      unitLine(units, labelled, k, "");
    }
  }

  void unitLine(const std::vector<DecodedUnit>& units, const std::vector<bool>& labelled, size_t k,
                const std::string& more) {
    const UnitType& type = UnitTypeTable[units[k].opcode];
    out_ += "  ";
    if (labelled[k]) out_ += label(units, k) + ": ";
    out_ += type.name + more;
    int at = 0;
    for (int i = 0; i < type.parameterCount; ++i) {
      const synth::Parameter& parameter = type.parameters[i];
      out_ +=
          std::string(" ") + parameter.name + "=" + value(parameter, units[k].bytes + at, units);
      at += parameter.width();
    }
    out_ += "\n";
  }

  // The place of a Pan at k whose units are those a place becomes
  // (lang/pan.h), and how many units they are. Units a Store aims at keep
  // their lines, since their labels have nowhere else to stand; the Pan
  // and the Output keep theirs in any case.
  static std::optional<std::string> panPlace(const std::vector<DecodedUnit>& units,
                                             const std::vector<bool>& labelled, size_t k,
                                             size_t& length) {
    if (units[k].opcode != synth::kPan) return std::nullopt;
    for (size_t n : {size_t{4}, size_t{5}}) {
      if (k + n > units.size()) break;
      std::vector<PanUnit> run;
      bool aimedAt = false;
      for (size_t u = k; u < k + n; ++u) {
        const UnitType& type = UnitTypeTable[units[u].opcode];
        PanUnit unit{units[u].opcode};
        for (int i = 0; i < type.parameterCount; ++i) unit.byteCount += type.parameters[i].width();
        // A unit with more bytes than any of a Pan's is none of them.
        const int kept = std::min(unit.byteCount, static_cast<int>(unit.bytes.size()));
        std::copy(units[u].bytes, units[u].bytes + kept, unit.bytes.begin());
        run.push_back(unit);
        const bool ownLine = u == k || units[u].opcode == synth::kOutput;
        aimedAt |= labelled[u] && !ownLine;
      }
      if (aimedAt) continue;
      if (std::optional<std::string> place = placeOfPanUnits(run)) {
        length = n;
        return place;
      }
    }
    return std::nullopt;
  }

  static unsigned storeWord(const DecodedUnit& u) {
    return static_cast<unsigned>(u.bytes[1] | (u.bytes[2] << 8));
  }

  static std::string label(const std::vector<DecodedUnit>& units, size_t k) {
    return lowercase(UnitTypeTable[units[k].opcode].name) + std::to_string(k);
  }

  std::string value(const synth::Parameter& parameter, const uint8_t* bytes,
                    const std::vector<DecodedUnit>& units) const {
    switch (parameter.form) {
      case synth::kScaledParameter:
      case synth::kCountParameter: return std::to_string(bytes[0]);
      case synth::kChoiceParameter: return choiceText(parameter, bytes[0]);
      case synth::kBitsParameter: return bitsText(parameter, bytes[0]);
      case synth::kStoreWordParameter: break;
    }
    unsigned word = static_cast<unsigned>(bytes[0] | (bytes[1] << 8));
    unsigned index = word & synth::kStoreIndexMask;
    std::string target;
    if (index < synth::kRecordIndexAuxLeft) {
      size_t position = index / synth::kWorkspaceWords;
      unsigned w = index % synth::kWorkspaceWords;
      if (position < units.size()) {
        const char* name = UnitTypeTable[units[position].opcode].wordNames[w];
        target = label(units, position) + "." + (name ? name : std::to_string(w));
      } else {
        target = std::to_string(position) + "." + std::to_string(w);
      }
    } else if (index <= synth::kRecordIndexMainRight) {
      target = synth::kOutputWordNames[index - synth::kRecordIndexAuxLeft].name;
    } else {
      target = std::to_string(index);
    }
    for (int i = 0; i < parameter.nameCount; ++i) {
      if (word & parameter.names[i].value) target += std::string("+") + parameter.names[i].name;
    }
    return target;
  }

  const synth::SongView& song_;
  std::array<std::vector<DecodedUnit>, synth::kRecordCount> programs_;
  std::array<int, synth::kTrackCount> shared_;  // the first track of the same program, or -1
  std::string out_;
};

}  // namespace

std::string disassemble(const synth::SongView& song) {
  return Disassembler(song).text();
}

}  // namespace lang
