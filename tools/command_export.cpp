// synth export: write a song as a song image, or as a C++ header of
// constant tables.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lang/cpp_export.h"
#include "synth/song_image.h"
#include "tools/commands.h"
#include "tools/song_input.h"

namespace tools {
namespace {

struct ExportOptions {
  std::optional<std::string> song;
  std::optional<std::string> out;
  std::optional<std::string> format;
  std::optional<std::string> name;
  bool strict = false;  // warnings fail the command
};

bool isHeaderName(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  return extension == ".h" || extension == ".hpp" || extension == ".hh";
}

// The song's file name made into a C++ name: "every-unit" -> "every_unit".
std::string namespaceFor(const std::string& stem) {
  std::string name = stem;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name = "song_" + name;
  return lang::isCppIdentifier(name) ? name : name + "_song";
}

Status runExport(const ExportOptions& options) {
  // The format follows -o's extension unless --format says otherwise.
  const bool cpp =
      options.format ? *options.format == "cpp" : options.out && isHeaderName(*options.out);
  Result<SongInput> input = openSong(options.song, options.strict);
  if (!input) return input.error();
  std::string bytes;
  if (cpp) {
    bytes = lang::songAsCppHeader(input->view(), options.name.value_or(namespaceFor(input->stem)),
                                  input->name);
  } else {
    std::vector<uint8_t> image = synth::encodeSongImage(input->view());
    bytes.assign(image.begin(), image.end());
  }
  return writeOutput(input->name, options.out.value_or(input->stem + (cpp ? ".h" : ".syn")), bytes);
}

}  // namespace

void addExportCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] = addCommand(tool, exitCode, "export",
                                       "write a song as a song image or a C++ header", runExport);
  addSongArgument(command, options.song);
  addStrictFlag(command, options.strict);
  addOutputOption(command, options.out,
                  "output file (default: the song's name with .syn, or .h\n"
                  "for --format cpp, in the current folder)");
  command
      .add_option("--format", options.format,
                  "image: a song image (default)\n"
                  "cpp: a C++ header of constant tables and a synth::SongView\n"
                  "(the default when OUT ends in .h, .hpp or .hh)")
      ->type_name("image|cpp")
      ->check(CLI::IsMember({"image", "cpp"}).description(""));
  command
      .add_option("--name", options.name,
                  "the header's C++ namespace (default: from the song's name)")
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](const std::string& name) {
            return lang::isCppIdentifier(name) ? "" : "Value " + name + " is not a C++ identifier";
          },
          ""));
  command.footer(kWholeFilesNote);
}

}  // namespace tools
