// The song clock: 1,024 ticks of 2,448 samples; at the first sample of a
// tick each track reads one note byte, then the 17 programs run in record
// order and the GlobalInstrument's main pair becomes the next frame.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "synth/synth.h"
#include "synth/units.h"

namespace synth {

void updateTrackNote(Engine& engine, int track, int tick) {
  const SongView& song = engine.song;
  int slot = tick / kRowsPerPattern;
  int row = tick % kRowsPerPattern;
  unsigned pattern = song.orderList[track * kOrderSlots + slot];
  // Note bytes are signed: 1 holds, anything below 1 (0 and 128..255) releases.
  auto b = static_cast<int8_t>(song.patternTable[pattern * kRowsPerPattern + row]);
  if (b == 1) return;
  InstrumentRecord& record = engine.records[track];
  record.releaseCount += 1;
  if (b > 1) {
    // A new note, even the one already playing: clear releaseCount, note and
    // every workspace; the output words keep their last values.
    std::memset(&record, 0, offsetof(InstrumentRecord, auxLeft));
    record.note = b;
  }
}

void attachSong(Engine& engine, const SongView& song) {
  engine.song = song;
  engine.noiseSeed = kEngineConstants.noiseSeed;
}

void runInstrument(Engine& engine, InstrumentRecord& record) {
  runUnitProgram(engine, record);
  applyVoiceEnd(record);
}

Frame renderSample(Engine& engine, int tick, int sample) {
  engine.commandPosition = 0;
  engine.parameterPosition = 0;
  engine.delayCursor = 0;
  for (int t = 0; t < kTrackCount; ++t) {
    if (sample == 0) updateTrackNote(engine, t, tick);
    runInstrument(engine, engine.records[t]);
  }
  InstrumentRecord& global = engine.records[kGlobalRecord];
  global.note = kGlobalNote;
  runUnitProgram(engine, global);
  return {clampOutput(global.mainLeft), clampOutput(global.mainRight)};
}

namespace {

void noteClamp(float v, float clamped, float& peak, uint32_t& count) {
  float magnitude = v < 0 ? -v : v;
  if (magnitude > peak) peak = magnitude;
  if (!(clamped == v)) ++count;
}

}  // namespace

void addToStats(RenderStats& stats, const InstrumentRecord& global, Frame written) {
  const uint32_t clampedBefore = stats.clampedLeft + stats.clampedRight;
  noteClamp(global.mainLeft, written.left, stats.peakLeft, stats.clampedLeft);
  noteClamp(global.mainRight, written.right, stats.peakRight, stats.clampedRight);
  if (stats.clampedLeft + stats.clampedRight != clampedBefore) ++stats.clampedFrames;
  if (!std::isfinite(global.mainLeft) || !std::isfinite(global.mainRight)) ++stats.nonFinite;
}

namespace {

// Two frames as four words, left, right, left, right, and as two double
// words, one per frame. The clamp and the counts work on the bits: a
// float's magnitude as an unsigned word orders like the magnitude itself,
// with every NaN above infinity.
using FrameWords = uint32_t __attribute__((vector_size(16)));
using FramePairs = uint64_t __attribute__((vector_size(16)));

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kOneBits = 0x3F800000u;
constexpr uint32_t kInfinityBits = 0x7F800000u;

struct FrameCounts {
  FrameWords peak{};  // bits of the largest magnitude, NaN left out
  FrameWords clamped{};
  FramePairs changed{};
  FramePairs nonFinite{};
};

// A vector comparison's lanes (all ones or zero) as words.
template <class Mask>
FrameWords words(Mask mask) {
  return std::bit_cast<FrameWords>(mask);
}
// 1 for each frame with a lane set.
FramePairs framesWith(FrameWords lanes) {
  return std::bit_cast<FramePairs>(std::bit_cast<FramePairs>(lanes) != 0) & 1;
}

// Clamps two frames in place and counts them.
void clampTwoFrames(Frame* two, FrameCounts& counts) {
  FrameWords v;
  std::memcpy(&v, two, sizeof v);
  const FrameWords magnitude = v & ~kSignBit;
  const FrameWords sized = words(magnitude <= kInfinityBits);  // not NaN
  const FrameWords counted = magnitude & sized;
  counts.peak = counted > counts.peak ? counted : counts.peak;
  const FrameWords outside = words(magnitude > kOneBits);  // beyond [-1, 1], or NaN
  counts.clamped += outside & 1;
  counts.changed += framesWith(outside);
  counts.nonFinite += framesWith(words(magnitude >= kInfinityBits));
  // -1 or +1 by the sign; NaN gives +1 whatever its sign.
  const FrameWords bound = (v & kSignBit & sized) | kOneBits;
  const FrameWords clamped = (bound & outside) | (v & ~outside);
  std::memcpy(two, &clamped, sizeof clamped);
}

void mergePeak(float& peak, uint32_t bits) {
  const float candidate = std::bit_cast<float>(bits);
  if (candidate > peak) peak = candidate;
}

}  // namespace

void clampFrames(Frame* frames, uint32_t count, RenderStats& stats) {
  FrameCounts counts;
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) clampTwoFrames(frames + i, counts);
  if (i < count) {
    // The last frame beside a silent one, which counts for nothing.
    Frame two[2] = {frames[i], {0, 0}};
    clampTwoFrames(two, counts);
    frames[i] = two[0];
  }
  mergePeak(stats.peakLeft, std::max(counts.peak[0], counts.peak[2]));
  mergePeak(stats.peakRight, std::max(counts.peak[1], counts.peak[3]));
  stats.clampedLeft += counts.clamped[0] + counts.clamped[2];
  stats.clampedRight += counts.clamped[1] + counts.clamped[3];
  stats.clampedFrames += static_cast<uint32_t>(counts.changed[0] + counts.changed[1]);
  stats.nonFinite += static_cast<uint32_t>(counts.nonFinite[0] + counts.nonFinite[1]);
}

}  // namespace synth
