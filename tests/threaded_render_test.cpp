// Renders on several threads against the one-thread fast path (itself
// proven equal to the reference interpreter in differential_test): the same
// frames, stats, records, noise seed and delay lines, whichever way the work
// is dealt out. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "random_song.h"
#include "song/shipped_song.h"
#include "song_builder.h"
#include "synth/fast_path.h"
#include "synth/song_check.h"
#include "synth/song_image.h"
#include "synth/synth.h"
#include "synth/units.h"

using namespace synth;
using namespace testing_song;

// ThreadSanitizer runs these too, some twenty times slower and with every
// engine's memory shadowed: there, fewer and shorter renders.
#if defined(__SANITIZE_THREAD__)
constexpr uint32_t kSongsPerCase = 3;
constexpr uint32_t kShippedFrames = kStandardClock.frames() / 16;
#else
constexpr uint32_t kSongsPerCase = 30;
constexpr uint32_t kShippedFrames = kStandardClock.frames();
#endif

namespace {

bool drawsNoise(const FastEngine& engine, int program) {
  const CompiledProgram& p = engine.fast.programs[program];
  for (int i = 0; i < p.unitCount; ++i) {
    const CompiledUnit& u = engine.fast.units[p.firstUnit + i];
    if (u.step == kOscillator && (u.raw & 0x0F) == kWaveNoise) return true;
  }
  return false;
}

bool readsTracks(const FastEngine& engine, int program) {
  const CompiledProgram& p = engine.fast.programs[program];
  for (int i = 0; i < p.unitCount; ++i) {
    if (engine.fast.units[p.firstUnit + i].step == kAccumulate) return true;
  }
  return false;
}

// Which ways of dealing out the work a set of renders went through.
struct Coverage {
  int oneLane = 0;
  int seedWithMix = 0;    // the noise tracks on the calling thread
  int seedElsewhere = 0;  // on another lane: the seed handed over and jumped
  int jumpedGlobal = 0;   // ... past a GlobalInstrument that draws noise
  int mixInBlocks = 0;    // the GlobalInstrument a block at a time
};

void expectSameThreadedRender(const SongView& song, uint32_t frames, int threads,
                              const std::string& what, Coverage* coverage = nullptr) {
  std::vector<Frame> one(frames);
  std::vector<Frame> many(frames);
  EnginePtr single = makeEngine();
  EnginePtr threaded = makeEngine();
  RenderStats singleStats{};
  RenderStats threadedStats{};
  renderFrames(*single, song, one.data(), frames, nullptr, &singleStats);
  RenderProgress progress{};
  RenderJob job;
  job.threads = threads;
  job.progress = &progress;
  job.stats = &threadedStats;
  EXPECT_EQ(renderFramesThreaded(*threaded, song, many.data(), frames, job), frames) << what;
  EXPECT_EQ(progress.framesWritten.load(), frames) << what;
  uint32_t n = 0;
  while (n < frames && std::bit_cast<uint64_t>(one[n]) == std::bit_cast<uint64_t>(many[n])) ++n;
  EXPECT_EQ(n, frames) << what << ": frame " << n << " differs";
  EXPECT_EQ(single->noiseSeed, threaded->noiseSeed) << what;
  for (int r = 0; r < kRecordCount; ++r) {
    EXPECT_EQ(std::memcmp(&single->records[r], &threaded->records[r], sizeof(InstrumentRecord)), 0)
        << what << ": record " << r;
  }
  const int lines = single->fast.firstLine[kGlobalRecord] + sideMixLines(single->song);
  for (int l = 0; l < lines; ++l) {
    EXPECT_EQ(std::memcmp(&single->delayLines[l], &threaded->delayLines[l], sizeof(DelayLine)), 0)
        << what << ": delay line " << l;
  }
  EXPECT_EQ(std::memcmp(&singleStats, &threadedStats, sizeof(RenderStats)), 0) << what;
  if (coverage != nullptr) {
    if (threaded->fast.mixInBlocks) ++coverage->mixInBlocks;
    const LanePlan plan = planLanes(*threaded, threads);
    if (plan.count == 1) {
      ++coverage->oneLane;
    } else if (plan.seedLane == 0) {
      ++coverage->seedWithMix;
    } else {
      ++coverage->seedElsewhere;
      if (drawsNoise(*threaded, kGlobalRecord)) ++coverage->jumpedGlobal;
    }
  }
}

// Random songs draw noise in the tracks and in the GlobalInstrument, and end
// voices at any sample; lengths that are not whole blocks end mid-block.
// Songs whose tracks read each other (Accumulate) keep all tracks on one
// lane; the others are dealt out with the noise tracks kept together.
TEST(ThreadedRender, RandomSongs) {
  struct Case {
    const char* name;
    RandomSongShape shape;
    int threads;
  };
  RandomSongShape apart;
  apart.tracksAccumulate = false;
  RandomSongShape clocked = apart;
  clocked.randomClock = true;
  RandomSongShape blocks = apart;
  blocks.globalStackOnly = true;
  const Case cases[] = {
      {"one thread", {}, 1},
      {"clocks of their own, 2 threads", clocked, 2},
      {"tracks that read each other, 2 threads", {}, 2},
      {"tracks apart, 2 threads", apart, 2},
      {"tracks apart, 3 threads", apart, 3},
      {"tracks apart, 8 threads", apart, 8},
      {"a mix a block at a time, 1 thread", blocks, 1},
      {"a mix a block at a time, 2 threads", blocks, 2},
  };
  Coverage coverage;
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= kSongsPerCase; ++seed) {
      SongTables song = RandomSong(seed, c.shape).build();
      const auto tick = static_cast<uint32_t>(song.clock.samplesPerTick);
      expectSameThreadedRender(song.view(),
                               std::min(song.clock.frames(), 4 * tick + 100 + seed * 37), c.threads,
                               std::string(c.name) + ", seed " + std::to_string(seed), &coverage);
      if (HasFailure()) return;
    }
  }
  // A heavy track without noise, light ones with it, and a GlobalInstrument
  // between: the noise tracks join the GlobalInstrument on the calling thread.
  SongBuilder b;
  b.pattern(1, {60, 1, 1, 1, 0, 0, 0, 0, 72, 1, 0, 0, 0, 0, 0, 0});
  for (int t = 0; t < kTrackCount; ++t) {
    for (int slot = 0; slot < kStandardClock.slots; ++slot) b.order(t, slot, t < 3 ? 1 : 0);
  }
  for (int e = 0; e < kDelayLengthEntries; ++e) b.delayLength(e, static_cast<uint16_t>(300 + e));
  std::vector<Unit> heavy = {envelope(10, 40, 64, 40, 128)};
  for (int i = 0; i < 12; ++i) {
    heavy.push_back(oscillator(64, 64, 0, 64, 64, kWaveSine));
    heavy.push_back(stackOp(kStackMultiply));
  }
  heavy.insert(heavy.end(), {delay(64, 128, 64, 64, 0, 4), pan(), output(128, 64)});
  const std::vector<Unit> light = {envelope(0, 60, 0, 0, 128),
                                   oscillator(64, 64, 64, 64, 128, kWaveNoise),
                                   stackOp(kStackMultiply), pan(), output(64, 0)};
  b.program(0, heavy).program(1, light).program(2, light);
  b.program(kGlobalRecord,
            {accumulate(kAccumulateAux), delay(40, 128, 100, 64, 4, 6),
             oscillator(64, 64, 0, 64, 8, kWaveNoise), stackOp(kStackAdd), stackOp(kStackExchange),
             delay(40, 128, 100, 64, 10, 6), stackOp(kStackExchange), accumulate(kAccumulateMain),
             stackOp(kStackAddPairs), output(64, 0)});
  SongTables fixture = b.build();
  std::vector<std::string> errors = validateSong(fixture.view(), "fixture");
  ASSERT_TRUE(errors.empty()) << errors.front();
  const int before = coverage.seedWithMix;
  expectSameThreadedRender(fixture.view(), 3 * kStandardClock.samplesPerTick + 5, 2,
                           "noise with the mix", &coverage);
  EXPECT_EQ(coverage.seedWithMix, before + 1);

  // Every way of dealing out the work was taken.
  EXPECT_GT(coverage.oneLane, 0);
  EXPECT_GT(coverage.seedWithMix, 0);
  EXPECT_GT(coverage.seedElsewhere, 0);
  EXPECT_GT(coverage.jumpedGlobal, 0);
  EXPECT_GE(coverage.mixInBlocks, static_cast<int>(2 * kSongsPerCase));
}

