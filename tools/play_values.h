// Positions in the song as `synth play` takes and shows them: frames, order
// slots and rows, times written m:ss.s, and the values of --from and --loop.
#pragma once

#include <cstdint>
#include <string>

#include "synth/synth.h"
#include "tools/result.h"

namespace tools {

inline constexpr uint32_t kFramesPerSlot = synth::kRowsPerPattern * synth::kSamplesPerTick;

inline uint32_t slotStart(int slot) {
  return static_cast<uint32_t>(slot) * kFramesPerSlot;
}
inline int slotOf(uint32_t frame) {
  return static_cast<int>(frame / kFramesPerSlot);
}
inline int rowOf(uint32_t frame) {
  return static_cast<int>(frame / synth::kSamplesPerTick) % synth::kRowsPerPattern;
}

// "m:ss.s", tenths cut off rather than rounded: the song's last frame shows
// as 0:56.8, never as a time the song does not reach.
std::string formatTime(uint32_t frame);

// The value of --from: "12.5" or "0:12.5" (a time, from which the first
// frame at or after it plays), or "slot:16" (the first frame of an order
// slot). The error names what is wrong.
Result<uint32_t> parseFrom(const std::string& text);

// Order slots first to last, both played.
struct SlotRange {
  int first = 0;
  int last = 0;
};

// The value of --loop: "A-B", order slots A to B (0 <= A <= B <= 63); "A"
// alone is A-A.
Result<SlotRange> parseLoop(const std::string& text);

}  // namespace tools
