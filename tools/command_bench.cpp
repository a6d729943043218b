// synth bench: time renders of a song. The measuring is in bench.cpp.
#include <memory>
#include <optional>
#include <string>

#include "tools/bench.h"
#include "tools/commands.h"
#include "tools/song_input.h"

namespace tools {
namespace {

struct BenchOptions {
  std::optional<std::string> song;
  int runs = 5;
  // Evaluated when the options are made: one thread per processor, as the help text says.
  int threads = defaultRenderThreads();
  bool reference = false;
  bool strict = false;  // warnings fail the command
};

// With no SONG given, openSong gets an empty optional, and the command's description names the
// shipped song as the default.
Status runBench(const BenchOptions& options) {
  Result<SongInput> input = openSong(options.song, options.strict);
  if (!input) return input.error();
  return runBenchmark(input->view(), input->name, options.runs, options.threads, options.reference);
}

}  // namespace

void addBenchCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] = addCommand(
      tool, exitCode, "bench", "time renders of a song (default: the shipped song)", runBench);
  addSongArgument(command, options.song);
  addStrictFlag(command, options.strict);
  // decimalCount transforms the text before the range check runs. The empty description keeps the
  // range out of the help, which states it itself.
  command.add_option("--runs", options.runs, "render N times (1..1000, default 5)")
      ->type_name("N")
      ->transform(decimalCount())
      ->check(CLI::Range(1, 1000).description(""));
  command
      .add_option("--threads", options.threads,
                  "time the fast path on 1, 2, ... N threads (1..8; default:\n"
                  "one per processor, here " +
                      std::to_string(defaultRenderThreads()) + ")")
      ->type_name("N")
      ->transform(decimalCount())
      ->check(CLI::Range(1, synth::kMaxRenderThreads).description(""));
  // Adds the reference path (thread count 0) after the fast-path counts in runBenchmark.
  command.add_flag("--reference", options.reference,
                   "also time the reference interpreter, print the ratio run\n"
                   "by run and check that both give the same frames");
  command.footer(
      "Renders SONG N times with fresh engine state on each thread count (and the\n"
      "reference path), taking them in turn, and prints min, median and max of:\n"
      "render time, frames per second, real-time factor, time to the first 4,096\n"
      "frames, and the smallest lead of the render over a playback that starts\n"
      "with it; then the speed-up of each thread count over one thread, whether\n"
      "all gave the same frames, and the peak resident memory.");
}

}  // namespace tools
