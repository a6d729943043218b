// The fast path: the same unit kernels as the unit routines, run from
// programs decoded once instead of streams read at every sample.
//
// Every shortcut here gives the bits the reference path gives:
// - parameters are scaled once, exactly as fetchParameters scales them;
// - an Envelope's rates, a Filter's coefficient and a Distortion's curve are
//   pure functions of their bytes, computed once with the same expressions;
// - an Oscillator's increment is recomputed only when its inputs (the note
//   and its transpose-modulation word) change;
// - a silent track rests once one run of its program has left its record
//   and its delay lines bit for bit as they were: with nothing else feeding
//   it, every later run until its next note byte would do the same.
#include "synth/fast_path.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "synth/delay.h"
#include "synth/envelope.h"
#include "synth/filter.h"
#include "synth/large_buffer.h"
#include "synth/oscillator.h"
#include "synth/routing.h"
#include "synth/song_facts.h"
#include "synth/units.h"

// The program loops are built three times: for any x86-64, for processors
// with AVX2 (x86-64-v3) and for those with AVX-512 (x86-64-v4), picked once
// at load time. The newer instructions give the same results (they round
// alike, and contraction into fused multiply-adds stays off), only sooner:
// trunc in one instruction, three-operand forms, and the side mixes of a
// batch eight at a time.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define SYNTH_SAMPLE_LOOP \
  __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define SYNTH_SAMPLE_LOOP
#endif

namespace synth {
namespace {

CompiledUnit compileUnit(unsigned opcode, const uint8_t* bytes) {
  CompiledUnit u{};
  u.step = static_cast<uint8_t>(opcode);
  const int parameterBytes = UnitShapeTable[opcode].parameterBytes;
  for (int i = 0; i < parameterBytes; ++i) {
    u.slots[i] = static_cast<float>(bytes[i]) * kEngineConstants.parameterScale;
  }
  if (parameterBytes > 0) u.raw = bytes[parameterBytes - 1];
  ParameterScratch scratch{};
  std::memcpy(scratch.slots, u.slots, sizeof u.slots);
  switch (opcode) {
    case kEnvelope:
      for (int state : {kAttack, kDecay, kRelease})
        u.derived[state] = exp2Parameter(scratch, state);
      break;
    case kFilter: {
      double frequency = u.slots[kFilterFrequency];
      u.derived[0] = frequency * frequency;
      break;
    }
    case kDistortion: u.derived[0] = waveshapeCurve(u.slots[kDistortionDrive]); break;
    case kDelay:
      u.delayIndex = bytes[kDelayIndexByte];
      u.derived[0] = 1 - static_cast<double>(u.slots[kDelayDamp]);
      break;
    case kStore: u.storeWord = readLittle16(bytes + kStoreWordByte); break;
    case kStackOp: {
      unsigned operation = bytes[0] <= kStackPushNote ? bytes[0] : unsigned{kStackMultiplyPairs};
      u.step = static_cast<uint8_t>(kStepStackOp + operation);
      break;
    }
    default: break;
  }
  return u;
}

void compileSong(FastEngine& engine) {
  FastPath& fast = engine.fast;
  fast = FastPath{};
  int unitCount = 0;
  int lines = 0;
  fast.programs[0] = CompiledProgram{0, 0, 0, true};
  // The song is valid: the decoder meets nothing but units and program ends.
  StreamDecoder decoder(engine.song);
  for (StreamDecoder::Step step; (step = decoder.next()) != StreamDecoder::kSongEnd;) {
    const int p = decoder.program();
    CompiledProgram& program = fast.programs[p];
    if (step == StreamDecoder::kProgramEnd) {
      fast.units[unitCount] = CompiledUnit{};  // step kEnd
      fast.increments[unitCount++] = IncrementCache{};
      fast.firstLine[p] = static_cast<uint16_t>(lines);
      lines += program.delayLines;
      if (program.delayLines > kMaxQuietLines) program.mayRestSilent = false;
      if (p + 1 < kRecordCount) {
        fast.programs[p + 1] = CompiledProgram{static_cast<uint16_t>(unitCount), 0, 0, true};
      }
      continue;
    }
    const unsigned opcode = decoder.unit().opcode;
    fast.units[unitCount] = compileUnit(opcode, decoder.unitBytes());
    fast.increments[unitCount++] = IncrementCache{};
    ++program.unitCount;
    program.delayLines =
        static_cast<uint16_t>(program.delayLines + unitDelayLines(opcode, decoder.unitBytes()));
    if (opcode == kAccumulate) program.mayRestSilent = false;
  }
  for (int t = 0; t < kTrackCount; ++t) {
    fast.resting[t] = false;
    fast.awake[t] = static_cast<uint8_t>(t);
  }
  fast.awakeCount = kTrackCount;
  fast.nonzeroOutputs = kAllTracks;
  const CompiledProgram& global = fast.programs[kGlobalRecord];
  fast.sidesInBatches =
      std::all_of(fast.units + global.firstUnit, fast.units + global.firstUnit + global.unitCount,
                  [](const CompiledUnit& u) {
                    return u.step == kAccumulate || u.step == kDelay || u.step >= kStepStackOp ||
                           u.step == kPan || u.step == kOutput || u.step == kNoOp;
                  });
  fast.mixInBlocks = std::all_of(
      fast.units + global.firstUnit, fast.units + global.firstUnit + global.unitCount,
      [](const CompiledUnit& u) {
        return u.step != kStore && !(u.step == kOscillator && oscillatorDrawsNoise(u.raw));
      });
}

// The SignalStack of one program run, with its top value kept apart so that
// it can live in a register: most units work on the top alone, and a value
// passed from one unit to the next then never goes through memory. Below
// the top, value n (n >= 1) is below_[depth - n]; below_[0] is a spare slot
// that catches the top when the stack was empty.
struct CachedStack {
  double top_ = 0;
  double below_[kStackCapacity + 1];
  int depth = 0;

