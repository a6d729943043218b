/*
 * Builds the printed diagnostic reports and the "did you mean" suggestions that the header
 * declares. Diagnostics collects entries whose messages formatMessage fills in from their table
 * row, and sorted orders them by place in the text. formatDiagnostics prints each entry with its
 * source line, which lineOf finds, and a caret line whose indent blanksBefore copies, with a cap
 * on each severity. closestName first tries abbreviates, which compares dash-separated parts, and
 * then editDistance, within a budget that grows with the word's length.
 */
#include "lang/diagnostics.h"

#include <algorithm>

#include "lang/text.h"

namespace lang {
namespace {

// The text of line `line` (from 1), without its line break.
std::string_view lineOf(std::string_view text, int line) {
  // Skips line-1 line breaks; a line past the end of the text gives an empty view rather than
  // failing.
  size_t start = 0;
  for (int n = 1; n < line; ++n) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
  size_t end = text.find('\n', start);
  std::string_view result =
      text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
  // Drops the carriage return of a CRLF break so it is not echoed into the report.
  if (!result.empty() && result.back() == '\r') result.remove_suffix(1);
  return result;
}

// The bytes of `line` before character `column` (from 1): what the caret
// line must copy as blanks (tabs stay tabs, so the caret lines up).
std::string blanksBefore(std::string_view line, int column) {
  std::string blanks;
  int characters = 0;
  for (char c : line) {
    // Only the first byte of a multi-byte character is counted, so each character adds one blank:
    // for column 2 of "éx" the two bytes of "é" give one blank.
    if (isContinuationByte(c)) continue;
    if (++characters >= column) break;
    blanks += c == '\t' ? '\t' : ' ';
  }
  return blanks;
}

// Edits between two words, a swap of neighbours counting as one.
size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of a and the first j letters of b, built
  // from deletions, insertions and substitutions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (sameLetter(a[i - 1], b[j - 1]) ? 0 : 1)});
      // A transposition of neighbours costs one edit, so "rseonance" is 1 from "resonance", not 2.
      if (i > 1 && j > 1 && sameLetter(a[i - 1], b[j - 2]) && sameLetter(a[i - 2], b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::vector<std::string_view> parts(std::string_view word) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Splits at each dash: "mul-pairs" gives "mul" and "pairs"; a trailing dash gives an empty last
  // part, which abbreviates rejects.
  for (size_t dash; (dash = word.find('-', start)) != std::string_view::npos; start = dash + 1) {
    out.push_back(word.substr(start, dash - start));
  }
  out.push_back(word.substr(start));
  return out;
}

// "osc" for "Oscillator", "mul-pairs" for "multiply-pairs": each part of
// the word begins the same part of the candidate.
bool abbreviates(std::string_view word, std::string_view candidate) {
  // The word needs three characters and must be strictly shorter than the candidate, so an exact
  // match is left to the distance search.
  if (word.size() < 3 || word.size() >= candidate.size()) return false;
  std::vector<std::string_view> short_ = parts(word);
  std::vector<std::string_view> long_ = parts(candidate);
  // The part counts must agree, so "mul" does not abbreviate "multiply-pairs".
  if (short_.size() != long_.size()) return false;
  for (size_t i = 0; i < short_.size(); ++i) {
    if (short_[i].empty() || short_[i].size() > long_[i].size() ||
        !sameName(short_[i], long_[i].substr(0, short_[i].size()))) {
      return false;
    }
  }
  return true;
}

}  // namespace

const char* severityName(Severity s) {
  switch (s) {
    case Severity::kError: return "error";
    case Severity::kWarning: return "warning";
    // A note, and any value outside the three, reaches the "note" after the switch.
    case Severity::kNote: break;
  }
  return "note";
}

std::string formatMessage(DiagnosticId id, std::span<const std::string> arguments) {
  const DiagnosticType& type = diagnosticType(id);
  std::string out;
  std::string_view format = type.format;
  for (size_t open; (open = format.find('{')) != std::string_view::npos;) {
    const size_t close = format.find('}', open);
    const std::string_view name = format.substr(open + 1, close - open - 1);
    out += format.substr(0, open);
    // A placeholder whose name is not among the row's arguments, or whose argument was not passed,
    // adds nothing to the output.
    for (int i = 0; i < type.argumentCount(); ++i) {
      if (type.arguments[i] == name && static_cast<size_t>(i) < arguments.size()) {
        out += arguments[i];
      }
    }
    format.remove_prefix(close + 1);
  }
  return out += format;
}

int Diagnostics::errorCount() const {
  return static_cast<int>(std::count_if(list_.begin(), list_.end(), [](const Diagnostic& d) {
    return d.severity == Severity::kError;
  }));
}

int Diagnostics::warningCount() const {
  return static_cast<int>(std::count_if(list_.begin(), list_.end(), [](const Diagnostic& d) {
    return d.severity == Severity::kWarning;
  }));
}

std::vector<Diagnostic> Diagnostics::sorted() const {
  std::vector<Diagnostic> result = list_;
  std::stable_sort(result.begin(), result.end(), [](const Diagnostic& a, const Diagnostic& b) {
    if (a.span.line != b.span.line) return a.span.line < b.span.line;
    return a.span.column < b.span.column;
  });
  return result;
}

std::string formatDiagnostics(std::span<const Diagnostic> diagnostics, std::string_view path,
                              std::string_view text, int maxPerSeverity) {
  std::string out;
  int shown[3] = {0, 0, 0};
  int hidden[3] = {0, 0, 0};
  for (const Diagnostic& d : diagnostics) {
    const auto severity = static_cast<size_t>(d.severity);
    // Each severity has its own count, so a cap of 20 shows up to 20 errors and also 20 warnings;
    // a cap of 0 hides everything.
    if (shown[severity] == maxPerSeverity) {
      ++hidden[severity];
      continue;
    }
    ++shown[severity];
    out += path;
    if (d.span.line > 0) {
      out += ':' + std::to_string(d.span.line) + ':' + std::to_string(d.span.column);
    }
    out += std::string(": ") + severityName(d.severity) + ": " + d.message + '\n';
    if (d.span.line <= 0) continue;
    std::string_view line = lineOf(text, d.span.line);
    std::string number = std::to_string(d.span.line);
    // The gutter is as wide as " 12 ", so the bar of the caret line falls under the bar of the
    // source line.
    std::string gutter(number.size() + 1, ' ');
    out += ' ' + number + " | " + std::string(line) + '\n';
    // A length of 3 draws "^~~", and a length of 0 or less still draws one caret.
    out += ' ' + gutter + "| " + blanksBefore(line, d.span.column) + '^' +
           std::string(static_cast<size_t>(std::max(d.span.length, 1) - 1), '~') + '\n';
  }
  for (Severity severity : {Severity::kError, Severity::kWarning, Severity::kNote}) {
    const int count = hidden[static_cast<size_t>(severity)];
    if (count == 0) continue;
    out += path;
    out += ": " + std::to_string(count) + " more " + severityName(severity) +
           (count == 1 ? "" : "s") + " not shown\n";
  }
  return out;
}

std::optional<std::string> closestName(std::string_view word,
                                       std::span<const std::string_view> candidates) {
  // A typo is a slip of a character or two; anything further is another word.
  for (std::string_view candidate : candidates) {
    if (abbreviates(word, candidate)) return std::string(candidate);
  }
  // The budget grows with length: "resonance" (9 letters) allows 3 edits, and a three-letter word
  // allows 1.
  const size_t allowed = std::max<size_t>(1, word.size() / 3);
  std::string_view best;
  // Starting one past the budget admits only candidates within it; the strict test keeps the
  // earlier candidate on a tie.
  size_t bestDistance = allowed + 1;
  for (std::string_view candidate : candidates) {
    size_t d = editDistance(word, candidate);
    if (d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  if (best.empty()) return std::nullopt;
  return std::string(best);
}

}  // namespace lang
