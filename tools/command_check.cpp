// synth check: validate a song and summarise it.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "synth/song_check.h"
#include "synth/song_facts.h"
#include "synth/synth.h"
#include "synth/units.h"
#include "tools/commands.h"
#include "tools/levels.h"
#include "tools/mix_report.h"
#include "tools/play_values.h"
#include "tools/progress.h"
#include "tools/song_input.h"
#include "tools/track_mix.h"

namespace tools {
namespace {

struct CheckOptions {
  std::optional<std::string> song;
  bool levels = false;
  int threads = defaultRenderThreads();
  bool strict = false;  // warnings fail the command
};

// The peaks are separate from `levels`, so the mix row can show its peaks from before the clamp
// while a track row shows its own.
void printLevelsRow(const std::string& name, double peakLeft, double peakRight,
                    const SignalLevels& levels) {
  std::printf("    %-16s %6s %6s   %6s %6s   %8u  %7u\n", name.c_str(), decibels(peakLeft).c_str(),
              decibels(peakRight).c_str(), decibels(levels.left.rms).c_str(),
              decibels(levels.right.rms).c_str(), levels.clippedFrames, levels.nonFiniteFrames);
}

// Renders the song once with a stem per sounding track, measuring each
// block as it comes out, and prints their levels and the mix's. Returns
// what went wrong with the mix, if it went bad.
std::vector<std::string> printLevels(const SongInput& input, int threads) {
  const synth::SongView view = input.view();
  synth::RenderProgress progress{};
  std::optional<LevelsRender> render;
  // `render` is filled inside the callback that renderWithProgress runs; the dereference below
  // relies on it having run.
  renderWithProgress(view.clock.frames(), progress, [&] {
    render =
        renderLevels(view, synth::soundingTracks(view), view.clock.frames(), threads, &progress);
  });
  // A reference into `render`, which lives until the function returns.
  const SongLevels& levels = render->levels;

  std::printf("  levels            each track's share of the mix, and the mix\n");
  std::printf("    %-16s %13s   %13s   %8s  %7s\n", "", "peak dBFS", "RMS dBFS", "clipped",
              "NaN/inf");
  std::printf("    %-16s %6s %6s   %6s %6s   %8s  %7s\n", "", "L", "R", "L", "R", "frames",
              "frames");
  // levels.tracks[i] is the track number of stems[i]; trackNames is indexed by track number, not
  // by i.
  for (size_t i = 0; i < levels.tracks.size(); ++i) {
    const int t = levels.tracks[i];
    std::string name = "track " + std::to_string(t);
    if (!input.trackNames[t].empty()) name += " " + input.trackNames[t];
    printLevelsRow(name, levels.stems[i].left.peak, levels.stems[i].right.peak, levels.stems[i]);
  }
  // The mix's peaks are before the clamp; its clipped frames are those the
  // clamp changed.
  printLevelsRow("mix", levels.stats.peakLeft, levels.stats.peakRight, levels.mix);
  // Without a loudness figure, its error message is printed in its place.
  if (levels.loudness) {
    std::printf("  loudness          %.1f LUFS integrated\n", *levels.loudness);
  } else {
    std::printf("  loudness          %s\n", levels.loudness.error().message.c_str());
  }
  // The lines describing a mix gone bad; runCheck reports each as a warning.
  return describeMixTrouble(levels.stats, view.clock, render->stems, input.trackNames);
}

// The tracks that never sound, a line per reason: "5 to 15 (they play no
// note)". A track without units is not listed among the programs.
void printSilentTracks(const synth::SongView& view) {
  const auto sounds = synth::trackSounds(view);
  const char* heading = "  silent tracks     ";
  // The reasons come in this fixed order, and a reason gets a line only when some track has it.
  for (synth::TrackSound silence : {synth::TrackSound::kEmptyProgram, synth::TrackSound::kNoNote,
                                    synth::TrackSound::kNoWayToTheMix}) {
    uint32_t tracks = 0;
    for (int t = 0; t < synth::kTrackCount; ++t) {
      // Bit t stands for track t, so kTrackCount must not exceed 32.
      if (sounds[t] == silence) tracks |= 1u << t;
    }
    if (tracks == 0) continue;
    // tracks & (tracks - 1) clears the lowest set bit, so it is nonzero only when two or more
    // tracks are set: 0b0100 gives 0, while 0b0110 gives 0b0100.
    const bool several = (tracks & (tracks - 1)) != 0;
    std::printf("%s%s (%s)\n", heading, trackSetText(tracks).c_str(),
                std::string(describe(silence, several)).c_str());
    // Only the first line carries the heading; later lines are indented by its width.
    heading = "                    ";
  }
}

Status runCheck(const CheckOptions& options) {
  Result<SongInput> input = openSong(options.song, options.strict);
  if (!input) return input.error();
  const std::string& name = input->name;
  const synth::SongView view = input->view();
  // Validation comes before any summary: each error is printed on stderr, and the command then
  // fails with their count.
  std::vector<std::string> errors = synth::validateSong(view, name);
  if (!errors.empty()) {
    for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    return Error{name + ": not a valid song (" + std::to_string(errors.size()) +
                 (errors.size() == 1 ? " error)" : " errors)")};
  }
  const synth::SongSummary summary = synth::summarizeSong(view);
  // A bit mask of the tracks whose programs have units, used to skip the silent ones in the
  // programs list.
  const uint32_t withUnits = synth::tracksWithUnits(summary.programs);

  std::printf("%s: valid song\n", name.c_str());
  const synth::SongClock& clock = view.clock;
  // samplesPerTick is taken as samples per row, and a beat is 4 rows. With samplesPerTick =
  // kSampleRate / 8, there are 8 rows a second, 2 beats a second, so 120 bpm.
  std::printf("  clock             %s: %s, %.2f bpm at 4 rows a beat\n", clockText(clock).c_str(),
              formatTime(clock.frames()).c_str(),
              60.0 * synth::kSampleRate / (4.0 * clock.samplesPerTick));
  std::printf("  patterns          %d\n", summary.patternCount);
  std::printf("  CommandStream     %u bytes\n", summary.commandBytes);
  std::printf("  ParameterStream   %u bytes\n", summary.parameterBytes);
  std::printf("  delay lines       %d per sample (pool holds %d)\n", summary.delayLinesPerSample,
              synth::kMaxDelayLinesPerSample);
  std::printf("  deepest stack     %d values\n", summary.deepestStack);
  std::printf("  programs\n");
  for (size_t p = 0; p < summary.programs.size(); ++p) {
    // Program indices below kTrackCount are tracks; any program at a higher index is listed even
    // without units.
    const bool track = p < static_cast<size_t>(synth::kTrackCount);
    if (track && ((withUnits >> p) & 1) == 0) continue;  // among the silent tracks below
    const auto& units = summary.programs[p].units;
    std::string kinds;
    for (const auto& u : units) {
      if (!kinds.empty()) kinds += ' ';
      // The unit's opcode indexes UnitTypeTable for the printed name.
      kinds += synth::UnitTypeTable[u.opcode].name;
    }
    std::printf("    %-9s %2zu units%s%s\n", synth::programName(static_cast<int>(p)).c_str(),
                units.size(), kinds.empty() ? "" : "  ", kinds.c_str());
  }
  printSilentTracks(view);
  if (options.levels) {
    const std::vector<std::string> trouble = printLevels(*input, options.threads);
    for (const std::string& line : trouble) report("check", "warning: " + line);
    // The warnings are always printed first; only with --strict does a bad mix also fail the
    // command.
    if (options.strict && !trouble.empty()) return mixGoneBadError(name);
  }
  return {};
}

}  // namespace

void addCheckCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] =
      addCommand(tool, exitCode, "check", "validate a song and summarise it", runCheck);
  addSongArgument(command, options.song);
  // Extends the --strict help so it also covers a bad mix under --levels.
  addStrictFlag(command, options.strict, ";\nwith --levels, so does a mix that goes bad");
  command.add_flag("--levels", options.levels,
                   std::string("render the song and print, per track (its share of the\n"
                               "mix) and for the mix: peak, RMS, clipped frames, frames\n"
                               "with NaN or infinity, and the integrated loudness") +
                       (integratedLoudnessAvailable()
                            ? ""
                            : "\n(loudness is unavailable in this build: no libebur128)"));
  // The thread count matters only to the levels render, so --threads is accepted only together
  // with --levels.
  addThreadsOption(command, options.threads)->needs("--levels");
  command.footer(
      "Validates SONG against every limit the engine relies on. Prints a summary\n"
      "and exits 0, or prints every error with its place and exits 1. The song's\n"
      "warnings (a text's at their line and column, an image's at their track and\n"
      "unit) go to stderr and leave the exit code alone unless --strict is given.\n"
      "The summary names the tracks that never sound, and why; a track without a\n"
      "program is not listed among the programs. --levels renders the song once,\n"
      "with each track's share of the mix through the global instrument, and\n"
      "measures every block as it comes out. With it, a mix that the clamp\n"
      "changes in more than 1% of its frames, or that is not finite, is warned\n"
      "of: from when, and which tracks go bad on their own.");
}

}  // namespace tools