  void push(double v) {
    below_[depth++] = top_;
    top_ = v;
  }
  double pop() {
    double v = top_;
    top_ = below_[--depth];
    return v;
  }
  double& top() { return top_; }
  double& below(int n) { return below_[depth - n]; }
};

inline double oscillatorIncrementCached(IncrementCache& cache, const CompiledUnit& u,
                                        const UnitWorkspace& ws, int32_t note) {
  bool lowFrequency = (u.raw & kLowFrequencyMode) != 0;
  int32_t key = lowFrequency ? 0 : note;
  uint32_t modulation = ws.words[1];
  if (!cache.valid || cache.note != key || cache.transposeModulation != modulation) {
    double s = oscillatorSemitones(u.slots[kOscillatorTranspose], u.slots[kOscillatorDetune],
                                   ws.asFloat(1));
    if (!lowFrequency) s = s + note;
    cache = IncrementCache{key, modulation, true, oscillatorIncrement(s, lowFrequency)};
  }
  return cache.increment;
}

// Asks for the cache line a little way ahead of a delay line's position: a
// program may step through more lines at once than the processor follows
// by itself. Worked out on the address as a number, since it may lie past
// the line's end.
inline void prefetchAhead(const float* position) {
  constexpr uintptr_t kAhead = 256;  // bytes: 64 samples
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(position) + kAhead),
                     1);
}

// `line` is the DelayLine at the cursor; it is left past the unit's lines.
inline void runDelayUnit(const FastEngine& engine, const CompiledUnit& u, DelayLine*& line,
                         double& x) {
  const double pregain = u.slots[kDelayPregain];
  const double dry = u.slots[kDelayDry];
  const double feedback = u.slots[kDelayFeedback];
  const double damp = u.slots[kDelayDamp];
  const double oneMinusDamp = u.derived[0];
  const uint16_t* lengths = engine.song.delayLengthTable + u.delayIndex;
  double acc = x * dry;
  double in = (x * pregain) * pregain;
  DelayLine* const end = line + u.raw;
  for (; line != end; ++line, ++lengths) {
    prefetchAhead(line->samples + line->position);
    acc = acc + delayLineStep(*line, *lengths, oneMinusDamp, damp, feedback, in);
  }
  x = dcBlock(*end, acc);
}

