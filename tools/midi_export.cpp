/*
 * Builds a format 1 MIDI file from a song. songNotes collects the note spans of tracks that have a
 * program and groups them by track. songAsMidi writes a tempo track taken from the song clock. It
 * then writes, for each song track with exportable notes, a MIDI track of note-on and note-off
 * events at kMidiTicksPerRow MIDI ticks a row, on the channel numbered like the track. Notes whose
 * byte falls below MIDI note 0 are skipped and reported as warnings.
 */
#include "tools/midi_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lang/rows.h"
#include "synth/song_facts.h"

namespace tools {

std::vector<SongNote> songNotes(const synth::SongView& song) {
  std::vector<SongNote> notes;
  const std::array<synth::TrackSound, synth::kTrackCount> sounds = synth::trackSounds(song);
  for (const synth::NoteSpan& span : synth::noteSpans(song)) {
    if (sounds[span.track] == synth::TrackSound::kEmptyProgram) continue;
    notes.push_back({span.track, span.startTick, span.endTick, span.byte});
  }
  // Track by track; the spans come in time order within each.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const SongNote& a, const SongNote& b) { return a.track < b.track; });
  return notes;
}

std::string timeText(double seconds) {
  // Rounds to whole milliseconds before splitting, so 62.3456 s becomes 62346 ms and prints
  // 1:02.346; minutes grow past 59 without an hour field.
  const long millis = std::lround(seconds * 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld.%03ld", millis / 60000, millis / 1000 % 60,
                millis % 1000);
  return text;
}

MidiExport songAsMidi(const synth::SongView& song,
                      const std::array<std::string, synth::kTrackCount>& trackNames,
                      int rowsPerBeat) {
  MidiExport out;
  midi::File& file = out.file;
  file.format = 1;
  // Ticks per quarter note: a quarter is rowsPerBeat rows, so 4 rows a beat gives 384.
  file.division = kMidiTicksPerRow * rowsPerBeat;
  const uint64_t end = static_cast<uint64_t>(song.clock.ticks()) * kMidiTicksPerRow;
  // Seconds per row, used only for the times in warnings.
  const double rowSeconds = static_cast<double>(song.clock.samplesPerTick) / synth::kSampleRate;

  // Microseconds for rowsPerBeat rows of samplesPerTick samples each, written big-endian into the
  // three tempo bytes.
  const auto micros = static_cast<uint32_t>(
      std::lround(song.clock.samplesPerTick * rowsPerBeat * 1e6 / synth::kSampleRate));
  midi::Track tempo;
  tempo.events.push_back({0,
                          midi::kMeta,
                          midi::kMetaTempo,
                          0,
                          {static_cast<uint8_t>(micros >> 16), static_cast<uint8_t>(micros >> 8),
                           static_cast<uint8_t>(micros)}});
  tempo.endTick = end;
  file.tracks.push_back(std::move(tempo));

  const std::vector<SongNote> notes = songNotes(song);
  for (int t = 0; t < synth::kTrackCount; ++t) {
    midi::Track track;
    track.endTick = end;
    if (!trackNames[t].empty()) {
      track.events.push_back({0, midi::kMeta, midi::kMetaTrackName, 0,
                              std::vector<uint8_t>(trackNames[t].begin(), trackNames[t].end())});
    }
    // Offs and ons in time order, an off before an on at the same tick, so
    // that a note struck again right after it ends is not cut by its end.
    struct Timed {
      uint64_t tick;
      bool on;
      uint8_t key;
    };
    std::vector<Timed> timed;
    for (const SongNote& note : notes) {
      if (note.track != t) continue;
      const int key = lang::midiNoteOfByte(note.byte);
      if (key < 0) {
        out.warnings.push_back("track " + std::to_string(t) + ", row " +
                               std::to_string(note.start) + " (" +
                               timeText(note.start * rowSeconds) + "): note byte " +
                               std::to_string(note.byte) + " is below MIDI note 0 and is left out");
        continue;
      }
      timed.push_back(
          {static_cast<uint64_t>(note.start) * kMidiTicksPerRow, true, static_cast<uint8_t>(key)});
      timed.push_back(
          {static_cast<uint64_t>(note.end) * kMidiTicksPerRow, false, static_cast<uint8_t>(key)});
    }
    // A track without exported notes gets no MIDI track even if it is named, so MIDI track indexes
    // need not follow song track numbers.
    if (timed.empty()) continue;
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
      // At a tie of tick the offs come first; at a tie of kind the push order is kept.
      return a.tick != b.tick ? a.tick < b.tick : !a.on && b.on;
    });
    const auto channel = static_cast<uint8_t>(t);
    for (const Timed& e : timed) {
      // Note-ons use velocity 100 and note-offs velocity 0.
      track.events.push_back(
          {e.tick,
           static_cast<uint8_t>((e.on ? midi::kNoteOn : midi::kNoteOff) | channel),
           e.key,
           static_cast<uint8_t>(e.on ? 100 : 0),
           {}});
    }
    file.tracks.push_back(std::move(track));
  }
  return out;
}

}  // namespace tools
