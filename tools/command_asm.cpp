// synth asm: assemble a song text into a song image.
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

struct AsmOptions {
  std::string song;
  std::optional<std::string> out;
};

Status runAsm(const AsmOptions& options) {
  // Errors and warnings are printed here; an invalid song writes nothing.
  Result<SongInput> input = openSong(options.song);
  if (!input) return input.error();
  const std::string out = options.out.value_or(input->stem + ".syn");
  std::vector<uint8_t> image = synth::encodeSongImage(input->view());
  if (Status written = writeWholeFile(out, image.data(), image.size()); !written) return written;
  std::printf("%s -> %s: %zu bytes\n", input->name.c_str(), out.c_str(), image.size());
  return {};
}

}  // namespace

void addAsmCommand(CLI::App& tool, int& exitCode) {
  auto options = std::make_shared<AsmOptions>();
  CLI::App& command =
      addCommand(tool, exitCode, "asm", "assemble a song text into a song image", options, runAsm);
  command.add_option("SONG", options->song, "a song text (.song), or an image")->required();
  command
      .add_option("-o", options->out,
                  "output file (default: the song's name with .syn,\n"
                  "in the current folder)")
      ->type_name("OUT");
  command.footer(
      "Prints every error and warning with its line and column. A song with\n"
      "errors writes nothing and exits 1; warnings do not change the exit code.\n"
      "The image is written under a temporary name and renamed when complete.");
}

}  // namespace tools
