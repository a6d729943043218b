// Pattern rows as a musician writes them: note names at concert pitch,
// "---" to hold, "===" to release.
//
//   C-3  F#2  Bb4   a new note (byte 24..127; C-3 is byte 60, A-4 is 440 Hz)
//   ---             hold: the note goes on (byte 1)
//   ===             release (byte 0)
//   =200            release written with another of its bytes (128..255)
//   17              any byte 0..255 by number (notes 2..23 have no name)
//   C-4+E-4+G-4     a chord, for a voice group: notes joined by '+'
//   C-4:maj         a chord by name: its root, then the shape's notes above it
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/diagnostics.h"
#include "synth/synth.h"

namespace lang {

inline constexpr uint8_t kHoldByte = 1;
inline constexpr uint8_t kReleaseByte = 0;

// The engine's note n sounds at n - 12 of the usual MIDI numbering (81 is
// 440 Hz), so C of octave 0 is byte 24 and C-3 byte 60. This is the one
// place that knows it.
inline constexpr int kSemitonesPerOctave = 12;
inline constexpr int kOctaveZero = 24;    // C-0: the lowest note with a name
inline constexpr int kHighestNote = 127;  // G-8
inline constexpr int kLowestNote = 2;     // the lowest byte that is a new note
// Read as signed, the bytes above the highest note release like 0.
inline constexpr int kLowestHighRelease = kHighestNote + 1;

// A MIDI note number as a note byte, and back: byte = MIDI + 12. MIDI notes
// 0..115 have bytes (12..127); bytes 2..11 sound below MIDI's range.
inline constexpr int kMidiNoteOffset = 12;
inline constexpr int kHighestMidiNote = kHighestNote - kMidiNoteOffset;  // 115
inline constexpr int noteByteOfMidi(int midi) {
  return midi + kMidiNoteOffset;
}
inline constexpr int midiNoteOfByte(int byte) {
  return byte - kMidiNoteOffset;
}
static_assert(noteByteOfMidi(69) == 81);  // A above middle C, 440 Hz

static_assert(synth::noteKind(kHighestNote) == synth::NoteKind::kNewNote &&
              synth::noteKind(kLowestHighRelease) == synth::NoteKind::kRelease);
static_assert(synth::noteKind(kLowestNote) == synth::NoteKind::kNewNote &&
              synth::noteKind(kLowestNote - 1) == synth::NoteKind::kHold);
static_assert(synth::noteKind(kHoldByte) == synth::NoteKind::kHold &&
              synth::noteKind(kReleaseByte) == synth::NoteKind::kRelease);

// The row byte `word` stands for; when it stands for none, says why at
// `span` and gives nothing.
std::optional<uint8_t> parseRow(std::string_view word, Span span, Diagnostics& diagnostics);

// A chord's shape: its notes in semitones above the root, root first.
struct ChordShape {
  std::string_view name;
  int noteCount;
  int intervals[4];
};

inline constexpr ChordShape kChordShapes[] = {
    {"maj", 3, {0, 4, 7}},      {"min", 3, {0, 3, 7}},      {"7", 4, {0, 4, 7, 10}},
    {"maj7", 4, {0, 4, 7, 11}}, {"min7", 4, {0, 3, 7, 10}}, {"sus2", 3, {0, 2, 7}},
    {"sus4", 3, {0, 5, 7}},     {"dim", 3, {0, 3, 6}},      {"aug", 3, {0, 4, 8}},
};

// The bytes a row word stands for: one for a plain row (as parseRow), or
// the notes of a chord in the order written (a named chord's from its root
// up). When it stands for none, says why at `span` and gives nothing.
std::optional<std::vector<uint8_t>> parseRowWord(std::string_view word, Span span,
                                                 Diagnostics& diagnostics);

// The one way tools print a row byte.
std::string rowText(uint8_t byte);

// "C-3" for byte 60; empty for bytes without a name.
std::string noteName(int byte);

}  // namespace lang
