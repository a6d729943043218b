// The render on several threads ("lanes").
//
// Within a sample the sixteen tracks run first and the GlobalInstrument
// last. A track's program reads and writes only its own record and its own
// delay lines; the GlobalInstrument reads nothing of the tracks but their
// four output words. The one thing they all share is the noise seed, drawn
// in unit order: tracks 0 to 15, then the GlobalInstrument.
//
// So the tracks are dealt out to lanes, each lane a thread with an engine of
// its own, and every lane but the mix lane runs its tracks ahead, a block of
// samples at a time, handing over their output words sample by sample. The
// mix lane (the calling thread) runs its own tracks and then the
// GlobalInstrument.
//
// The noise seed stays exact by keeping every track that draws noise in one
// lane, the seed lane, where they run in track order. When the seed lane is
// the mix lane, the seed simply flows on to the GlobalInstrument. When it is
// another lane, that lane hands over the seed as it stands after its tracks,
// then advances it by the GlobalInstrument's draws at once: the
// GlobalInstrument's note never changes, so it draws the same number of
// times g at every sample, and g draws multiply the seed by 16007^g
// (modulo 2^32).
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "synth/fast_path.h"
#include "synth/large_buffer.h"
#include "synth/oscillator.h"
#include "synth/snapshots.h"
#include "synth/song_facts.h"
#include "synth/units.h"

namespace synth {
namespace {

constexpr uint32_t kBlockFrames = kRenderBlockFrames;
// How far a lane may run ahead of the mix lane: the parts of a song where
// one lane has the more work last for seconds, and a long lead lets the
// other lane make up for them. A lane hands over per block its output words
// packed (only tracks not holding zeros), in a ring of kRingOutputs.
constexpr uint32_t kBlocksInFlight = 256;
constexpr uint64_t kRingOutputs = uint64_t{1} << 18;  // 4 MiB
static_assert(kRingOutputs >= uint64_t{kRenderBlockFrames} * kTrackCount * 2,
              "a ring holds two blocks of every track");
constexpr uint32_t kStopped = ~0u;  // blocksMixed of a render that ended early

// The four output words of a track: all that the GlobalInstrument reads of it.
struct TrackOutputs {
  float auxLeft;
  float auxRight;
  float mainLeft;
  float mainRight;
};

// Blocks done, published by one thread and awaited by others. A waiter
// sleeps on a condition variable: a lane that runs ahead may wait for long
// stretches, and a mutex-guarded publish cannot lose a wake-up whatever the
// platform's atomic waits do. A publish wakes the waiters only once the
// count passes what they wait for, so that a lane kept far ahead sleeps
// through the blocks it does not need.
class BlockCount {
 public:
  uint32_t load() const { return value_.load(std::memory_order_acquire); }
  void publish(uint32_t value) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      value_.store(value, std::memory_order_release);
      wake = value > awaited_;
      if (wake) awaited_ = kNobody;
    }
    if (wake) changed_.notify_all();
  }
  void waitUntilAbove(uint32_t value) {
    if (load() > value) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (load() <= value) {
      awaited_ = std::min(awaited_, value);
      changed_.wait(lock);
    }
  }

 private:
  static constexpr uint32_t kNobody = ~0u;
  alignas(64) std::atomic<uint32_t> value_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t awaited_ = kNobody;  // the smallest value a waiter waits to see passed
};

// What a lane hands the mix lane for its tracks, block by block.
struct LaneBuffer {
  uint32_t tracks = 0;  // a bit per track
  int trackCount = 0;
  // The output words of the tracks not holding zeros, sample by sample in
  // track order (most tracks are silent most of the time), a block's after
  // the block before. A block's words lie in one piece: a block that might
  // not fit before the ring's end starts at its beginning.
  LargeArray<TrackOutputs> outputs;  // kRingOutputs
  // Where each block in flight starts: a count of ring places, which the
  // wrap to the beginning advances too, so that the places a lane may not
  // yet write over are those between the oldest unmixed block's start and
  // its own position.
  uint64_t blockStart[kBlocksInFlight] = {};
  LargeArray<uint32_t> nonzero;  // per sample: the lane's tracks whose outputs are not zero
  LargeArray<int32_t> seeds;     // per sample, seed lane only: the seed after its tracks
  SideMixes sides;               // side mixes the lane runs after its tracks
  BlockCount blocksReady;
};

