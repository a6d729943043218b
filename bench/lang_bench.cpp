// The song language's speed: assembling and disassembling the shipped song
// and the largest song the format holds (256 patterns, 17 programs of 48
// units). items = songs, bytes = bytes of song text.
//
//   build/release/bench/lang_bench
#include <benchmark/benchmark.h>

#include <string>

#include "lang/assembler.h"
#include "lang/disassembler.h"
#include "lang/rows.h"
#include "song/shipped_song.h"
#include "synth/song_image.h"
#include "synth/units.h"

using namespace synth;

namespace {

// 256 patterns of varied rows, every order slot naming a different pattern
// from track to track, and every program as long as a program can be:
// sixteen times an Oscillator whose value a Store sends into the next
// Oscillator's phase, then popped.
SongTables largestSong() {
  SongTables song;
  for (int p = 0; p < kMaxPatterns; ++p) {
    for (int r = 0; r < kRowsPerPattern; ++r) {
      int kind = (p + r) % 4;
      song.patternTable.push_back(
          kind == 0   ? static_cast<uint8_t>(lang::kOctaveZero + (p * 7 + r) % 100)
          : kind == 1 ? lang::kHoldByte
          : kind == 2 ? lang::kReleaseByte
                      : static_cast<uint8_t>(lang::kLowestHighRelease + (p + r) % 128));
    }
  }
  for (int t = 0; t < kTrackCount; ++t) {
    for (int k = 0; k < kStandardClock.slots; ++k)
      song.orderList.push_back(static_cast<uint8_t>((t * 64 + k) % 256));
  }
  for (int program = 0; program < kRecordCount; ++program) {
    for (int n = 0; n < kWorkspaceCount / 3; ++n) {
      unsigned target = ((3 * n + 3) % kWorkspaceCount) * kWorkspaceWords + 4;
      song.commandStream.insert(song.commandStream.end(), {kOscillator, kStore, kStackOp});
      song.parameterStream.insert(
          song.parameterStream.end(),
          {static_cast<uint8_t>(40 + n), 64, 0, 64, 128, kWaveTriangleSaw, 100,
           static_cast<uint8_t>(target & 0xFF), static_cast<uint8_t>(target >> 8), kStackPop});
    }
    song.commandStream.push_back(kEnd);
  }
  std::copy(std::begin(kStandardDelayLengthTable), std::end(kStandardDelayLengthTable),
            song.delayLengthTable.begin());
  return song;
}

void assembleText(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    lang::AssembledSong song = lang::assemble(text);
    if (!song.song) state.SkipWithError("the song text does not assemble");
    benchmark::DoNotOptimize(song);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

void disassembleSong(benchmark::State& state, const SongView& song) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = lang::disassemble(song);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

const SongTables& largest() {
  static const SongTables song = largestSong();
  return song;
}

void BM_AssembleShipped(benchmark::State& state) {
  assembleText(state, lang::disassemble(song::shippedSong()));
}
void BM_DisassembleShipped(benchmark::State& state) {
  disassembleSong(state, song::shippedSong());
}
void BM_AssembleLargest(benchmark::State& state) {
  assembleText(state, lang::disassemble(largest().view()));
}
void BM_DisassembleLargest(benchmark::State& state) {
  disassembleSong(state, largest().view());
}

BENCHMARK(BM_AssembleShipped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisassembleShipped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssembleLargest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisassembleLargest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