// One unit of a compiled program on `record`, the stack in `s`: every path
// that runs compiled units runs them here. Its Delay units take lines from
// `lines` on (left past them), its noise Oscillators draw from `seed`, its
// Accumulate units sum the tracks in `sum` (a bit per track). Returns false
// at the program's end, where it does nothing.
template <class Stack>
inline bool runUnit(FastEngine& engine, const CompiledUnit* u, IncrementCache& increment,
                    InstrumentRecord& record, UnitWorkspace& ws, int32_t note, DelayLine*& lines,
                    int32_t& seed, uint32_t sum, Stack& s) {
  switch (u->step) {
    case kEnd: return false;
    case kEnvelope:
      if (note == 0) {
        s.push(0.0);
      } else {
        s.push(envelopeStep(record, ws, u->slots[kEnvelopeSustain], u->slots[kEnvelopeGain],
                            [&](int state) { return u->derived[state]; }));
      }
      break;
    case kOscillator:
      if (note == 0) {
        s.push(0.0);
      } else {
        double step = oscillatorIncrementCached(increment, *u, ws, note);
        double v = oscillatorWave(ws, step, u->slots[kOscillatorPhase], u->slots[kOscillatorColour],
                                  u->raw, seed);
        s.push(v * u->slots[kOscillatorGain]);
      }
      break;
    case kFilter:
      if (note != 0) {
        s.top() = filterStep(ws, u->derived[0], u->slots[kFilterResonance], u->raw, s.top());
      }
      break;
    case kDistortion:
      if (note != 0) s.top() = waveshapeWithCurve(s.top(), u->derived[0]);
      break;
    case kDelay: runDelayUnit(engine, *u, lines, s.top()); break;
    // Each operation calls the kernel with a constant, which folds its switch away.
    case kStepStackOp + kStackMultiplyPairs: applyStackOp(s, kStackMultiplyPairs, note); break;
    case kStepStackOp + kStackPop: applyStackOp(s, kStackPop, note); break;
    case kStepStackOp + kStackAdd: applyStackOp(s, kStackAdd, note); break;
    case kStepStackOp + kStackMultiply: applyStackOp(s, kStackMultiply, note); break;
    case kStepStackOp + kStackDuplicate: applyStackOp(s, kStackDuplicate, note); break;
    case kStepStackOp + kStackExchange: applyStackOp(s, kStackExchange, note); break;
    case kStepStackOp + kStackAddKeep: applyStackOp(s, kStackAddKeep, note); break;
    case kStepStackOp + kStackMultiplyKeep: applyStackOp(s, kStackMultiplyKeep, note); break;
    case kStepStackOp + kStackAddPairs: applyStackOp(s, kStackAddPairs, note); break;
    case kStepStackOp + kStackPushNote: applyStackOp(s, kStackPushNote, note); break;
    case kStore: applyStore(record, s, u->slots[kStoreAmount], u->storeWord); break;
    case kPan: applyPan(s); break;
    case kOutput: applyOutput(record, s, u->slots[kOutputGain], u->slots[kOutputAux]); break;
    case kAccumulate: applyAccumulate(engine.records, s, u->raw, sum); break;
    case kNoOp: break;
    default: __builtin_unreachable();  // compileUnit gives no other step
  }
  return true;
}

// Runs a program on `record`, its Delay units taking lines from `lines` on
// and its noise Oscillators drawing from `seed`. Accumulate units sum the
// tracks in `sum` (a bit per track).
SYNTH_SAMPLE_LOOP void runCompiledProgram(FastEngine& engine, int program, InstrumentRecord& record,
                                          DelayLine* lines, int32_t& seed, uint32_t sum) {
  FastPath& fast = engine.fast;
  const CompiledProgram& prog = fast.programs[program];
  const CompiledUnit* units = fast.units + prog.firstUnit;
  IncrementCache* increments = fast.increments + prog.firstUnit;
  // Programs start and end on an empty stack, so a local one serves.
  CachedStack s;
  const int32_t note = record.note;  // no unit can change it while the program runs
  UnitWorkspace* ws = record.workspaces;
  for (const CompiledUnit* u = units;
       runUnit(engine, u, increments[u - units], record, *ws, note, lines, seed, sum, s);
       ++u, ++ws) {
  }
}

// The state one run of a silent program can touch: its record, and for each
// of its lines the position, the damping state and the slot at the position,
// plus the DC blockers' state in the lines after.
void watchBefore(FastEngine& engine, int track) {
  QuietWatch& w = engine.fast.watch;
  w.before = engine.records[track];
  const int first = engine.fast.firstLine[track];
  for (int i = 0; i <= engine.fast.programs[track].delayLines; ++i) {
    const DelayLine& line = engine.delayLines[first + i];
    w.position[i] = line.position;
    w.dampState[i] = line.dampState;
    w.sample[i] = line.samples[line.position];
    w.dcIn[i] = line.dcIn;
    w.dcOut[i] = line.dcOut;
  }
}

template <class T>
bool sameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool unchangedSinceWatch(const FastEngine& engine, int track) {
  const QuietWatch& w = engine.fast.watch;
  if (!sameBits(w.before, engine.records[track])) return false;
  const int first = engine.fast.firstLine[track];
  for (int i = 0; i <= engine.fast.programs[track].delayLines; ++i) {
    const DelayLine& line = engine.delayLines[first + i];
    if (line.position != w.position[i]) return false;
    if (!sameBits(line.dampState, w.dampState[i]) || !sameBits(line.dcIn, w.dcIn[i]) ||
        !sameBits(line.dcOut, w.dcOut[i]) || !sameBits(line.samples[line.position], w.sample[i])) {
      return false;
    }
  }
  return true;
}

