// synth export: write the shipped song as a song image.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "synth/song_image.h"
#include "tools/atomic_file.h"
#include "tools/commands.h"
#include "tools/song_input.h"

namespace tools {
namespace {

struct ExportOptions {
  std::string out = "shipped.syn";
};

int runExport(const ExportOptions& options) {
  std::optional<SongInput> input = openSong(std::nullopt);
  if (!input) return kExitFailed;
  std::vector<uint8_t> image = synth::encodeSongImage(input->view());
  AtomicFile file(options.out);
  if (!file.write(image.data(), image.size()) || !file.commit()) {
    std::fprintf(stderr, "synth: %s\n", file.error().c_str());
    return kExitFailed;
  }
  std::printf("%s: %zu bytes\n", options.out.c_str(), image.size());
  return kExitOk;
}

}  // namespace

void addExportCommand(CLI::App& tool, int& exitCode) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* command = tool.add_subcommand("export", "write the shipped song as a song image");
  command->add_option("-o", options->out, "output file (default: shipped.syn)")->type_name("FILE");
  command->footer("The file is written under a temporary name and renamed when complete.");
  command->callback([options, &exitCode] { exitCode = runExport(*options); });
}

}  // namespace tools
