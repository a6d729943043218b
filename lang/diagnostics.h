// Diagnostics of the song language: each names a place in the text (line
// and column, counted from 1), the row of the diagnostic table it comes
// from, and its message. They print in the form compilers use, so editors
// can jump to them:
//
//   song.song:12:31: error: 'resonance' takes 0..255, got 300
//      12 |   Filter frequency=48 resonance=300 type=low
//         |                                 ^~~
#pragma once

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lang/diagnostic_table.h"

namespace lang {

// A stretch of one line. Line 0 stands for the file as a whole.
struct Span {
  int line = 0;
  int column = 0;  // in characters (code points), from 1
  int length = 0;  // in characters; at least one caret is drawn
};

struct Diagnostic {
  DiagnosticId id;
  Severity severity;
  Span span;
  std::string message;
};

// An argument as a message shows it.
inline std::string argumentText(std::string_view text) {
  return std::string(text);
}
template <std::integral Number>
std::string argumentText(Number n) {
  return std::to_string(n);
}

// "error" or "warning", as a report prints it.
const char* severityName(Severity s);

// The message of `id` with its arguments, in the order its row names them.
std::string formatMessage(DiagnosticId id, std::span<const std::string> arguments);

template <class... Arguments>
std::string message(std::type_identity_t<CheckedId<sizeof...(Arguments)>> id,
                    const Arguments&... arguments) {
  const std::string texts[] = {argumentText(arguments)..., ""};
  return formatMessage(id.id, std::span(texts, sizeof...(Arguments)));
}

class Diagnostics {
 public:
  // Reports the diagnostic `id` at `span`, with the arguments its row names
  // in the row's order (text or numbers).
  template <class... Arguments>
  void report(std::type_identity_t<CheckedId<sizeof...(Arguments)>> id, Span span,
              const Arguments&... arguments) {
    list_.push_back({id.id, diagnosticType(id.id).severity, span, message(id, arguments...)});
  }

  // Adds a diagnostic made elsewhere (its message already formatted).
  void add(Diagnostic diagnostic) { list_.push_back(std::move(diagnostic)); }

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

// The candidate closest to `word`, if it is close enough to be a likely
// typo or a short form of it (case is ignored): what a "did you mean"
// suggests.
std::optional<std::string> closestName(std::string_view word,
                                       std::span<const std::string_view> candidates);

}  // namespace lang
