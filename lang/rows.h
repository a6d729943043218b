// Pattern rows as a musician writes them: note names at concert pitch,
// "---" to hold, "===" to release.
//
//   C-3  F#2  Bb4   a new note (byte 24..127; C-3 is byte 60, A-4 is 440 Hz)
//   ---             hold: the note goes on (byte 1)
//   ===             release (byte 0)
//   =200            release written with another of its bytes (128..255)
//   17              any byte 0..255 by number (notes 2..23 have no name)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lang {

inline constexpr uint8_t kHoldByte = 1;
inline constexpr uint8_t kReleaseByte = 0;
inline constexpr int kLowestNamedNote = 24;  // C-0
inline constexpr int kHighestNote = 127;     // G-8

struct RowParse {
  std::optional<uint8_t> byte;
  std::string error;  // why the word is not a row, when byte is empty
};

RowParse parseRow(std::string_view word);

// The one way tools print a row byte.
std::string rowText(uint8_t byte);

// "C-3" for byte 60; empty for bytes without a name.
std::string noteName(int byte);

}  // namespace lang
