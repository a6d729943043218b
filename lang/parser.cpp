// The song language's parser: lines into a SongSyntax. Statements start
// with a keyword (clock, pattern, track, instrument, global, delays, order);
// any other line continues the statement before it: more rows of a pattern,
// more lengths of the delay table, or one unit of a program.
#include "lang/parser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "lang/lexer.h"
#include "lang/pan.h"
#include "lang/rows.h"
#include "lang/text.h"
#include "synth/units.h"

namespace lang {
namespace {

using synth::NamedValue;
using synth::Parameter;
using synth::UnitType;
using synth::UnitTypeTable;

// No repeat count can be useful beyond the length of an order list.
constexpr int kMaxRepeat = synth::kMaxOrderSlots;
constexpr int kMaxRowsPerBeat = synth::kRowsPerPattern;
constexpr int kMaxGroupDepth = 8;  // deeper than any order list needs
// Delay lengths are stored as uint16_t, so 65535 is the largest.
constexpr uint32_t kLongestDelay = std::numeric_limits<uint16_t>::max();
// Far past any shift that leaves a note in range; the assembler says which
// note leaves it.
constexpr int kLargestShiftRead = 1000;

std::string trackNumbers() {
  return range(0, synth::kTrackCount - 1);
}

std::vector<std::string_view> unitTypeNames() {
  std::vector<std::string_view> names;
  // Opcode 0 is left out; unitLine uses 0 to mean that no type matched.
  for (int op = 1; op < synth::kOpcodeCount; ++op) names.emplace_back(UnitTypeTable[op].name);
  return names;
}

std::vector<std::string_view> valueNames(const Parameter& p) {
  std::vector<std::string_view> names;
  for (int i = 0; i < p.nameCount; ++i) names.emplace_back(p.names[i].name);
  return names;
}

const NamedValue* findValue(const Parameter& p, std::string_view name) {
  for (int i = 0; i < p.nameCount; ++i) {
    if (sameName(p.names[i].name, name)) return &p.names[i];
  }
  return nullptr;
}

// Span from the first to the last of a run of tokens.
Span cover(const Token& first, const Token& last) {
  Span s = first.span;
  // This assumes that both tokens are on one line. For first at column 3 and last at column 10
  // with length 2, the length is 9.
  s.length = last.span.column + last.span.length - first.span.column;
  return s;
}

// One term of a value: NAME, NUMBER, or either followed by '.' and a NAME
// or NUMBER (a Store target such as osc.phase-modulation or 6.4).
struct Term {
  const Token* head;
  const Token* tail = nullptr;  // after the dot
  Span span;
};

class Parser {
 public:
  Parser(Diagnostics& diagnostics) : d_(diagnostics) {}

  SongSyntax parse(std::string_view text) {
    for (const Line& line : splitLines(text)) {
      // A line with bad UTF-8 is reported once, at its first bad byte, and skipped whole, so no
      // token or span is ever built from a broken character.
      size_t bad = firstInvalidUtf8(line.content());
      if (bad != std::string_view::npos) {
        d_.report(DiagnosticId::kNotUtf8, line.span(bad, bad + 1));
        continue;
      }
      if (line.blank()) continue;
      statement(line);
    }
    // The last pattern or delay table is checked here, because no later header will close it.
    endStatement();
    return std::move(song_);
  }

 private:
  enum class Context { kNone, kPattern, kProgram, kDelays };

  void statement(const Line& line) {
    std::vector<Token> words = line.words();
    // words is never empty here, because blank lines are skipped before statement is called.
    std::string_view first = words[0].text;
    if (sameName(first, "clock")) return clockLine(line);
    if (sameName(first, "pattern")) return patternHeader(line, words);
    if (sameName(first, "track")) return trackHeader(line);
    if (sameName(first, "instrument")) return instrumentHeader(line);
    if (sameName(first, "global")) return globalHeader(line);
    if (sameName(first, "delays")) return delaysHeader(line);
    if (sameName(first, "order")) return orderLine(line);
    // A line without a keyword continues whatever section is open.
    switch (context_) {
      case Context::kPattern: return rows(words, 0);
      case Context::kDelays: return delayLengths(line.tokens(d_), 0);
      case Context::kProgram: return unitLine(line);
      case Context::kNone: {
        // Every keyword but 'order' starts a section.
        const std::span<const std::string_view> sections(std::begin(kKeywords),
                                                         std::end(kKeywords) - 1);
        if (auto close = closestName(first, sections)) {
          d_.report(DiagnosticId::kExpectedSectionSuggest, words[0].span, quotedChoices(sections),
                    first, *close);
        } else {
          d_.report(DiagnosticId::kExpectedSection, words[0].span, quotedChoices(sections), first);
        }
        return;
      }
    }
  }

  // Whatever the previous statement left open is checked when the next
  // section starts.
  void endStatement() {
    // A short pattern is only reported here; its rows are not padded.
    if (context_ == Context::kPattern) {
      PatternSyntax& p = song_.patterns.back();
      if (p.rows.size() < synth::kRowsPerPattern) {
        d_.report(DiagnosticId::kPatternTooShort, p.nameSpan, p.name,
                  counted(p.rows.size(), "row", "rows"), synth::kRowsPerPattern);
      }
    }
    if (context_ == Context::kDelays && song_.delays.size() < synth::kDelayLengthEntries) {
      d_.report(DiagnosticId::kDelayTableTooShort, song_.delaysSpan,
                counted(song_.delays.size(), "length", "lengths"), synth::kDelayLengthEntries);
    }
    // With no section open, a following line that has no keyword is reported as a misplaced
    // statement.
    context_ = Context::kNone;
  }

  // ---- the clock

