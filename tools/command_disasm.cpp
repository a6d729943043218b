// synth disasm: write a song as text.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "lang/disassembler.h"
#include "tools/atomic_file.h"
#include "tools/commands.h"
#include "tools/song_input.h"

namespace tools {
namespace {

struct DisasmOptions {
  std::optional<std::string> song;
  std::optional<std::string> out;
};

int runDisasm(const DisasmOptions& options) {
  std::optional<SongInput> input = openSong(options.song);
  if (!input) return kExitFailed;
  std::string text = lang::disassemble(input->view());
  if (!options.out) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  if (!writeWholeFile(*options.out, text.data(), text.size())) return kExitFailed;
  std::fprintf(stderr, "%s -> %s\n", input->name.c_str(), options.out->c_str());
  return kExitOk;
}

}  // namespace

void addDisasmCommand(CLI::App& tool, int& exitCode) {
  auto options = std::make_shared<DisasmOptions>();
  CLI::App* command = tool.add_subcommand("disasm", "write a song as a song text");
  command->add_option("SONG", options->song, "a song image or text (default: the shipped song)");
  command->add_option("-o", options->out, "output file (default: standard output)")
      ->type_name("OUT");
  command->footer(
      "Writes the song in the song language's canonical layout: every parameter\n"
      "written out, repeats folded, patterns named p0, p1, ... in table order.\n"
      "'synth asm' gives back exactly the same image.");
  command->callback([options, &exitCode] { exitCode = runDisasm(*options); });
}

}  // namespace tools
