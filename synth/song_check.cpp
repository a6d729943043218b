/*
 * Checks a SongView against the engine's limits and collects every problem it can still find as a
 * SongProblem with a place and a message. SongChecker::run checks the clock first and stops there
 * if it fails, then the pattern table, the order list, and the programs as a StreamDecoder walks
 * them unit by unit. One count of delay lines runs across all programs, so the pool limit is
 * judged for the whole song. findSongProblems returns the structured list, and validateSong turns
 * each entry into a "name: place: message" line.
 */
#include "synth/song_check.h"

#include <algorithm>
#include <bit>

#include "synth/song_facts.h"
#include "synth/units.h"

namespace synth {
namespace {

// Place strings give an offset within a stream, so a message can point at the exact byte.
std::string atCommand(uint32_t offset) {
  return "command byte " + std::to_string(offset);
}
std::string atParameter(uint32_t offset) {
  return "parameter byte " + std::to_string(offset);
}
// Only n == 1 takes the singular, so 0 reads "0 values".
std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Holds a reference to the song, which must outlive the checker; problems_ and delayLines_ build
// up over a single run.
class SongChecker {
 public:
  explicit SongChecker(const SongView& song) : song_(song) {}

  std::vector<SongProblem> run() {
    if (!checkClock()) return std::move(problems_);  // the order list's size depends on it
    // The pattern table is checked even when its count is out of range; the order list check below
    // then compares against that same count.
    checkPatternTable();
    checkOrderList();
    checkPrograms();
    return std::move(problems_);
  }

 private:
  // ---- the tables

  bool checkClock() {
    const SongClock& clock = song_.clock;
    // Both clock limits are tested before deciding, so a song with both wrong gets both problems.
    const size_t before = problems_.size();
    if (clock.samplesPerTick < kMinSamplesPerTick || clock.samplesPerTick > kMaxSamplesPerTick) {
      add({.kind = SongProblem::kClock,
           .limit = SongProblem::kTickLength,
           .place = "clock",
           .message = "a tick of " + std::to_string(clock.samplesPerTick) + " samples is outside " +
                      std::to_string(kMinSamplesPerTick) + ".." +
                      std::to_string(kMaxSamplesPerTick)});
    }
    if (clock.slots < 1 || clock.slots > kMaxOrderSlots) {
      add({.kind = SongProblem::kClock,
           .limit = SongProblem::kSlotCount,
           .place = "clock",
           .message = std::to_string(clock.slots) + " order slots is outside 1.." +
                      std::to_string(kMaxOrderSlots)});
    }
    return problems_.size() == before;
  }

  void checkPatternTable() {
    if (song_.patternCount < 1 || song_.patternCount > kMaxPatterns) {
      add({.kind = SongProblem::kPatternTable,
           .limit = SongProblem::kPatternCount,
           .place = "PatternTable",
           .message = "pattern count " + std::to_string(song_.patternCount) + " is outside 1.." +
                      std::to_string(kMaxPatterns)});
    }
  }

  void checkOrderList() {
    for (int t = 0; t < kTrackCount; ++t) {
      // Every slot of every track is tested; with a pattern count of 0, every entry is reported.
      for (int k = 0; k < song_.clock.slots; ++k) {
        const unsigned pattern = song_.orderEntry(t, k);
        if (static_cast<int>(pattern) < song_.patternCount) continue;
        add({.kind = SongProblem::kOrderList,
             .limit = SongProblem::kMissingPattern,
             .track = t,
             .slot = k,
             .place = "OrderList, track " + std::to_string(t) + " slot " + std::to_string(k),
             .message = "pattern " + std::to_string(pattern) + " does not exist (the song has " +
                        std::to_string(song_.patternCount) + ")"});
      }
    }
  }

  // ---- the programs, unit by unit

