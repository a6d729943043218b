// A song text as an editor sees it: places in lines and UTF-16 columns,
// the names it defines and uses (patterns, instruments, labels), and what
// fits, or what the reference says, at a place. Knows nothing of the
// protocol that carries these to the editor (command_lsp.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/diagnostics.h"
#include "lang/parser.h"

namespace tools::lsp {

// A place as editors count: line from 0, column in UTF-16 code units.
struct Position {
  int line = 0;
  int character = 0;
  bool operator==(const Position&) const = default;
};

struct Range {
  Position start;
  Position end;
};

// The UTF-16 column of the character (code point) at `characterColumn`
// (from 1) of `line`, and the byte offset of a UTF-16 column. Columns past
// the end give the end.
int utf16Column(std::string_view line, int characterColumn);
size_t byteOffset(std::string_view line, int utf16);

// A name the text defines or uses.
struct Symbol {
  enum Kind { kPattern, kInstrument, kLabel };
  Kind kind;
  std::string name;
  int program = -1;  // a label's program: a record, or kRecordCount + instrument
  lang::Span span;
  bool definition = false;
  int opcode = 0;  // a label's definition: the type of the unit it names
};

// A completion: what is offered, what kind of thing it is, and what to say
// beside it.
struct Completion {
  enum Kind { kKeyword, kUnit, kParameter, kValue, kPattern, kInstrument, kLabel };
  std::string label;
  Kind kind;
  std::string detail;
  std::string insert;  // the text inserted; the label when empty
};

// An entry of the outline.
struct Outline {
  enum Kind { kPattern, kTrack, kInstrument, kGlobal };
  std::string name;
  Kind kind;
  lang::Span header;  // the statement's line
  lang::Span name_span;
};

class Document {
 public:
  explicit Document(std::string text);

  const std::string& text() const { return text_; }
  // Line `line` (from 0) without its line break; empty past the end.
  std::string_view line(int line) const;
  int lineCount() const { return static_cast<int>(lines_.size()); }

  // A span of the text as an editor's range. Line 0 (the file as a whole)
  // is the start of the text.
  Range range(const lang::Span& span) const;

  // Every definition and use of a name.
  const std::vector<Symbol>& symbols() const { return symbols_; }
  // The symbol under `at`, and the places of the one it names (its
  // definition first when it has one).
  std::optional<Symbol> symbolAt(Position at) const;
  std::vector<Symbol> occurrences(const Symbol& symbol) const;

  std::vector<Completion> complete(Position at) const;
  // Markdown; empty when there is nothing to say.
  std::string hover(Position at, std::string_view reference) const;
  std::vector<Outline> outline() const;

 private:
  bool contains(const lang::Span& span, Position at) const;

  std::string text_;
  std::vector<std::string_view> lines_;
  lang::SongSyntax syntax_;
  std::vector<Symbol> symbols_;
};

// The name a diagnostic suggests instead of the one at its place ("did you
// mean 'Oscillator'?"), if it suggests one.
std::optional<std::string> suggestionOf(std::string_view message);

}  // namespace tools::lsp