constexpr uint16_t kWatchInterval = 127;

// Whether any output word is other than +0 or -0 (a NaN counts as non-zero).
bool hasNonzeroOutput(const InstrumentRecord& r) {
  uint32_t bits = std::bit_cast<uint32_t>(r.auxLeft) | std::bit_cast<uint32_t>(r.auxRight) |
                  std::bit_cast<uint32_t>(r.mainLeft) | std::bit_cast<uint32_t>(r.mainRight);
  return (bits << 1) != 0;
}

}  // namespace

void startEngine(FastEngine& engine, const SongView& song) {
  attachSong(engine, song);
  compileSong(engine);
}

namespace {

// Runs the tracks not resting, in track order. Right after new note bytes
// a silent track is watched at once, else only every so often.
void runAwakeTracks(FastEngine& engine, bool firstAfterNotes) {
  FastPath& fast = engine.fast;
  int stillAwake = 0;
  for (int i = 0; i < fast.awakeCount; ++i) {
    const int t = fast.awake[i];
    InstrumentRecord& record = engine.records[t];
    // Watching costs a copy of the record; a track still ringing out is
    // looked at again only every so often.
    bool watch = false;
    if (record.note == 0 && fast.programs[t].mayRestSilent) {
      if (firstAfterNotes || fast.nextWatch[t] == 0) {
        watch = true;
        fast.nextWatch[t] = kWatchInterval;
      } else {
        --fast.nextWatch[t];
      }
    }
    if (watch) watchBefore(engine, t);
    runCompiledProgram(engine, t, record, engine.delayLines + fast.firstLine[t], engine.noiseSeed,
                       kAllTracks);
    applyVoiceEnd(record);
    if (watch) fast.resting[t] = unchangedSinceWatch(engine, t);
    if (!fast.resting[t]) fast.awake[stillAwake++] = static_cast<uint8_t>(t);
    uint32_t bit = 1u << t;
    if (hasNonzeroOutput(record)) {
      fast.nonzeroOutputs |= bit;
    } else {
      fast.nonzeroOutputs &= ~bit;
    }
  }
  fast.awakeCount = stillAwake;
}

}  // namespace

void runTracksFast(FastEngine& engine, int tick, int sample, uint32_t tracks) {
  FastPath& fast = engine.fast;
  if (sample == 0) {
    // A note update writes only its own track's note, releaseCount and
    // workspaces, which no other track's program reads, so all tracks can be
    // updated before the first program runs. New rows may change any
    // record: every track runs again at least once.
    fast.awakeCount = 0;
    for (int t = 0; t < kTrackCount; ++t) {
      if (((tracks >> t) & 1) == 0) continue;
      updateTrackNote(engine, t, tick);
      fast.resting[t] = false;
      fast.awake[fast.awakeCount++] = static_cast<uint8_t>(t);
    }
  }
  runAwakeTracks(engine, sample == 0);
}

void mixSideFast(FastEngine& engine, SideMix& side) {
  // The side mix draws the same noise as the engine's own mix will.
  int32_t seed = engine.noiseSeed;
  side.record.note = kGlobalNote;
  runCompiledProgram(engine, kGlobalRecord, side.record, side.lines, seed,
                     engine.fast.nonzeroOutputs & ~side.mutedTracks);
}

Frame mixUnclamped(FastEngine& engine) {
  InstrumentRecord& global = engine.records[kGlobalRecord];
  global.note = kGlobalNote;
  // Every track has run when the GlobalInstrument's program runs, so the
  // tracks known to hold zeros can be left out of its sums.
  runCompiledProgram(engine, kGlobalRecord, global,
                     engine.delayLines + engine.fast.firstLine[kGlobalRecord], engine.noiseSeed,
                     engine.fast.nonzeroOutputs & ~engine.mutedTracks);
  return {global.mainLeft, global.mainRight};
}

// ---------------------------------------------------------------------------
// Side mixes in batches

struct SideBatch {
  int count = 0;
  SideMix* sides[kSideBatch] = {};
  int lineCount = 0;  // the GlobalInstrument's lines and the one after them
  std::vector<int32_t> position;
  std::vector<uint16_t> length;
  // Per line, a value per side mix: [line * kSideBatch + k].
  std::vector<float> dampState, dcIn, dcOut;
  std::vector<size_t> firstSample;  // per line, in `samples`
  // Per line, its samples in turn, each a value per side mix.
  LargeArray<float> samples;
};