  void checkPrograms() {
    StreamDecoder decoder(song_);
    ProgramListing program;
    bool stackKnown = true;  // after one stack error the final depth says nothing new
    for (;;) {
      switch (decoder.next()) {
        case StreamDecoder::kUnit:
          // One stack error marks the rest of this program's depth as unknown, but the unit is
          // still listed so Store targets keep their unit numbers.
          if (!checkUnit(decoder)) stackKnown = false;
          program.units.push_back(decoder.unit());
          break;
        case StreamDecoder::kProgramEnd:
          checkProgramEnd(decoder, program, stackKnown);
          // Per-program state is reset here, but delayLines_ is not: the pool is shared by the
          // whole song.
          program = {};
          stackKnown = true;
          break;
        // A clean end of all programs goes on to check that both streams were read to their last
        // byte.
        case StreamDecoder::kSongEnd: return checkStreamEnds(decoder);
        // Each decode failure below returns, because the decoder cannot go past it; later programs
        // are then not checked.
        case StreamDecoder::kCommandsRunOut:
          add({.kind = SongProblem::kProgramEnd,
               .limit = SongProblem::kCommandsRunOut,
               .program = decoder.program(),
               .place =
                   programName(decoder.program()) + ", " + atCommand(decoder.commandPosition()),
               .message = "the CommandStream ends inside the program (" +
                          std::to_string(kProgramCount) + " programs needed)"});
          return;
        case StreamDecoder::kUnknownOpcode:
          atOpcode(decoder, SongProblem::kUnknownOpcode,
                   "opcode " + std::to_string(decoder.unit().opcode) + " is not a unit type (1.." +
                       std::to_string(kOpcodeCount - 1) + ")");
          return;
        case StreamDecoder::kParametersRunOut:
          add({.kind = SongProblem::kUnit,
               .limit = SongProblem::kParametersRunOut,
               .program = decoder.program(),
               .unit = decoder.unitIndex(),
               .place = unitPlace(decoder) + ", " + atParameter(decoder.unit().parameterOffset),
               .message = "the ParameterStream ends inside the unit's " +
                          std::to_string(UnitTypeTable[decoder.unit().opcode].streamBytes()) +
                          " bytes"});
          return;
      }
    }
  }

  // Returns false when the unit breaks a stack rule.
  bool checkUnit(const StreamDecoder& decoder) {
    const UnitListing& unit = decoder.unit();
    const UnitType& type = UnitTypeTable[unit.opcode];
    // The streams still decode past the last workspace, so later problems
    // are found too; the engine would run out of workspaces here.
    if (decoder.unitIndex() == kWorkspaceCount) {
      // Only the unit whose index equals the limit is reported, so a program far over it yields
      // one problem, not one per unit.
      atOpcode(decoder, SongProblem::kTooManyUnits,
               "a program holds at most " + std::to_string(kWorkspaceCount) + " units");
    }
    bool stackOk = true;
    const StackEffect effect = unitStackEffect(unit.opcode, decoder.unitBytes());
    // The two stack tests exclude each other: a unit too shallow is not also tested for depth;
    // e.g. takes 2 with depth 1 gives "takes 2 stack values but finds 1".
    if (unit.depthBefore < effect.takes) {
      atOpcode(decoder, SongProblem::kStackTooShallow,
               "takes " + plural(effect.takes, "stack value", "stack values") + " but finds " +
                   std::to_string(unit.depthBefore));
      stackOk = false;
    } else if (unit.depthBefore + type.room > kStackCapacity) {
      atOpcode(decoder, SongProblem::kStackTooDeep,
               "stack depth " + std::to_string(unit.depthBefore) + " plus working room " +
                   std::to_string(type.room) + " exceeds " + std::to_string(kStackCapacity));
      stackOk = false;
    }
    // Parameters are checked whatever the stack result, so one unit can yield several problems.
    checkParameters(decoder);
    return stackOk;
  }

  // Each parameter against the limit the unit table gives it, then the
  // delay lines the unit takes.
  void checkParameters(const StreamDecoder& decoder) {
    const UnitType& type = UnitTypeTable[decoder.unit().opcode];
    const uint8_t* bytes = decoder.unitBytes();
    int at = 0;
    // Parameters lie back to back in the unit's bytes; at advances by each width, so widths 1, 2,
    // 1 sit at bytes 0, 1 and 3, and two-byte values are read low byte first.
    for (int i = 0; i < type.parameterCount; ++i) {
      const Parameter& p = type.parameters[i];
      checkParameter(decoder, p, at, p.width() == 2 ? readLittle16(bytes + at) : bytes[at]);
      at += p.width();
    }
    if (type.lineCount != kNone) checkLines(decoder, type);
  }

