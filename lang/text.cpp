/*
 * Small text helpers the song language shares: counting and checking UTF-8, recognising names and
 * comparing them without regard to ASCII case, and formatting lists, counts, ranges and numbers
 * for messages.
 */
#include "lang/text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace lang {
namespace {

std::string quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

}  // namespace

// Counts every byte that is not a continuation byte, so a character of two to four bytes counts
// once.
int characterCount(std::string_view text) {
  return static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

// Returns the offset of the first malformed sequence: a stray continuation byte, a lead of 0xC0,
// 0xC1 or 0xF5 and above, or too few continuation bytes before the text ends. Returns npos when
// there is none.
size_t firstInvalidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
    } else if (lead >= 0x80) {
      return i;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || !isContinuationByte(text[i + k])) return i;
    }
    i += extra + 1;
  }
  return std::string_view::npos;
}

bool isNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// The first character must be a letter or '_'; the rest may also be digits or '-'.
bool isName(std::string_view word) {
  return !word.empty() && isNameStart(word[0]) &&
         std::all_of(word.begin(), word.end(), isNameCharacter);
}

bool sameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Compares lengths first, then letter by letter through tolower, so "Lead" and "LEAD" match.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameLetter);
}

std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string joined(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

// Quotes each name and joins them as "'a', 'b' or 'c'". One name gives "'a'"; none gives "".
std::string quotedChoices(std::span<const std::string_view> names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + quoted(names[i]);
  }
  return out;
}

std::string counted(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string range(long long least, long long most) {
  return std::to_string(least) + ".." + std::to_string(most);
}

// Prints a fixed number of digits, then drops trailing zeros and a bare point: decimal(2.5, 3)
// prints "2.500" and returns "2.5", and 3.0 gives "3". Text without a point, as from digits 0,
// keeps its zeros, so 10 stays "10".
std::string decimal(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
  std::string text = buffer;
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

std::string byteRange() {
  return range(0, std::numeric_limits<uint8_t>::max());
}

// "an" is chosen only when the noun starts with a capital A, E, I, O or U.
std::string_view article(std::string_view noun) {
  return !noun.empty() && std::string_view("AEIOU").find(noun[0]) != std::string_view::npos ? "an"
                                                                                            : "a";
}

}  // namespace lang
