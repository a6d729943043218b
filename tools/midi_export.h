// A song's notes as a standard MIDI file: a tempo track, then a track for
// each song track that plays notes, on the channel of its number.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "synth/synth.h"
#include "tools/midi_file.h"

namespace tools {

// A note a track plays, in rows from the song's start: struck at `start`,
// ended at `end` by a release, the track's next note or the song's end.
struct SongNote {
  int track = 0;
  int start = 0;
  int end = 0;
  int byte = 0;  // the note byte
  bool operator==(const SongNote&) const = default;
};

// The notes of every track with a program, track by track, each in time
// order. A track without units plays nothing, whatever its rows hold.
std::vector<SongNote> songNotes(const synth::SongView& song);

// "1:02.345": a time in the song, as messages give it.
std::string timeText(double seconds);

struct MidiExport {
  midi::File file;
  std::vector<std::string> warnings;  // notes left out, each with its track and time
};

inline constexpr int kMidiTicksPerRow = 96;

// `rowsPerBeat` rows make a quarter note; the tempo is the song's clock.
MidiExport songAsMidi(const synth::SongView& song,
                      const std::array<std::string, synth::kTrackCount>& trackNames,
                      int rowsPerBeat);

}  // namespace tools
