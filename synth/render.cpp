// The song clock: the song's ticks of its samples each; at the first sample of a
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
  unsigned pattern = song.orderEntry(track, slot);
  applyNoteByte(engine.records[track], song.patternTable[pattern * kRowsPerPattern + row]);
}

void applyNoteByte(InstrumentRecord& record, uint8_t b) {
  const NoteKind kind = noteKind(b);
  if (kind == NoteKind::kHold) return;
  record.releaseCount += 1;
  if (kind == NoteKind::kNewNote) {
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
  if (stats.clampedLeft + stats.clampedRight != clampedBefore) {
    if (stats.clampedFrames == 0) stats.firstClamped = stats.frames;
    ++stats.clampedFrames;
  }
  if (!std::isfinite(global.mainLeft) || !std::isfinite(global.mainRight)) {
    if (stats.nonFinite == 0) stats.firstNonFinite = stats.frames;
    ++stats.nonFinite;
  }
  ++stats.frames;
}

namespace {

// Two frames as four words, left, right, left, right, and as two double
// words, one per frame. The clamp and the counts work on the bits: a
// float's magnitude as a word orders like the magnitude itself, with every
// NaN above infinity, and as it has no sign bit, signed comparisons serve.
using FrameWords = int32_t __attribute__((vector_size(16)));
using FramePairs = uint64_t __attribute__((vector_size(16)));

constexpr int32_t kMagnitudeBits = 0x7FFFFFFF;
constexpr int32_t kOneBits = 0x3F800000;
constexpr int32_t kInfinityBits = 0x7F800000;

struct FrameCounts {
  FrameWords peak{};  // bits of the largest magnitude, NaN left out
  FrameWords clamped{};
  FramePairs changed{};
  FramePairs nonFinite{};
};

// 1 for each frame with a lane set (a comparison's all-ones).
FramePairs framesWith(FrameWords lanes) {
  const FramePairs pairs = std::bit_cast<FramePairs>(lanes);
  return (pairs | (pairs >> 32)) & 1;
}

// Clamps two frames in place and counts them.
void clampTwoFrames(Frame* two, FrameCounts& counts) {
  FrameWords v;
  std::memcpy(&v, two, sizeof v);
  const FrameWords magnitude = v & kMagnitudeBits;
  const FrameWords sized = magnitude <= kInfinityBits;  // not NaN
  const FrameWords counted = magnitude & sized;
  const FrameWords larger = counted > counts.peak;
  counts.peak = (counted & larger) | (counts.peak & ~larger);
  const FrameWords outside = magnitude > kOneBits;  // beyond [-1, 1], or NaN
  counts.clamped -= outside;
  counts.changed += framesWith(outside);
  counts.nonFinite += framesWith(magnitude >= kInfinityBits);
  // -1 or +1 by the sign; NaN gives +1 whatever its sign.
  const FrameWords bound = (v & ~kMagnitudeBits & sized) | kOneBits;
  const FrameWords clamped = (bound & outside) | (v & ~outside);
  std::memcpy(two, &clamped, sizeof clamped);
}

// Until the stats know the first frame the clamp changes and the first
// frame that is not finite, each block is looked through for them before
// it is clamped: a read of the block, which stops once both are found.
void findFirstBad(const Frame* frames, uint32_t count, RenderStats& stats) {
  bool wantClamped = stats.clampedFrames == 0;
  bool wantNonFinite = stats.nonFinite == 0;
  for (uint32_t i = 0; i < count && (wantClamped || wantNonFinite); ++i) {
    const int32_t left = std::bit_cast<int32_t>(frames[i].left) & kMagnitudeBits;
    const int32_t right = std::bit_cast<int32_t>(frames[i].right) & kMagnitudeBits;
    const int32_t larger = std::max(left, right);
    if (wantClamped && larger > kOneBits) {
      stats.firstClamped = stats.frames + i;
      wantClamped = false;
    }
    if (wantNonFinite && larger >= kInfinityBits) {
      stats.firstNonFinite = stats.frames + i;
      wantNonFinite = false;
    }
  }
}

void mergePeak(float& peak, int32_t bits) {
  const float candidate = std::bit_cast<float>(bits);
  if (candidate > peak) peak = candidate;
}

}  // namespace

void clampFrames(Frame* frames, uint32_t count, RenderStats& stats) {
  if (stats.clampedFrames == 0 || stats.nonFinite == 0) findFirstBad(frames, count, stats);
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
  stats.clampedLeft += static_cast<uint32_t>(counts.clamped[0] + counts.clamped[2]);
  stats.clampedRight += static_cast<uint32_t>(counts.clamped[1] + counts.clamped[3]);
  stats.clampedFrames += static_cast<uint32_t>(counts.changed[0] + counts.changed[1]);
  stats.nonFinite += static_cast<uint32_t>(counts.nonFinite[0] + counts.nonFinite[1]);
  stats.frames += count;
}

}  // namespace synth