template <class Test>
int countUnits(const FastEngine& engine, int p, Test test) {
  const CompiledProgram& program = engine.fast.programs[p];
  return static_cast<int>(std::count_if(engine.fast.units + program.firstUnit,
                                        engine.fast.units + program.firstUnit + program.unitCount,
                                        test));
}

// Draws from the noise source in one run of a program that sounds: one per
// noise Oscillator. The GlobalInstrument, whose note never changes, makes
// them at every sample.
int noiseDraws(const FastEngine& engine, int p) {
  return countUnits(engine, p, [](const CompiledUnit& u) {
    return u.step == kOscillator && oscillatorDrawsNoise(u.raw);
  });
}

// A track with an Accumulate unit reads the other tracks' output words as
// they stand when it runs: the tracks before it at this sample, the tracks
// after it at the last.
bool readsTracks(const FastEngine& engine, int p) {
  return countUnits(engine, p, [](const CompiledUnit& u) { return u.step == kAccumulate; }) > 0;
}

// What one run of each program costs, by the unit table's rough costs.
// Every track is costed as running at every sample, silent or not: a
// silent track's program still runs until it rests, and a plan that
// counted only the slots with notes put the quiet tracks all on the mix
// lane, which is the slower for it. But a track that starts no note at
// all, and can rest, rests from its first sample on: it costs nothing.
std::array<double, kRecordCount> programCosts(const FastEngine& engine) {
  std::array<double, kRecordCount> costs{};
  StreamDecoder decoder(engine.song);
  for (StreamDecoder::Step step; (step = decoder.next()) != StreamDecoder::kSongEnd;) {
    if (step == StreamDecoder::kUnit) {
      costs[decoder.program()] += unitCost(decoder.unit().opcode, decoder.unitBytes());
    }
  }
  const uint32_t playing = tracksStartingNotes(engine.song);
  for (int t = 0; t < kTrackCount; ++t) {
    if (((playing >> t) & 1) == 0 && engine.fast.programs[t].mayRestSilent) costs[t] = 0;
  }
  return costs;
}

uint32_t noiseJump(int draws) {
  uint32_t multiplier = 1;
  for (int i = 0; i < draws; ++i) multiplier *= kNoiseMultiplier;
  return multiplier;
}

uint32_t blockEnd(uint32_t first, uint32_t frameCount) {
  return first + kBlockFrames < frameCount ? first + kBlockFrames : frameCount;
}

// What every lane of one render shares.
struct LaneRun {
  uint32_t firstFrame;
  uint32_t frameCount;
  uint32_t blocksAhead;  // blocks a lane may run ahead of the mix lane
  uint32_t jump;         // the noise seed's jump over the GlobalInstrument's draws
  uint32_t ringFrames;   // of the side mixes' frames, 0 for none
  RenderSnapshots* snapshots;
};

// A lane other than the mix lane: its tracks, as far ahead as its ring allows.
void runLane(FastEngine& engine, LaneBuffer& lane, BlockCount& blocksMixed, const LaneRun& run,
             bool seedLane) {
  const uint64_t blockMost = uint64_t{kBlockFrames} * lane.trackCount;
  uint64_t position = 0;  // ring places taken so far
  for (uint32_t block = 0, first = run.firstFrame; first < run.frameCount;
       ++block, first += kBlockFrames) {
    if (position % kRingOutputs + blockMost > kRingOutputs) {
      position += kRingOutputs - position % kRingOutputs;
    }
    for (;;) {
      const uint32_t mixed = blocksMixed.load();
      if (mixed == kStopped) return;
      const bool room =
          mixed == block ||
          (block - mixed < run.blocksAhead &&
           position + blockMost - lane.blockStart[mixed % kBlocksInFlight] <= kRingOutputs);
      if (room) break;
      // The ring is full: sleep until half of what is in it has been mixed.
      blocksMixed.waitUntilAbove(mixed + (block - mixed) / 2);
    }
    const uint32_t slot = block % kBlocksInFlight;
    lane.blockStart[slot] = position;
    TrackOutputs* const start = lane.outputs.data() + position % kRingOutputs;
    TrackOutputs* outputs = start;
    uint32_t* nonzero = lane.nonzero.data() + slot * kBlockFrames;
    int32_t* seeds = seedLane ? lane.seeds.data() + slot * kBlockFrames : nullptr;
    const uint32_t end = blockEnd(first, run.frameCount);
    // The lane's tracks stand at the block's first frame; the seed it holds
    // is another lane's business.
    if (snapshotDue(run.snapshots, first))
      takeSnapshotPart(*run.snapshots, first, engine, lane.tracks);
    ClockPosition at = ClockPosition::at(engine.song.clock, first);
    for (uint32_t n = first; n < end; ++n, at.advance()) {
      runTracksFast(engine, at.tick, at.sample, lane.tracks);
      runSideMixes(engine, lane.sides, n, run.ringFrames);
      const uint32_t sounding = engine.fast.nonzeroOutputs & lane.tracks;
      for (uint32_t left = sounding; left != 0; left &= left - 1) {
        const InstrumentRecord& r = engine.records[std::countr_zero(left)];
        *outputs++ = {r.auxLeft, r.auxRight, r.mainLeft, r.mainRight};
      }
      *nonzero++ = sounding;
      if (seeds != nullptr) {
        *seeds++ = engine.noiseSeed;
        engine.noiseSeed = static_cast<int32_t>(static_cast<uint32_t>(engine.noiseSeed) * run.jump);
      }
    }
    position += static_cast<uint64_t>(outputs - start);
    lane.blocksReady.publish(block + 1);
  }
}