  void clockLine(const Line& line) {
    endStatement();
    std::vector<Token> tokens = line.tokens(d_);
    ClockSyntax& clock = song_.clock;
    // A second clock line is reported against the first one's line, and none of its settings are
    // read.
    if (clock.declared) {
      d_.report(DiagnosticId::kClockGivenTwice, tokens[0].span, clock.header.line);
      return;
    }
    clock.declared = true;
    clock.header = tokens[0].span;
    // The structured binding below reads the settings in the order tick, slots, bpm, rows, so
    // kClockSettings must list them in that order.
    static constexpr std::array kSettings = [] {
      std::array<std::string_view, std::size(kClockSettings)> names{};
      for (size_t i = 0; i < names.size(); ++i) names[i] = kClockSettings[i].name;
      return names;
    }();
    std::optional<uint32_t> given[4];
    Span spans[4];
    for (size_t i = 1; i < tokens.size();) {
      const Token& name = tokens[i];
      if (name.kind == Token::kBad) {
        ++i;
        continue;
      }
      // Each setting takes three tokens, NAME = VALUE. Any other shape, including "bpm=" at the
      // end of the line, stops reading the rest of the line.
      if (name.kind != Token::kName || i + 2 >= tokens.size() || !tokens[i + 1].is('=')) {
        d_.report(DiagnosticId::kExpectedClockSetting, name.span, name.text);
        return;
      }
      const Token& value = tokens[i + 2];
      i += 3;
      const auto* at = std::find_if(std::begin(kSettings), std::end(kSettings),
                                    [&](std::string_view s) { return sameName(s, name.text); });
      if (at == std::end(kSettings)) {
        if (auto close = closestName(name.text, kSettings)) {
          d_.report(DiagnosticId::kUnknownClockSettingSuggest, name.span, name.text, *close);
        } else {
          d_.report(DiagnosticId::kUnknownClockSetting, name.span, name.text,
                    quotedChoices(kSettings));
        }
        continue;
      }
      const auto k = static_cast<size_t>(at - std::begin(kSettings));
      if (given[k]) {
        d_.report(DiagnosticId::kClockSettingGivenTwice, name.span, name.text);
        continue;
      }
      // A bad value was reported by the lexer, so the setting stays unset without a second
      // message.
      if (value.kind == Token::kBad) continue;
      if (value.kind != Token::kNumber) {
        d_.report(DiagnosticId::kClockValueNotANumber, value.span, name.text, value.text);
        continue;
      }
      given[k] = value.number;
      spans[k] = value.span;
    }
    const auto& [tick, slots, bpm, rows] = given;
    // slots is applied before the tick/tempo conflict check, so it holds even when that check
    // fails.
    if (slots) {
      if (*slots < 1 || *slots > synth::kMaxOrderSlots) {
        d_.report(DiagnosticId::kSlotsOutOfRange, spans[1], range(1, synth::kMaxOrderSlots),
                  *slots);
      } else {
        clock.clock.slots = static_cast<int>(*slots);
      }
    }
    // tick and bpm both set samplesPerTick; when both are given, neither is applied.
    if (tick && bpm) {
      d_.report(DiagnosticId::kTickAndTempo, cover(tokens[0], tokens.back()));
      return;
    }
    // A rows setting without bpm is reported and then ignored.
    if (rows && !bpm) d_.report(DiagnosticId::kRowsWithoutTempo, spans[3]);
    const std::string ticks = range(synth::kMinSamplesPerTick, synth::kMaxSamplesPerTick);
    if (tick) {
      if (*tick < synth::kMinSamplesPerTick || *tick > synth::kMaxSamplesPerTick) {
        d_.report(DiagnosticId::kTickOutOfRange, spans[0], ticks, *tick);
      } else {
        clock.clock.samplesPerTick = static_cast<int>(*tick);
      }
    }
    // Without a rows setting, a beat is 4 rows.
    if (bpm) tempo(*bpm, spans[2], rows.value_or(4), spans[3], ticks);
  }

  // A musician's tempo: beats a minute at some rows a beat, made into the
  // nearest whole tick (a half rounds up), with a note when that is not
  // exact.
  void tempo(uint32_t bpm, Span bpmSpan, uint32_t rows, Span rowsSpan, const std::string& ticks) {
    if (rows < 1 || rows > kMaxRowsPerBeat) {
      d_.report(DiagnosticId::kRowsPerBeatOutOfRange, rowsSpan, range(1, kMaxRowsPerBeat), rows);
      return;
    }
    constexpr uint64_t kSamplesPerMinute = 60ull * synth::kSampleRate;
    const uint64_t rowsPerMinute = uint64_t{bpm} * rows;
    const uint64_t tick = rowsPerMinute == 0
                              ? UINT64_MAX
                              : (2 * kSamplesPerMinute + rowsPerMinute) / (2 * rowsPerMinute);
    if (tick < synth::kMinSamplesPerTick || tick > synth::kMaxSamplesPerTick) {
      d_.report(DiagnosticId::kTempoOutOfRange, bpmSpan, bpm, rows,
                tick == UINT64_MAX ? std::string("no") : std::to_string(tick), ticks);
      return;
    }
    song_.clock.clock.samplesPerTick = static_cast<int>(tick);
    // The note is given only when the whole tick does not reproduce the tempo exactly. It shows
    // the exact samples per row and the tempo actually played, S / (tick * rows).
    if (tick * rowsPerMinute != kSamplesPerMinute) {
      const double exact =
          static_cast<double>(kSamplesPerMinute) / static_cast<double>(rowsPerMinute);
      const double real = static_cast<double>(kSamplesPerMinute) / static_cast<double>(tick * rows);
      d_.report(DiagnosticId::kTempoRounded, bpmSpan, bpm, rows, decimal(exact, 2), tick,
                decimal(real, 3));
    }
  }