TEST(ThreadedRender, TheShippedSong) {
  for (int threads : {2, 3}) {
    expectSameThreadedRender(song::shippedSong(), kShippedFrames, threads,
                             std::to_string(threads) + " threads");
  }
}

// The longest order list at the shortest tick, to its last frame: every
// slot's first tick falls somewhere inside a block.
TEST(ThreadedRender, TheLongestOrderListToItsEnd) {
  RandomSongShape shape;
  shape.tracksAccumulate = false;
  SongTables song = RandomSong(7, shape).build();
  const SongClock clock{kMinSamplesPerTick + 7, kMaxOrderSlots};
  song.clock = clock;
  song.orderList.resize(kTrackCount * clock.slots);
  for (size_t i = 0; i < song.orderList.size(); ++i) {
    song.orderList[i] = static_cast<uint8_t>(i * 7 % 3 % (song.patternTable.size() / 16));
  }
  expectSameThreadedRender(song.view(), clock.frames(), 2, "the longest order list");
}

// Every track in exactly one lane; the noise tracks together; tracks that
// read each other all in one lane; no lane without a track but lane 0.
TEST(ThreadedRender, LanePlans) {
  RandomSongShape apart;
  apart.tracksAccumulate = false;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SongTables song = RandomSong(seed, seed % 2 ? apart : RandomSongShape{}).build();
    EnginePtr engine = makeEngine();
    startEngine(*engine, song.view());
    bool coupled = false;
    uint32_t noise = 0;
    for (int t = 0; t < kTrackCount; ++t) {
      coupled = coupled || readsTracks(*engine, t);
      if (drawsNoise(*engine, t)) noise |= 1u << t;
    }
    for (int threads = 1; threads <= kMaxRenderThreads; ++threads) {
      const LanePlan plan = planLanes(*engine, threads);
      const std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(threads);
      ASSERT_GE(plan.count, 1) << what;
      ASSERT_LE(plan.count, threads) << what;
      uint32_t all = 0;
      for (int l = 0; l < plan.count; ++l) {
        EXPECT_EQ(all & plan.tracks[l], 0u) << what << ": a track in two lanes";
        if (l > 0) {
          EXPECT_NE(plan.tracks[l], 0u) << what << ": lane " << l << " has no track";
        }
        all |= plan.tracks[l];
      }
      EXPECT_EQ(all, kAllTracks) << what;
      ASSERT_GE(plan.seedLane, 0);
      ASSERT_LT(plan.seedLane, plan.count);
      EXPECT_EQ(plan.tracks[plan.seedLane] & noise, noise) << what;
      if (coupled) {
        EXPECT_TRUE(plan.tracks[0] == kAllTracks ||
                    (plan.count == 2 && plan.tracks[1] == kAllTracks))
            << what;
      }
    }
  }
}

