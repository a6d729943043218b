// Diagnostics of the song language: each names a place in the text (line
// and column, counted from 1) and says what is wrong there. They print in
// the form compilers use, so editors can jump to them:
//
//   song.song:12:31: error: 'resonance' takes 0..255, got 300
//      12 |   Filter frequency=48 resonance=300 type=low
//         |                                 ^~~
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lang {

// A stretch of one line. Line 0 stands for the file as a whole.
struct Span {
  int line = 0;
  int column = 0;  // in characters (code points), from 1
  int length = 0;  // in characters; at least one caret is drawn
};

struct Diagnostic {
  enum Severity { kError, kWarning };
  Severity severity;
  Span span;
  std::string message;
};

class Diagnostics {
 public:
  void error(Span span, std::string message) {
    list_.push_back({Diagnostic::kError, span, std::move(message)});
  }
  void warning(Span span, std::string message) {
    list_.push_back({Diagnostic::kWarning, span, std::move(message)});
  }
  int errorCount() const;
  int warningCount() const;
  // In the order of the text; diagnostics at one place keep their order.
  std::vector<Diagnostic> sorted() const;

 private:
  std::vector<Diagnostic> list_;
};

// How many errors, and how many warnings, a report shows before it says how
// many more there are.
inline constexpr int kMaxReportedPerSeverity = 20;

// The printed report: each diagnostic with its source line and carets, then
// "N more errors not shown" if the cap was reached.
std::string formatDiagnostics(std::span<const Diagnostic> diagnostics, std::string_view path,
                              std::string_view text, int maxPerSeverity = kMaxReportedPerSeverity);

// "; did you mean 'X'?" for the candidate closest to `word` if it is close
// enough to be a likely typo (case is ignored), else "".
std::string didYouMean(std::string_view word, std::span<const std::string_view> candidates);
std::string didYouMean(std::string_view word, std::initializer_list<std::string_view> candidates);

// Names compared as the language compares keywords and table names.
bool sameName(std::string_view a, std::string_view b);

}  // namespace lang