  // ---- patterns

  void patternHeader(const Line& line, const std::vector<Token>& words) {
    endStatement();
    if (words.size() < 2) {
      d_.report(DiagnosticId::kPatternNeedsName, line.end());
      return;
    }
    // A word that is not a name is reported but still used as the pattern's name, so the rows that
    // follow are kept.
    if (!isName(words[1].text)) d_.report(DiagnosticId::kNotAName, words[1].span, words[1].text);
    PatternSyntax p;
    p.name = std::string(words[1].text);
    p.header = words[0].span;
    p.nameSpan = words[1].span;
    song_.patterns.push_back(std::move(p));
    context_ = Context::kPattern;
    // Words after the name on the header line are already rows.
    rows(words, 2);
  }

  void rows(const std::vector<Token>& words, size_t from) {
    PatternSyntax& p = song_.patterns.back();
    for (size_t i = from; i < words.size(); ++i) {
      // Each line that overflows the pattern is reported once, at its first extra word, and the
      // rest of that line is dropped.
      if (p.rows.size() == synth::kRowsPerPattern) {
        d_.report(DiagnosticId::kPatternTooLong, words[i].span, p.name, synth::kRowsPerPattern);
        return;
      }
      std::optional<std::vector<uint8_t>> bytes = parseRowWord(words[i].text, words[i].span, d_);
      // An unreadable word is stored as kReleaseByte, which keeps rows, rowSpans and chords the
      // same length. chords gets the full byte list only when the word gives more than one byte.
      p.rows.push_back(bytes ? bytes->front() : kReleaseByte);
      p.rowSpans.push_back(words[i].span);
      p.chords.push_back(bytes && bytes->size() > 1 ? *bytes : std::vector<uint8_t>{});
    }
  }

  // ---- delay table

  void delaysHeader(const Line& line) {
    endStatement();
    std::vector<Token> tokens = line.tokens(d_);
    // After a second delays line the context stays kNone (set by endStatement), so the length
    // lines under it are reported as misplaced statements.
    if (song_.hasDelays) {
      d_.report(DiagnosticId::kDelaysGivenTwice, tokens[0].span, song_.delaysSpan.line);
      return;
    }
    song_.hasDelays = true;
    song_.delaysSpan = tokens[0].span;
    context_ = Context::kDelays;
    delayLengths(tokens, 1);
  }

  void delayLengths(const std::vector<Token>& tokens, size_t from) {
    for (size_t i = from; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (t.kind == Token::kBad) continue;  // reported by the lexer
      if (t.kind != Token::kNumber) {
        d_.report(DiagnosticId::kExpectedDelayLength, t.span, range(0, kLongestDelay), t.text);
        return;
      }
      // An out-of-range length is reported but still stored, capped at 65535, so the table's count
      // is not thrown off.
      if (t.number > kLongestDelay) {
        d_.report(DiagnosticId::kDelayLengthOutOfRange, t.span, range(0, kLongestDelay), t.text);
      }
      // "100 * 3" stores 100 three times.
      uint32_t times = repeatCount(tokens, i);
      for (uint32_t n = 0; n < times; ++n) {
        // A full table is reported once, and the rest of the line is dropped.
        if (song_.delays.size() == synth::kDelayLengthEntries) {
          d_.report(DiagnosticId::kDelayTableTooLong, t.span, synth::kDelayLengthEntries);
          return;
        }
        song_.delays.push_back(static_cast<uint16_t>(std::min(t.number, kLongestDelay)));
      }
    }
  }

  // After an item at tokens[i]: an optional "* N", consumed. Returns N, or 1.
  uint32_t repeatCount(const std::vector<Token>& tokens, size_t& i) {
    // Without '*' the count is 1. A '*' followed by a bad token consumes both. A '*' followed by
    // nothing or a non-number is reported and only the '*' is consumed. A count outside
    // 1..kMaxRepeat is consumed and reported, and gives 1.
    if (i + 1 >= tokens.size() || !tokens[i + 1].is('*')) return 1;
    if (i + 2 >= tokens.size() || tokens[i + 2].kind != Token::kNumber) {
      if (i + 2 < tokens.size() && tokens[i + 2].kind == Token::kBad) {
        i += 2;
        return 1;
      }
      d_.report(DiagnosticId::kRepeatNeedsCount, tokens[i + 1].span);
      ++i;
      return 1;
    }
    const Token& count = tokens[i + 2];
    i += 2;
    if (count.number < 1 || count.number > kMaxRepeat) {
      d_.report(DiagnosticId::kRepeatCountOutOfRange, count.span, range(1, kMaxRepeat), count.text);
      return 1;
    }
    return count.number;
  }

  // ---- programs