// Side mixes (stems) dealt out to both threads: the same frames for every
// side mix and the mix as on one thread.
TEST(ThreadedRender, SideMixes) {
  RandomSongShape apart;
  apart.tracksAccumulate = false;
  std::vector<SongTables> randomSongs;
  for (uint32_t seed = 1; seed <= kSongsPerCase; ++seed) {
    randomSongs.push_back(RandomSong(seed, seed % 2 ? apart : RandomSongShape{}).build());
  }
  // Random songs have many busy tracks and keep every side mix on the mix
  // lane; the shipped song's light tracks take some beside them.
  std::vector<std::pair<std::string, SongView>> songs = {{"shipped song", song::shippedSong()}};
  for (size_t i = 0; i < randomSongs.size(); ++i) {
    songs.emplace_back("seed " + std::to_string(i + 1), randomSongs[i].view());
  }
  int sidesOnLaneOne = 0;
  for (const auto& [name, view] : songs) {
    const uint32_t frames = 3 * kStandardClock.samplesPerTick + 77;
    std::vector<std::vector<Frame>> result[2];
    for (int threads : {1, 2}) {
      EnginePtr engine = makeEngine();
      startEngine(*engine, view);
      const size_t lines = static_cast<size_t>(sideMixLines(view));
      std::vector<uint32_t> choices = {kAllTracks & ~1u, kAllTracks & ~6u, 0x00F0, kAllTracks};
      // Enough for two batches where the song runs side mixes in batches,
      // so that one goes beside the tracks.
      if (name == "shipped song") {
        for (uint32_t t = 0; t < 8; ++t) choices.push_back(kAllTracks & ~(1u << t));
      }
      std::vector<std::vector<DelayLine>> pools;
      std::vector<SideMix> sides(std::size(choices));
      std::vector<std::vector<Frame>>& out = result[threads - 1];
      out.assign(std::size(choices) + 1, std::vector<Frame>(frames));
      for (size_t i = 0; i < sides.size(); ++i) {
        pools.emplace_back(lines);
        sides[i].mutedTracks = choices[i];
        sides[i].lines = pools.back().data();
        sides[i].frames = out[i].data();
      }
      RenderJob job;
      job.threads = threads;
      job.sides = sides.data();
      job.sideCount = static_cast<int>(sides.size());
      renderFramesThreaded(*engine, view, out.back().data(), frames, job);
      if (threads == 2) {
        const LanePlan plan = planLanes(*engine, 2, job.sideCount);
        EXPECT_EQ(plan.count, 2);
        EXPECT_EQ(plan.tracks[1], kAllTracks);
        EXPECT_LE(plan.laneOneSides, job.sideCount);
        sidesOnLaneOne += plan.laneOneSides;
      }
    }
    for (size_t i = 0; i < result[0].size(); ++i) {
      EXPECT_EQ(std::memcmp(result[0][i].data(), result[1][i].data(), frames * sizeof(Frame)), 0)
          << name << (i + 1 < result[0].size() ? ", side mix " : ", the mix ") << i;
    }
  }
  EXPECT_GT(sidesOnLaneOne, 0) << "no side mix ran beside the tracks";
}

