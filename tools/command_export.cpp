// synth export: write a song as a song image, as a C++ header of constant
// tables, as a standard MIDI file of its notes, or as JSON of its timing.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
#include "tools/sync_export.h"

namespace tools {
namespace {

// The values the export command's arguments fill in. format and name stay empty unless given, so
// runExport can tell a chosen format from one it has to work out.
struct ExportOptions {
  std::optional<std::string> song;
  std::optional<std::string> out;
  std::optional<std::string> format;
  std::optional<std::string> name;
  int rows = 4;         // rows a beat, for midi
  bool strict = false;  // warnings fail the command
};

// The format -o's extension asks for: cpp for a header, midi for a MIDI
// file, sync for JSON, else a song image.
std::string formatOfName(const std::string& path) {
  // Only the last extension counts and the match is exact: "a/song.json" gives sync, but "song.H"
  // or "song.MID" fall through to a song image.
  std::string extension = std::filesystem::path(path).extension().string();
  if (extension == ".h" || extension == ".hpp" || extension == ".hh") return "cpp";
  if (extension == ".mid" || extension == ".midi") return "midi";
  if (extension == ".json") return "sync";
  // Any other extension, or none at all, means a song image.
  return "image";
}

// The song's file name made into a C++ name: "every-unit" -> "every_unit".
std::string namespaceFor(const std::string& stem) {
  // Each byte that is not a letter or digit becomes '_': "8bit tune" gives "8bit_tune".
  std::string name = stem;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // A leading digit, or an empty stem, gets the prefix "song_": "8bit_tune" becomes
  // "song_8bit_tune" and "" becomes "song_".
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name = "song_" + name;
  // A name isCppIdentifier still refuses after the replacing is given the suffix "_song".
  return lang::isCppIdentifier(name) ? name : name + "_song";
}

// Works out the format, opens the song and builds the output's bytes for that format. Each branch
// also sets the extension that names the default output file when -o is absent.
Status runExport(const ExportOptions& options) {
  // The format follows -o's extension unless --format says otherwise.
  const std::string format = options.format ? *options.format
                             : options.out  ? formatOfName(*options.out)
                                            : "image";
  // With --strict, openSong's warnings are errors; the MIDI warnings below are checked again
  // separately.
  Result<SongInput> input = openSong(options.song, options.strict);
  if (!input) return input.error();
  std::string bytes;
  std::string extension = ".syn";
  if (format == "cpp") {
    // --name, when given, replaces the namespace made from the song's file stem.
    bytes = lang::songAsCppHeader(input->view(), options.name.value_or(namespaceFor(input->stem)),
                                  input->name);
    extension = ".h";
  } else if (format == "midi") {
    MidiExport midi = songAsMidi(input->view(), input->trackNames, options.rows);
    // Every warning is printed before the --strict check, so a failing run still shows what caused
    // it.
    for (const std::string& warning : midi.warnings) report("export", "warning: " + warning);
    // One warning gives "NAME: 1 warning, which --strict makes errors"; more use the plural.
    if (options.strict && !midi.warnings.empty()) {
      return Error{input->name + ": " + std::to_string(midi.warnings.size()) +
                   (midi.warnings.size() == 1 ? " warning" : " warnings") +
                   ", which --strict makes errors"};
    }
    // The MIDI file is written to bytes and copied into the string that writeOutput takes, as is
    // the image below.
    const std::vector<uint8_t> file = midi::write(midi.file);
    bytes.assign(file.begin(), file.end());
    extension = ".mid";
  } else if (format == "sync") {
    bytes = songAsSync(input->view(), input->trackNames);
    // Read by other programs, so standard output unless a file is named.
    if (!options.out) {
      // A short fwrite or a failed flush both count as a failed write to standard output.
      if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
          std::fflush(stdout) != 0) {
        return Error{std::string("cannot write to standard output: ") + std::strerror(errno)};
      }
      return {};
    }
  } else {
    std::vector<uint8_t> image = synth::encodeSongImage(input->view());
    bytes.assign(image.begin(), image.end());
  }
  // Without -o the file lands in the current folder: a stem "every-unit" with --format midi gives
  // "every-unit.mid". The sync format reaches this line only when -o is given.
  return writeOutput(input->name, options.out.value_or(input->stem + extension), bytes);
}

}  // namespace

// Registers export with its song argument, --strict, -o, --format, --rows and --name. addCommand
// returns the command and the options that runExport later receives.
void addExportCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] = addCommand(
      tool, exitCode, "export",
      "write a song as a song image, a C++ header, a MIDI file or its timing", runExport);
  addSongArgument(command, options.song);
  addStrictFlag(command, options.strict);
  addOutputOption(command, options.out,
                  "output file (default: the song's name with .syn, or .h\n"
                  "for --format cpp, or .mid for --format midi, in the\n"
                  "current folder; standard output for --format sync)");
  command
      .add_option("--format", options.format,
                  "image: a song image (default)\n"
                  "cpp: a C++ header of constant tables and a synth::SongView\n"
                  "(the default when OUT ends in .h, .hpp or .hh)\n"
                  "midi: a standard MIDI file of the notes, a track for each\n"
                  "song track that plays any, on the channel of its number\n"
                  "(the default when OUT ends in .mid or .midi)\n"
                  "sync: JSON of the song's timing: its clock, each track's\n"
                  "notes from start to end, and its sections (the default\n"
                  "when OUT ends in .json)")
      ->type_name("image|cpp|midi|sync")
      ->check(CLI::IsMember({"image", "cpp", "midi", "sync"}).description(""));
  // --rows is read through decimalCount and must then lie from 1 to 16; only the midi format reads
  // it.
  command
      .add_option("--rows", options.rows,
                  "for midi: N rows make a beat, a quarter note (1..16,\n"
                  "default 4: a row is a sixteenth)")
      ->type_name("N")
      ->transform(decimalCount())
      ->check(CLI::Range(1, 16).description(""));
  // For a CLI11 validator an empty string means the value is accepted, and any other string is the
  // error message shown.
  command
      .add_option("--name", options.name,
                  "the header's C++ namespace (default: from the song's name)")
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](const std::string& name) {
            return lang::isCppIdentifier(name) ? "" : "Value " + name + " is not a C++ identifier";
          },
          ""));
  // The footer explains the MIDI and sync layouts and appends kWholeFilesNote.
  command.footer(
      "A MIDI file holds a tempo track, then one track for each song track\n"
      "that plays notes, named as the song text names it. A note lasts from\n"
      "its row to the track's next release or note, or the song's end; the\n"
      "tempo is the song's clock. Note bytes below MIDI note 0 are left out,\n"
      "each with a warning.\n\n"
      "The sync JSON gives the clock (sampleRate, samplesPerTick, rowsPerPattern,\n"
      "slots, frames, seconds); each track that has notes or a name (track,\n"
      "name or null, sounds: whether its program can be heard, notes); each\n"
      "note's name (null below C-0), byte, MIDI number (null below 0), start\n"
      "and end; and the sections, where the set of tracks with a note\n"
      "sounding changes from one slot to the next. A place is its slot, row,\n"
      "tick (slot * 16 + row), frame and seconds. A note ends where the\n"
      "track's next release or note comes, or at the song's end (slot =\n"
      "slots, row 0). The byte rules alone decide notes: a track whose\n"
      "program is silent still lists them.\n\n" +
      std::string(kWholeFilesNote));
}

}  // namespace tools
