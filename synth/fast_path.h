// The fast path, inside the engine: the engine run from programs decoded
// once instead of streams read at every unit, giving the bits the reference
// path gives. What it derives from a song lives in FastPath, beside the
// engine's own state in a FastEngine; startEngine derives it at the start
// of a render. Programs outside the engine reach it through engine.h; only
// the engine's own sources and its tests include this header.
//
// Renders run on one thread or several (renderFramesThreaded): the tracks
// dealt out to threads that run ahead a block at a time, the
// GlobalInstrument behind them, with the same frames, records and noise
// seed at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "synth/engine.h"
#include "synth/synth.h"

namespace synth {

// ---------------------------------------------------------------------------
// The compiled programs: every unit decoded once, with its parameters scaled
// and what cannot change precomputed.

// Each program ends in a unit with step kEnd, so that the loop that runs it
// needs no count.
inline constexpr int kMaxUnits = kRecordCount * (kWorkspaceCount + 1);
inline constexpr int kMaxQuietLines = 8;  // larger programs are never skipped

// The fast path's dispatch code for a unit: its opcode, except that a
// StackOp becomes kStepStackOp + its operation (0 for every multiply-pairs
// byte), so that one dispatch decides the whole unit.
inline constexpr uint8_t kStepStackOp = 16;

struct CompiledUnit {
  uint8_t step;
  uint8_t raw;         // last parameter byte: operation, flags, type, selector or count
  uint8_t delayIndex;  // Delay: first DelayLengthTable entry
  uint16_t storeWord;  // Store: index and flags
  float slots[6];      // the scaled parameter bytes, as fetchParameters leaves them
  double derived[4];   // Envelope: rates by state; Filter: f; Distortion: k; Delay: 1 - damp
};

// An Oscillator's last increment, reused while its inputs stand still.
struct IncrementCache {
  int32_t note;
  uint32_t transposeModulation;  // float32 bits
  bool valid;
  double increment;
};

struct CompiledProgram {
  uint16_t firstUnit;
  uint16_t unitCount;
  uint16_t delayLines;  // lines its Delay units take per sample
  bool mayRestSilent;   // no Accumulate, few enough lines to watch
};

// A silent track whose program left its record and lines exactly as it found
// them would do so again at every sample until its next note byte: it rests.
struct QuietWatch {
  InstrumentRecord before;
  int32_t position[kMaxQuietLines + 1];
  float dampState[kMaxQuietLines + 1];
  float sample[kMaxQuietLines + 1];
  float dcIn[kMaxQuietLines + 1];
  float dcOut[kMaxQuietLines + 1];
};

struct FastPath {
  CompiledUnit units[kMaxUnits];
  IncrementCache increments[kMaxUnits];
  CompiledProgram programs[kRecordCount];
  uint16_t firstLine[kRecordCount];  // DelayCursor at the start of each program
  bool resting[kTrackCount];
  uint8_t awake[kTrackCount];  // the tracks not resting, in track order
  int awakeCount;
  uint16_t nextWatch[kTrackCount];  // samples to wait before watching a silent track again
  uint32_t nonzeroOutputs;          // a bit per track whose output words are not all zero
  QuietWatch watch;
  // The GlobalInstrument's program passes values only on the stack, so it
  // can run a block of samples a unit at a time (mixBlock).
  bool mixInBlocks;
  // Its units keep no state but delay lines, so that side mixes can run
  // side by side in batches (SideMixes).
  bool sidesInBatches;
};

// ---------------------------------------------------------------------------
// The engine with its fast path

struct FastEngine : Engine {
  FastPath fast;  // derived from the song by startEngine
};

// ---------------------------------------------------------------------------
// One sample in steps, for mixing the tracks more than once or running them
// apart: the note updates and the programs of some tracks, then any side
// mixes (each leaves the noise sequence where it found it), then the
// engine's own mix, which returns the frame. runTracksFast for all tracks
// followed by mixFast is renderSampleFast.

// Runs the tracks in `tracks` (a bit per track). Running them in more than
// one call per sample gives the same records only when no track reads
// another (an Accumulate unit) and the noise is drawn in track order.
void runTracksFast(FastEngine& engine, int tick, int sample, uint32_t tracks = kAllTracks);

void mixSideFast(FastEngine& engine, SideMix& side);
Frame mixFast(FastEngine& engine);
// mixFast without the clamp: the GlobalInstrument's main pair as it stands.
Frame mixUnclamped(FastEngine& engine);

// ---------------------------------------------------------------------------
// Side mixes in batches
//
// Every side mix runs the same program, and its delay lines step through the
// same positions at every sample; only the values differ. So when the
// GlobalInstrument keeps no state but its lines (Accumulate, Delay, StackOp,
// Pan, Output and NoOp alone), up to kSideBatch side mixes run in step: a
// line's samples of all of them lie side by side, and each operation runs
// over them at once, for each the very operation it runs alone.

inline constexpr int kSideBatch = 8;
struct SideBatch;
struct SideBatchDeleter {
  void operator()(SideBatch* batch) const;
};

// The side mixes one lane runs, one by one or in batches.
struct SideMixes {
  SideMix* first = nullptr;
  int count = 0;
  std::vector<std::unique_ptr<SideBatch, SideBatchDeleter>> batches;  // empty: one by one
};

// Takes the side mixes [first, first + count): in batches when the song
// allows, their records' output words and lines moved into the batches.
void startSideMixes(const FastEngine& engine, SideMixes& sides, SideMix* first, int count);
// All of them at sample n, after the tracks, each frame into its frames at
// ringIndex(n, ringFrames); each leaves the noise seed where it found it.
void runSideMixes(FastEngine& engine, SideMixes& sides, uint32_t n, uint32_t ringFrames);
// Their state back into the side mixes, as if they had run one by one.
void finishSideMixes(SideMixes& sides);

// Where frame n goes in frames of `ringFrames` (0: the song's own indices).
inline uint32_t ringIndex(uint32_t n, uint32_t ringFrames) {
  return ringFrames == 0 ? n : n % ringFrames;
}

// ---------------------------------------------------------------------------
// The mix a block at a time
//
// A GlobalInstrument whose units hand each other values on the stack alone
// (no Store, no noise) can run unit after unit over a block of samples, each
// unit doing for each sample exactly what it does in a sample's run: the
// same kernels in the same order per sample, hence the same bits, without
// the dispatch of every unit at every sample. What it reads of the tracks,
// their sums, is taken sample by sample as the tracks run.

// The Accumulate sums of one sample: the tracks' main and aux pairs, as the
// mix hears them.
struct TrackSums {
  double mainLeft, mainRight;
  double auxLeft, auxRight;
};
TrackSums sumTracks(const FastEngine& engine);

// Room for a block's stack: a block of values per stack place.
struct MixBlockStack {
  double values[kStackCapacity][kRenderBlockFrames];
};

// Runs the GlobalInstrument over `count` (up to kRenderBlockFrames)
// samples whose sums are given, writing its unclamped main pair of each
// into `out`: what mixUnclamped gives sample by sample, when
// engine.fast.mixInBlocks.
void mixBlock(FastEngine& engine, const TrackSums* sums, uint32_t count, MixBlockStack& stack,
              Frame* out);

// How a render on several threads deals out the work, in lanes: lane 0 runs
// its tracks and the GlobalInstrument on the calling thread, each other lane
// its tracks on a thread of its own, ahead. The tracks that draw
// noise are all in lane seedLane; tracks that read other tracks put all
// tracks in one lane. Lanes left without tracks are dropped, so count may
// be below the threads asked for. With side mixes, lane 1 takes all tracks
// and the first laneOneSides side mixes, lane 0 the mix and the others.
struct LanePlan {
  int count;
  uint32_t tracks[kMaxRenderThreads];  // a bit per track
  int seedLane;
  int laneOneSides;
};
LanePlan planLanes(const FastEngine& engine, int threads, int sideMixes = 0);

}  // namespace synth