  void checkParameter(const StreamDecoder& decoder, const Parameter& p, int byte, unsigned value) {
    const std::string said = std::string(p.name) + " " + std::to_string(value);
    switch (p.limit) {
      case kAnyValue: return;
      case kRange:
        // For a Store word only the index bits are held to the limit; the flag bits above the mask
        // are never tested and least is not used.
        if (p.form == kStoreWordParameter) {
          const unsigned index = value & kStoreIndexMask;
          if (index > p.most) {
            atByte(decoder, byte, SongProblem::kStoreIndex,
                   "word index " + std::to_string(index) + " is past the record's last word (" +
                       std::to_string(p.most) + ")");
          }
        } else if (value < p.least || value > p.most) {
          atByte(decoder, byte, SongProblem::kParameterRange,
                 said + " is outside " + std::to_string(p.least) + ".." + std::to_string(p.most));
        }
        return;
      case kNamedValue:
        // The value must equal one of the listed names exactly.
        if (std::none_of(p.names, p.names + p.nameCount,
                         [&](const NamedValue& n) { return n.value == value; })) {
          atByte(decoder, byte, SongProblem::kNamedValue, said + " must be " + namedValues(p, 0));
        }
        return;
      case kOneBitOf:
        // Bits outside p.bits are ignored; of those inside, exactly one must be set, so 0 and any
        // two set bits both fail.
        if (std::popcount(value & p.bits) != 1) {
          atByte(decoder, byte, SongProblem::kOneBit,
                 said + " must set exactly one of the bits " + namedValues(p, p.bits));
        }
        return;
    }
  }

  // "0 (main) or 8 (aux)"; with `bits`, only the names of those bits.
  static std::string namedValues(const Parameter& p, unsigned bits) {
    // With bits 0 every name is listed; otherwise only names whose value shares a bit with it.
    std::vector<std::string> items;
    for (int i = 0; i < p.nameCount; ++i) {
      if (bits != 0 && (p.names[i].value & bits) == 0) continue;
      items.push_back(std::to_string(p.names[i].value) + " (" + p.names[i].name + ")");
    }
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
      // Joins items as "a", "a or b", or "a, b or c".
      out += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    }
    return out;
  }

  void checkLines(const StreamDecoder& decoder, const UnitType& type) {
    const uint8_t* bytes = decoder.unitBytes();
    // lineIndex and lineCount are byte offsets within the unit giving the first table entry and
    // the number of lines.
    const unsigned index = bytes[type.lineIndex];
    const unsigned count = bytes[type.lineCount];
    // A count of 0 takes no entries and is never past the table; index 250 with count 10 names
    // entries 250..259.
    if (count >= 1 && index + count > kDelayLengthEntries) {
      atByte(decoder, type.lineIndex, SongProblem::kLinesPastTable,
             "lines " + std::to_string(index) + ".." + std::to_string(index + count - 1) +
                 " run past the " + std::to_string(kDelayLengthEntries) +
                 " entries of the delay table");
    }
    // Reported once, at the unit whose lines overflow the pool.
    const int before = delayLines_;
    // The problem is raised only at the unit that crosses the limit; later units find before
    // already past it and stay silent.
    delayLines_ += static_cast<int>(count);
    if (before <= kMaxDelayLinesPerSample && delayLines_ > kMaxDelayLinesPerSample) {
      atByte(decoder, type.lineCount, SongProblem::kPoolFull,
             "the Delay units up to here take " + std::to_string(delayLines_) +
                 " delay lines per sample; at most " + std::to_string(kMaxDelayLinesPerSample) +
                 " fit the pool");
    }
  }

  // ---- the programs, whole

  void checkProgramEnd(const StreamDecoder& decoder, const ProgramListing& program,
                       bool stackKnown) {
    const int p = decoder.program();
    // The final depth is reported only when no stack error made it meaningless; the place is one
    // command byte before the decoder's position.
    if (stackKnown && decoder.depth() != 0) {
      add({.kind = SongProblem::kProgramEnd,
           .limit = SongProblem::kValuesLeft,
           .program = p,
           .place = programName(p) + ", " + atCommand(decoder.commandPosition() - 1),
           .message = "the program ends with " + plural(decoder.depth(), "value", "values") +
                      " on the stack; it must leave it empty"});
    }
    // Store targets are checked even when the stack was wrong, from the units listed for this
    // program.
    checkStoreTargets(p, program);
  }