// Side mixes in batches, as the GlobalInstrument's units allow, against
// each side mix run alone sample by sample: the same frames, records and
// lines.
TEST(ThreadedRender, SideMixesInBatchesAsOneByOne) {
  RandomSongShape linesOnly;
  linesOnly.tracksAccumulate = false;
  linesOnly.globalLinesOnly = true;
  int batched = 0;
  for (uint32_t seed = 1; seed <= kSongsPerCase; ++seed) {
    const SongTables tables = RandomSong(100 + seed, linesOnly).build();
    const SongView song = tables.view();
    const uint32_t frames = 2 * static_cast<uint32_t>(song.clock.samplesPerTick) + 333;
    // Nine side mixes: a full batch and one more.
    std::vector<uint32_t> choices;
    for (int i = 0; i < 9; ++i) choices.push_back(kAllTracks & ~(0x11u << i));
    const size_t lines = static_cast<size_t>(sideMixLines(song));
    struct Run {
      std::vector<std::vector<DelayLine>> pools;
      std::vector<SideMix> sides;
      std::vector<std::vector<Frame>> frames;
    } runs[2];
    for (Run& run : runs) {
      run.sides.resize(choices.size());
      run.frames.assign(choices.size(), std::vector<Frame>(frames));
      for (size_t i = 0; i < choices.size(); ++i) {
        run.pools.emplace_back(lines);
        run.sides[i] = SideMix{};
        run.sides[i].mutedTracks = choices[i];
        run.sides[i].lines = run.pools.back().data();
        run.sides[i].frames = run.frames[i].data();
      }
    }
    // One by one, a sample at a time.
    EnginePtr alone = makeEngine();
    startEngine(*alone, song);
    ClockPosition at = ClockPosition::at(song.clock, 0);
    for (uint32_t n = 0; n < frames; ++n, at.advance()) {
      runTracksFast(*alone, at.tick, at.sample);
      for (size_t i = 0; i < choices.size(); ++i) {
        mixSideFast(*alone, runs[0].sides[i]);
        runs[0].frames[i][n] = {runs[0].sides[i].record.mainLeft,
                                runs[0].sides[i].record.mainRight};
      }
      mixFast(*alone);
    }
    // As a render runs them.
    EnginePtr render = makeEngine();
    std::vector<Frame> mix(frames);
    RenderJob job;
    job.threads = 1 + seed % 2;
    job.sides = runs[1].sides.data();
    job.sideCount = static_cast<int>(choices.size());
    renderFramesThreaded(*render, song, mix.data(), frames, job);
    if (render->fast.sidesInBatches) ++batched;
    for (size_t i = 0; i < choices.size(); ++i) {
      const std::string what = "seed " + std::to_string(seed) + ", side mix " + std::to_string(i);
      EXPECT_EQ(
          std::memcmp(runs[0].frames[i].data(), runs[1].frames[i].data(), frames * sizeof(Frame)),
          0)
          << what;
      EXPECT_EQ(
          std::memcmp(&runs[0].sides[i].record, &runs[1].sides[i].record, sizeof(InstrumentRecord)),
          0)
          << what;
      for (size_t l = 0; l < lines; ++l) {
        EXPECT_EQ(std::memcmp(&runs[0].pools[i][l], &runs[1].pools[i][l], sizeof(DelayLine)), 0)
            << what << ", line " << l;
      }
    }
  }
  EXPECT_EQ(batched, static_cast<int>(kSongsPerCase));
}