void SideBatchDeleter::operator()(SideBatch* batch) const {
  delete batch;
}

namespace {

// Side mix k's place on the stack of a batch: its column of the places.
struct BatchStackAt {
  double (*places)[kSideBatch];
  int depth;
  int k;

  void push(double v) { places[depth++][k] = v; }
  double pop() { return places[--depth][k]; }
  double& top() { return places[depth - 1][k]; }
  double& below(int n) { return places[depth - 1 - n][k]; }
};

// The lines of side mix `side` as the batch holds them: from the side mix
// into the batch, or back.
void moveLines(SideBatch& batch, int k, bool intoBatch) {
  DelayLine* lines = batch.sides[k]->lines;
  for (int i = 0; i < batch.lineCount; ++i) {
    DelayLine& line = lines[i];
    const size_t at = static_cast<size_t>(i) * kSideBatch + static_cast<size_t>(k);
    float* samples = batch.samples.data() + batch.firstSample[i];
    const uint32_t reached = batch.length[i] > 1 ? batch.length[i] : 1u;
    if (intoBatch) {
      batch.position[i] = line.position;
      batch.dampState[at] = line.dampState;
      batch.dcIn[at] = line.dcIn;
      batch.dcOut[at] = line.dcOut;
      for (uint32_t p = 0; p < reached; ++p) samples[p * kSideBatch + k] = line.samples[p];
    } else {
      line.position = batch.position[i];
      line.dampState = batch.dampState[at];
      line.dcIn = batch.dcIn[at];
      line.dcOut = batch.dcOut[at];
      for (uint32_t p = 0; p < reached; ++p) line.samples[p] = samples[p * kSideBatch + k];
    }
  }
}

// One sample of a batch's side mixes: the GlobalInstrument's units, each
// over every side mix of the batch before the next.
SYNTH_SAMPLE_LOOP void runBatch(FastEngine& engine, SideBatch& batch, uint32_t n,
                                uint32_t ringFrames) {
  const FastPath& fast = engine.fast;
  const CompiledProgram& program = fast.programs[kGlobalRecord];
  const CompiledUnit* const units = fast.units + program.firstUnit;
  uint32_t heard[kSideBatch] = {};
  for (int k = 0; k < batch.count; ++k) {
    heard[k] = fast.nonzeroOutputs & ~batch.sides[k]->mutedTracks;
    batch.sides[k]->record.note = kGlobalNote;
  }
  // A batch of fewer side mixes leaves its last columns at zero: nothing
  // they hold reaches a side mix.
  double places[kStackCapacity][kSideBatch];
  int depth = 0;
  int line = 0;
  for (const CompiledUnit* u = units; u->step != kEnd; ++u) {
    switch (u->step) {
      case kAccumulate:
        for (int k = 0; k < batch.count; ++k) {
          BatchStackAt at{places, depth, k};
          applyAccumulate(engine.records, at, u->raw, heard[k]);
        }
        for (int k = batch.count; k < kSideBatch; ++k) places[depth][k] = places[depth + 1][k] = 0;
        depth += 2;
        break;
      case kStepStackOp + kStackExchange: std::swap(places[depth - 1], places[depth - 2]); break;
      case kStepStackOp + kStackAddPairs:
        for (int k = 0; k < kSideBatch; ++k) {
          places[depth - 3][k] = places[depth - 3][k] + places[depth - 1][k];
          places[depth - 4][k] = places[depth - 4][k] + places[depth - 2][k];
        }
        depth -= 2;
        break;
      case kDelay: {
        double* const x = places[depth - 1];
        const double dry = u->slots[kDelayDry];
        const double pregain = u->slots[kDelayPregain];
        const double feedback = u->slots[kDelayFeedback];
        const double damp = u->slots[kDelayDamp];
        const double oneMinusDamp = u->derived[0];
        double acc[kSideBatch];
        double in[kSideBatch];
        for (int k = 0; k < kSideBatch; ++k) {
          acc[k] = x[k] * dry;
          in[k] = (x[k] * pregain) * pregain;
        }
        // delayLineStep for each side mix, the position shared.
        for (int end = line + u->raw; line < end; ++line) {
          float* const slot = batch.samples.data() + batch.firstSample[line] +
                              static_cast<size_t>(batch.position[line]) * kSideBatch;
          float* const dampState = batch.dampState.data() + static_cast<size_t>(line) * kSideBatch;
          // Copies the compiler knows apart from each other, so that the
          // side mixes' steps run as vector operations.
          float row[kSideBatch];
          float damped[kSideBatch];
          std::memcpy(row, slot, sizeof row);
          std::memcpy(damped, dampState, sizeof damped);
          for (int k = 0; k < kSideBatch; ++k) {
            double s = row[k];
            double y = s * oneMinusDamp + damp * damped[k];
            damped[k] = static_cast<float>(y);
            row[k] = static_cast<float>(y * feedback + in[k]);
            acc[k] = acc[k] + s;
          }
          std::memcpy(slot, row, sizeof row);
          std::memcpy(dampState, damped, sizeof damped);
          const int32_t next = batch.position[line] + 1;
          batch.position[line] = static_cast<uint32_t>(next) < batch.length[line] ? next : 0;
        }
        // dcBlock for each, in the line after the unit's last.
        float* const dcIn = batch.dcIn.data() + static_cast<size_t>(line) * kSideBatch;
        float* const dcOut = batch.dcOut.data() + static_cast<size_t>(line) * kSideBatch;
        const double decay = kEngineConstants.dcBlockerDecay;
        float blockerIn[kSideBatch];
        float blockerOut[kSideBatch];
        std::memcpy(blockerIn, dcIn, sizeof blockerIn);
        std::memcpy(blockerOut, dcOut, sizeof blockerOut);
        for (int k = 0; k < kSideBatch; ++k) {
          double out = (decay * blockerOut[k] - blockerIn[k]) + acc[k];
          blockerIn[k] = static_cast<float>(acc[k]);
          blockerOut[k] = static_cast<float>(out);
          x[k] = out;
        }
        std::memcpy(dcIn, blockerIn, sizeof blockerIn);
        std::memcpy(dcOut, blockerOut, sizeof blockerOut);
        break;
      }
      case kOutput:
        for (int k = 0; k < batch.count; ++k) {
          BatchStackAt at{places, depth, k};
          SideMix& side = *batch.sides[k];
          applyOutput(side.record, at, u->slots[kOutputGain], u->slots[kOutputAux]);
        }
        depth -= 2;
        break;
      case kNoOp: break;
      default: {
        // StackOp and Pan, on each side mix's column.
        int after = depth;
        for (int k = 0; k < kSideBatch; ++k) {
          BatchStackAt at{places, depth, k};
          if (u->step == kPan) {
            applyPan(at);
          } else {
            const unsigned operation = u->step - kStepStackOp;
            applyStackOp(at, operation, kGlobalNote);
          }
          after = at.depth;
        }
        depth = after;
        break;
      }
    }
  }
  for (int k = 0; k < batch.count; ++k) {
    SideMix& side = *batch.sides[k];
    if (side.frames != nullptr) {
      side.frames[ringIndex(n, ringFrames)] = {side.record.mainLeft, side.record.mainRight};
    }
  }
}

}  // namespace

