// A MIDI file's notes written into a song text: the instruments file's own
// text with its clock, patterns and order lists replaced by the notes, one
// MIDI channel to a track (a voice group's channels to the group).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/midi_file.h"
#include "tools/result.h"

namespace tools {

// A note of the file, matched from its note-on to its note-off.
struct MidiNote {
  int channel = 0;
  int key = 0;       // MIDI note number
  double start = 0;  // seconds
  double end = 0;
  int order = 0;  // among the file's notes by start, for ties
};

// Every note of the file, by start. A note-on for a key that sounds on its
// channel ends that note; a note still on at the end of its track ends there.
std::vector<MidiNote> midiNotes(const midi::File& file);

// The row nearest to `seconds` at a tick of `samplesPerTick` samples.
int rowAt(double seconds, int samplesPerTick);

// The tick of `rowsPerBeat` rows to a quarter note of `microsPerQuarter`.
int tickForTempo(double microsPerQuarter, int rowsPerBeat);

struct ImportOptions {
  int rowsPerBeat = 4;
  std::optional<double> bpm;  // else the file's first tempo
  std::optional<int> tick;    // samples
};

struct MidiImport {
  std::string text;
  // Notes that could not be placed, each with its time, row, channel and note.
  std::vector<std::string> warnings;
};

// `instruments` is a song text named `instrumentsName` in messages. When it
// cannot be read, its diagnostics are left in `messages`, ready to print.
Result<MidiImport> importMidi(const midi::File& file, std::string_view instruments,
                              const std::string& instrumentsName, const ImportOptions& options,
                              std::string& messages);

}  // namespace tools
