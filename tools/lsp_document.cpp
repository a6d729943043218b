/*
 * Gives an editor's view of a song text. The constructor keeps its own copy of the text and splits
 * it into line views. It parses the text once, discarding diagnostics, and gathers every pattern,
 * instrument and label definition and use into a flat symbol list. Editor positions arrive as
 * 0-based lines with UTF-16 columns and are turned into byte offsets within a line; parser spans
 * are 1-based lines with character columns, which range turns back into editor ranges. Hover,
 * completion, occurrences and the outline only read the stored lines, parse tree and symbols, so a
 * changed text needs a new Document.
 */
#include "tools/lsp_document.h"

#include <algorithm>
#include <cmath>

#include "lang/lexer.h"
#include "lang/pan.h"
#include "lang/rows.h"
#include "lang/text.h"
#include "synth/units.h"
#include "tools/lsp_reference.h"

namespace tools::lsp {

namespace {

using synth::UnitType;
using synth::UnitTypeTable;

// The bytes of the character that starts with `lead`, and its UTF-16 units.
int utf8Length(unsigned char lead) {
  // A lead byte of 0xF0 and up starts four bytes, 0xE0 three and 0xC0 two. ASCII and continuation
  // bytes (0x80 to 0xBF) count as one, so a stray continuation byte advances a single byte.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Strips a trailing carriage return as well as blanks, so a CRLF line trims to the same text as an
// LF line; a leading carriage return is kept.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view firstWord(std::string_view s) {
  s = trimmed(s);
  size_t end = 0;
  while (end < s.size() && !isBlank(s[end])) ++end;
  return s.substr(0, end);
}

// Splits on spaces and tabs only, and runs of blanks give no empty words: " a\tb " gives {"a",
// "b"}. The views point into `s`.
std::vector<std::string_view> wordsOf(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Keywords are matched with lang::sameName, the same comparison the language uses for names.
bool isKeyword(std::string_view word) {
  return std::any_of(std::begin(lang::kKeywords), std::end(lang::kKeywords),
                     [&](std::string_view k) { return lang::sameName(word, k); });
}

// The unit type named `name` (case ignored), if any.
int unitOpcode(std::string_view name) {
  // Opcode 0 is never matched, so callers can use 0 to mean "not a unit type".
  for (int op = 1; op < synth::kOpcodeCount; ++op) {
    if (lang::sameName(name, UnitTypeTable[op].name)) return op;
  }
  return 0;
}

// The unit type of a unit line ("[label:] Type ..."), if the line is one.
int unitOfLine(std::string_view content) {
  std::vector<std::string_view> words = wordsOf(content);
  if (words.empty()) return 0;
  std::string_view type = words[0];
  if (const size_t colon = type.find(':'); colon != std::string_view::npos) {
    type = type.substr(colon + 1);
    if (type.empty() && words.size() > 1) type = words[1];
  }
  return unitOpcode(type);
}

// The parameter `name` of a unit type, if it has one.
const synth::Parameter* parameterOf(int opcode, std::string_view name) {
  const UnitType& type = UnitTypeTable[opcode];
  for (int p = 0; p < type.parameterCount; ++p) {
    if (lang::sameName(name, type.parameters[p].name)) return &type.parameters[p];
  }
  return nullptr;
}

// A required parameter shows "required". A default that equals one of the parameter's named values
// shows that name rather than the number.
std::string valueText(const synth::Parameter& p) {
  if (p.defaultValue == synth::kNoDefault) return "required";
  for (int n = 0; n < p.nameCount; ++n) {
    if (p.names[n].value == p.defaultValue) return std::string("default ") + p.names[n].name;
  }
  return "default " + std::to_string(p.defaultValue);
}

}  // namespace

// Walks code points from column 1 until `characterColumn` is reached, adding two units for a
// four-byte sequence and one otherwise. Each missing character past the end adds one unit. In
// "a😀b", column 3 gives 1 + 2 = 3. In "ab", column 6 stops with units 2 and characters 3, giving 2
// + 3 = 5.
int utf16Column(std::string_view line, int characterColumn) {
  int units = 0;
  int characters = 1;
  size_t i = 0;
  while (i < line.size() && characters < characterColumn) {
    const int length = utf8Length(static_cast<unsigned char>(line[i]));
    units += length == 4 ? 2 : 1;
    i += static_cast<size_t>(length);
    ++characters;
  }
  return units + std::max(0, characterColumn - characters);
}

// Stops at the first character whose units reach `utf16`, so a column inside a surrogate pair
// lands after the whole character. For "😀x", column 1 gives byte 4. The min keeps a truncated
// multibyte sequence at the end of the line from pointing past it.
size_t byteOffset(std::string_view line, int utf16) {
  int units = 0;
  size_t i = 0;
  while (i < line.size() && units < utf16) {
    const int length = utf8Length(static_cast<unsigned char>(line[i]));
    units += length == 4 ? 2 : 1;
    i += static_cast<size_t>(length);
  }
  return std::min(i, line.size());
}

// Takes the text between "did you mean '" and the next single quote. An empty quoted name, or a
// missing closing quote, gives nullopt.
std::optional<std::string> suggestionOf(std::string_view message) {
  constexpr std::string_view kMean = "did you mean '";
  const size_t at = message.find(kMean);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = at + kMean.size();
  const size_t end = message.find('\'', start);
  if (end == std::string_view::npos || end == start) return std::nullopt;
  return std::string(message.substr(start, end - start));
}

// lines_ are views into text_, so text_ must not change after this loop. A text ending in a
// newline gets a final empty line: "a\nb\n" gives "a", "b" and "".
Document::Document(std::string text) : text_(std::move(text)) {
  size_t at = 0;
  while (true) {
    size_t end = text_.find('\n', at);
    if (end == std::string::npos) end = text_.size();
    std::string_view view(text_.data() + at, end - at);
    if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    lines_.push_back(view);
    if (end == text_.size()) break;
    at = end + 1;
  }
  // Diagnostics are thrown away; whatever the parser builds, errors or not, still feeds the
  // symbols and the outline.
  lang::Diagnostics ignored;
  syntax_ = lang::parseSong(text_, ignored);

  // Pattern definitions go in before any use, so symbolAt meets a pattern's definition first when
  // spans overlap.
  for (const lang::PatternSyntax& p : syntax_.patterns) {
    if (!p.name.empty()) symbols_.push_back({Symbol::kPattern, p.name, -1, p.nameSpan, true});
  }
  auto patternNamed = [&](const std::string& name) {
    return std::any_of(syntax_.patterns.begin(), syntax_.patterns.end(),
                       [&](const lang::PatternSyntax& p) { return p.name == name; });
  };
  // `index` scopes labels: records take 0 to kRecordCount-1 and instruments follow, matching
  // Symbol::program.
  auto addProgram = [&](const lang::ProgramSyntax& program, int index) {
    // A repeat gives one entry per slot, all at one place.
    const lang::Span* last = nullptr;
    for (const lang::OrderEntry& e : program.order) {
      // Consecutive entries with the same span are recorded once.
      if (last && last->line == e.span.line && last->column == e.span.column) continue;
      last = &e.span;
      std::string name = e.pattern;
      // Only when the whole name is not a pattern are digits after the last dash cut off:
      // "riff-12" becomes "riff". "riff-" and "a-b" stay as they are.
      if (!patternNamed(name)) {
        // A shift down written onto the name ("riff-12").
        const size_t dash = name.rfind('-');
        if (dash != std::string::npos && dash + 1 < name.size() &&
            name.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
          name.resize(dash);
        }
      }
      // Pattern and instrument symbols carry program -1, so occurrences matches them across all
      // programs.
      symbols_.push_back({Symbol::kPattern, name, -1, e.span, false});
    }
    if (!program.instrument.empty()) {
      symbols_.push_back(
          {Symbol::kInstrument, program.instrument, -1, program.instrumentSpan, false});
    }
    for (const lang::UnitSyntax& unit : program.units) {
      // Units the parser added for pan are skipped.
      if (unit.addedForPan) continue;
      if (!unit.label.empty()) {
        symbols_.push_back({Symbol::kLabel, unit.label, index, unit.labelSpan, true, unit.opcode});
      }
      // A store target naming a unit by label counts as a use of that label within the same
      // program.
      if (unit.target.kind == lang::StoreTarget::kUnitWord && !unit.target.unitLabel.empty()) {
        symbols_.push_back(
            {Symbol::kLabel, unit.target.unitLabel, index, unit.target.unitSpan, false});
      }
    }
  };
  for (int r = 0; r < synth::kRecordCount; ++r) addProgram(syntax_.programs[r], r);
  for (size_t i = 0; i < syntax_.instruments.size(); ++i) {
    const lang::ProgramSyntax& instrument = syntax_.instruments[i];
    if (!instrument.name.empty()) {
      symbols_.push_back({Symbol::kInstrument, instrument.name, -1, instrument.nameSpan, true});
    }
    addProgram(instrument, synth::kRecordCount + static_cast<int>(i));
  }
}

// A negative line, or one past the end, gives an empty view.
std::string_view Document::line(int line) const {
  if (line < 0 || line >= lineCount()) return {};
  return lines_[static_cast<size_t>(line)];
}

Range Document::range(const lang::Span& span) const {
  if (span.line <= 0) return {};
  const int at = span.line - 1;
  const std::string_view text = line(at);
  return {{at, utf16Column(text, span.column)},
          {at, utf16Column(text, span.column + std::max(span.length, 1))}};
}

// Both ends are inclusive, so a cursor just after a name still hits it. A span at column 1 of
// length 4 matches characters 0 through 4.
bool Document::contains(const lang::Span& span, Position at) const {
  const Range r = range(span);
  return span.line > 0 && r.start.line == at.line && r.start.character <= at.character &&
         at.character <= r.end.character;
}

std::optional<Symbol> Document::symbolAt(Position at) const {
  for (const Symbol& s : symbols_) {
    if (contains(s.span, at)) return s;
  }
  return std::nullopt;
}

std::vector<Symbol> Document::occurrences(const Symbol& symbol) const {
  std::vector<Symbol> out;
  for (const Symbol& s : symbols_) {
    if (s.kind == symbol.kind && s.name == symbol.name && s.program == symbol.program) {
      out.push_back(s);
    }
  }
  // stable_partition puts definitions first while keeping text order within definitions and within
  // uses.
  std::stable_partition(out.begin(), out.end(), [](const Symbol& s) { return s.definition; });
  return out;
}

namespace {

// The statement a line belongs to: the nearest line above (or the line
// itself) that starts a section, and where the section ends.
struct Section {
  std::string keyword;  // lowercase; empty before the first section
  // Stays -1 when no section line is found above.
  int line = -1;
  int end = 0;         // the line after the section's last
  bool plays = false;  // a track that plays an instrument
};

}  // namespace

// Splits the line at the cursor into the word being typed and the whole words before it, finds the
// enclosing section, then offers what fits there. With nothing before the word it offers units and
// keywords; after "clock", "order" or "track" it offers settings or names; after a unit type it
// offers parameters; after "name=" it offers values.
std::vector<Completion> Document::complete(Position at) const {
  const std::string_view text = line(at.line);
  const lang::Line parsed(text, at.line + 1);
  const size_t cursor = byteOffset(text, at.character);
  // A cursor past lang::Line's content is taken to be in a comment.
  if (cursor > parsed.content().size()) return {};  // in a comment
  const std::string_view before = text.substr(0, cursor);
  // For "osc: Oscillator fr|", word is "fr" and head is {"osc:", "Oscillator"}.
  size_t start = before.find_last_of(" \t");
  start = start == std::string_view::npos ? 0 : start + 1;
  const std::string_view word = before.substr(start);
  const std::vector<std::string_view> head = wordsOf(before.substr(0, start));

  Section section;
  // Searches upward for the nearest keyword line other than "order". The cursor's own line only
  // counts when words precede the cursor, since a keyword still being typed at line start does not
  // open a section yet.
  for (int l = at.line; l >= 0; --l) {
    const std::string_view first = firstWord(lang::Line(line(l), l + 1).content());
    if (isKeyword(first) && !lang::sameName(first, "order") && !(l == at.line && head.empty())) {
      section.keyword = lang::lowercase(first);
      section.line = l;
      for (std::string_view w : wordsOf(lang::Line(line(l), l + 1).content())) {
        if (lang::sameName(w, "plays")) section.plays = true;
      }
      break;
    }
  }
  section.end = lineCount();
  // The section ends at the next keyword line after both the section line and the cursor line, or
  // at the end of the text.
  for (int l = std::max(section.line + 1, at.line + 1); l < lineCount(); ++l) {
    const std::string_view first = firstWord(lang::Line(line(l), l + 1).content());
    if (isKeyword(first) && !lang::sameName(first, "order")) {
      section.end = l;
      break;
    }
  }
  // Unit lines belong only in tracks that do not play an instrument, in instruments and in global.
  const bool program = (section.keyword == "track" && !section.plays) ||
                       section.keyword == "instrument" || section.keyword == "global";

  std::vector<Completion> out;
  auto keywords = [&] {
    for (std::string_view k : lang::kKeywords) {
      // "order" is offered only inside a track section.
      if (k == "order" && section.keyword != "track") continue;
      out.push_back({std::string(k), Completion::kKeyword, "statement", ""});
    }
  };
  auto units = [&] {
    for (int op = 1; op < synth::kOpcodeCount; ++op) {
      const UnitType& type = UnitTypeTable[op];
      out.push_back(
          {type.name, Completion::kUnit,
           "takes " + std::to_string(type.takes) + ", leaves " + std::to_string(type.leaves), ""});
    }
  };
  auto names = [&](Symbol::Kind kind, Completion::Kind as, std::string_view detail) {
    for (const Symbol& s : symbols_) {
      if (s.kind == kind && s.definition) out.push_back({s.name, as, std::string(detail), ""});
    }
  };

  // After a lone "label:" only unit types fit, so keywords are left out.
  const bool labelled = head.size() == 1 && head[0].ends_with(':');
  if (head.empty() || labelled) {
    if (program) units();
    if (!labelled) keywords();
    return out;
  }
  const std::string_view first = head[0];
  if (lang::sameName(first, "clock")) {
    // Once the word holds '=', a value is being typed and no setting names are offered.
    if (word.find('=') != std::string_view::npos) return out;
    // Matches each word after "clock" by its part before '=', so "tick=100" counts as giving tick.
    auto given = [&](std::string_view name) {
      return std::any_of(head.begin() + 1, head.end(), [&](std::string_view w) {
        return lang::sameName(w.substr(0, w.find('=')), name);
      });
    };
    // The tick is given either in samples or as a tempo, never both.
    const bool samples = given("tick");
    const bool tempo = given("bpm");
    for (const lang::ClockSetting& setting : lang::kClockSettings) {
      // A given tick rules out bpm and rows; a given bpm rules out tick. Settings already given
      // are not offered again.
      const bool ruledOut = (samples && (setting.name == "bpm" || setting.name == "rows")) ||
                            (tempo && setting.name == "tick");
      if (!given(setting.name) && !ruledOut) {
        out.push_back({std::string(setting.name), Completion::kParameter,
                       std::string(setting.meaning), std::string(setting.name) + "="});
      }
    }
    return out;
  }
  if (lang::sameName(first, "order")) {
    names(Symbol::kPattern, Completion::kPattern, "pattern");
    return out;
  }
  if (lang::sameName(first, "track")) {
    // After "plays", instrument definitions are offered. After "track" and at least one more word,
    // "plays" itself is offered.
    if (lang::sameName(head.back(), "plays")) {
      names(Symbol::kInstrument, Completion::kInstrument, "instrument");
    } else if (head.size() >= 2) {
      out.push_back({"plays", Completion::kKeyword, "play an instrument's program", ""});
    }
    return out;
  }
  // Parameter completion needs a unit line inside a program section whose type is recognised.
  if (!program) return out;
  const int opcode = unitOfLine(before.substr(0, start));
  if (opcode == 0) return out;
  const UnitType& type = UnitTypeTable[opcode];
  const size_t equals = word.find('=');
  // Without '=' the parameter names are offered, each inserting "name=" so the value can follow.
  if (equals == std::string_view::npos) {
    for (int p = 0; p < type.parameterCount; ++p) {
      const synth::Parameter& parameter = type.parameters[p];
      out.push_back({parameter.name, Completion::kParameter, valueText(parameter),
                     std::string(parameter.name) + "="});
    }
    if (opcode == synth::kPan) {
      out.push_back({std::string(lang::kPanParameter), Completion::kParameter, "-1..1, default 0",
                     std::string(lang::kPanParameter) + "="});
    }
    return out;
  }
  const synth::Parameter* parameter = parameterOf(opcode, word.substr(0, equals));
  if (!parameter) return out;
  // After "label.": the named words of the unit with that label.
  const std::string_view term = word.substr(word.find_last_of("=+") + 1);
  if (const size_t dot = term.find('.');
      dot != std::string_view::npos && parameter->form == synth::kStoreWordParameter) {
    // Only labels defined strictly between the section line and its end count. Null entries in
    // wordNames are skipped.
    for (const Symbol& s : symbols_) {
      const int l = s.span.line - 1;
      if (s.kind != Symbol::kLabel || !s.definition || s.name != term.substr(0, dot) ||
          l <= section.line || l >= section.end) {
        continue;
      }
      for (const char* name : UnitTypeTable[s.opcode].wordNames) {
        if (name) out.push_back({name, Completion::kValue, "word of " + s.name, ""});
      }
    }
    return out;
  }
  for (int n = 0; n < parameter->nameCount; ++n) {
    out.push_back({parameter->names[n].name, Completion::kValue,
                   std::to_string(parameter->names[n].value), ""});
  }
  // Store-word parameters also take output words and the section's unit labels. A label inserts
  // "label." so the next completion lists that unit's words.
  if (parameter->form == synth::kStoreWordParameter) {
    for (const synth::NamedValue& output : synth::kOutputWordNames) {
      out.push_back({output.name, Completion::kValue, "output word", ""});
    }
    for (const Symbol& s : symbols_) {
      const int l = s.span.line - 1;
      if (s.kind == Symbol::kLabel && s.definition && l > section.line && l < section.end) {
        out.push_back({s.name, Completion::kLabel, "unit label", s.name + "."});
      }
    }
  }
  return out;
}

// Tries, in order: a keyword starting the line, a clock setting, a symbol, a unit type or
// parameter on a unit line, then a note.
std::string Document::hover(Position at, std::string_view reference) const {
  const std::string_view text = line(at.line);
  const lang::Line parsed(text, at.line + 1);
  const std::string_view content = parsed.content();
  size_t cursor = byteOffset(text, at.character);
  if (cursor > content.size()) return "";
  // The word runs both ways from the cursor over name characters and '#'.
  auto inWord = [](char c) { return lang::isNameCharacter(c) || c == '#'; };
  size_t begin = cursor;
  while (begin > 0 && inWord(content[begin - 1])) --begin;
  size_t end = cursor;
  while (end < content.size() && inWord(content[end])) ++end;
  if (begin == end) return "";
  const std::string_view word = content.substr(begin, end - begin);
  const std::vector<std::string_view> words = wordsOf(content);
  // True when only blanks precede the word.
  const bool first = trimmed(content.substr(0, begin)).empty();

  if (first && isKeyword(word)) return keywordReference(reference, word);
  if (!words.empty() && lang::sameName(words[0], "clock") && end < content.size() &&
      content[end] == '=') {
    return clockSettingReference(reference, word);
  }
  if (const auto symbol = symbolAt(at)) {
    const std::vector<Symbol> places = occurrences(*symbol);
    // A name used but never defined gets no hover.
    if (places.empty() || !places.front().definition) return "";
    // Indexed by Symbol::Kind, whose order this array follows.
    static constexpr const char* kKinds[] = {"pattern", "instrument", "label"};
    // Shows the definition's line, trimmed and without its comment, as a code block.
    const int line = places.front().span.line;
    return std::string(kKinds[symbol->kind]) + " `" + symbol->name + "`, line " +
           std::to_string(line) + ":\n\n```\n" +
           std::string(trimmed(lang::Line(this->line(line - 1), line).content())) + "\n```";
  }
  if (const int opcode = unitOfLine(content)) {
    if (lang::sameName(word, UnitTypeTable[opcode].name)) {
      return unitReference(reference, UnitTypeTable[opcode].name);
    }
    // On a unit line, a word followed directly by '=' is looked up as a parameter of that unit.
    if (end < content.size() && content[end] == '=') {
      return parameterReference(reference, UnitTypeTable[opcode].name, word);
    }
    return "";
  }
  // A note, wherever rows stand: its byte and its frequency.
  lang::Diagnostics ignored;
  const std::optional<uint8_t> row = lang::parseRow(word, {}, ignored);
  if (row && *row >= lang::kLowestNote && *row <= lang::kHighestNote) {
    // Note byte 81 gives 440 Hz and each step is a semitone: 93 gives 880 Hz and 69 gives 220 Hz.
    const double hertz = 440.0 * std::pow(2.0, (*row - 81) / 12.0);
    return "`" + lang::rowText(*row) + "`: note byte " + std::to_string(*row) + ", " +
           lang::decimal(hertz, 2) + " Hz";
  }
  return "";
}

// Collects patterns, tracks, instruments and global, then orders them by the line of their
// statement.
std::vector<Outline> Document::outline() const {
  std::vector<Outline> out;
  for (const lang::PatternSyntax& p : syntax_.patterns) {
    out.push_back({p.name.empty() ? "pattern" : p.name, Outline::kPattern, p.header, p.nameSpan});
  }
  for (int t = 0; t < synth::kTrackCount; ++t) {
    const lang::ProgramSyntax& track = syntax_.programs[t];
    // Undeclared tracks and tracks with groupFirst set are left out. One entry stands for a run up
    // to groupLast, as in "track 2-4 bass".
    if (!track.declared || track.groupFirst >= 0) continue;
    std::string name = "track " + std::to_string(t);
    if (track.groupLast > t) name += "-" + std::to_string(track.groupLast);
    if (!track.name.empty()) name += " " + track.name;
    out.push_back({name, Outline::kTrack, track.header, track.header});
  }
  for (const lang::ProgramSyntax& instrument : syntax_.instruments) {
    out.push_back({instrument.name.empty() ? "instrument" : instrument.name, Outline::kInstrument,
                   instrument.header, instrument.nameSpan});
  }
  const lang::ProgramSyntax& global = syntax_.programs[synth::kGlobalRecord];
  if (global.declared) out.push_back({"global", Outline::kGlobal, global.header, global.header});
  std::sort(out.begin(), out.end(),
            [](const Outline& a, const Outline& b) { return a.header.line < b.header.line; });
  return out;
}

}  // namespace tools::lsp
