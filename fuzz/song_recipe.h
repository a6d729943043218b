// Bytes read as the recipe of a valid song, so that a fuzzer searching the
// render paths spends its time on songs the engine plays rather than on
// images the loader refuses. Every choice a byte makes is bent into the
// loader's limits: the stack, the waveform bit, drive, delay lines,
// selectors and Store targets.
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
    for (int track = 0; track < synth::kTrackCount; ++track) {
      // A short cycle of patterns, repeated over the 64 slots.
      const int period = 1 + next() % 4;
      uint8_t cycle[4];
      for (int i = 0; i < period; ++i) cycle[i] = static_cast<uint8_t>(next() % patterns);
      for (int slot = 0; slot < synth::kOrderSlots; ++slot)
        t.orderList.push_back(cycle[slot % period]);
    }
    for (uint16_t& length : t.delayLengthTable) length = static_cast<uint16_t>(next() * 8);
    for (int p = 0; p < synth::kRecordCount; ++p) program(t);
    return t;
  }

 private:
  uint8_t next() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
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

  static void bend(uint8_t opcode, std::vector<uint8_t>& b) {
    switch (opcode) {
      case synth::kOscillator:
        b[5] = static_cast<uint8_t>((b[5] & ~synth::kWaveformBits) | (1u << (b[5] & 3)));
        break;
      case synth::kDistortion: b[0] = static_cast<uint8_t>(1 + b[0] % 127); break;
      case synth::kDelay:
        b[5] = static_cast<uint8_t>(1 + b[5] % 4);
        b[4] = static_cast<uint8_t>(b[4] % (synth::kDelayLengthEntries + 1 - b[5]));
        break;
      case synth::kAccumulate:
        b[0] = (b[0] & 1) ? synth::kAccumulateAux : synth::kAccumulateMain;
        break;
      case synth::kStore: {
        unsigned word = b[1] | (b[2] << 8);
        unsigned index = (word & synth::kStoreIndexMask) % (synth::kLastStoreIndex + 1);
        word = (word & ~synth::kStoreIndexMask) | index;
        b[1] = static_cast<uint8_t>(word & 0xFF);
        b[2] = static_cast<uint8_t>(word >> 8);
        break;
      }
      default: break;
    }
  }

  const uint8_t* data_;
  size_t size_;
};

}  // namespace fuzz
