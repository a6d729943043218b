// synth export: write a song as a song image, as a C++ header of constant
// tables, or as a standard MIDI file of its notes.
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
#include "tools/midi_export.h"
#include "tools/report.h"
#include "tools/song_input.h"

namespace tools {
namespace {

struct ExportOptions {
  std::optional<std::string> song;
  std::optional<std::string> out;
  std::optional<std::string> format;
  std::optional<std::string> name;
  int rows = 4;         // rows a beat, for midi
  bool strict = false;  // warnings fail the command
};

// The format -o's extension asks for: cpp for a header, midi for a MIDI
// file, else a song image.
std::string formatOfName(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (extension == ".h" || extension == ".hpp" || extension == ".hh") return "cpp";
  if (extension == ".mid" || extension == ".midi") return "midi";
  return "image";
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
  const std::string format = options.format ? *options.format
                             : options.out  ? formatOfName(*options.out)
                                            : "image";
  Result<SongInput> input = openSong(options.song, options.strict);
  if (!input) return input.error();
  std::string bytes;
  std::string extension = ".syn";
  if (format == "cpp") {
    bytes = lang::songAsCppHeader(input->view(), options.name.value_or(namespaceFor(input->stem)),
                                  input->name);
    extension = ".h";
  } else if (format == "midi") {
    MidiExport midi = songAsMidi(input->view(), input->trackNames, options.rows);
    for (const std::string& warning : midi.warnings) report("export", "warning: " + warning);
    if (options.strict && !midi.warnings.empty()) {
      return Error{input->name + ": " + std::to_string(midi.warnings.size()) +
                   (midi.warnings.size() == 1 ? " warning" : " warnings") +
                   ", which --strict makes errors"};
    }
    const std::vector<uint8_t> file = midi::write(midi.file);
    bytes.assign(file.begin(), file.end());
    extension = ".mid";
  } else {
    std::vector<uint8_t> image = synth::encodeSongImage(input->view());
    bytes.assign(image.begin(), image.end());
  }
  return writeOutput(input->name, options.out.value_or(input->stem + extension), bytes);
}

}  // namespace

void addExportCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] =
      addCommand(tool, exitCode, "export",
                 "write a song as a song image, a C++ header or a MIDI file", runExport);
  addSongArgument(command, options.song);
  addStrictFlag(command, options.strict);
  addOutputOption(command, options.out,
                  "output file (default: the song's name with .syn, or .h\n"
                  "for --format cpp, or .mid for --format midi, in the\n"
                  "current folder)");
  command
      .add_option("--format", options.format,
                  "image: a song image (default)\n"
                  "cpp: a C++ header of constant tables and a synth::SongView\n"
                  "(the default when OUT ends in .h, .hpp or .hh)\n"
                  "midi: a standard MIDI file of the notes, a track for each\n"
                  "song track that plays any, on the channel of its number\n"
                  "(the default when OUT ends in .mid or .midi)")
      ->type_name("image|cpp|midi")
      ->check(CLI::IsMember({"image", "cpp", "midi"}).description(""));
  command
      .add_option("--rows", options.rows,
                  "for midi: N rows make a beat, a quarter note (1..16,\n"
                  "default 4: a row is a sixteenth)")
      ->type_name("N")
      ->transform(decimalCount())
      ->check(CLI::Range(1, 16).description(""));
  command
      .add_option("--name", options.name,
                  "the header's C++ namespace (default: from the song's name)")
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](const std::string& name) {
            return lang::isCppIdentifier(name) ? "" : "Value " + name + " is not a C++ identifier";
          },
          ""));
  command.footer(
      "A MIDI file holds a tempo track, then one track for each song track\n"
      "that plays notes, named as the song text names it. A note lasts from\n"
      "its row to the track's next release or note, or the song's end; the\n"
      "tempo is the song's clock. Note bytes below MIDI note 0 are left out,\n"
      "each with a warning.\n\n" +
      std::string(kWholeFilesNote));
}

}  // namespace tools
