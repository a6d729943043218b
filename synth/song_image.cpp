#include "synth/song_image.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "synth/units.h"

namespace synth {
namespace {

uint16_t readLittle16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void writeLittle16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Collects problems with their places.
class ProblemList {
 public:
  void add(SongProblem problem) { problems_.push_back(std::move(problem)); }
  std::vector<SongProblem> take() { return std::move(problems_); }

 private:
  std::vector<SongProblem> problems_;
};

std::string unitPlace(int program, size_t unit, unsigned opcode) {
  std::string kind = opcode < kOpcodeCount ? UnitHandlerTable[opcode].name : "unknown";
  return programName(program) + ", unit " + std::to_string(unit) + " (" + kind + ")";
}

std::string atCommand(uint32_t offset) {
  return "command byte " + std::to_string(offset);
}
std::string atParameter(uint32_t offset) {
  return "parameter byte " + std::to_string(offset);
}

// Problems of one unit, at its opcode (byte -1) or at one of its own
// parameter bytes.
struct UnitProblems {
  ProblemList& list;
  int program;
  size_t index;
  const UnitListing& unit;

  void atOpcode(const std::string& message, bool stack = false) const {
    list.add({SongProblem::kUnit, program, static_cast<int>(index), -1, -1, -1, stack,
              unitPlace(program, index, unit.opcode) + ", " + atCommand(unit.commandOffset),
              message});
  }
  void atByte(int byte, const std::string& message) const {
    list.add({SongProblem::kUnit, program, static_cast<int>(index), byte, -1, -1, false,
              unitPlace(program, index, unit.opcode) + ", " +
                  atParameter(unit.parameterOffset + static_cast<uint32_t>(byte)),
              message});
  }
};

// The limits on one unit's own parameter bytes. `p` points at its first byte.
void checkUnitParameters(const UnitProblems& problems, const uint8_t* p, int& delayLines) {
  switch (problems.unit.opcode) {
    case kOscillator: {
      unsigned waveforms = p[5] & kWaveformBits;
      if (std::popcount(waveforms) != 1) {
        problems.atByte(5, "flags " + std::to_string(p[5]) +
                               " must set exactly one waveform bit (1 sine, 2 triangle-saw, 4 "
                               "pulse, 8 noise)");
      }
      break;
    }
    case kDistortion:
      if (p[0] < 1 || p[0] > 127) {
        problems.atByte(0, "drive " + std::to_string(p[0]) + " is outside 1..127");
      }
      break;
    case kDelay: {
      unsigned index = p[4];
      unsigned count = p[5];
      if (count < 1) problems.atByte(5, "line count must be at least 1");
      if (index + count > kDelayLengthEntries) {
        problems.atByte(4, "lines " + std::to_string(index) + ".." +
                               std::to_string(index + count - 1) +
                               " run past the 31 entries of the delay table");
      }
      // Reported once, at the unit whose lines overflow the pool.
      int before = delayLines;
      delayLines += static_cast<int>(count);
      if (before <= kMaxDelayLinesPerSample && delayLines > kMaxDelayLinesPerSample) {
        problems.atByte(5, "the Delay units up to here take " + std::to_string(delayLines) +
                               " delay lines per sample; at most 1023 fit the pool");
      }
      break;
    }
    case kAccumulate:
      if (p[0] != kAccumulateMain && p[0] != kAccumulateAux) {
        problems.atByte(0, "selector " + std::to_string(p[0]) + " must be 0 (main) or 8 (aux)");
      }
      break;
    case kStore: {
      unsigned index = readLittle16(p + 1) & kStoreIndexMask;
      if (index > kLastStoreIndex) {
        problems.atByte(
            1, "word index " + std::to_string(index) + " is past the record's last word (435)");
      }
      break;
    }
    default: break;
  }
}

}  // namespace

std::string programName(int program) {
  return program == kGlobalRecord ? "global" : "track " + std::to_string(program);
}

std::vector<SongProblem> findSongProblems(const SongView& song, SongSummary* summary) {
  ProblemList problems;
  SongSummary local;
  SongSummary& sum = summary != nullptr ? *summary : local;
  sum = SongSummary{};
  sum.patternCount = song.patternCount;

  if (song.patternCount < 1 || song.patternCount > kMaxPatterns) {
    problems.add({SongProblem::kPatternTable, -1, -1, -1, -1, -1, false, "PatternTable",
                  "pattern count " + std::to_string(song.patternCount) + " is outside 1..256"});
  }
  for (int t = 0; t < kTrackCount; ++t) {
    for (int k = 0; k < kOrderSlots; ++k) {
      unsigned pattern = song.orderList[t * kOrderSlots + k];
      if (static_cast<int>(pattern) >= song.patternCount) {
        problems.add({SongProblem::kOrderList, -1, -1, -1, t, k, false,
                      "OrderList, track " + std::to_string(t) + " slot " + std::to_string(k),
                      "pattern " + std::to_string(pattern) + " does not exist (the song has " +
                          std::to_string(song.patternCount) + ")"});
      }
    }
  }

  auto programEnd = [&](int program, uint32_t offset, const std::string& message, bool stack) {
    problems.add({SongProblem::kProgramEnd, program, -1, -1, -1, -1, stack,
                  programName(program) + ", " + atCommand(offset), message});
  };

  uint32_t cmd = 0;
  uint32_t par = 0;
  bool aligned = true;  // false once a stream error makes later offsets meaningless
  for (int program = 0; program < kProgramCount && aligned; ++program) {
    ProgramListing listing;
    int depth = 0;
    bool stackOk = true;  // after one stack error the final depth says nothing new
    for (;;) {
      if (cmd >= song.commandLength) {
        programEnd(program, cmd, "the CommandStream ends inside the program (17 programs needed)",
                   false);
        aligned = false;
        break;
      }
      unsigned opcode = song.commandStream[cmd];
      if (opcode == kEnd) {
        ++cmd;
        break;
      }
      const size_t unitIndex = listing.units.size();
      const UnitListing unit{static_cast<uint8_t>(opcode), cmd, par, depth};
      const UnitProblems here{problems, program, unitIndex, unit};
      if (opcode >= kOpcodeCount) {
        here.atOpcode("opcode " + std::to_string(opcode) + " is not a unit type (1..11)");
        aligned = false;
        break;
      }
      // The streams still decode past the 48th unit, so later problems are
      // found too; the engine would run out of workspaces here.
      if (unitIndex == kWorkspaceCount) here.atOpcode("a program holds at most 48 units");
      const UnitType& type = UnitHandlerTable[opcode];
      if (par + type.streamBytes() > song.parameterLength) {
        problems.add({SongProblem::kUnit, program, static_cast<int>(unitIndex), -1, -1, -1, false,
                      unitPlace(program, unitIndex, opcode) + ", " + atParameter(par),
                      "the ParameterStream ends inside the unit's " +
                          std::to_string(type.streamBytes()) + " bytes"});
        aligned = false;
        break;
      }
      const uint8_t* p = song.parameterStream + par;
      StackEffect effect = unitStackEffect(opcode, p);
      if (depth < effect.takes) {
        stackOk = false;
        here.atOpcode("takes " + std::to_string(effect.takes) +
                          (effect.takes == 1 ? " stack value" : " stack values") + " but finds " +
                          std::to_string(depth),
                      true);
      } else if (depth + type.room > kStackCapacity) {
        stackOk = false;
        here.atOpcode("stack depth " + std::to_string(depth) + " plus working room " +
                          std::to_string(type.room) + " exceeds 8",
                      true);
      }
      checkUnitParameters(here, p, sum.delayLinesPerSample);
      depth = std::max(0, depth - effect.takes) + effect.leaves;
      sum.deepestStack = std::max(sum.deepestStack, depth);
      listing.units.push_back(unit);
      ++cmd;
      par += type.streamBytes();
    }
    if (aligned && stackOk && depth != 0) {
      programEnd(program, cmd - 1,
                 "the program ends with " + std::to_string(depth) +
                     (depth == 1 ? " value" : " values") + " on the stack; it must leave it empty",
                 true);
    }
    // A Store must never overwrite an Envelope's state word.
    for (size_t u = 0; u < listing.units.size(); ++u) {
      const UnitListing& unit = listing.units[u];
      if (unit.opcode != kStore) continue;
      unsigned index =
          readLittle16(song.parameterStream + unit.parameterOffset + 1) & kStoreIndexMask;
      size_t target = index / kWorkspaceWords;
      if (index < kRecordIndexAuxLeft && index % kWorkspaceWords == 0 &&
          target < listing.units.size() && listing.units[target].opcode == kEnvelope) {
        UnitProblems{problems, program, u, unit}.atByte(
            1, "word index " + std::to_string(index) + " is the state word of the Envelope " +
                   "at unit " + std::to_string(target));
      }
    }
    sum.programs.push_back(std::move(listing));
  }
  if (aligned) {
    if (cmd != song.commandLength) {
      problems.add({SongProblem::kStreams, -1, -1, -1, -1, -1, false, atCommand(cmd),
                    std::to_string(song.commandLength - cmd) +
                        " CommandStream bytes follow the 17th program"});
    }
    if (par != song.parameterLength) {
      problems.add(
          {SongProblem::kStreams, -1, -1, -1, -1, -1, false, atParameter(par),
           std::to_string(song.parameterLength - par) + " ParameterStream bytes are never read"});
    }
  }
  sum.commandBytes = cmd;
  sum.parameterBytes = par;
  return problems.take();
}

std::vector<std::string> validateSong(const SongView& song, std::string_view name,
                                      SongSummary* summary) {
  std::vector<std::string> lines;
  for (const SongProblem& problem : findSongProblems(song, summary)) {
    lines.push_back(std::string(name) + ": " + problem.place + ": " + problem.message);
  }
  return lines;
}

SongView SongTables::view() const {
  return SongView{patternTable.data(),
                  static_cast<int>(patternTable.size() / kRowsPerPattern),
                  orderList.data(),
                  commandStream.data(),
                  static_cast<uint32_t>(commandStream.size()),
                  parameterStream.data(),
                  static_cast<uint32_t>(parameterStream.size()),
                  delayLengthTable.data()};
}

SongTables copySong(const SongView& song) {
  SongTables t;
  t.patternTable.assign(song.patternTable, song.patternTable + song.patternCount * kRowsPerPattern);
  t.orderList.assign(song.orderList, song.orderList + kOrderListBytes);
  t.commandStream.assign(song.commandStream, song.commandStream + song.commandLength);
  t.parameterStream.assign(song.parameterStream, song.parameterStream + song.parameterLength);
  std::copy(song.delayLengthTable, song.delayLengthTable + kDelayLengthEntries,
            t.delayLengthTable.begin());
  return t;
}

LoadedSong parseSongImage(std::span<const uint8_t> bytes, std::string_view name) {
  LoadedSong result;
  auto fail = [&](const std::string& where, const std::string& what) {
    result.errors.push_back(std::string(name) + ": " + where + ": " + what);
    return result;
  };
  if (bytes.size() < kSongImageHeaderBytes) {
    return fail("header", "the file is " + std::to_string(bytes.size()) +
                              " bytes long, shorter than the 16-byte header");
  }
  if (std::memcmp(bytes.data(), kSongImageMagic, sizeof kSongImageMagic) != 0) {
    return fail("byte 0", "not a song image (the magic \"SYNSONG1\" is missing)");
  }
  unsigned patterns = readLittle16(&bytes[8]);
  unsigned commands = readLittle16(&bytes[10]);
  unsigned parameters = readLittle16(&bytes[12]);
  if (patterns < 1 || patterns > kMaxPatterns) {
    return fail("byte 8", "pattern count " + std::to_string(patterns) + " is outside 1..256");
  }
  if (readLittle16(&bytes[14]) != 0) return fail("byte 14", "the reserved field must be 0");
  size_t expected = kSongImageHeaderBytes + 16 * patterns + kOrderListBytes + commands +
                    parameters + 2 * kDelayLengthEntries;
  if (bytes.size() != expected) {
    return fail("header", "the header's sizes (P=" + std::to_string(patterns) + ", C=" +
                              std::to_string(commands) + ", M=" + std::to_string(parameters) +
                              ") make " + std::to_string(expected) + " bytes, but the file has " +
                              std::to_string(bytes.size()));
  }
  SongTables song;
  const uint8_t* p = bytes.data() + kSongImageHeaderBytes;
  song.patternTable.assign(p, p + 16 * patterns);
  p += 16 * patterns;
  song.orderList.assign(p, p + kOrderListBytes);
  p += kOrderListBytes;
  song.commandStream.assign(p, p + commands);
  p += commands;
  song.parameterStream.assign(p, p + parameters);
  p += parameters;
  for (int i = 0; i < kDelayLengthEntries; ++i) song.delayLengthTable[i] = readLittle16(p + 2 * i);

  result.errors = validateSong(song.view(), name);
  if (result.errors.empty()) result.song = std::move(song);
  return result;
}

LoadedSong loadSongImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LoadedSong result;
    result.errors.push_back(path + ": cannot open: " + std::strerror(errno));
    return result;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) {
    LoadedSong result;
    result.errors.push_back(path + ": read error");
    return result;
  }
  return parseSongImage(bytes, path);
}

std::vector<uint8_t> encodeSongImage(const SongView& song) {
  std::vector<uint8_t> out(kSongImageMagic, kSongImageMagic + sizeof kSongImageMagic);
  writeLittle16(out, static_cast<unsigned>(song.patternCount));
  writeLittle16(out, song.commandLength);
  writeLittle16(out, song.parameterLength);
  writeLittle16(out, 0);
  out.insert(out.end(), song.patternTable, song.patternTable + song.patternCount * kRowsPerPattern);
  out.insert(out.end(), song.orderList, song.orderList + kOrderListBytes);
  out.insert(out.end(), song.commandStream, song.commandStream + song.commandLength);
  out.insert(out.end(), song.parameterStream, song.parameterStream + song.parameterLength);
  for (int i = 0; i < kDelayLengthEntries; ++i) writeLittle16(out, song.delayLengthTable[i]);
  return out;
}

}  // namespace synth
