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

bool sameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Edits between two words, a swap of neighbours counting as one.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (sameLetter(a[i - 1], b[j - 1]) ? 0 : 1)});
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
  for (size_t dash; (dash = word.find('-', start)) != std::string_view::npos; start = dash + 1) {
    out.push_back(word.substr(start, dash - start));
  }
  out.push_back(word.substr(start));
  return out;
}

// "osc" for "Oscillator", "mul-pairs" for "multiply-pairs": each part of
// the word begins the same part of the candidate.
bool abbreviates(std::string_view word, std::string_view candidate) {
  if (word.size() < 3 || word.size() >= candidate.size()) return false;
  std::vector<std::string_view> short_ = parts(word);
  std::vector<std::string_view> long_ = parts(candidate);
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
  for (std::string_view candidate : candidates) {
    if (abbreviates(word, candidate)) return "; did you mean '" + std::string(candidate) + "'?";
  }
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