void startSideMixes(const FastEngine& engine, SideMixes& sides, SideMix* first, int count) {
  sides.first = first;
  sides.count = count;
  sides.batches.clear();
  if (count <= 0 || !engine.fast.sidesInBatches) return;
  const int lineCount = engine.fast.programs[kGlobalRecord].delayLines + 1;
  for (int at = 0; at < count; at += kSideBatch) {
    std::unique_ptr<SideBatch, SideBatchDeleter> batch(new SideBatch);
    batch->count = std::min(kSideBatch, count - at);
    for (int k = 0; k < batch->count; ++k) batch->sides[k] = first + at + k;
    batch->lineCount = lineCount;
    batch->position.assign(lineCount, 0);
    batch->length.assign(lineCount, 0);
    batch->firstSample.assign(lineCount, 0);
    batch->dampState.assign(static_cast<size_t>(lineCount) * kSideBatch, 0.0f);
    batch->dcIn = batch->dampState;
    batch->dcOut = batch->dampState;
    // The GlobalInstrument's lines in the order its Delay units take them;
    // the last, after them, holds only a DC blocker.
    size_t samples = 0;
    int line = 0;
    const CompiledProgram& program = engine.fast.programs[kGlobalRecord];
    for (int i = 0; i < program.unitCount; ++i) {
      const CompiledUnit& u = engine.fast.units[program.firstUnit + i];
      if (u.step != kDelay) continue;
      for (int n = 0; n < u.raw; ++n, ++line) {
        batch->length[line] = engine.song.delayLengthTable[u.delayIndex + n];
      }
    }
    for (int i = 0; i < lineCount; ++i) {
      batch->firstSample[i] = samples;
      samples += size_t{batch->length[i] > 1 ? batch->length[i] : 1u} * kSideBatch;
    }
    batch->samples = LargeArray<float>(samples);
    for (int k = 0; k < batch->count; ++k) moveLines(*batch, k, true);
    sides.batches.push_back(std::move(batch));
  }
}