  // track N [NAME] [plays INSTRUMENT], or track N-M ... for a voice group.
  void trackHeader(const Line& line) {
    endStatement();
    std::vector<Token> tokens = line.tokens(d_);
    // After a faulty header the track's lines are still read, for their own
    // faults, but go nowhere.
    discard();
    if (tokens.size() >= 2 && tokens[1].kind == Token::kBad) return;
    if (tokens.size() < 2 || tokens[1].kind != Token::kNumber) {
      d_.report(DiagnosticId::kTrackNeedsNumber, tokens.size() < 2 ? line.end() : tokens[1].span,
                trackNumbers());
      return;
    }
    size_t i = 2;
    const Token* lastToken = &tokens[1];
    uint32_t first = tokens[1].number;
    uint32_t last = first;
    // "4-7" is read as 4 and -7.
    if (i < tokens.size() && tokens[i].kind == Token::kNumber && tokens[i].text.starts_with('-') &&
        tokens[i].span.column == tokens[1].span.column + tokens[1].span.length) {
      lastToken = &tokens[i++];
      // writtenNumber refuses non-digits, as in "4-7x", and value_or(-1) then gives 2^32-1, which
      // the range check below reports.
      last = static_cast<uint32_t>(writtenNumber(lastToken->text.substr(1)).value_or(-1));
    }
    for (const Token* t : std::array<const Token*, 2>{&tokens[1], lastToken}) {
      // A negative token's own number is saturated, so its range check uses `last`. Its '-' is
      // dropped from the message.
      if (t->text.starts_with('-') ? last >= static_cast<uint32_t>(synth::kTrackCount)
                                   : t->number >= static_cast<uint32_t>(synth::kTrackCount)) {
        d_.report(DiagnosticId::kTrackNumberOutOfRange, t->span, trackNumbers(),
                  t->text.substr(t->text.starts_with('-') ? 1 : 0));
        return;
      }
    }
    const Span header = cover(tokens[0], *lastToken);
    if (last < first) {
      d_.report(DiagnosticId::kGroupBackwards, cover(tokens[1], *lastToken), first, last);
      return;
    }
    // Every track of the group is checked before any is marked, so a clash leaves none of them
    // declared.
    for (uint32_t t = first; t <= last; ++t) {
      if (song_.programs[t].declared) {
        d_.report(DiagnosticId::kTrackGivenTwice, header, t, song_.programs[t].header.line);
        return;
      }
    }
    for (uint32_t t = first; t <= last; ++t) {
      song_.programs[t].declared = true;
      song_.programs[t].header = header;
      // Later tracks of a group only point back to the first one. The first holds groupLast, the
      // name, the instrument and all the units.
      if (t > first) song_.programs[t].groupFirst = static_cast<int>(first);
    }
    const int track = static_cast<int>(first);
    ProgramSyntax& program = song_.programs[track];
    if (lastToken != &tokens[1]) program.groupLast = static_cast<int>(last);
    auto isPlays = [&](size_t k) {
      return k < tokens.size() && tokens[k].kind == Token::kName &&
             sameName(tokens[k].text, "plays");
    };
    // A name other than "plays" is the track's name. "track 3 plays" has no name and a missing
    // instrument.
    if (i < tokens.size() && tokens[i].kind == Token::kName && !isPlays(i)) {
      program.name = std::string(tokens[i].text);
      program.nameSpan = tokens[i].span;
      ++i;
    }
    if (isPlays(i)) {
      ++i;
      if (i < tokens.size() && tokens[i].kind == Token::kName) {
        program.instrument = std::string(tokens[i].text);
        program.instrumentSpan = tokens[i].span;
        ++i;
      } else if (i >= tokens.size() || tokens[i].kind != Token::kBad) {
        d_.report(DiagnosticId::kPlaysNeedsInstrument,
                  i < tokens.size() ? tokens[i].span : line.end());
        // After a missing instrument, the rest of the line is not checked for extras.
        i = tokens.size();
      }
    }
    // Only the first extra token is reported.
    if (i < tokens.size() && tokens[i].kind != Token::kBad) {
      d_.report(DiagnosticId::kTrackHeaderExtra, tokens[i].span, track);
    }
    current_ = track;
    context_ = Context::kProgram;
  }

  // instrument NAME: a program that tracks play by name.
  void instrumentHeader(const Line& line) {
    endStatement();
    std::vector<Token> tokens = line.tokens(d_);
    discard();
    if (tokens.size() >= 2 && tokens[1].kind == Token::kBad) return;
    if (tokens.size() < 2 || tokens[1].kind != Token::kName) {
      d_.report(DiagnosticId::kInstrumentNeedsName,
                tokens.size() < 2 ? line.end() : tokens[1].span);
      return;
    }
    ProgramSyntax instrument;
    instrument.declared = true;
    instrument.header = tokens[0].span;
    instrument.name = std::string(tokens[1].text);
    instrument.nameSpan = tokens[1].span;
    if (tokens.size() > 2 && tokens[2].kind != Token::kBad) {
      d_.report(DiagnosticId::kInstrumentHeaderExtra, tokens[2].span, instrument.name);
    }
    song_.instruments.push_back(std::move(instrument));
    // kInstrument makes currentProgram return the last instrument pushed. Duplicate instrument
    // names are not checked here.
    current_ = kInstrument;
    context_ = Context::kProgram;
  }

  void globalHeader(const Line& line) {
    endStatement();
    std::vector<Token> tokens = line.tokens(d_);
    ProgramSyntax& program = song_.programs[synth::kGlobalRecord];
    discard();
    // discard has already run, so the units under a second global land in discarded_.
    if (program.declared) {
      d_.report(DiagnosticId::kGlobalGivenTwice, tokens[0].span, program.header.line);
      return;
    }
    if (tokens.size() > 1) d_.report(DiagnosticId::kGlobalHeaderExtra, tokens[1].span);
    program.declared = true;
    program.header = tokens[0].span;
    current_ = synth::kGlobalRecord;
    context_ = Context::kProgram;
  }

  void orderLine(const Line& line) {
    // The count is taken before the lexer runs, so orderFaulty also covers lexer faults on this
    // line.
    const int errorsBefore = d_.errorCount();
    std::vector<Token> tokens = line.tokens(d_);
    // An order line does not close a program. After a pattern or a delay table it closes that
    // section, and is then reported as being outside a track. Under a discarded track header it
    // goes into discarded_.
    if (context_ == Context::kPattern || context_ == Context::kDelays) endStatement();
    if (context_ != Context::kProgram) {
      d_.report(DiagnosticId::kOrderOutsideTrack, tokens[0].span);
      return;
    }
    ProgramSyntax& program = currentProgram();
    if (current_ == synth::kGlobalRecord) {
      d_.report(DiagnosticId::kOrderInGlobal, tokens[0].span);
      return;
    }
    if (current_ == kInstrument) {
      d_.report(DiagnosticId::kOrderInInstrument, tokens[0].span);
      return;
    }
    // Only the first order line's span is kept; later order lines append to the same list.
    if (!program.hasOrder) {
      program.hasOrder = true;
      program.orderSpan = tokens[0].span;
    }
    size_t i = 1;
    orderAbandoned_ = false;
    // Items run to the end of the line: a stray ')' is reported and passed.
    std::vector<OrderEntry> entries = orderItems(tokens, i, 0);
    appendOrder(program, entries);
    if (d_.errorCount() > errorsBefore) program.orderFaulty = true;
  }