// The lane's tracks' output words for sample `i` of a block, into the mix
// lane's records, where the GlobalInstrument's Accumulate units read them.
// `outputs` walks the block's packed words. A track known to hold zeros is
// left out of the sums, so its words can wait.
void takeOutputs(FastEngine& engine, const LaneBuffer& lane, uint32_t slot, uint32_t i,
                 const TrackOutputs*& outputs) {
  const uint32_t nonzero = lane.nonzero[slot * kBlockFrames + i];
  for (uint32_t left = nonzero; left != 0; left &= left - 1, ++outputs) {
    InstrumentRecord& r = engine.records[std::countr_zero(left)];
    r.auxLeft = outputs->auxLeft;
    r.auxRight = outputs->auxRight;
    r.mainLeft = outputs->mainLeft;
    r.mainRight = outputs->mainRight;
  }
  engine.fast.nonzeroOutputs = (engine.fast.nonzeroOutputs & ~lane.tracks) | nonzero;
}

}  // namespace

int sideMixLines(const SongView& song) {
  return decodePrograms(song)[kGlobalRecord].delayLines + 1;
}

LanePlan planLanes(const FastEngine& engine, int threads, int sideMixes) {
  LanePlan plan{};
  plan.count = std::clamp(threads, 1, kMaxRenderThreads);
  plan.tracks[0] = kAllTracks;
  plan.seedLane = 0;
  plan.laneOneSides = 0;
  if (plan.count == 1) return plan;

  // What a lane costs is estimated from its programs' units; the tracks
  // that draw noise go together.
  const std::array<double, kRecordCount> cost = programCosts(engine);
  if (sideMixes > 0) {
    // Each side mix costs a GlobalInstrument. All tracks go to lane 1, which
    // then has every track's output words at hand for side mixes of its
    // own; lane 0 mixes, and runs the other side mixes.
    double tracks = 0;
    for (int t = 0; t < kTrackCount; ++t) tracks += cost[t];
    const double global = cost[kGlobalRecord];
    // Side mixes in batches cost by the batch: a batch of eight runs in
    // about the time of 2.6 GlobalInstruments run alone.
    auto sidesCost = [&](int n) {
      if (!engine.fast.sidesInBatches) return n * global;
      return (n + kSideBatch - 1) / kSideBatch * 2.6 * global;
    };
    auto slowest = [&](int n) {
      return std::max(tracks + sidesCost(n), global + sidesCost(sideMixes - n));
    };
    int best = 0;
    for (int k = 1; k <= sideMixes; ++k) {
      if (slowest(k) < slowest(best)) best = k;
    }
    plan.count = 2;
    plan.tracks[0] = 0;
    plan.tracks[1] = kAllTracks;
    plan.seedLane = 1;
    plan.laneOneSides = best;
    return plan;
  }
  struct Item {
    uint32_t tracks;
    double cost;
  };
  bool coupled = false;
  for (int t = 0; t < kTrackCount; ++t) coupled = coupled || readsTracks(engine, t);
  // The tracks that must run in order on one lane: those that draw noise,
  // or all of them when tracks read each other.
  std::vector<Item> items;
  Item inOrder{0, 0};
  for (int t = 0; t < kTrackCount; ++t) {
    if (coupled || noiseDraws(engine, t) > 0) {
      inOrder.tracks |= 1u << t;
      inOrder.cost += cost[t];
    } else {
      items.push_back({1u << t, cost[t]});
    }
  }
  if (inOrder.tracks != 0) items.push_back(inOrder);
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.cost > b.cost; });
  double load[kMaxRenderThreads] = {cost[kGlobalRecord]};
  plan.tracks[0] = 0;
  for (const Item& item : items) {
    int lightest = 0;
    for (int l = 1; l < plan.count; ++l) {
      if (load[l] < load[lightest]) lightest = l;
    }
    plan.tracks[lightest] |= item.tracks;
    load[lightest] += item.cost;
    if (item.tracks == inOrder.tracks) plan.seedLane = lightest;
  }
  // Lanes left without a track are dropped.
  int kept = 1;
  for (int l = 1; l < plan.count; ++l) {
    if (plan.tracks[l] == 0) continue;
    if (plan.seedLane == l) plan.seedLane = kept;
    plan.tracks[kept++] = plan.tracks[l];
  }
  plan.count = kept;
  return plan;
}

