// synth check: validate a song and summarise it.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "synth/song_image.h"
#include "synth/synth.h"
#include "synth/units.h"
#include "tools/commands.h"
#include "tools/song_input.h"

namespace tools {
namespace {

struct CheckOptions {
  std::optional<std::string> song;
};

int runCheck(const CheckOptions& options) {
  std::optional<SongInput> input = openSong(options.song);
  if (!input) return kExitFailed;
  const std::string& name = input->name;
  const synth::SongView view = input->view();
  synth::SongSummary summary;
  std::vector<std::string> errors = synth::validateSong(view, name, &summary);
  if (!errors.empty()) {
    for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    return kExitFailed;
  }

  std::printf("%s: valid song\n", name.c_str());
  std::printf("  patterns          %d\n", summary.patternCount);
  std::printf("  CommandStream     %u bytes\n", summary.commandBytes);
  std::printf("  ParameterStream   %u bytes\n", summary.parameterBytes);
  std::printf("  delay lines       %d per sample (pool holds %d)\n", summary.delayLinesPerSample,
              synth::kMaxDelayLinesPerSample);
  std::printf("  deepest stack     %d values\n", summary.deepestStack);
  std::printf("  programs\n");
  for (size_t p = 0; p < summary.programs.size(); ++p) {
    const auto& units = summary.programs[p].units;
    std::string kinds;
    for (const auto& u : units) {
      if (!kinds.empty()) kinds += ' ';
      kinds += synth::UnitHandlerTable[u.opcode].name;
    }
    std::printf("    %-9s %2zu units%s%s\n", synth::programName(static_cast<int>(p)).c_str(),
                units.size(), kinds.empty() ? "" : "  ", kinds.c_str());
  }
  return kExitOk;
}

}  // namespace

void addCheckCommand(CLI::App& tool, int& exitCode) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = tool.add_subcommand("check", "validate a song and summarise it");
  command->add_option("SONG", options->song, "a song text or image (default: the shipped song)");
  command->footer(
      "Validates SONG against every limit the engine relies on. Prints a summary\n"
      "and exits 0, or prints every error with its place and exits 1. A song\n"
      "text's warnings go to stderr and leave the exit code alone.");
  command->callback([options, &exitCode] { exitCode = runCheck(*options); });
}

}  // namespace tools