void runSideMixes(FastEngine& engine, SideMixes& sides, uint32_t n, uint32_t ringFrames) {
  if (!sides.batches.empty()) {
    for (auto& batch : sides.batches) runBatch(engine, *batch, n, ringFrames);
    return;
  }
  for (SideMix* side = sides.first; side != sides.first + sides.count; ++side) {
    mixSideFast(engine, *side);
    if (side->frames != nullptr) {
      side->frames[ringIndex(n, ringFrames)] = {side->record.mainLeft, side->record.mainRight};
    }
  }
}

void finishSideMixes(SideMixes& sides) {
  for (auto& batch : sides.batches) {
    for (int k = 0; k < batch->count; ++k) moveLines(*batch, k, false);
  }
  sides.batches.clear();
}

TrackSums sumTracks(const FastEngine& engine) {
  struct Pair {
    double values[2];
    int depth = 0;
    void push(double v) { values[depth++] = v; }
  } main, aux;
  const uint32_t heard = engine.fast.nonzeroOutputs & ~engine.mutedTracks;
  applyAccumulate(engine.records, main, kAccumulateMain, heard);
  applyAccumulate(engine.records, aux, kAccumulateAux, heard);
  return {main.values[1], main.values[0], aux.values[1], aux.values[0]};
}

namespace {

// The stack of a block at one of its samples: the places are blocks of
// values, and a place's value at sample t is the sample's stack value.
struct BlockStackAt {
  double** places;
  int depth;
  uint32_t t;

  void push(double v) { places[depth++][t] = v; }
  double pop() { return places[--depth][t]; }
  double& top() { return places[depth - 1][t]; }
  double& below(int n) { return places[depth - 1 - n][t]; }
};

}  // namespace

SYNTH_SAMPLE_LOOP void mixBlock(FastEngine& engine, const TrackSums* sums, uint32_t count,
                                MixBlockStack& stack, Frame* out) {
  FastPath& fast = engine.fast;
  InstrumentRecord& global = engine.records[kGlobalRecord];
  global.note = kGlobalNote;
  const CompiledProgram& program = fast.programs[kGlobalRecord];
  const CompiledUnit* const units = fast.units + program.firstUnit;
  double* places[kStackCapacity];
  for (int i = 0; i < kStackCapacity; ++i) places[i] = stack.values[i];
  int depth = 0;
  DelayLine* lines = engine.delayLines + fast.firstLine[kGlobalRecord];
  // The frame is the main pair as the last Output left it; before any,
  // as the last sample left it.
  for (uint32_t t = 0; t < count; ++t) out[t] = {global.mainLeft, global.mainRight};
  UnitWorkspace* ws = global.workspaces;
  for (const CompiledUnit* u = units; u->step != kEnd; ++u, ++ws) {
    double* const top = depth > 0 ? places[depth - 1] : nullptr;
    switch (u->step) {
      case kAccumulate: {
        const bool aux = u->raw == kAccumulateAux;
        double* right = places[depth];
        double* left = places[depth + 1];
        for (uint32_t t = 0; t < count; ++t) {
          right[t] = aux ? sums[t].auxRight : sums[t].mainRight;
          left[t] = aux ? sums[t].auxLeft : sums[t].mainLeft;
        }
        depth += 2;
        break;
      }
      case kDelay: {
        const double pregain = u->slots[kDelayPregain];
        const double dry = u->slots[kDelayDry];
        double* const acc = places[depth];
        double* const in = places[depth + 1];
        for (uint32_t t = 0; t < count; ++t) {
          acc[t] = top[t] * dry;
          in[t] = (top[t] * pregain) * pregain;
        }
        const uint16_t* lengths = engine.song.delayLengthTable + u->delayIndex;
        DelayLine* group[4];
        for (int first = 0; first < u->raw; first += 4) {
          const int n = std::min(4, u->raw - first);
          for (int j = 0; j < n; ++j) group[j] = lines + first + j;
          const auto run = n == 4   ? delayLinesOverBlock<4>
                           : n == 3 ? delayLinesOverBlock<3>
                           : n == 2 ? delayLinesOverBlock<2>
                                    : delayLinesOverBlock<1>;
          run(group, lengths + first, count, u->derived[0], u->slots[kDelayDamp],
              u->slots[kDelayFeedback], in, acc);
        }
        lines += u->raw;
        for (uint32_t t = 0; t < count; ++t) top[t] = dcBlock(*lines, acc[t]);
        break;
      }
      case kStepStackOp + kStackExchange: std::swap(places[depth - 1], places[depth - 2]); break;
      case kStepStackOp + kStackPop: --depth; break;
      case kStepStackOp + kStackDuplicate:
        std::copy_n(top, count, places[depth]);
        ++depth;
        break;
      case kStepStackOp + kStackAddPairs: {
        double* x1 = places[depth - 1];
        double* x2 = places[depth - 2];
        double* x3 = places[depth - 3];
        double* x4 = places[depth - 4];
        for (uint32_t t = 0; t < count; ++t) {
          x3[t] = x3[t] + x1[t];
          x4[t] = x4[t] + x2[t];
        }
        depth -= 2;
        break;
      }
      case kOutput: {
        const double gain = u->slots[kOutputGain];
        double* left = places[depth - 1];
        double* right = places[depth - 2];
        for (uint32_t t = 0; t < count; ++t) {
          out[t] = {static_cast<float>(left[t] * gain), static_cast<float>(right[t] * gain)};
        }
        // The record keeps the last sample's words, as a run per sample
        // leaves them.
        BlockStackAt last{places, depth, count - 1};
        applyOutput(global, last, gain, u->slots[kOutputAux]);
        depth -= 2;
        break;
      }
      default: {
        // Any other unit, sample after sample, as a sample's run does it.
        int32_t unused = 0;
        int after = depth;
        for (uint32_t t = 0; t < count; ++t) {
          BlockStackAt at{places, depth, t};
          DelayLine* noLines = lines;
          runUnit(engine, u, fast.increments[u - fast.units], global, *ws, kGlobalNote, noLines,
                  unused, 0, at);
          after = at.depth;
        }
        depth = after;
        break;
      }
    }
  }
}