// A mix lane held up at every block: the other lane runs ahead until what
// it hands over fills its ring, waits for room, and takes turns with the
// mix lane from there, with the same frames.
TEST(ThreadedRender, ALaneFarAheadWaitsForRoom) {
  constexpr uint32_t kFrames = 600 * kRenderBlockFrames;
  RenderJob job;
  job.threads = 2;
  job.blockDone = [](void*, uint32_t) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  };
  std::vector<Frame> threaded(kFrames);
  EnginePtr engine = makeEngine();
  ASSERT_EQ(renderFramesThreaded(*engine, song::shippedSong(), threaded.data(), kFrames, job),
            kFrames);
  std::vector<Frame> plain(kFrames);
  EnginePtr single = makeEngine();
  renderFrames(*single, song::shippedSong(), plain.data(), kFrames);
  uint32_t n = 0;
  while (n < kFrames && std::bit_cast<uint64_t>(plain[n]) == std::bit_cast<uint64_t>(threaded[n])) {
    ++n;
  }
  EXPECT_EQ(n, kFrames) << "frame " << n << " differs";
}

// A render stopped after some blocks ends there, its threads with it, on
// either path.
TEST(ThreadedRender, Stops) {
  struct Stopper {
    std::atomic<bool> stop{false};
    uint32_t after;
  };
  struct Way {
    int threads;
    RenderPath path;
  };
  for (Way way :
       {Way{1, RenderPath::kFast}, Way{2, RenderPath::kFast}, Way{1, RenderPath::kReference}}) {
    Stopper stopper;
    stopper.after = 3 * kRenderBlockFrames;
    RenderJob job;
    job.threads = way.threads;
    job.path = way.path;
    job.stop = &stopper.stop;
    job.context = &stopper;
    job.blockDone = [](void* context, uint32_t done) {
      auto& s = *static_cast<Stopper*>(context);
      if (done >= s.after) s.stop = true;
    };
    std::vector<Frame> frames(kStandardClock.frames());
    EnginePtr engine = makeEngine();
    EXPECT_EQ(renderFramesThreaded(*engine, song::shippedSong(), frames.data(),
                                   kStandardClock.frames(), job),
              stopper.after)
        << way.threads << " threads";
    std::vector<Frame> whole(stopper.after);
    EnginePtr plain = makeEngine();
    renderFrames(*plain, song::shippedSong(), whole.data(), stopper.after);
    EXPECT_EQ(std::memcmp(frames.data(), whole.data(), stopper.after * sizeof(Frame)), 0);
  }
}

