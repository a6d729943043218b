// Positions in the song as `synth play` takes and shows them: frames, order
// slots and rows, times written m:ss.s, and the values of --from and --loop.
#pragma once

#include <cstdint>
#include <string>

#include "synth/synth.h"
#include "tools/result.h"

namespace tools {

inline uint32_t slotStart(const synth::SongClock& clock, int slot) {
  return static_cast<uint32_t>(slot) * clock.framesPerSlot();
}
inline int slotOf(const synth::SongClock& clock, uint32_t frame) {
  return static_cast<int>(frame / clock.framesPerSlot());
}
inline int rowOf(const synth::SongClock& clock, uint32_t frame) {
  return static_cast<int>(frame / static_cast<uint32_t>(clock.samplesPerTick)) %
         synth::kRowsPerPattern;
}

// "m:ss.s", tenths cut off rather than rounded: the song's last frame shows
// as 0:56.8, never as a time the song does not reach.
std::string formatTime(uint32_t frame);

// "ticks of 3000 samples, 128 slots"
std::string clockText(const synth::SongClock& clock);

// The value of --from: "12.5" or "0:12.5" (a time, from which the first
// frame at or after it plays), or "slot:16" (the first frame of an order
// slot). The error names what is wrong, in the song of that clock.
Result<uint32_t> parseFrom(const std::string& text, const synth::SongClock& clock);

// Order slots first to last, both played.
struct SlotRange {
  int first = 0;
  int last = 0;
};

// The value of --loop: "A-B", order slots A to B (0 <= A <= B < the
// clock's slots); "A" alone is A-A.
Result<SlotRange> parseLoop(const std::string& text, const synth::SongClock& clock);

}  // namespace tools
