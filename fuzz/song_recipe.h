// Bytes read as the recipe of a valid song, so that a fuzzer searching the
// render paths spends its time on songs the engine plays rather than on
// images the loader refuses. Every choice a byte makes is bent into the
// loader's limits: the stack, each parameter's limit as the unit table
// gives it, the delay lines and the Store targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "synth/song_image.h"
#include "synth/synth.h"
#include "synth/units.h"

namespace fuzz {

class Recipe {
 public:
  Recipe(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  synth::SongTables song() {
    synth::SongTables t;
    const int patterns = 1 + next() % 8;
    for (int i = 0; i < patterns * synth::kRowsPerPattern; ++i) t.patternTable.push_back(next());
    // Each track: a short cycle of patterns, repeated over the slots.
    int periods[synth::kTrackCount];
    uint8_t cycles[synth::kTrackCount][4];
    for (int track = 0; track < synth::kTrackCount; ++track) {
      periods[track] = 1 + next() % 4;
      for (int i = 0; i < periods[track]; ++i) {
        cycles[track][i] = static_cast<uint8_t>(next() % patterns);
      }
    }
    for (uint16_t& length : t.delayLengthTable) length = static_cast<uint16_t>(next() * 8);
    for (int p = 0; p < synth::kRecordCount; ++p) program(t);
    // The clock comes last, so that a recipe that runs out before it has
    // the standard clock.
    t.clock = clock();
    for (int track = 0; track < synth::kTrackCount; ++track) {
      for (int slot = 0; slot < t.clock.slots; ++slot) {
        t.orderList.push_back(cycles[track][slot % periods[track]]);
      }
    }
    return t;
  }

 private:
  uint8_t next() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }

  synth::SongClock clock() {
    const int tick = next();
    const int slots = next();
    if (tick == 0) return synth::kStandardClock;
    constexpr int kStep = (synth::kMaxSamplesPerTick - synth::kMinSamplesPerTick) / 254;
    return {synth::kMinSamplesPerTick + (tick - 1) * kStep, 1 + slots};
  }

  struct Unit {
    uint8_t opcode;
    std::vector<uint8_t> bytes;
  };

  void push(std::vector<Unit>& units, int& depth, uint8_t opcode, std::vector<uint8_t> bytes) {
    const synth::StackEffect effect = synth::unitStackEffect(opcode, bytes.data());
    depth += effect.leaves - effect.takes;
    units.push_back({opcode, std::move(bytes)});
  }

  void program(synth::SongTables& t) {
    std::vector<Unit> units;
    int depth = 0;
    const int wanted = next() % 14;
    for (int n = 0; n < wanted && units.size() < 36; ++n) {
      const uint8_t opcode = static_cast<uint8_t>(1 + next() % 11);
      const synth::UnitType& type = synth::UnitTypeTable[opcode];
      std::vector<uint8_t> bytes;
      for (int i = 0; i < type.streamBytes(); ++i) bytes.push_back(next());
      bend(opcode, bytes);
      const synth::StackEffect effect = synth::unitStackEffect(opcode, bytes.data());
      // Notes as values until the unit finds what it takes, pops until it
      // has its room.
      while (depth < effect.takes) push(units, depth, synth::kStackOp, {synth::kStackPushNote});
      while (depth + type.room > synth::kStackCapacity ||
             depth - effect.takes + effect.leaves > synth::kStackCapacity - 1) {
        push(units, depth, synth::kStackOp, {synth::kStackPop});
      }
      push(units, depth, opcode, bytes);
    }
    while (depth > 0) push(units, depth, synth::kStackOp, {synth::kStackPop});
    // No Store may aim at an Envelope's state word.
    for (Unit& u : units) {
      if (u.opcode != synth::kStore) continue;
      unsigned word = u.bytes[1] | (u.bytes[2] << 8);
      unsigned index = word & synth::kStoreIndexMask;
      unsigned target = index / synth::kWorkspaceWords;
      if (index < synth::kRecordIndexAuxLeft && index % synth::kWorkspaceWords == 0 &&
          target < units.size() && units[target].opcode == synth::kEnvelope) {
        u.bytes[1] = static_cast<uint8_t>(u.bytes[1] + 2);
      }
    }
    for (const Unit& u : units) {
      t.commandStream.push_back(u.opcode);
      t.parameterStream.insert(t.parameterStream.end(), u.bytes.begin(), u.bytes.end());
    }
    t.commandStream.push_back(synth::kEnd);
  }

  // Bends a unit's random bytes into the limits the unit table gives its
  // parameters, and keeps its delay lines few and inside the table.
  static void bend(uint8_t opcode, std::vector<uint8_t>& b) {
    const synth::UnitType& type = synth::UnitTypeTable[opcode];
    int at = 0;
    for (int i = 0; i < type.parameterCount; ++i) {
      const synth::Parameter& p = type.parameters[i];
      uint8_t& byte = b[at];
      at += p.width();
      switch (p.limit) {
        case synth::kAnyValue: break;
        case synth::kRange:
          if (p.form == synth::kStoreWordParameter) {
            unsigned word = synth::readLittle16(&byte);
            word =
                (word & ~synth::kStoreIndexMask) | (word & synth::kStoreIndexMask) % (p.most + 1);
            (&byte)[0] = static_cast<uint8_t>(word & 0xFF);
            (&byte)[1] = static_cast<uint8_t>(word >> 8);
          } else {
            byte = static_cast<uint8_t>(p.least + byte % (p.most - p.least + 1));
          }
          break;
        case synth::kNamedValue:
          byte = static_cast<uint8_t>(p.names[byte % p.nameCount].value);
          break;
        case synth::kOneBitOf: {
          unsigned bits[16];
          int count = 0;
          for (unsigned bit = 1; bit <= p.bits; bit <<= 1) {
            if (p.bits & bit) bits[count++] = bit;
          }
          byte = static_cast<uint8_t>((byte & ~p.bits) | bits[byte % count]);
          break;
        }
      }
    }
    if (type.lineCount != synth::kNone) {
      // A few lines each, so that a song's delay lines stay cheap to clear.
      uint8_t& count = b[type.lineCount];
      count = static_cast<uint8_t>(1 + count % 4);
      uint8_t& index = b[type.lineIndex];
      index = static_cast<uint8_t>(index % (synth::kDelayLengthEntries + 1 - count));
    }
  }

  const uint8_t* data_;
  size_t size_;
};

}  // namespace fuzz
