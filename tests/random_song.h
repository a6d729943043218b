// Random songs that respect every limit the loader checks, for tests that
// compare two ways of doing one thing (the two render paths, the image and
// its text).
#pragma once

#include <random>
#include <vector>

#include "song_builder.h"
#include "synth/song_facts.h"
#include "synth/song_image.h"
#include "synth/units.h"

namespace testing_song {

using namespace synth;

// How far a random song reaches beyond what a composer would write.
struct RandomSongShape {
  int fewestPatterns = 2;
  int mostPatterns = 8;
  bool anyPatternBytes = false;  // every row byte 0..255, not only musical ones
  bool unusedPatterns = false;   // order lists name only some of the patterns
  bool tracksAccumulate = true;  // tracks may read each other with Accumulate units
  bool randomClock = false;      // a clock of its own, anywhere within the limits
  // The GlobalInstrument's units hand each other values on the stack alone:
  // no Store, no noise, so that it mixes a block at a time.
  bool globalStackOnly = false;
  // ... and keeps no state but its delay lines (Accumulate, Delay, StackOp,
  // Pan, Output and NoOp alone), so that side mixes run in batches.
  bool globalLinesOnly = false;
};

// Builds songs that respect every limit of the loader while reaching for
// every unit type, Store flag and target, note byte and line length.
class RandomSong {
 public:
  explicit RandomSong(uint32_t seed, RandomSongShape shape = {}) : rng_(seed), shape_(shape) {}

