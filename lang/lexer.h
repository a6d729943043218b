// The song language's lexer. A song text is read line by line: a line is a
// statement, and a '#' at the start of a word begins a comment that runs to
// the end of the line (so the '#' of a sharp, as in C#3, is part of its word).
//
// A line is read in one of two ways. Pattern rows are plain words separated
// by blanks ("C-3 --- ==="). Everything else is made of tokens: names
// (letters, digits, '_' and '-', starting with a letter or '_'), numbers
// (decimal, or hexadecimal after 0x; a '-' and digits make a negative
// number, which each reader refuses or takes as its own: "4-7" is 4 and -7)
// and the marks : = + . ( ) *.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lang/diagnostics.h"

namespace lang {

struct Token {
  // kBad stands where the lexer reported a fault, so that the parser goes on
  // without reporting it again.
  enum Kind : uint8_t { kName, kNumber, kMark, kWord, kBad };
  Kind kind;
  std::string_view text;
  Span span;
  uint32_t number = 0;  // kNumber; saturates at 2^32 - 1, which a negative number also gets

  bool is(char mark) const { return kind == kMark && text.size() == 1 && text[0] == mark; }
};

class Line {
 public:
  // `text` without its line break; `number` counts from 1.
  Line(std::string_view text, int number);

  int number() const { return number_; }
  // The line up to its comment, if any.
  std::string_view content() const { return content_; }
  bool blank() const;

  // Blank-separated words.
  std::vector<Token> words() const;
  // Tokens; characters that start no token are reported and skipped.
  std::vector<Token> tokens(Diagnostics& diagnostics) const;

  // The span of bytes [begin, end) of the line.
  Span span(size_t begin, size_t end) const;
  // Where the line ends, for "something is missing here".
  Span end() const;

 private:
  std::string_view text_;
  std::string_view content_;
  int number_;
};

// Splits a text into lines (LF or CRLF).
std::vector<Line> splitLines(std::string_view text);

}  // namespace lang