  // Items up to a ')' (when nested) or the end of the line, expanded.
  std::vector<OrderEntry> orderItems(const std::vector<Token>& tokens, size_t& i, int depth) {
    std::vector<OrderEntry> entries;
    while (i < tokens.size()) {
      const Token& t = tokens[i];
      std::vector<OrderEntry> item;
      // A nested ')' is left for the caller, which checks for it.
      if (t.is(')')) {
        if (depth > 0) return entries;
        d_.report(DiagnosticId::kUnmatchedClose, t.span);
        ++i;
        continue;
      }
      if (t.is('(')) {
        // Past the depth limit the rest of the line is given up. orderAbandoned_ keeps each
        // enclosing '(' from also being reported as unclosed.
        if (depth == kMaxGroupDepth) {
          d_.report(DiagnosticId::kGroupsTooDeep, t.span, kMaxGroupDepth);
          orderAbandoned_ = true;
          i = tokens.size();
          return entries;
        }
        ++i;
        item = orderItems(tokens, i, depth + 1);
        // An unclosed group and everything after it are dropped; the entries before it are kept.
        if (i >= tokens.size() || !tokens[i].is(')')) {
          if (!orderAbandoned_) d_.report(DiagnosticId::kUnclosedGroup, t.span);
          return entries;
        }
      } else if (t.kind == Token::kName) {
        item.push_back({std::string(t.text), t.span});
      } else if (t.kind == Token::kBad) {
        ++i;
        continue;
      } else {
        d_.report(DiagnosticId::kExpectedPatternName, t.span, t.text);
        ++i;
        continue;
      }
      // The shift applies before the repeat, so "(a b)+2 * 3" gives three copies of a and b, each
      // 2 up. The ++i then steps past the last token the item used, whether that is its name, its
      // ')', its shift or its count.
      const int shift = shiftAfter(tokens, i);
      for (OrderEntry& e : item) e.shift += shift;
      uint32_t times = repeatCount(tokens, i);
      ++i;
      // Nothing longer than an order list is worth building.
      for (uint32_t n = 0; n < times && entries.size() <= synth::kMaxOrderSlots; ++n) {
        entries.insert(entries.end(), item.begin(), item.end());
      }
    }
    return entries;
  }

  // After an item at tokens[i]: an optional shift "+N" or "-N" in
  // semitones, consumed. Returns the shift, or 0.
  int shiftAfter(const std::vector<Token>& tokens, size_t& i) {
    if (i + 1 >= tokens.size()) return 0;
    const Token& next = tokens[i + 1];
    // A name swallows a following '-' and digits, so a shift down is written after a blank or a
    // ')', as in "(a b)-3". Digits that are not a plain number, as in "-3x", are reported and
    // shift by 0.
    if (next.kind == Token::kNumber && next.text.starts_with('-')) {  // lexed as a negative number
      ++i;
      std::optional<int> n = writtenNumber(next.text.substr(1));
      if (!n) d_.report(DiagnosticId::kShiftNeedsNumber, next.span, next.text);
      return -n.value_or(0);
    }
    if (!next.is('+')) return 0;
    ++i;
    // A '+' followed by a bad token consumes both, with no second message.
    if (i + 1 < tokens.size() && tokens[i + 1].kind == Token::kBad) {
      ++i;  // reported by the lexer
      return 0;
    }
    if (i + 1 >= tokens.size() || tokens[i + 1].kind != Token::kNumber ||
        tokens[i + 1].text.starts_with('-')) {
      // A '+' at the end of the line, or before a mark, is reported at the '+' and only the '+' is
      // consumed. A name or a negative number after the '+' is consumed as the would-be shift, so
      // it is not read as a pattern.
      if (i + 1 >= tokens.size() || tokens[i + 1].kind == Token::kMark) {
        d_.report(DiagnosticId::kShiftNeedsNumber, next.span, "");
      } else {
        // The word stands where the shift should: it is taken for one.
        ++i;
        d_.report(DiagnosticId::kShiftNeedsNumber, tokens[i].span, tokens[i].text);
      }
      return 0;
    }
    ++i;
    // The shift is capped at kLargestShiftRead; the assembler decides which shifts actually fit.
    return static_cast<int>(std::min<uint32_t>(tokens[i].number, kLargestShiftRead));
  }

  // Decimal digits as a number, at most kLargestShiftRead; nothing if they
  // are no digits.
  static std::optional<int> writtenNumber(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      // The cap keeps a long run of digits from overflowing int.
      n = std::min(n * 10 + (c - '0'), kLargestShiftRead);
    }
    return n;
  }

  void appendOrder(ProgramSyntax& program, const std::vector<OrderEntry>& entries) {
    for (const OrderEntry& e : entries) {
      // orderOverflowReported keeps the message to one per program across all its order lines.
      // Entries past the limit are dropped.
      if (program.order.size() == synth::kMaxOrderSlots) {
        if (!program.orderOverflowReported) {
          d_.report(DiagnosticId::kOrderTooLong, e.span, synth::kMaxOrderSlots);
          program.orderOverflowReported = true;
        }
        return;
      }
      program.order.push_back(e);
    }
  }

