// Where the time of check --levels and render --stems goes, on the first
// minute of examples/night-drive.song (eleven tracks, a global instrument
// of two Delays): the render of the mix alone, into a whole array and
// streamed; the render with a side mix per track and one hearing no track,
// streamed to a consumer that does nothing, and to the meters and the stem
// judgement check --levels feeds; those meters alone, over blocks already
// rendered; and the render with k side mixes, for the cost of one, and how
// many of them the lane plan puts beside the tracks.
//
//   build/release/bench/stream_bench [--benchmark_filter=...]
// Arguments: the render threads (or, for SideMixes, the side mixes on two
// threads).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lang/song_file.h"
#include "synth/engine.h"
#include "synth/fast_path.h"
#include "synth/large_buffer.h"
#include "synth/song_facts.h"
#include "synth/song_tables.h"
#include "tools/levels.h"
#include "tools/mix_report.h"
#include "tools/render_stream.h"
#include "tools/track_mix.h"

namespace {

constexpr uint32_t kFrames = 60 * synth::kSampleRate;

const synth::SongTables& nightDrive() {
  static const lang::SongFile file =
      lang::readSongFile(std::string(SYNTH_SOURCE_DIR) + "/examples/night-drive.song");
  if (!file.song) std::abort();
  return *file.song;
}

void setRate(benchmark::State& state) {
  state.counters["x real time"] = benchmark::Counter(
      static_cast<double>(kFrames) / synth::kSampleRate * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_MixWhole(benchmark::State& state) {
  const synth::SongView song = nightDrive().view();
  synth::LargeArray<synth::Frame> frames(kFrames);
  for (auto _ : state) {
    synth::EnginePtr engine = synth::makeEngine();
    synth::RenderJob job;
    job.threads = static_cast<int>(state.range(0));
    synth::renderFramesThreaded(*engine, song, frames.data(), kFrames, job);
  }
  setRate(state);
}

tools::StreamSettings settingsFor(benchmark::State& state, bool stems) {
  tools::StreamSettings settings;
  settings.frameCount = kFrames;
  settings.threads = static_cast<int>(state.range(0));
  if (stems) settings.stems = synth::soundingTracks(nightDrive().view());
  return settings;
}

void BM_MixStreamed(benchmark::State& state) {
  for (auto _ : state) {
    tools::renderStreamed(nightDrive().view(), settingsFor(state, false),
                          [](const tools::StreamedBlock&) { return true; });
  }
  setRate(state);
}

void BM_StemsStreamed(benchmark::State& state) {
  for (auto _ : state) {
    tools::renderStreamed(nightDrive().view(), settingsFor(state, true),
                          [](const tools::StreamedBlock&) { return true; });
  }
  setRate(state);
}

void BM_StemsMeasured(benchmark::State& state) {
  const synth::SongView song = nightDrive().view();
  for (auto _ : state) {
    tools::renderLevels(song, synth::soundingTracks(song), kFrames,
                        static_cast<int>(state.range(0)));
  }
  setRate(state);
}

// The consumer of check --levels alone: blocks rendered beforehand, fed to
// the meters and the judgement on this thread.
void BM_MetersAlone(benchmark::State& state) {
  const synth::SongView song = nightDrive().view();
  const std::vector<int> tracks = tools::trackList(synth::soundingTracks(song));
  std::vector<std::vector<synth::Frame>> streams(tracks.size() + 2);
  tools::StreamSettings settings;
  settings.frameCount = kFrames;
  settings.threads = 2;
  settings.stems = synth::soundingTracks(song);
  tools::renderStreamed(song, settings, [&](const tools::StreamedBlock& block) {
    streams[0].insert(streams[0].end(), block.mix.begin(), block.mix.end());
    streams[1].insert(streams[1].end(), block.global.begin(), block.global.end());
    for (size_t i = 0; i < block.stems.size(); ++i)
      streams[2 + i].insert(streams[2 + i].end(), block.stems[i].begin(), block.stems[i].end());
    return true;
  });
  for (auto _ : state) {
    tools::SongMeter meter(tracks);
    tools::StemJudge judge(tracks);
    tools::StreamedBlock block;
    for (uint32_t first = 0; first < kFrames; first += synth::kRenderBlockFrames) {
      const uint32_t count = std::min(synth::kRenderBlockFrames, kFrames - first);
      block.first = first;
      block.mix = {streams[0].data() + first, count};
      block.global = {streams[1].data() + first, count};
      block.stems.clear();
      for (size_t i = 0; i < tracks.size(); ++i)
        block.stems.emplace_back(streams[2 + i].data() + first, count);
      meter.add(block);
      judge.add(block);
    }
    benchmark::DoNotOptimize(meter.levels(synth::RenderStats{}));
  }
  setRate(state);
}

// The mix with k side mixes hearing no track, on two threads.
void BM_SideMixes(benchmark::State& state) {
  const synth::SongView song = nightDrive().view();
  const auto count = static_cast<size_t>(state.range(0));
  const size_t lines = static_cast<size_t>(synth::sideMixLines(song));
  synth::LargeArray<synth::Frame> frames(kFrames);
  for (auto _ : state) {
    synth::LargeArray<synth::DelayLine> pool(count * lines, synth::Filling::kSparse);
    std::vector<synth::SideMix> sides(count);
    for (size_t i = 0; i < count; ++i) {
      sides[i].mutedTracks = synth::kAllTracks;
      sides[i].lines = pool.data() + i * lines;
      sides[i].frames = nullptr;
    }
    synth::EnginePtr engine = synth::makeEngine();
    synth::RenderJob job;
    job.threads = 2;
    job.sides = sides.data();
    job.sideCount = static_cast<int>(count);
    synth::renderFramesThreaded(*engine, song, frames.data(), kFrames, job);
    // How the plan deals the side mixes out: those beside the tracks.
    state.counters["beside the tracks"] = synth::planLanes(*engine, 2, job.sideCount).laneOneSides;
  }
  setRate(state);
}

BENCHMARK(BM_MixWhole)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_MixStreamed)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_StemsStreamed)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_StemsMeasured)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_MetersAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SideMixes)
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
