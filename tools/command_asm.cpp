// synth asm: assemble a song text into a song image.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "synth/song_image.h"
#include "tools/commands.h"
#include "tools/song_input.h"

namespace tools {
namespace {

// Filled by the command-line parser before runAsm runs.
struct AsmOptions {
  std::string song;
  std::optional<std::string> out;
  bool strict = false;  // warnings fail the command
};

Status runAsm(const AsmOptions& options) {
  // Errors and warnings are printed here; an invalid song writes nothing.
  Result<SongInput> input = openSong(options.song, options.strict);
  if (!input) return input.error();
  const std::vector<uint8_t> image = synth::encodeSongImage(input->view());
  // Without --out the image is written under the song's stem with .syn. The bytes go over as a
  // char view of `image`, which lives until writeOutput returns.
  return writeOutput(input->name, options.out.value_or(input->stem + ".syn"),
                     {reinterpret_cast<const char*>(image.data()), image.size()});
}

}  // namespace

void addAsmCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] =
      addCommand(tool, exitCode, "asm", "assemble a song text into a song image", runAsm);
  command.add_option("SONG", options.song, "a song text (.song), or an image")->required();
  addStrictFlag(command, options.strict);
  addOutputOption(command, options.out,
                  "output file (default: the song's name with .syn,\n"
                  "in the current folder)");
  command.footer(
      "Prints every error and warning with its line and column. A song with\n"
      "errors writes nothing and exits 1; warnings do not change the exit code,\n"
      "unless --strict makes them errors (and then nothing is written).\n" +
      std::string(kWholeFilesNote));
}

}  // namespace tools