  void unitLine(const Line& line) {
    std::vector<Token> tokens = line.tokens(d_);
    if (tokens.empty()) return;  // only bad characters, already reported
    ProgramSyntax& program = currentProgram();
    // A track that plays an instrument has no units of its own, so the whole line is reported.
    if (!program.instrument.empty()) {
      d_.report(DiagnosticId::kUnitUnderPlayingTrack, cover(tokens.front(), tokens.back()),
                program.instrument);
      return;
    }
    UnitSyntax unit;
    size_t i = 0;
    // The form "NAME :" at the start of the line is the unit's label.
    if (tokens.size() >= 2 && tokens[0].kind == Token::kName && tokens[1].is(':')) {
      unit.label = std::string(tokens[0].text);
      unit.labelSpan = tokens[0].span;
      i = 2;
    }
    // Broken units are still pushed, so the program keeps one entry for each unit line.
    if (i < tokens.size() && tokens[i].kind == Token::kBad) {
      unit.broken = true;
      program.units.push_back(std::move(unit));
      return;
    }
    if (i >= tokens.size() || tokens[i].kind != Token::kName) {
      if (i < tokens.size()) {
        d_.report(DiagnosticId::kExpectedUnit, tokens[i].span, tokens[i].text);
      } else {
        d_.report(DiagnosticId::kMissingUnit, line.end());
      }
      unit.broken = true;
      program.units.push_back(std::move(unit));
      return;
    }
    const Token& type = tokens[i++];
    unit.typeSpan = type.span;
    int opcode = 0;
    // There is no break: the last match wins, and 0 means that no type matched.
    for (int op = 1; op < synth::kOpcodeCount; ++op) {
      if (sameName(type.text, UnitTypeTable[op].name)) opcode = op;
    }
    if (opcode == 0) {
      std::vector<std::string_view> candidates = unitTypeNames();
      // Keywords are suggestions too, so a misspelt keyword can be suggested here.
      candidates.insert(candidates.end(), std::begin(kKeywords), std::end(kKeywords));
      if (auto close = closestName(type.text, candidates)) {
        d_.report(DiagnosticId::kUnknownUnitSuggest, type.span, type.text, *close);
      } else {
        d_.report(DiagnosticId::kUnknownUnit, type.span, type.text, joined(unitTypeNames()));
      }
      unit.broken = true;
      program.units.push_back(std::move(unit));
      return;
    }
    unit.opcode = static_cast<uint8_t>(opcode);
    unit.typeKnown = true;
    parameters(tokens, i, unit);
    program.units.push_back(std::move(unit));
  }

  // name=value pairs, each checked against the unit table (and a Pan's
  // place, which is the language's own).
  void parameters(const std::vector<Token>& tokens, size_t i, UnitSyntax& unit) {
    const UnitType& type = UnitTypeTable[unit.opcode];
    std::vector<std::string_view> names;
    for (int p = 0; p < type.parameterCount; ++p) names.emplace_back(type.parameters[p].name);
    const bool pan = unit.opcode == synth::kPan;
    if (pan) names.push_back(kPanParameter);
    // A unit with no parameters gets "takes no parameters" rather than a message about an unknown
    // one.
    const bool takesNone = names.empty();
    while (i < tokens.size()) {
      const Token& name = tokens[i];
      if (name.kind == Token::kBad) {
        unit.broken = true;
        ++i;
        continue;
      }
      // Anything that is not NAME = ends the parameters, and the rest of the line is left unread.
      if (name.kind != Token::kName || i + 1 >= tokens.size() || !tokens[i + 1].is('=')) {
        if (takesNone) {
          d_.report(DiagnosticId::kTakesNoParameters, name.span, type.name);
        } else {
          d_.report(DiagnosticId::kExpectedParameter, name.span, name.text);
        }
        unit.broken = true;
        return;
      }
      int index = -1;
      for (int p = 0; p < type.parameterCount; ++p) {
        if (sameName(name.text, type.parameters[p].name)) index = p;
      }
      i += 2;
      // The value is read before the name is checked, so after an unknown parameter the reading
      // picks up at the next NAME =.
      std::vector<Term> terms = valueTerms(tokens, i, name);
      // A Pan's place is not in the unit table, so index stays -1 for it and it is handled here.
      if (pan && sameName(name.text, kPanParameter)) {
        if (!panPlace(name, terms, unit.pan)) unit.broken = true;
        continue;
      }
      if (index < 0 && takesNone) {
        d_.report(DiagnosticId::kTakesNoParameters, name.span, type.name);
        unit.broken = true;
        continue;
      }
      if (index < 0) {
        if (auto close = closestName(name.text, names)) {
          d_.report(DiagnosticId::kUnknownParameterSuggest, name.span, type.name, name.text,
                    *close);
        } else {
          d_.report(DiagnosticId::kUnknownParameter, name.span, type.name, name.text,
                    joined(names));
        }
        unit.broken = true;
        continue;
      }
      ParameterValue& value = unit.parameters[index];
      if (value.given) {
        d_.report(DiagnosticId::kParameterGivenTwice, name.span, name.text);
        unit.broken = true;
        continue;
      }
      if (terms.empty()) {
        unit.broken = true;
        continue;  // reported by valueTerms
      }
      value.given = true;
      value.span =
          cover(*terms.front().head, terms.back().tail ? *terms.back().tail : *terms.back().head);
      if (!assign(type.parameters[index], terms, value, unit)) unit.broken = true;
    }
    // Each parameter that has no default and was not given is reported at the unit's type. A
    // Store's word gets its own message.
    for (int p = 0; p < type.parameterCount; ++p) {
      const Parameter& parameter = type.parameters[p];
      if (unit.parameters[p].given || parameter.defaultValue != synth::kNoDefault) continue;
      if (parameter.form == synth::kStoreWordParameter) {
        d_.report(DiagnosticId::kStoreNeedsWord, unit.typeSpan, type.name, parameter.name);
      } else {
        d_.report(DiagnosticId::kMissingParameter, unit.typeSpan, type.name, parameter.name,
                  joined(valueNames(parameter)));
      }
      unit.broken = true;
    }
  }