Frame mixFast(FastEngine& engine) {
  const Frame mix = mixUnclamped(engine);
  return {clampOutput(mix.left), clampOutput(mix.right)};
}

Frame renderSampleFast(FastEngine& engine, int tick, int sample) {
  runTracksFast(engine, tick, sample);
  return mixFast(engine);
}

void startLive(FastEngine& engine, const SongView& song) {
  startEngine(engine, song);
  FastPath& fast = engine.fast;
  fast.awakeCount = 0;
  for (int t = 0; t < kTrackCount; ++t) {
    fast.resting[t] = false;
    fast.awake[fast.awakeCount++] = static_cast<uint8_t>(t);
  }
}

void silenceLive(FastEngine& engine) {
  // The lines the compiled programs take, and the one after them that holds
  // the last DC blocker: known without decoding the song again, which would
  // allocate.
  const SongView song = engine.song;
  const auto lines = static_cast<size_t>(engine.fast.firstLine[kGlobalRecord]) +
                     engine.fast.programs[kGlobalRecord].delayLines + 1;
  std::memset(static_cast<void*>(&engine), 0, offsetof(Engine, delayLines));
  std::memset(static_cast<void*>(engine.delayLines), 0, lines * sizeof(DelayLine));
  startLive(engine, song);
}

void playNoteByte(FastEngine& engine, int track, uint8_t byte) {
  applyNoteByte(engine.records[track], byte);
  // The track runs again from the next sample on; the others keep their
  // places, in track order.
  FastPath& fast = engine.fast;
  fast.resting[track] = false;
  fast.awakeCount = 0;
  for (int t = 0; t < kTrackCount; ++t) {
    if (!fast.resting[t]) fast.awake[fast.awakeCount++] = static_cast<uint8_t>(t);
  }
}

Frame renderLiveSample(FastEngine& engine) {
  runAwakeTracks(engine, false);
  return mixFast(engine);
}

void renderFrames(FastEngine& engine, const SongView& song, Frame* out, uint32_t frameCount,
                  RenderProgress* progress, RenderStats* stats, RenderPath path) {
  if (path == RenderPath::kFast) {
    startEngine(engine, song);
  } else {
    attachSong(engine, song);
  }
  const InstrumentRecord& global = engine.records[kGlobalRecord];
  ClockPosition at = ClockPosition::at(song.clock, 0);
  for (uint32_t n = 0; n < frameCount; ++n, at.advance()) {
    out[n] = path == RenderPath::kFast ? renderSampleFast(engine, at.tick, at.sample)
                                       : renderSample(engine, at.tick, at.sample);
    if (stats != nullptr) addToStats(*stats, global, out[n]);
    if (progress != nullptr) progress->framesWritten.store(n + 1, std::memory_order_release);
  }
}

}  // namespace synth
