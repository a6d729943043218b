// synth disasm: write a song as text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "lang/disassembler.h"
#include "tools/commands.h"
#include "tools/song_input.h"

namespace tools {
namespace {

// The values the disasm command's arguments fill in; song and out stay empty when those arguments
// are not given.
struct DisasmOptions {
  std::optional<std::string> song;
  std::optional<std::string> out;
  bool strict = false;  // warnings fail the command
};

// Opens the song, with --strict making its warnings errors, turns its view into song text and
// writes that to standard output, or to the file -o names.
Status runDisasm(const DisasmOptions& options) {
  Result<SongInput> input = openSong(options.song, options.strict);
  if (!input) return input.error();
  std::string text = lang::disassemble(input->view());
  if (!options.out) {
    std::fputs(text.c_str(), stdout);
    // A buffered write may only fail when it is flushed, so the flush's result tells whether
    // standard output took the whole text; errno then names the reason.
    if (std::fflush(stdout) != 0) {
      return Error{std::string("cannot write to standard output: ") + std::strerror(errno)};
    }
    return {};
  }
  return writeOutput(input->name, *options.out, text);
}

}  // namespace

void addDisasmCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] =
      addCommand(tool, exitCode, "disasm", "write a song as a song text", runDisasm);
  addSongArgument(command, options.song);
  addStrictFlag(command, options.strict);
  addOutputOption(command, options.out, "output file (default: standard output)");
  command.footer(
      "Writes the song in the song language's canonical layout: every parameter\n"
      "written out, repeats folded, patterns named p0, p1, ... in table order.\n"
      "'synth asm' gives back exactly the same image.");
}

}  // namespace tools