// Frames read out of rings as each block is done, as a consumer that
// streams them reads them.
struct RingReader {
  uint32_t ringFrames;
  std::vector<const Frame*> rings;  // the mix's, then each side mix's
  std::vector<std::vector<Frame>> frames;
  uint32_t done = 0;
};

void readRings(void* context, uint32_t framesDone) {
  RingReader& r = *static_cast<RingReader*>(context);
  for (size_t i = 0; i < r.rings.size(); ++i) {
    for (uint32_t n = r.done; n < framesDone; ++n)
      r.frames[i].push_back(r.rings[i][n % r.ringFrames]);
  }
  r.done = framesDone;
}

// Rings in place of whole arrays: the frames of the mix and of every side
// mix, read from the rings after each block, are those of the render into
// whole arrays, and so are the stats, on one thread or two, on either path,
// for rings of two blocks and more, to a length that ends mid-block. The
// stats' first frames gone bad are where the side mix hearing every track
// (the mix before the clamp) first leaves [-1, 1] or is not finite.
TEST(RenderJob, RingsGiveTheWholeArraysFrames) {
  const uint32_t frames = 20 * kRenderBlockFrames + 77;
  const SongTables random = RandomSong(5).build();
  const std::pair<const char*, SongView> songs[] = {{"shipped song", song::shippedSong()},
                                                    {"seed 5", random.view()}};
  const uint32_t choices[] = {kAllTracks & ~1u, kAllTracks, 0};
  for (const auto& [name, view] : songs) {
    const size_t lines = static_cast<size_t>(sideMixLines(view));
    // One render into whole arrays, then one into rings per way.
    struct Way {
      int threads;
      RenderPath path;
      uint32_t ringBlocks;
    };
    std::vector<std::vector<Frame>> whole;
    RenderStats wholeStats{};
    for (Way way :
         {Way{1, RenderPath::kFast, 0}, Way{1, RenderPath::kFast, 2}, Way{2, RenderPath::kFast, 2},
          Way{2, RenderPath::kFast, 5}, Way{1, RenderPath::kReference, 3}}) {
      const std::string what = std::string(name) + ", " + std::to_string(way.threads) +
                               " threads, ring of " + std::to_string(way.ringBlocks) + " blocks" +
                               (way.path == RenderPath::kReference ? ", reference" : "");
      // Side mixes run on the fast path alone.
      const size_t sideCount = way.path == RenderPath::kFast ? std::size(choices) : 0;
      const uint32_t length = way.ringBlocks == 0 ? frames : way.ringBlocks * kRenderBlockFrames;
      std::vector<std::vector<DelayLine>> pools;
      std::vector<std::vector<Frame>> out(1 + sideCount, std::vector<Frame>(length));
      std::vector<SideMix> sides(sideCount);
      for (size_t i = 0; i < sideCount; ++i) {
        pools.emplace_back(lines);
        sides[i].mutedTracks = choices[i];
        sides[i].lines = pools.back().data();
        sides[i].frames = out[1 + i].data();
      }
      RingReader reader{way.ringBlocks * kRenderBlockFrames, {}, {}};
      for (const std::vector<Frame>& ring : out) reader.rings.push_back(ring.data());
      reader.frames.resize(out.size());
      RenderStats stats{};
      RenderJob job;
      job.threads = way.threads;
      job.path = way.path;
      job.stats = &stats;
      job.sides = sides.data();
      job.sideCount = static_cast<int>(sideCount);
      job.ringFrames = way.ringBlocks * kRenderBlockFrames;
      if (way.ringBlocks != 0) {
        job.blockDone = readRings;
        job.context = &reader;
      }
      EnginePtr engine = makeEngine();
      EXPECT_EQ(renderFramesThreaded(*engine, view, out[0].data(), frames, job), frames) << what;
      if (way.ringBlocks == 0) {
        whole = out;
        wholeStats = stats;
        continue;
      }
      for (size_t i = 0; i < reader.frames.size(); ++i) {
        ASSERT_EQ(reader.frames[i].size(), frames) << what;
        EXPECT_EQ(std::memcmp(reader.frames[i].data(), whole[i].data(), frames * sizeof(Frame)), 0)
            << what << (i == 0 ? ", the mix" : ", side mix ") << (i == 0 ? "" : std::to_string(i));
      }
      EXPECT_EQ(std::memcmp(&stats, &wholeStats, sizeof stats), 0) << what;
    }
    // The side mix hearing every track is the mix before the clamp.
    const std::vector<Frame>& unclamped = whole[3];
    auto firstWhere = [&](auto bad) {
      uint32_t n = 0;
      while (n < frames && !bad(unclamped[n].left) && !bad(unclamped[n].right)) ++n;
      return n;
    };
    const uint32_t beyond = firstWhere([](float v) { return !(std::fabs(v) <= 1.0f); });
    const uint32_t nonFinite = firstWhere([](float v) { return !std::isfinite(v); });
    EXPECT_EQ(wholeStats.frames, frames) << name;
    EXPECT_EQ(wholeStats.clampedFrames > 0, beyond < frames) << name;
    if (beyond < frames) {
      EXPECT_EQ(wholeStats.firstClamped, beyond) << name;
    }
    EXPECT_EQ(wholeStats.nonFinite > 0, nonFinite < frames) << name;
    if (nonFinite < frames) {
      EXPECT_EQ(wholeStats.firstNonFinite, nonFinite) << name;
    }
  }
}

