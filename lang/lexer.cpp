/*
 * Cuts song text into numbered lines and each line into tokens for the parser. splitLines runs
 * first and gives Line objects that point into the caller's text, so that text must outlive them.
 * Each Line keeps its text without a trailing CR, plus the part before any comment. words() and
 * tokens() then read that content in one of two ways. span() turns byte offsets into 1-based
 * columns counted with characterCount, so every token and diagnostic carries a position. tokens()
 * reports faults to the Diagnostics it is given and leaves kBad tokens in their place.
 */
#include "lang/lexer.h"

#include <cctype>
#include <limits>

#include "lang/text.h"

namespace lang {
namespace {

// The line break '\n' is not here: splitLines has already cut the text at it.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

constexpr std::string_view kMarks = ":=+.()*";

}  // namespace

Line::Line(std::string_view text, int number) : text_(text), content_(text), number_(number) {
  // A CRLF text leaves a CR at the end of each line; it is dropped before the comment search so
  // that content_ never ends in it.
  if (!text_.empty() && text_.back() == '\r') text_.remove_suffix(1);
  content_ = text_;
  for (size_t i = 0; i < text_.size(); ++i) {
    // A '#' starts a comment only at the start of the line or after a blank, so "C-3 #x" gives the
    // content "C-3 " while "C#3" keeps its '#'.
    if (text_[i] == '#' && (i == 0 || isBlank(text_[i - 1]))) {
      content_ = text_.substr(0, i);
      break;
    }
  }
}

bool Line::blank() const {
  for (char c : content_) {
    if (!isBlank(c)) return false;
  }
  return true;
}

Span Line::span(size_t begin, size_t end) const {
  // The column counts characters rather than bytes before `begin`, plus one. For "ab cde" with
  // begin 3 and end 6, the span is column 4, length 3.
  return {number_, characterCount(text_.substr(0, begin)) + 1,
          characterCount(text_.substr(begin, end - begin))};
}

Span Line::end() const {
  // Trailing blanks before a comment are skipped, so "track   # x" points at column 6, just past
  // "track".
  size_t last = content_.size();
  while (last > 0 && isBlank(content_[last - 1])) --last;
  return {number_, characterCount(text_.substr(0, last)) + 1, 1};
}

std::vector<Token> Line::words() const {
  std::vector<Token> words;
  size_t i = 0;
  while (i < content_.size()) {
    if (isBlank(content_[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < content_.size() && !isBlank(content_[i])) ++i;
    words.push_back({Token::kWord, content_.substr(start, i - start), span(start, i)});
  }
  return words;
}

std::vector<Token> Line::tokens(Diagnostics& diagnostics) const {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < content_.size()) {
    char c = content_[i];
    size_t start = i;
    if (isBlank(c)) {
      ++i;
    } else if (isNameStart(c)) {
      while (i < content_.size() && isNameCharacter(content_[i])) ++i;
      tokens.push_back({Token::kName, content_.substr(start, i - start), span(start, i)});
    } else if (c == '-' && i + 1 < content_.size() &&
               std::isdigit(static_cast<unsigned char>(content_[i + 1]))) {
      // No value of the language is negative; the number's reader says which
      // range it wanted.
      ++i;
      while (i < content_.size() && isNameCharacter(content_[i])) ++i;
      // The number is set to the saturated maximum so that any range check refuses it. The text
      // keeps its '-' for readers that take the digits themselves, such as a track group or a
      // shift.
      tokens.push_back({Token::kNumber, content_.substr(start, i - start), span(start, i),
                        std::numeric_limits<uint32_t>::max()});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      bool hex =
          c == '0' && i + 1 < content_.size() && (content_[i + 1] == 'x' || content_[i + 1] == 'X');
      uint64_t value = 0;
      i += hex ? 2 : 0;
      size_t digitsStart = i;
      for (; i < content_.size(); ++i) {
        unsigned char d = static_cast<unsigned char>(content_[i]);
        int digit = std::isdigit(d)             ? d - '0'
                    : (hex && std::isxdigit(d)) ? std::tolower(d) - 'a' + 10
                                                : -1;
        if (digit < 0) break;
        // Capping at 2^32-1 on each step keeps the uint64_t from overflowing however many digits
        // follow: at most (2^32-1)*16+15.
        value = std::min<uint64_t>(value * (hex ? 16 : 10) + static_cast<unsigned>(digit),
                                   std::numeric_limits<uint32_t>::max());
      }
      // "12x" or "0x" is neither a number nor a name; but "4-7" is two
      // numbers, a range of tracks.
      const bool rangeFollows = !hex && i + 1 < content_.size() && content_[i] == '-' &&
                                std::isdigit(static_cast<unsigned char>(content_[i + 1]));
      // '-' is a name character, so without rangeFollows "4-7" would be one glued fault. "12x"
      // stops at 'x' and is glued; "0x" reads no digits. Both become one kBad token over the whole
      // run of name characters.
      bool glued = i < content_.size() && isNameCharacter(content_[i]) && !rangeFollows;
      if (glued || i == digitsStart) {
        while (i < content_.size() && isNameCharacter(content_[i])) ++i;
        diagnostics.report(DiagnosticId::kNotANumber, span(start, i),
                           content_.substr(start, i - start));
        tokens.push_back({Token::kBad, content_.substr(start, i - start), span(start, i)});
        continue;
      }
      tokens.push_back({Token::kNumber, content_.substr(start, i - start), span(start, i),
                        static_cast<uint32_t>(value)});
    } else if (kMarks.find(c) != std::string_view::npos) {
      ++i;
      tokens.push_back({Token::kMark, content_.substr(start, 1), span(start, i)});
    } else {
      // One character, however many bytes it takes.
      ++i;
      while (i < content_.size() && isContinuationByte(content_[i])) ++i;
      const std::string_view character = content_.substr(start, i - start);
      // ',' and ';' get their own message, apart from other stray characters.
      if (c == ',' || c == ';') {
        diagnostics.report(DiagnosticId::kSeparatorCharacter, span(start, i), character);
      } else {
        diagnostics.report(DiagnosticId::kUnexpectedCharacter, span(start, i), character);
      }
      tokens.push_back({Token::kBad, content_.substr(start, i - start), span(start, i)});
    }
  }
  return tokens;
}

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  int number = 1;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start), number++);
    start = end + 1;
  }
  return lines;
}

}  // namespace lang