  // A Pan's pan=: a decimal -1..1, written as one number ("-1", "0.25").
  bool panPlace(const Token& name, const std::vector<Term>& terms, PanPlace& place) {
    if (place.given) {
      d_.report(DiagnosticId::kParameterGivenTwice, name.span, name.text);
      return false;
    }
    if (terms.empty()) return false;  // reported by valueTerms
    const Term& first = terms.front();
    const Term& last = terms.back();
    place.given = true;
    place.span = cover(*first.head, last.tail ? *last.tail : *last.head);
    place.text = std::string(first.head->text);
    if (first.tail) place.text += "." + std::string(first.tail->text);
    const std::string places = "-1..1";
    if (terms.size() > 1) {
      d_.report(DiagnosticId::kExpectedOneNumber, place.span, name.text, places, place.text);
      return false;
    }
    // Blanks around the point would make two numbers of one.
    std::optional<double> value;
    // The term's span covers head and tail in columns. If that span is longer than the joined
    // text, blanks stood around the '.': "0 . 5" covers 5 columns while "0.5" has 3 characters, so
    // it is refused.
    if (static_cast<size_t>(first.span.length) == place.text.size()) {
      value = readPanPlace(place.text);
    }
    if (!value) {
      d_.report(DiagnosticId::kExpectedNumber, place.span, name.text, places, place.text);
      return false;
    }
    // The test is written as a negation, so any value that fails the comparison is refused as
    // well.
    if (!(std::fabs(*value) <= 1)) {
      d_.report(DiagnosticId::kParameterOutOfRange, place.span, name.text, places, place.text);
      return false;
    }
    place.value = *value;
    return true;
  }

  // Terms joined by '+', up to the next "name=" or the end of the line.
  std::vector<Term> valueTerms(const std::vector<Token>& tokens, size_t& i, const Token& name) {
    std::vector<Term> terms;
    for (;;) {
      if (i < tokens.size() && tokens[i].kind == Token::kBad) {
        while (i < tokens.size() && !(i + 1 < tokens.size() && tokens[i + 1].is('='))) ++i;
        return {};
      }
      if (i >= tokens.size() ||
          (tokens[i].kind != Token::kName && tokens[i].kind != Token::kNumber)) {
        if (i < tokens.size()) {
          d_.report(DiagnosticId::kExpectedValue, tokens[i].span, name.text, tokens[i].text);
        } else {
          d_.report(DiagnosticId::kMissingValue, name.span, name.text);
        }
        // Skip to the next parameter.
        while (i < tokens.size() && !(i + 1 < tokens.size() && tokens[i + 1].is('='))) ++i;
        return {};
      }
      Term term{&tokens[i], nullptr, tokens[i].span};
      ++i;
      // A dotted term is either "label.word" or "6.4": a name or number, then '.', then a name or
      // number.
      if (i + 1 < tokens.size() && tokens[i].is('.') &&
          (tokens[i + 1].kind == Token::kName || tokens[i + 1].kind == Token::kNumber)) {
        term.tail = &tokens[i + 1];
        term.span = cover(*term.head, *term.tail);
        i += 2;
      }
      terms.push_back(term);
      // '+' joins terms, as in "out+add+pop".
      if (i < tokens.size() && tokens[i].is('+')) {
        ++i;
        continue;
      }
      if (i < tokens.size() && tokens[i].kind == Token::kBad) {
        ++i;  // reported by the lexer
      }
      // Anything other than the next NAME = is reported once, and the rest up to that next
      // parameter is skipped.
      if (i < tokens.size() &&
          !(tokens[i].kind == Token::kName && i + 1 < tokens.size() && tokens[i + 1].is('='))) {
        d_.report(DiagnosticId::kUnexpectedInValue, tokens[i].span, tokens[i].text, name.text);
        while (i < tokens.size() && !(i + 1 < tokens.size() && tokens[i + 1].is('='))) ++i;
      }
      return terms;
    }
  }

  // Sets the parameter's value from its terms; reports and returns false if
  // they do not fit its form.
  bool assign(const Parameter& parameter, const std::vector<Term>& terms, ParameterValue& value,
              UnitSyntax& unit) {
    const std::string_view name = parameter.name;
    for (const Term& t : terms) {
      // Only a Store's word takes dotted terms.
      if (t.tail != nullptr && parameter.form != synth::kStoreWordParameter) {
        d_.report(DiagnosticId::kDottedValue, t.span, name);
        return false;
      }
    }
    switch (parameter.form) {
      case synth::kScaledParameter:
      case synth::kCountParameter:
        if (terms.size() > 1) {
          d_.report(DiagnosticId::kExpectedOneNumber, value.span, name, byteRange(),
                    terms[0].head->text);
          return false;
        }
        if (terms[0].head->kind != Token::kNumber) {
          d_.report(DiagnosticId::kExpectedNumber, value.span, name, byteRange(),
                    terms[0].head->text);
          return false;
        }
        // Scaled and count parameters take exactly one number, 0..255.
        return byteValue(terms[0], name, value);
      case synth::kChoiceParameter: {
        if (terms.size() != 1) {
          d_.report(DiagnosticId::kExpectedOneValue, value.span, name);
          return false;
        }
        // A choice may also be given as a plain number.
        if (terms[0].head->kind == Token::kNumber) return byteValue(terms[0], name, value);
        const NamedValue* named = findValue(parameter, terms[0].head->text);
        if (named == nullptr) {
          unknownValue(parameter, terms[0]);
          return false;
        }
        value.value = named->value;
        return true;
      }
      case synth::kBitsParameter: {
        unsigned bits = 0;
        for (const Term& t : terms) {
          ParameterValue part;
          if (t.head->kind == Token::kNumber) {
            if (!byteValue(t, name, part)) return false;
            // Terms are ORed together, so "1+4" gives 5, as do named values with those bits.
            bits |= part.value;
          } else if (const NamedValue* named = findValue(parameter, t.head->text)) {
            bits |= named->value;
          } else {
            unknownValue(parameter, t);
            return false;
          }
        }
        value.value = static_cast<uint16_t>(bits);
        return true;
      }
      // The store target goes into unit.target; value.value is left untouched.
      case synth::kStoreWordParameter: return storeTarget(parameter, terms, unit.target);
    }
    return false;
  }