  SongTables build() {
    SongBuilder b;
    if (shape_.randomClock) b.clock(randomClock());
    const int slots = b.songClock().slots;
    int patterns = pick(shape_.fewestPatterns, shape_.mostPatterns);
    for (int p = 1; p < patterns; ++p) b.pattern(p, randomPattern());
    // Order lists may leave the last patterns out.
    int named = shape_.unusedPatterns ? pick(1, patterns) : patterns;
    for (int t = 0; t < kTrackCount; ++t) {
      bool silent = chance(0.25);  // only release rows: the track never sounds
      for (int slot = 0; slot < slots; ++slot) {
        b.order(t, slot, static_cast<uint8_t>(silent ? 0 : pick(0, named - 1)));
      }
    }
    for (int e = 0; e < kDelayLengthEntries; ++e) {
      b.delayLength(e, static_cast<uint16_t>(chance(0.3) ? pick(0, 1) : pick(2, 700)));
    }
    for (int p = 0; p < kProgramCount; ++p) b.program(p, randomProgram(p == kGlobalRecord));
    return b.build();
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  uint8_t byte() { return static_cast<uint8_t>(pick(0, 255)); }

  // Mostly short ticks, so that a short render crosses several; any number
  // of slots.
  SongClock randomClock() {
    const int tick =
        chance(0.7) ? pick(kMinSamplesPerTick, 4000) : pick(kMinSamplesPerTick, kMaxSamplesPerTick);
    return {tick, chance(0.2) ? kMaxOrderSlots : pick(1, kMaxOrderSlots)};
  }

  std::array<uint8_t, 16> randomPattern() {
    std::array<uint8_t, 16> rows{};
    for (uint8_t& row : rows) {
      if (shape_.anyPatternBytes) {
        row = byte();
        continue;
      }
      int kind = pick(0, 9);
      if (kind < 3) {
        row = kHold;
      } else if (kind < 5) {
        row = chance(0.5) ? kRelease : static_cast<uint8_t>(pick(128, 255));
      } else {
        row = static_cast<uint8_t>(pick(2, 127));  // repeats retrigger the same note
      }
    }
    return rows;
  }

  // A unit that fits the current stack depth.
  Unit randomUnit(int depth, const std::vector<Unit>& before, bool global) {
    for (;;) {
      int opcode = pick(1, 11);
      if (global && shape_.globalLinesOnly &&
          (opcode == kEnvelope || opcode == kOscillator || opcode == kFilter ||
           opcode == kDistortion || opcode == kStore)) {
        continue;
      }
      const UnitType& type = UnitTypeTable[opcode];
      Unit u;
      switch (opcode) {
        case kEnvelope:
          u = envelope(byte() % 140, byte() % 140, byte(), byte() % 140, byte());
          break;
        case kOscillator: {
          uint8_t wave =
              static_cast<uint8_t>(1 << pick(0, global && shape_.globalStackOnly ? 2 : 3));
          uint8_t flags = static_cast<uint8_t>(wave | (chance(0.3) ? kLowFrequencyMode : 0) |
                                               (chance(0.2) ? 0xE0 & byte() : 0));
          u = oscillator(byte(), byte(), byte(), byte(), byte(), flags);
          break;
        }
        case kFilter:  // mostly inside the region where the recurrence settles
          u = filter(static_cast<uint8_t>(pick(0, 100)), static_cast<uint8_t>(pick(8, 160)),
                     byte());
          break;
        case kDistortion: {
          const Parameter& drive = type.parameters[0];
          u = distortion(static_cast<uint8_t>(pick(drive.least, drive.most)));
          break;
        }
        case kDelay: {
          int count = pick(1, 4);
          u = delay(byte(), byte(), static_cast<uint8_t>(pick(0, 127)),
                    static_cast<uint8_t>(pick(0, 127)),
                    static_cast<uint8_t>(pick(0, kDelayLengthEntries - count)),
                    static_cast<uint8_t>(count));
          break;
        }
        case kStackOp: u = stackOp(chance(0.2) ? byte() : static_cast<uint8_t>(pick(1, 9))); break;
        case kStore:
          if (global && shape_.globalStackOnly) continue;
          u = store(byte(), randomStoreWord(before));
          break;
        case kPan: u = pan(); break;
        case kOutput: u = output(byte(), byte()); break;
        case kAccumulate:
          if (!global && !shape_.tracksAccumulate) continue;
          u = accumulate(chance(0.5) ? kAccumulateMain : kAccumulateAux);
          break;
        default: u = noOp(); break;
      }
      StackEffect effect = unitStackEffect(u.opcode, u.bytes.data());
      // A stack left full could only be followed by NoOps; stay below it.
      int after = depth - effect.takes + effect.leaves;
      if (effect.takes <= depth && depth + type.room <= kStackCapacity && after < kStackCapacity) {
        return u;
      }
    }
  }

  // Mostly the modulation words of units already in the program, sometimes
  // any word of the record; never an Envelope's state word.
  unsigned randomStoreWord(const std::vector<Unit>& before) {
    unsigned index;
    if (!before.empty() && chance(0.7)) {
      int unit = pick(0, static_cast<int>(before.size()) - 1);
      static const int kWords[] = {1, 2, 4, 5, 0};
      index = static_cast<unsigned>(unit * kWorkspaceWords + kWords[pick(0, 4)]);
    } else {
      index = static_cast<unsigned>(pick(0, kLastStoreIndex));
    }
    unsigned unit = index / kWorkspaceWords;
    if (index < kRecordIndexAuxLeft && index % kWorkspaceWords == 0 && unit < before.size() &&
        before[unit].opcode == kEnvelope) {
      index += 2;  // the Envelope's gain modulation instead of its state
    }
    unsigned flags = (chance(0.3) ? kStoreAddFlag : 0) | (chance(0.3) ? kStorePopFlag : 0);
    return index | flags;
  }

  std::vector<Unit> randomProgram(bool global) {
    std::vector<Unit> units;
    if (!global && chance(0.1)) return units;  // an empty program
    int depth = 0;
    int length = pick(3, 24);
    while (static_cast<int>(units.size()) < length) {
      Unit u = randomUnit(depth, units, global);
      // A Store aimed at a later unit's word 0 may not land on an Envelope.
      StackEffect effect = unitStackEffect(u.opcode, u.bytes.data());
      depth = depth - effect.takes + effect.leaves;
      units.push_back(u);
    }
    fixEnvelopeStateTargets(units);
    // Bring the stack back to empty: an Output when a pair is there, pops after.
    while (depth > 0 && static_cast<int>(units.size()) < kWorkspaceCount) {
      if (depth >= 2 && depth + UnitTypeTable[kOutput].room <= kStackCapacity) {
        units.push_back(output(byte(), byte()));
        depth -= 2;
      } else {
        units.push_back(stackOp(kStackPop));
        depth -= 1;
      }
    }
    return units;
  }

  static void fixEnvelopeStateTargets(std::vector<Unit>& units) {
    for (Unit& u : units) {
      if (u.opcode != kStore) continue;
      unsigned word = u.bytes[1] | (u.bytes[2] << 8);
      unsigned index = word & kStoreIndexMask;
      unsigned unit = index / kWorkspaceWords;
      if (index < kRecordIndexAuxLeft && index % kWorkspaceWords == 0 && unit < units.size() &&
          units[unit].opcode == kEnvelope) {
        u.bytes[1] = static_cast<uint8_t>(u.bytes[1] + 2);
      }
    }
  }

  std::mt19937 rng_;
  RandomSongShape shape_;
};

}  // namespace testing_song
