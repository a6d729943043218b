// The LV2 instrument's cost per block of 128 frames, what a host asks of it
// at a time, playing the shipped song's instruments: a note held on each of
// the tracks that sound (0 to 4, one MIDI channel each) and struck again
// every quarter second, so the drums keep sounding rather than dying away
// into a cheaper silence.
//
//   Engine/44100     the engine's own rate: the player renders the block
//   Bridge/<rate>    another host rate: the player's frames through the
//                    rate converter
//
//   build/release/bench/plugin_bench
// Counters, on CPU time: frames/s, host frames made a second; realtime, the
// share of a block's duration spent making it, shown as seconds per second
// of sound (0.05s is 5 % of one core).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "plugin/live_player.h"
#include "plugin/live_song.h"
#include "plugin/rate_bridge.h"
#include "synth/engine.h"

namespace {

constexpr uint32_t kBlock = 128;
// The shipped song's tracks with notes in it: the melody and four drums.
constexpr int kSoundingTracks = 5;
// Blocks between strikes: about a quarter second.
constexpr int kStrikeEvery = 86;
constexpr uint8_t kNote = 60;

std::unique_ptr<plugin::LiveSong> shippedSong() {
  plugin::Prepared prepared = plugin::prepareShippedSong();
  if (!prepared.song) throw std::runtime_error("the shipped song: " + prepared.messages);
  return std::move(prepared.song);
}

// Every sounding track's note off (if held) and on again.
void strike(plugin::LivePlayer& player) {
  for (int channel = 0; channel < kSoundingTracks; ++channel) {
    const uint8_t status = static_cast<uint8_t>(channel);
    const std::array<uint8_t, 3> off{static_cast<uint8_t>(0x80 | status), kNote, 0};
    const std::array<uint8_t, 3> on{static_cast<uint8_t>(0x90 | status), kNote, 100};
    player.midi(off.data(), 3);
    player.midi(on.data(), 3);
  }
}

void setCounters(benchmark::State& state, double rate) {
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  // Seconds of sound made, inverted as a rate: seconds taken per second made.
  state.counters["realtime"] =
      benchmark::Counter(frames / rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// As the instrument runs at 44,100 Hz: frames rendered and split into the
// host's two channels.
void engineRate(benchmark::State& state) {
  std::unique_ptr<plugin::LiveSong> song = shippedSong();
  plugin::LivePlayer player;
  player.play(song.get());
  std::array<synth::Frame, kBlock> frames{};
  std::array<float, kBlock> left{}, right{};
  int block = 0;
  for (auto _ : state) {
    if (block++ % kStrikeEvery == 0) strike(player);
    player.render(frames.data(), kBlock);
    for (uint32_t i = 0; i < kBlock; ++i) {
      left[i] = frames[i].left;
      right[i] = frames[i].right;
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, synth::kSampleRate);
}

// At another host rate, through the converter; the argument is the rate.
void bridged(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  std::unique_ptr<plugin::LiveSong> song = shippedSong();
  plugin::LivePlayer player;
  player.play(song.get());
  plugin::RateBridge bridge(rate);
  std::array<float, kBlock> left{}, right{};
  // Blocks keep a quarter second apart in host time.
  const int strikeEvery = static_cast<int>(kStrikeEvery * rate / synth::kSampleRate);
  int block = 0;
  for (auto _ : state) {
    if (block++ % strikeEvery == 0) strike(player);
    bridge.produce(player, left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, rate);
}

}  // namespace

BENCHMARK(engineRate)->Name("Engine/44100")->Unit(benchmark::kMicrosecond);
BENCHMARK(bridged)->Name("Bridge")->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
