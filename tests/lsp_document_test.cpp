// The language server's view of a song text, without the protocol: UTF-16
// columns, the names a text defines and uses, and suggestions.
#include "tools/lsp_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tools::lsp::byteOffset;
using tools::lsp::Document;
using tools::lsp::Position;
using tools::lsp::Symbol;
using tools::lsp::utf16Column;

TEST(LspColumns, CharactersOfEveryWidthCountAsUtf16Does) {
  struct Case {
    const char* line;
    int character;  // from 1, as diagnostics count
    int utf16;      // from 0, as editors count
    size_t byte;
  };
  const Case cases[] = {
      {"abc", 3, 2, 2},
      {"\xC3\xA9x", 2, 1, 2},              // é: two bytes, one unit
      {"\xE2\x82\xAC x", 3, 2, 4},         // €: three bytes, one unit
      {"\xF0\x9F\x8E\xB5 gain", 3, 3, 5},  // an emoji: four bytes, two units
      {"a\xF0\x9F\x8E\xB5\xC3\xA9z", 4, 4, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(utf16Column(c.line, c.character), c.utf16);
    EXPECT_EQ(byteOffset(c.line, c.utf16), c.byte);
  }
  // Past the end: columns go on, bytes stop at the end.
  EXPECT_EQ(utf16Column("ab", 5), 4);
  EXPECT_EQ(byteOffset("ab", 9), 2u);
}

TEST(LspSuggestions, TheNameInQuotesAfterDidYouMean) {
  EXPECT_EQ(tools::lsp::suggestionOf("unknown unit 'Oscilator'; did you mean 'Oscillator'?"),
            "Oscillator");
  EXPECT_EQ(tools::lsp::suggestionOf("'gain' takes 0..255, got 300"), std::nullopt);
  EXPECT_EQ(tools::lsp::suggestionOf("did you mean ''?"), std::nullopt);
}

constexpr const char* kSong =
    "pattern riff   C-3 --- --- ---  --- --- --- ---  --- --- --- ---  --- --- --- ---\n"
    "pattern bass-2 C-2 --- --- ---  --- --- --- ---  --- --- --- ---  --- --- --- ---\n"
    "track 0\r\n"
    "  order riff-12*2 bass-2*62\n"
    "  env: Envelope\n"
    "  Store word=env.gain-modulation\n"
    "track 1\n"
    "  order riff*64\n"
    "  env: Envelope\n";

// The occurrences of the name under line:character, as line:character each.
std::vector<std::string> occurrencesAt(const Document& document, Position at) {
  std::vector<std::string> out;
  const auto symbol = document.symbolAt(at);
  if (!symbol) return out;
  for (const Symbol& s : document.occurrences(*symbol)) {
    const auto range = document.range(s.span);
    out.push_back(std::to_string(range.start.line) + ":" + std::to_string(range.start.character) +
                  (s.definition ? " def" : ""));
  }
  return out;
}

TEST(LspSymbols, NamesResolveAsTheAssemblerResolvesThem) {
  const Document document(kSong);
  // A shift written onto a name plays the pattern without it, unless a
  // pattern has the whole name.
  EXPECT_EQ(occurrencesAt(document, {3, 9}), (std::vector<std::string>{"0:8 def", "3:8", "7:8"}));
  EXPECT_EQ(occurrencesAt(document, {3, 19}), (std::vector<std::string>{"1:8 def", "3:18"}));
  // A label belongs to its program: track 1's env is another unit.
  EXPECT_EQ(occurrencesAt(document, {5, 14}), (std::vector<std::string>{"4:2 def", "5:13"}));
  EXPECT_EQ(occurrencesAt(document, {8, 3}), (std::vector<std::string>{"8:2 def"}));
  EXPECT_TRUE(occurrencesAt(document, {4, 9}).empty());  // a unit type names nothing
}

}  // namespace