  bool byteValue(const Term& term, std::string_view name, ParameterValue& value) {
    // Numbers saturate in the lexer, so a negative or overlong number also fails here.
    if (term.head->number > std::numeric_limits<uint8_t>::max()) {
      d_.report(DiagnosticId::kParameterOutOfRange, term.span, name, byteRange(), term.head->text);
      return false;
    }
    value.value = static_cast<uint16_t>(term.head->number);
    return true;
  }

  void unknownValue(const Parameter& parameter, const Term& term) {
    std::vector<std::string_view> names = valueNames(parameter);
    if (auto close = closestName(term.head->text, names)) {
      d_.report(DiagnosticId::kUnknownValueSuggest, term.span, parameter.name, term.head->text,
                *close);
    } else {
      d_.report(DiagnosticId::kUnknownValue, term.span, parameter.name, term.head->text,
                joined(names), byteRange());
    }
  }

  // word=TARGET[+add][+pop], TARGET being UNIT.WORD (a label or position, a
  // word name or number), an output word's name, or a record word index.
  bool storeTarget(const Parameter& parameter, const std::vector<Term>& terms,
                   StoreTarget& target) {
    for (const Term& t : terms) {
      // An undotted name is tried first as a flag of the word parameter, then as an output word's
      // name.
      if (t.tail == nullptr && t.head->kind == Token::kName) {
        if (const NamedValue* flag = findValue(parameter, t.head->text)) {
          target.flags |= flag->value;
          continue;
        }
        bool found = false;
        for (const NamedValue& output : synth::kOutputWordNames) {
          if (sameName(output.name, t.head->text)) {
            found = true;
            setTarget(target, t, StoreTarget::kOutputWord);
            target.index = output.value;
          }
        }
        if (!found) {
          d_.report(DiagnosticId::kNotAStoreTarget, t.span, t.head->text);
          return false;
        }
      } else if (t.tail == nullptr) {
        // A negative number is saturated, so it fails this check too.
        if (t.head->number > synth::kStoreIndexMask) {
          d_.report(DiagnosticId::kStoreIndexOutOfRange, t.span, range(0, synth::kStoreIndexMask),
                    t.head->text);
          return false;
        }
        setTarget(target, t, StoreTarget::kIndex);
        target.index = t.head->number;
      } else {
        setTarget(target, t, StoreTarget::kUnitWord);
        if (t.head->kind == Token::kName) {
          target.unitLabel = std::string(t.head->text);
        } else {
          // Capping at 2^20 keeps the position within int; values past it are still out of range
          // for any program.
          target.unitPosition = static_cast<int>(std::min<uint32_t>(t.head->number, 1u << 20));
        }
        target.unitSpan = t.head->span;
        target.wordSpan = t.tail->span;
        if (t.tail->kind == Token::kName) {
          target.wordName = std::string(t.tail->text);
        } else {
          target.wordNumber = static_cast<int>(std::min<uint32_t>(t.tail->number, 1u << 20));
        }
      }
    }
    // Flags alone, as in "add+pop", give no target.
    if (target.kind == StoreTarget::kMissing) {
      d_.report(DiagnosticId::kStoreNeedsTarget, terms.front().span);
      return false;
    }
    return true;
  }

  void setTarget(StoreTarget& target, const Term& t, StoreTarget::Kind kind) {
    // A second target is reported, and this term's kind still replaces the earlier one.
    if (target.kind != StoreTarget::kMissing) {
      d_.report(DiagnosticId::kSecondStoreTarget, t.span);
    }
    target.kind = kind;
  }

  // Values of current_ that index no program: kDiscarded selects discarded_, and kInstrument
  // selects the last instrument.
  static constexpr int kDiscarded = -1;
  static constexpr int kInstrument = -2;  // the last instrument of the text

  void discard() {
    // discarded_ is emptied on each header, so discarded lines never pile up across tracks.
    discarded_ = ProgramSyntax{};
    current_ = kDiscarded;
    context_ = Context::kProgram;
  }

  ProgramSyntax& currentProgram() {
    if (current_ == kDiscarded) return discarded_;
    if (current_ == kInstrument) return song_.instruments.back();
    return song_.programs[current_];
  }

  Diagnostics& d_;
  SongSyntax song_;
  ProgramSyntax discarded_;  // the lines of a track whose header is faulty
  Context context_ = Context::kNone;
  bool orderAbandoned_ = false;  // the rest of an order line is past saying
  // Either a track index, kGlobalRecord, kDiscarded or kInstrument. It is read only while context_
  // is kProgram.
  int current_ = 0;
};

}  // namespace

SongSyntax parseSong(std::string_view text, Diagnostics& diagnostics) {
  // Each call gets a fresh Parser, so no state carries over from one text to the next.
  return Parser(diagnostics).parse(text);
}

}  // namespace lang
