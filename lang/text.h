// The small pieces of text handling the song language shares: UTF-8
// characters, names as the language reads and compares them, and the
// pieces messages are built from (quotes, lists, counts, ranges).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace lang {

// ---- UTF-8

// The second, third or fourth byte of a character.
constexpr bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters (code points) in `text`, which must be valid UTF-8.
int characterCount(std::string_view text);

// The position of the first byte that breaks UTF-8 in `text`, or npos.
size_t firstInvalidUtf8(std::string_view text);

// ---- names

// Letters, digits, '_' and '-', starting with a letter or '_'.
bool isNameStart(char c);
bool isNameCharacter(char c);
bool isName(std::string_view word);

// Names compared as the language compares keywords and table names: case
// is ignored.
bool sameLetter(char a, char b);
bool sameName(std::string_view a, std::string_view b);

std::string lowercase(std::string_view s);

// ---- pieces of messages (a single name is quoted in its row's format)

// "a, b, c"
std::string joined(std::span<const std::string_view> names);

// "'a', 'b' or 'c'"
std::string quotedChoices(std::span<const std::string_view> names);

// "1 row", "4 rows"
std::string counted(size_t n, std::string_view one, std::string_view many);

// "0..255"
std::string range(long long least, long long most);

// "5512.5", "119.99": at most `digits` decimals, without trailing zeros.
std::string decimal(double value, int digits);

// The range of a byte, which most parameters take.
std::string byteRange();

// "a" or "an", for a unit type's name.
std::string_view article(std::string_view noun);

}  // namespace lang
