// synth disasm: write a song as text.
#include <cerrno>
#include <cstdio>
#include <cstring>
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

Status runDisasm(const DisasmOptions& options) {
  Result<SongInput> input = openSong(options.song);
  if (!input) return input.error();
  std::string text = lang::disassemble(input->view());
  if (!options.out) {
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0) {
      return Error{std::string("cannot write to standard output: ") + std::strerror(errno)};
    }
    return {};
  }
  if (Status written = writeWholeFile(*options.out, text.data(), text.size()); !written) {
    return written;
  }
  std::fprintf(stderr, "%s -> %s\n", input->name.c_str(), options.out->c_str());
  return {};
}

}  // namespace

void addDisasmCommand(CLI::App& tool, int& exitCode) {
  auto options = std::make_shared<DisasmOptions>();
  CLI::App& command =
      addCommand(tool, exitCode, "disasm", "write a song as a song text", options, runDisasm);
  addSongArgument(command, options->song);
  command.add_option("-o", options->out, "output file (default: standard output)")
      ->type_name("OUT");
  command.footer(
      "Writes the song in the song language's canonical layout: every parameter\n"
      "written out, repeats folded, patterns named p0, p1, ... in table order.\n"
      "'synth asm' gives back exactly the same image.");
}

}  // namespace tools