  // A Store must never overwrite an Envelope's state word: the Envelope
  // would step from a state it has no rule for.
  void checkStoreTargets(int p, const ProgramListing& program) {
    for (size_t u = 0; u < program.units.size(); ++u) {
      const UnitListing& unit = program.units[u];
      if (unit.opcode != kStore) continue;
      // The target word index is read from the parameter stream at the Store's word byte, masked
      // to its index bits.
      const unsigned index =
          readLittle16(song_.parameterStream + unit.parameterOffset + kStoreWordByte) &
          kStoreIndexMask;
      // With W words per workspace, index 2W is word 0 of unit 2; only such first words below the
      // aux-left word count as a unit's state, and only if that unit exists and is an Envelope.
      const size_t target = index / kWorkspaceWords;
      if (index < kRecordIndexAuxLeft && index % kWorkspaceWords == 0 &&
          target < program.units.size() && program.units[target].opcode == kEnvelope) {
        add({.kind = SongProblem::kUnit,
             .limit = SongProblem::kEnvelopeState,
             .program = p,
             .unit = static_cast<int>(u),
             .byte = kStoreWordByte,
             .place = unitPlace(p, static_cast<int>(u), unit.opcode) + ", " +
                      atParameter(unit.parameterOffset + kStoreWordByte),
             .message = "word index " + std::to_string(index) +
                        " is the state word of the Envelope at unit " + std::to_string(target)});
      }
    }
  }

  void checkStreamEnds(const StreamDecoder& decoder) {
    const uint32_t command = decoder.commandPosition();
    const uint32_t parameter = decoder.parameterPosition();
    // Leftover bytes are reported with their count, e.g. a decoder stopped at 100 of 104 command
    // bytes gives 4.
    if (command != song_.commandLength) {
      add({.kind = SongProblem::kStreams,
           .limit = SongProblem::kCommandsLeft,
           .place = atCommand(command),
           .message = std::to_string(song_.commandLength - command) +
                      " CommandStream bytes follow the " + std::to_string(kProgramCount) +
                      "th program"});
    }
    if (parameter != song_.parameterLength) {
      add({.kind = SongProblem::kStreams,
           .limit = SongProblem::kParametersLeft,
           .place = atParameter(parameter),
           .message = std::to_string(song_.parameterLength - parameter) +
                      " ParameterStream bytes are never read"});
    }
  }

  // ---- places

  static std::string unitPlace(int program, int unit, unsigned opcode) {
    // An opcode past the table still gets a place, so unknown-opcode problems can name it.
    const std::string kind = opcode < kOpcodeCount ? UnitTypeTable[opcode].name : "unknown";
    return programName(program) + ", unit " + std::to_string(unit) + " (" + kind + ")";
  }
  static std::string unitPlace(const StreamDecoder& decoder) {
    return unitPlace(decoder.program(), decoder.unitIndex(), decoder.unit().opcode);
  }

  // atOpcode points at the unit's command byte; atByte points at a parameter byte and also records
  // that byte's offset within the unit.
  void atOpcode(const StreamDecoder& decoder, SongProblem::Limit limit, std::string message) {
    add({.kind = SongProblem::kUnit,
         .limit = limit,
         .program = decoder.program(),
         .unit = decoder.unitIndex(),
         .place = unitPlace(decoder) + ", " + atCommand(decoder.unit().commandOffset),
         .message = std::move(message)});
  }
  void atByte(const StreamDecoder& decoder, int byte, SongProblem::Limit limit,
              std::string message) {
    add({.kind = SongProblem::kUnit,
         .limit = limit,
         .program = decoder.program(),
         .unit = decoder.unitIndex(),
         .byte = byte,
         .place = unitPlace(decoder) + ", " +
                  atParameter(decoder.unit().parameterOffset + static_cast<uint32_t>(byte)),
         .message = std::move(message)});
  }

  void add(SongProblem problem) { problems_.push_back(std::move(problem)); }

  const SongView& song_;
  std::vector<SongProblem> problems_;
  // Delay lines taken per sample by all Delay units seen so far, across programs.
  int delayLines_ = 0;
};

}  // namespace

// A fresh checker per call, so calls do not share counts or problems.
std::vector<SongProblem> findSongProblems(const SongView& song) {
  return SongChecker(song).run();
}

// An empty result means the song passed every check; each line is prefixed with the given name.
std::vector<std::string> validateSong(const SongView& song, std::string_view name) {
  std::vector<std::string> lines;
  for (const SongProblem& problem : findSongProblems(song)) {
    lines.push_back(std::string(name) + ": " + problem.place + ": " + problem.message);
  }
  return lines;
}

}  // namespace synth
