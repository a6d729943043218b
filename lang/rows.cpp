/*
 * Turns a pattern row's word into bytes, and bytes back into text. parseRow reads one row: a hold,
 * a release, a release written '=N', a raw byte, or a note name made of a letter, an optional
 * accidental and an octave. parseRowWord also reads chords, which are parts joined by '+'. Each
 * part is a note, or a root with a shape's name, and the chord becomes a list of distinct notes.
 * Every fault is reported to the Diagnostics at the offending part's span, and the word then
 * yields nullopt. noteName and rowText write bytes back in the forms parseRow accepts.
 */
#include "lang/rows.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "lang/text.h"

namespace lang {
namespace {

constexpr const char* kNames[kSemitonesPerOctave] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                     "F#", "G-", "G#", "A-", "A#", "B-"};
// Semitones above C for each letter, indexed by letter - 'A': 'A' gives 9 and 'C' gives 0.
constexpr int kLetterSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G

// Accepts only a word that is wholly an int; an empty word or trailing text such as "12x" gives
// nullopt.
std::optional<int> parseNumber(std::string_view word) {
  int value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

constexpr int kHighestByte = std::numeric_limits<uint8_t>::max();

}  // namespace

std::optional<uint8_t> parseRow(std::string_view word, Span span, Diagnostics& diagnostics) {
  if (word == "---") return kHoldByte;
  if (word == "===") return kReleaseByte;
  if (word.starts_with('=')) {
    std::optional<int> n = parseNumber(word.substr(1));
    // After '=', only the plain release byte or a byte from kLowestHighRelease to 255 is allowed,
    // so '=-1' and '=abc' are both reported.
    if (!n || (*n != kReleaseByte && (*n < kLowestHighRelease || *n > kHighestByte))) {
      diagnostics.report(DiagnosticId::kNotARelease, span, word, kReleaseByte,
                         range(kLowestHighRelease, kHighestByte));
      return std::nullopt;
    }
    return static_cast<uint8_t>(*n);
  }
  // A word that starts with a digit is a raw byte 0..255, whatever kind of row that byte is.
  if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
    std::optional<int> n = parseNumber(word);
    if (!n || *n > kHighestByte) {
      diagnostics.report(DiagnosticId::kRowByteOutOfRange, span, word, byteRange());
      return std::nullopt;
    }
    return static_cast<uint8_t>(*n);
  }
  auto notARow = [&] {
    diagnostics.report(DiagnosticId::kNotARow, span, word, byteRange());
    return std::nullopt;
  };
  // A letter, an optional accidental ('-' natural, '#' sharp, 'b' flat), an octave.
  char letter =
      static_cast<char>(std::toupper(static_cast<unsigned char>(word.empty() ? 0 : word[0])));
  // Only two or three characters can fit: a letter and an octave, or a letter, an accidental and
  // an octave.
  if (word.size() < 2 || word.size() > 3 || letter < 'A' || letter > 'G') return notARow();
  int semitone = kLetterSemitone[letter - 'A'];
  size_t at = 1;
  if (word.size() == 3) {
    char accidental = word[1];
    if (accidental == '#') {
      semitone += 1;
    } else if (accidental == 'b') {
      semitone -= 1;
    } else if (accidental != '-') {
      return notARow();
    }
    at = 2;
  }
  if (!std::isdigit(static_cast<unsigned char>(word[at]))) return notARow();
  // The lowest name, Cb0, is byte 23: every name is a note.
  const int byte = kOctaveZero + kSemitonesPerOctave * (word[at] - '0') + semitone;
  if (byte > kHighestNote) {
    diagnostics.report(DiagnosticId::kNoteTooHigh, span, word, noteName(kHighestNote));
    return std::nullopt;
  }
  return static_cast<uint8_t>(byte);
}

