#include "lang/rows.h"

#include <cctype>
#include <charconv>

namespace lang {
namespace {

constexpr const char* kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                    "F#", "G-", "G#", "A-", "A#", "B-"};
constexpr int kLetterSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G

// The engine's note n sounds at concert pitch n - 12 of the usual MIDI
// numbering (81 is 440 Hz), so C-0 is byte 24 and C-3 byte 60.
constexpr int kBytesBelowOctaveZero = 24;

std::optional<int> parseNumber(std::string_view word) {
  int value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

const char* const kRowHelp =
    "expected a note such as C-3 or F#2, --- (hold), === (release), or a byte 0..255";

}  // namespace

RowParse parseRow(std::string_view word) {
  if (word == "---") return {kHoldByte, ""};
  if (word == "===") return {kReleaseByte, ""};
  if (word.starts_with('=')) {
    std::optional<int> n = parseNumber(word.substr(1));
    if (!n || (*n != 0 && (*n < 128 || *n > 255))) {
      return {std::nullopt, "'" + std::string(word) +
                                "' is not a release: a release is === or "
                                "=N with N 0 or 128..255"};
    }
    return {static_cast<uint8_t>(*n), ""};
  }
  if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
    std::optional<int> n = parseNumber(word);
    if (!n || *n > 255) {
      return {std::nullopt, "'" + std::string(word) + "' is not a row byte: bytes are 0..255"};
    }
    return {static_cast<uint8_t>(*n), ""};
  }
  // A letter, an optional accidental ('-' natural, '#' sharp, 'b' flat), an octave.
  char letter =
      static_cast<char>(std::toupper(static_cast<unsigned char>(word.empty() ? 0 : word[0])));
  if (word.size() < 2 || word.size() > 3 || letter < 'A' || letter > 'G') {
    return {std::nullopt, "'" + std::string(word) + "' is not a row: " + kRowHelp};
  }
  int semitone = kLetterSemitone[letter - 'A'];
  size_t at = 1;
  if (word.size() == 3) {
    char accidental = word[1];
    if (accidental == '#') {
      semitone += 1;
    } else if (accidental == 'b') {
      semitone -= 1;
    } else if (accidental != '-') {
      return {std::nullopt, "'" + std::string(word) + "' is not a row: " + kRowHelp};
    }
    at = 2;
  }
  if (!std::isdigit(static_cast<unsigned char>(word[at]))) {
    return {std::nullopt, "'" + std::string(word) + "' is not a row: " + kRowHelp};
  }
  int octave = word[at] - '0';
  int byte = kBytesBelowOctaveZero + 12 * octave + semitone;
  if (byte > kHighestNote) {
    return {std::nullopt, "note " + std::string(word) + " is above G-8, the highest note"};
  }
  if (byte < 2) return {std::nullopt, "note " + std::string(word) + " is below the lowest note"};
  return {static_cast<uint8_t>(byte), ""};
}

std::string noteName(int byte) {
  if (byte < kLowestNamedNote || byte > kHighestNote) return "";
  int fromC0 = byte - kBytesBelowOctaveZero;
  return std::string(kNames[fromC0 % 12]) + static_cast<char>('0' + fromC0 / 12);
}

std::string rowText(uint8_t byte) {
  if (byte == kHoldByte) return "---";
  if (byte == kReleaseByte) return "===";
  if (byte >= 128) return "=" + std::to_string(byte);
  std::string name = noteName(byte);
  return name.empty() ? std::to_string(byte) : name;
}

}  // namespace lang