namespace {

// The reference path under a render job: the plain interpreter on the
// calling thread, a block at a time.
uint32_t renderReference(FastEngine& engine, const SongView& song, Frame* out, uint32_t frameCount,
                         const RenderJob& job) {
  if (job.firstFrame == 0) attachSong(engine, song);
  RenderStats unused{};
  RenderStats& stats = job.stats != nullptr ? *job.stats : unused;
  const InstrumentRecord& global = engine.records[kGlobalRecord];
  uint32_t done = job.firstFrame;
  while (done < frameCount) {
    if (job.stop != nullptr && job.stop->load(std::memory_order_relaxed)) break;
    if (snapshotDue(job.snapshots, done))
      takeSnapshotPart(*job.snapshots, done, engine, kAllPrograms);
    const uint32_t end = blockEnd(done, frameCount);
    ClockPosition at = ClockPosition::at(song.clock, done);
    for (uint32_t n = done; n < end; ++n, at.advance()) {
      Frame& frame = out[ringIndex(n, job.ringFrames)];
      frame = renderSample(engine, at.tick, at.sample);
      addToStats(stats, global, frame);
    }
    done = end;
    if (job.blockDone != nullptr) job.blockDone(job.context, done);
    if (job.progress != nullptr) job.progress->framesWritten.store(done, std::memory_order_release);
  }
  return done;
}

}  // namespace