namespace {

// One part of a chord: a note, or a root and a shape's name ("C-4:maj").
bool chordPart(std::string_view part, Span span, Diagnostics& diagnostics,
               std::vector<uint8_t>& notes) {
  const size_t colon = part.find(':');
  const std::string_view root = part.substr(0, colon);
  std::optional<uint8_t> byte;
  if (!root.empty()) {
    byte = parseRow(root, span, diagnostics);
    if (!byte) return false;
  }
  // This refuses an empty root, as in ":maj" or the empty middle part of "C-4++E-4". It also
  // refuses a root that is a hold, a release or a byte that is not a new note.
  if (!byte || synth::noteKind(*byte) != synth::NoteKind::kNewNote) {
    diagnostics.report(DiagnosticId::kChordPartNotANote, span, part);
    return false;
  }
  if (colon == std::string_view::npos) {
    notes.push_back(*byte);
    return true;
  }
  const std::string_view shapeName = part.substr(colon + 1);
  std::vector<std::string_view> names;
  // names gathers the shape names as the search goes. It is complete only when no shape matches,
  // which is the only case that uses it.
  for (const ChordShape& shape : kChordShapes) {
    names.push_back(shape.name);
    if (shape.name != shapeName) continue;
    for (int i = 0; i < shape.noteCount; ++i) {
      const int note = *byte + shape.intervals[i];
      // Notes pushed before the failing interval stay in notes, but the caller drops the whole
      // chord when any part fails.
      if (note > kHighestNote) {
        diagnostics.report(DiagnosticId::kNoteTooHigh, span, part, noteName(kHighestNote));
        return false;
      }
      notes.push_back(static_cast<uint8_t>(note));
    }
    return true;
  }
  if (auto close = closestName(shapeName, names)) {
    diagnostics.report(DiagnosticId::kUnknownChordSuggest, span, shapeName, *close);
  } else {
    diagnostics.report(DiagnosticId::kUnknownChord, span, shapeName, joined(names));
  }
  return false;
}

}  // namespace

std::optional<std::vector<uint8_t>> parseRowWord(std::string_view word, Span span,
                                                 Diagnostics& diagnostics) {
  // Without '+' or ':' the word is a single row, so holds and releases pass here. In a chord,
  // every part must be a new note.
  if (word.find_first_of("+:") == std::string_view::npos) {
    std::optional<uint8_t> byte = parseRow(word, span, diagnostics);
    if (!byte) return std::nullopt;
    return std::vector<uint8_t>{*byte};
  }
  std::vector<uint8_t> notes;
  bool good = true;
  // The '<=' lets a trailing '+' produce a final empty part, which is then reported. After the
  // last part, at becomes size + 1 and the loop ends.
  for (size_t at = 0; at <= word.size();) {
    const size_t end = std::min(word.find('+', at), word.size());
    const std::string_view part = word.substr(at, end - at);
    // Each part is marked from its own column, counting the characters before it. Its width is at
    // least one, so an empty part still shows.
    const Span partSpan{span.line, span.column + characterCount(word.substr(0, at)),
                        std::max(characterCount(part), 1)};
    // chordPart is called first, so every part is checked and reported even after an earlier part
    // has failed.
    good = chordPart(part, partSpan, diagnostics, notes) && good;
    at = end + 1;
  }
  if (!good) return std::nullopt;
  // A note that appeared earlier, as the second C-4 in "C-4+E-4+C-4" does, is reported once, and
  // the chord is dropped.
  for (size_t i = 0; i < notes.size(); ++i) {
    if (std::find(notes.begin(), notes.begin() + static_cast<long>(i), notes[i]) !=
        notes.begin() + static_cast<long>(i)) {
      diagnostics.report(DiagnosticId::kChordNoteTwice, span, rowText(notes[i]));
      return std::nullopt;
    }
  }
  return notes;
}

std::string noteName(int byte) {
  // Bytes outside the note range give an empty name, which rowText replaces with the number.
  if (byte < kOctaveZero || byte > kHighestNote) return "";
  const int fromC0 = byte - kOctaveZero;
  // The octave is written as one digit, matching what parseRow reads.
  return std::string(kNames[fromC0 % kSemitonesPerOctave]) +
         static_cast<char>('0' + fromC0 / kSemitonesPerOctave);
}

std::string rowText(uint8_t byte) {
  if (byte == kHoldByte) return "---";
  if (byte == kReleaseByte) return "===";
  // High releases are written as '=N', the same form parseRow reads them in.
  if (byte >= kLowestHighRelease) return "=" + std::to_string(byte);
  std::string name = noteName(byte);
  return name.empty() ? std::to_string(byte) : name;
}

}  // namespace lang
