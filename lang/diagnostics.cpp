#include "lang/diagnostics.h"

#include <algorithm>
#include <cctype>

namespace lang {
namespace {

// The text of line `line` (from 1), without its line break.
std::string_view lineOf(std::string_view text, int line) {
  size_t start = 0;
  for (int n = 1; n < line; ++n) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
  size_t end = text.find('\n', start);
  std::string_view result =
      text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
  if (!result.empty() && result.back() == '\r') result.remove_suffix(1);
  return result;
}

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The bytes of `line` before character `column` (from 1): what the caret
// line must copy as blanks (tabs stay tabs, so the caret lines up).
std::string blanksBefore(std::string_view line, int column) {
  std::string blanks;
  int characters = 0;
  for (char c : line) {
    if (isContinuationByte(c)) continue;
    if (++characters >= column) break;
    blanks += c == '\t' ? '\t' : ' ';
  }
  return blanks;
}

const char* severityName(Diagnostic::Severity s) {
  return s == Diagnostic::kError ? "error" : "warning";
}

size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                  std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

int Diagnostics::errorCount() const {
  return static_cast<int>(std::count_if(list_.begin(), list_.end(), [](const Diagnostic& d) {
    return d.severity == Diagnostic::kError;
  }));
}

int Diagnostics::warningCount() const {
  return static_cast<int>(list_.size()) - errorCount();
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
  int shown[2] = {0, 0};
  int hidden[2] = {0, 0};
  for (const Diagnostic& d : diagnostics) {
    if (shown[d.severity] == maxPerSeverity) {
      ++hidden[d.severity];
      continue;
    }
    ++shown[d.severity];
    out += path;
    if (d.span.line > 0) {
      out += ':' + std::to_string(d.span.line) + ':' + std::to_string(d.span.column);
    }
    out += std::string(": ") + severityName(d.severity) + ": " + d.message + '\n';
    if (d.span.line <= 0) continue;
    std::string_view line = lineOf(text, d.span.line);
    std::string number = std::to_string(d.span.line);
    std::string gutter(number.size() + 1, ' ');
    out += ' ' + number + " | " + std::string(line) + '\n';
    out += ' ' + gutter + "| " + blanksBefore(line, d.span.column) + '^' +
           std::string(static_cast<size_t>(std::max(d.span.length, 1) - 1), '~') + '\n';
  }
  for (auto severity : {Diagnostic::kError, Diagnostic::kWarning}) {
    if (hidden[severity] == 0) continue;
    out += path;
    out += ": " + std::to_string(hidden[severity]) + " more " + severityName(severity) +
           (hidden[severity] == 1 ? "" : "s") + " not shown\n";
  }
  return out;
}

std::string didYouMean(std::string_view word, std::span<const std::string_view> candidates) {
  // A typo is a slip of a character or two; anything further is another word.
  const size_t allowed = std::max<size_t>(1, word.size() / 3);
  std::string_view best;
  size_t bestDistance = allowed + 1;
  for (std::string_view candidate : candidates) {
    size_t d = editDistance(word, candidate);
    if (d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  if (best.empty()) return "";
  return "; did you mean '" + std::string(best) + "'?";
}

std::string didYouMean(std::string_view word, std::initializer_list<std::string_view> candidates) {
  return didYouMean(word, std::span<const std::string_view>(candidates.begin(), candidates.size()));
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace lang