// A job's muted tracks and path give what the engine gives with those
// tracks muted, frame by frame on the interpreter: frames and stats.
TEST(RenderJob, MutedTracksOnEitherPath) {
  const uint32_t frames = 2 * kStandardClock.samplesPerTick + 500;
  const uint32_t muted = 0b101;
  const SongTables song = RandomSong(7).build();
  std::vector<Frame> expected(frames);
  RenderStats expectedStats{};
  EnginePtr plain = makeEngine();
  engineState(*plain).mutedTracks = muted;
  renderFrames(*plain, song.view(), expected.data(), frames, nullptr, &expectedStats,
               RenderPath::kReference);
  struct Way {
    int threads;
    RenderPath path;
  };
  for (Way way :
       {Way{1, RenderPath::kReference}, Way{1, RenderPath::kFast}, Way{2, RenderPath::kFast}}) {
    const std::string what = std::to_string(way.threads) + " threads, " +
                             (way.path == RenderPath::kFast ? "fast" : "reference");
    RenderJob job;
    job.threads = way.threads;
    job.path = way.path;
    job.mutedTracks = muted;
    RenderStats stats{};
    job.stats = &stats;
    std::vector<Frame> out(frames);
    EnginePtr engine = makeEngine();
    EXPECT_EQ(renderFramesThreaded(*engine, song.view(), out.data(), frames, job), frames) << what;
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), frames * sizeof(Frame)), 0) << what;
    EXPECT_EQ(std::memcmp(&stats, &expectedStats, sizeof stats), 0) << what;
  }
}

// One engine reset between songs renders each as a fresh engine would,
// whichever song leaves more delay lines and records behind.
TEST(Engine, ResetServesTheNextSongAsAFreshEngine) {
  const uint32_t frames = kStandardClock.samplesPerTick + 100;
  const SongTables other = RandomSong(11).build();
  const SongView songs[2] = {song::shippedSong(), other.view()};
  for (int first = 0; first < 2; ++first) {
    const SongView& next = songs[1 - first];
    EnginePtr reused = makeEngine();
    std::vector<Frame> out(frames);
    renderFrames(*reused, songs[first], out.data(), frames);
    resetEngine(*reused, next);
    renderFrames(*reused, next, out.data(), frames);
    std::vector<Frame> fresh(frames);
    EnginePtr engine = makeEngine();
    renderFrames(*engine, next, fresh.data(), frames);
    EXPECT_EQ(std::memcmp(out.data(), fresh.data(), frames * sizeof(Frame)), 0) << first;
    EXPECT_EQ(std::memcmp(engine->records, reused->records, sizeof engine->records), 0) << first;
  }
}

}  // namespace
