// The render on two threads. Within a sample the sixteen tracks run first and
// the GlobalInstrument last; it reads nothing of theirs but their four output
// words, and nothing else of the engine is shared but the noise seed. So the
// tracks can run a block ahead on one thread while the GlobalInstrument runs
// the blocks behind on another, with each sample's output words handed over.
//
// The noise seed is drawn in unit order, tracks before the GlobalInstrument.
// The GlobalInstrument's note never changes, so its noise Oscillators draw
// the same number of times at every sample, g: the tracks' thread hands over
// the seed as it stands after the tracks, then advances it by g draws at once
// (seed * 16007^g, modulo 2^32) for the next sample's tracks. The
// GlobalInstrument then draws from the seed it was handed and ends where the
// tracks' thread already is.
#include <atomic>
#include <memory>
#include <thread>

#include "synth/oscillator.h"
#include "synth/synth.h"
#include "synth/units.h"

namespace synth {
namespace {

constexpr uint32_t kBlockFrames = 2048;
constexpr uint32_t kBlocksInFlight = 8;

// What the GlobalInstrument needs of one sample from the tracks' thread.
struct Handoff {
  TrackOutputs tracks[kTrackCount];
  uint32_t nonzeroOutputs;  // the tracks whose output words are not all zero
  int32_t seed;             // the noise seed after the tracks
};

struct Pipeline {
  Handoff samples[kBlocksInFlight][kBlockFrames];
  std::atomic<uint32_t> blocksReady{0};  // written by the tracks' thread
  std::atomic<uint32_t> blocksDone{0};   // written by the GlobalInstrument's thread
};

// How many times the GlobalInstrument draws noise in one sample: once for
// every noise Oscillator, since its note is never 0.
int globalNoiseDraws(const Engine& engine) {
  const SongView& song = engine.song;
  uint32_t command = 0;
  uint32_t parameter = 0;
  int draws = 0;
  for (int program = 0; program < kRecordCount; ++program) {
    for (unsigned opcode; (opcode = song.commandStream[command++]) != kEnd;) {
      const UnitType& type = UnitHandlerTable[opcode];
      if (program == kGlobalRecord && opcode == kOscillator) {
        const unsigned flags = song.parameterStream[parameter + type.parameterBytes - 1];
        if (oscillatorDrawsNoise(flags)) ++draws;
      }
      parameter += type.streamBytes();
    }
  }
  return draws;
}

uint32_t noiseJump(int draws) {
  uint32_t multiplier = 1;
  for (int i = 0; i < draws; ++i) multiplier *= kNoiseMultiplier;
  return multiplier;
}

void waitWhile(const std::atomic<uint32_t>& counter, uint32_t value) {
  for (uint32_t seen; (seen = counter.load(std::memory_order_acquire)) == value;) {
    counter.wait(seen, std::memory_order_acquire);
  }
}

void runTracks(Engine& engine, Pipeline& pipeline, uint32_t frameCount, uint32_t jump) {
  for (uint32_t block = 0, first = 0; first < frameCount; ++block, first += kBlockFrames) {
    if (block >= kBlocksInFlight) waitWhile(pipeline.blocksDone, block - kBlocksInFlight);
    Handoff* samples = pipeline.samples[block % kBlocksInFlight];
    const uint32_t end = first + kBlockFrames < frameCount ? first + kBlockFrames : frameCount;
    for (uint32_t n = first; n < end; ++n) {
      runTracksFast(engine, static_cast<int>(n / kSamplesPerTick),
                    static_cast<int>(n % kSamplesPerTick));
      Handoff& h = samples[n - first];
      for (int t = 0; t < kTrackCount; ++t) {
        const InstrumentRecord& r = engine.records[t];
        h.tracks[t] = {r.auxLeft, r.auxRight, r.mainLeft, r.mainRight};
      }
      h.nonzeroOutputs = engine.fast.nonzeroOutputs;
      h.seed = engine.noiseSeed;
      engine.noiseSeed = static_cast<int32_t>(static_cast<uint32_t>(engine.noiseSeed) * jump);
    }
    pipeline.blocksReady.store(block + 1, std::memory_order_release);
    pipeline.blocksReady.notify_one();
  }
}

void runGlobal(Engine& engine, Pipeline& pipeline, Frame* out, uint32_t frameCount,
               RenderProgress* progress, RenderStats* stats) {
  InstrumentRecord& global = engine.records[kGlobalRecord];
  DelayLine* const lines = engine.delayLines + engine.fast.firstLine[kGlobalRecord];
  const uint32_t heard = kAllTracks & ~engine.mutedTracks;
  for (uint32_t block = 0, first = 0; first < frameCount; ++block, first += kBlockFrames) {
    waitWhile(pipeline.blocksReady, block);
    const Handoff* samples = pipeline.samples[block % kBlocksInFlight];
    const uint32_t end = first + kBlockFrames < frameCount ? first + kBlockFrames : frameCount;
    for (uint32_t n = first; n < end; ++n) {
      const Handoff& h = samples[n - first];
      int32_t seed = h.seed;
      global.note = kGlobalNote;
      runCompiledProgram(engine, kGlobalRecord, global, lines, seed, h.tracks,
                         h.nonzeroOutputs & heard);
      out[n] = {clampOutput(global.mainLeft), clampOutput(global.mainRight)};
      if (stats != nullptr) addToStats(*stats, global, out[n]);
    }
    pipeline.blocksDone.store(block + 1, std::memory_order_release);
    pipeline.blocksDone.notify_one();
    if (progress != nullptr) progress->framesWritten.store(end, std::memory_order_release);
  }
}

}  // namespace

void renderFramesThreaded(Engine& engine, const SongView& song, Frame* out, uint32_t frameCount,
                          int threads, RenderProgress* progress, RenderStats* stats) {
  if (threads < 2) {
    renderFrames(engine, song, out, frameCount, progress, stats);
    return;
  }
  startEngine(engine, song);
  auto pipeline = std::make_unique<Pipeline>();
  const uint32_t jump = noiseJump(globalNoiseDraws(engine));
  // The GlobalInstrument runs on an engine of its own, so that nothing it
  // writes or reads shares a cache line with what the tracks write at every
  // sample (the noise seed sits beside the song's tables, for one). Its
  // record and delay lines go back into the engine at the end.
  EnginePtr mix = makeEngine();
  mix->song = engine.song;
  mix->mutedTracks = engine.mutedTracks;
  mix->fast = engine.fast;
  std::thread mixer(runGlobal, std::ref(*mix), std::ref(*pipeline), out, frameCount, progress,
                    stats);
  runTracks(engine, *pipeline, frameCount, jump);
  mixer.join();
  engine.records[kGlobalRecord] = mix->records[kGlobalRecord];
  const int first = engine.fast.firstLine[kGlobalRecord];
  for (int i = 0; i < sideMixLines(engine); ++i) {
    engine.delayLines[first + i] = mix->delayLines[first + i];
  }
}

}  // namespace synth
