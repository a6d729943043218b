// synth import: a standard MIDI file's notes written into a song text
// whose instruments play them.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/midi_file.h"
#include "tools/midi_import.h"
#include "tools/report.h"
#include "tools/song_input.h"

namespace tools {
namespace {

// The values the import command's arguments fill in. midi and instruments are required paths; bpm
// and tick stay empty unless given, and the command refuses both together.
struct ImportCommandOptions {
  std::string midi;
  std::string instruments;
  std::optional<std::string> out;
  // Rows per beat, 4 by default, so a row is a sixteenth note.
  int rows = 4;
  std::optional<double> bpm;
  std::optional<int> tick;
  bool strict = false;  // warnings fail the command
};

// Reads and parses the MIDI file, reads the instrument song text, imports the notes into it and
// writes the resulting song text. It stops at the first failure.
Status runImport(const ImportCommandOptions& options) {
  Result<std::vector<uint8_t>> bytes = readWholeFile(options.midi);
  if (!bytes) return bytes.error();
  Result<midi::File> file = midi::read(*bytes);
  // midi::read's message has no file name, so the path is put in front of it.
  if (!file) return Error{options.midi + ": " + file.error().message};
  Result<std::vector<uint8_t>> instruments = readWholeFile(options.instruments);
  if (!instruments) return instruments.error();

  ImportOptions import;
  import.rowsPerBeat = options.rows;
  import.bpm = options.bpm;
  import.tick = options.tick;
  // importMidi fills messages as it goes; they are printed to stderr before its result is checked,
  // so they appear even when the import fails.
  std::string messages;
  Result<MidiImport> song = importMidi(
      *file,
      std::string_view(reinterpret_cast<const char*>(instruments->data()), instruments->size()),
      options.instruments, import, messages);
  std::fputs(messages.c_str(), stderr);
  if (!song) return song.error();
  for (const std::string& warning : song->warnings) {
    report("import", "warning: " + options.midi + ": " + warning);
  }
  // The warnings have already been printed, so --strict only turns their count into the error.
  if (options.strict && !song->warnings.empty()) {
    const size_t n = song->warnings.size();
    return Error{options.midi + ": " + std::to_string(n) + (n == 1 ? " warning" : " warnings") +
                 ", which --strict makes errors"};
  }
  // Only the stem of the MIDI path is kept, so "music/tune.mid" gives "tune.song" in the current
  // folder.
  const std::string out =
      options.out.value_or(std::filesystem::path(options.midi).stem().string() + ".song");
  return writeOutput(options.midi, out, song->text);
}

}  // namespace

// Registers import with its required MIDI path and --instruments, along with --strict, -o, --rows,
// --bpm and --tick.
void addImportCommand(CLI::App& tool, int& exitCode) {
  auto [command, options] =
      addCommand(tool, exitCode, "import", "write a MIDI file's notes into a song text", runImport);
  command.add_option("MIDI", options.midi, "a standard MIDI file, format 0 or 1")->required();
  command
      .add_option("--instruments", options.instruments,
                  "the song text whose tracks play the notes: its\n"
                  "instruments, programs, voice groups, global and delays\n"
                  "are kept, its clock, patterns and order lists replaced")
      ->type_name("SONG")
      ->required();
  // The extra text is added to the --strict flag's help, since unplaced notes are among the
  // warnings that --strict makes errors.
  addStrictFlag(command, options.strict,
                ", and so does a note that could not be\n"
                "placed");
  addOutputOption(command, options.out,
                  "output file (default: the MIDI file's name with .song,\n"
                  "in the current folder)");
  command
      .add_option("--rows", options.rows, "N rows make a beat, a quarter note (1..16, default 4)")
      ->type_name("N")
      ->transform(decimalCount())
      ->check(CLI::Range(1, 16).description(""));
  // The --bpm option is kept so that --tick can exclude it: a run that gives both fails.
  CLI::Option* bpm = command
                         .add_option("--bpm", options.bpm,
                                     "the song's tempo in beats a minute (default: the\n"
                                     "file's first tempo, or 120)")
                         ->type_name("B")
                         ->check(CLI::Range(1.0, 10000.0).description(""));
  // The tick is read through decimalCount and must lie from synth::kMinSamplesPerTick to
  // synth::kMaxSamplesPerTick.
  command.add_option("--tick", options.tick, "the song's tick in samples (1000..44100)")
      ->type_name("SAMPLES")
      ->transform(decimalCount())
      ->check(CLI::Range(synth::kMinSamplesPerTick, synth::kMaxSamplesPerTick).description(""))
      ->excludes(bpm);
  // The footer describes how channels, rows and slots are assigned and what counts as a warning,
  // then appends kWholeFilesNote.
  command.footer(
      "MIDI channel k plays song track k; the channels of a voice group's\n"
      "tracks all play the group, whose rows hold the notes as chords. Notes\n"
      "go to the nearest row at the song's tick, through every tempo change\n"
      "of the file; each lasts a row at least. The song has enough slots for\n"
      "the last note and one more to ring out, 256 at most.\n\n"
      "A note that cannot be placed is a warning naming its time, row,\n"
      "channel and note: one that overlaps another on a track that plays one\n"
      "note at a time (the later cuts the earlier), more notes at once than a\n"
      "group has voices, a note above G-8, a channel without a track, a note\n"
      "after 256 slots. The song is still written, unless --strict.\n\n" +
      std::string(kWholeFilesNote));
}

}  // namespace tools