uint32_t renderFramesThreaded(FastEngine& engine, const SongView& song, Frame* out,
                              uint32_t frameCount, const RenderJob& job) {
  engine.mutedTracks = job.mutedTracks;
  if (job.path == RenderPath::kReference)
    return renderReference(engine, song, out, frameCount, job);
  // A render from a later frame carries on from the state the engine holds.
  if (job.firstFrame == 0) startEngine(engine, song);
  SongLines lines;
  layOutLines(song, lines);
  const LanePlan plan = planLanes(engine, job.threads, job.sideCount);
  LaneRun run{};
  run.firstFrame = job.firstFrame;
  run.frameCount = frameCount;
  run.blocksAhead = kBlocksInFlight;
  // A lane's side mixes write their frames ahead: no further than the ring
  // of frames reaches.
  if (job.ringFrames != 0)
    run.blocksAhead = std::min(run.blocksAhead, job.ringFrames / kBlockFrames);
  run.jump = noiseJump(noiseDraws(engine, kGlobalRecord));
  run.ringFrames = job.ringFrames;
  run.snapshots = job.snapshots;
  const int remote = plan.count - 1;
  std::unique_ptr<LaneBuffer[]> lanes(new LaneBuffer[remote > 0 ? remote : 1]);
  std::vector<EnginePtr> engines;
  // Set by the mix lane when it has mixed a block; also how a stopped
  // render tells the other lanes to end, by claiming every block mixed.
  BlockCount blocksMixed;
  std::vector<std::thread> workers;
  for (int l = 0; l < remote; ++l) {
    LaneBuffer& lane = lanes[l];
    lane.tracks = plan.tracks[l + 1];
    lane.trackCount = std::popcount(lane.tracks);
    lane.outputs = LargeArray<TrackOutputs>(kRingOutputs);
    lane.nonzero = LargeArray<uint32_t>(size_t{kBlocksInFlight} * kBlockFrames);
    const bool seedLane = plan.seedLane == l + 1;
    if (seedLane) lane.seeds = LargeArray<int32_t>(size_t{kBlocksInFlight} * kBlockFrames);
    if (l == 0) startSideMixes(engine, lane.sides, job.sides, plan.laneOneSides);
    // Each lane has an engine of its own, so that no two threads write to
    // one cache line at every sample; its tracks' records and lines go back
    // into the engine at the end.
    engines.push_back(makeEngine());
    FastEngine& copy = *engines.back();
    copy.song = engine.song;
    copy.noiseSeed = engine.noiseSeed;
    copy.fast = engine.fast;
    copy.mutedTracks = engine.mutedTracks;
    if (job.firstFrame != 0) {
      for (uint32_t left = lane.tracks; left != 0; left &= left - 1) {
        copyProgramState(copy, engine, lines, std::countr_zero(left));
      }
    }
    workers.emplace_back(runLane, std::ref(copy), std::ref(lane), std::ref(blocksMixed),
                         std::cref(run), seedLane);
  }

  const uint32_t own = plan.tracks[0];
  const LaneBuffer* seedBuffer = plan.seedLane > 0 ? &lanes[plan.seedLane - 1] : nullptr;
  // Without side mixes, the GlobalInstrument can mix a whole block at once
  // from the tracks' sums, taken sample by sample.
  struct BlockMix {
    TrackSums sums[kBlockFrames];
    MixBlockStack stack;
  };
  std::unique_ptr<BlockMix> blockMix;
  if (engine.fast.mixInBlocks && job.sideCount == 0) blockMix = std::make_unique<BlockMix>();
  SideMixes sides;
  startSideMixes(engine, sides, job.sides + plan.laneOneSides, job.sideCount - plan.laneOneSides);
  RenderStats unused{};
  RenderStats& stats = job.stats != nullptr ? *job.stats : unused;
  uint32_t done = job.firstFrame;
  for (uint32_t block = 0; done < frameCount; ++block) {
    if (job.stop != nullptr && job.stop->load(std::memory_order_relaxed)) break;
    // The mix lane's tracks and the GlobalInstrument stand at the block's
    // first frame, and so does the noise seed.
    if (snapshotDue(job.snapshots, done)) {
      takeSnapshotPart(*job.snapshots, done, engine, own | kGlobalProgram);
    }
    for (int l = 0; l < remote; ++l) lanes[l].blocksReady.waitUntilAbove(block);
    const uint32_t slot = block % kBlocksInFlight;
    const uint32_t end = blockEnd(done, frameCount);
    const TrackOutputs* outputs[kMaxRenderThreads];
    for (int l = 0; l < remote; ++l) {
      outputs[l] = lanes[l].outputs.data() + lanes[l].blockStart[slot] % kRingOutputs;
    }
    Frame* const blockOut = out + ringIndex(done, job.ringFrames);
    ClockPosition at = ClockPosition::at(engine.song.clock, done);
    for (uint32_t n = done; n < end; ++n, at.advance()) {
      if (own != 0) runTracksFast(engine, at.tick, at.sample, own);
      const uint32_t i = n - done;
      for (int l = 0; l < remote; ++l) takeOutputs(engine, lanes[l], slot, i, outputs[l]);
      if (seedBuffer != nullptr) engine.noiseSeed = seedBuffer->seeds[slot * kBlockFrames + i];
      if (blockMix) {
        blockMix->sums[i] = sumTracks(engine);
        continue;
      }
      runSideMixes(engine, sides, n, job.ringFrames);
      blockOut[i] = mixUnclamped(engine);
    }
    if (blockMix) mixBlock(engine, blockMix->sums, end - done, blockMix->stack, blockOut);
    // The clamp and the stats go over the block at once.
    clampFrames(blockOut, end - done, stats);
    done = end;
    // The block's frames are handed on before the lanes may write over
    // them.
    if (job.blockDone != nullptr) job.blockDone(job.context, done);
    blocksMixed.publish(block + 1);
    if (job.progress != nullptr) job.progress->framesWritten.store(done, std::memory_order_release);
  }
  if (done < frameCount) {
    blocksMixed.publish(kStopped);
  }
  for (std::thread& worker : workers) worker.join();
  finishSideMixes(sides);
  for (int l = 0; l < remote; ++l) finishSideMixes(lanes[l].sides);

  // The lanes' tracks as they ended: records and delay lines.
  for (int l = 0; l < remote; ++l) {
    for (uint32_t left = lanes[l].tracks; left != 0; left &= left - 1) {
      copyProgramState(engine, *engines[l], lines, std::countr_zero(left));
    }
  }
  return done;
}

}  // namespace synth
