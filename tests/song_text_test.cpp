// The song language: exact round trips between images and text, and
// diagnostics that point at the right place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <tuple>

#include "lang/assembler.h"
#include "lang/disassembler.h"
#include "lang/rows.h"
#include "lang/song_file.h"
#include "lang/voices.h"
#include "random_song.h"
#include "song/shipped_song.h"
#include "synth/engine.h"
#include "synth/song_check.h"
#include "synth/song_facts.h"
#include "synth/song_image.h"
#include "synth/units.h"

using namespace synth;

namespace {

// Checks the song language from end to end. Songs go from image to text and back byte for byte.
// Rows, units, order lists, instruments, voice groups, shifts and Pan places assemble to the bytes
// each case expects, and every diagnostic lands at the line, column and length its case gives.
// Round trips all pass through expectRoundTrip, which validates, disassembles, reassembles and
// compares both images and texts. Diagnostic cases live in static tables returned by functions, so
// a table's own TEST and EveryDiagnosticHasACase read the same cases. The texts come from
// songWith, clocked and partsSong, whose fixed header lines set the line numbers the cases give.
std::string report(const lang::AssembledSong& song, std::string_view text) {
  return lang::formatDiagnostics(song.diagnostics, "test.song", text);
}

// Two songs are compared as whole encoded images, so any difference in any table shows up as a
// byte difference.
std::vector<uint8_t> imageOf(const SongView& song) {
  return encodeSongImage(song);
}

// Assembles text that must be valid; returns its image.
std::vector<uint8_t> assembleImage(const std::string& text) {
  // A failed assembly is recorded by EXPECT_TRUE with the full report, and the test goes on.
  lang::AssembledSong song = lang::assemble(text);
  EXPECT_TRUE(song.song) << report(song, text);
  // When assembly fails the image is empty. The caller's comparison then fails with the report
  // above already printed.
  return song.song ? imageOf(song.song->view()) : std::vector<uint8_t>{};
}

// The image survives text, and the text is a fixed point.
void expectRoundTrip(const SongView& song, const std::string& what) {
  // Only images the loader accepts are round-tripped. ASSERT returns from this helper alone, so
  // callers that loop must check HasFatalFailure themselves.
  ASSERT_TRUE(validateSong(song, what).empty()) << what;
  // Image to text, then that text back to an image. The original song is never compared with the
  // text directly.
  std::string text = lang::disassemble(song);
  lang::AssembledSong back = lang::assemble(text);
  ASSERT_TRUE(back.song) << what << "\n" << report(back, text);
  EXPECT_EQ(back.errorCount, 0) << what;
  // The reassembled image must equal the original byte for byte, and the text is printed on a
  // mismatch to show where the two parted.
  EXPECT_EQ(imageOf(back.song->view()), imageOf(song)) << what << "\n" << text;
  // Disassembling the reassembled song must give the very same text, so text is a fixed point as
  // well as images.
  EXPECT_EQ(lang::disassemble(back.song->view()), text) << what;
}

TEST(SongText, ShippedSongRoundTrips) {
  // The shipped song is the one real song. It must survive text exactly like the generated ones.
  expectRoundTrip(song::shippedSong(), "shipped song");
}

TEST(SongText, DifferentialTestSongsRoundTrip) {
  // Sixty seeds, each building its own random song through RandomSong's default shape.
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SongTables song = testing_song::RandomSong(seed).build();
    expectRoundTrip(song.view(), "differential seed " + std::to_string(seed));
    // A fatal failure inside expectRoundTrip only left that helper. This stops the loop at the
    // first broken seed instead of piling up sixty reports.
    if (HasFatalFailure()) return;
  }
}

// Images that reach for every corner the loader accepts: up to 256 patterns,
// patterns nobody plays, every row byte, raw operation and flag bytes.
TEST(SongText, GeneratedImagesRoundTrip) {
  // The shape is set by aggregate order. randomClock is then changed per seed below.
  testing_song::RandomSongShape shape{1, 256, true, true};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    shape.randomClock = seed % 2 == 0;  // half of them at clocks of their own
    // Seeds are seed*7919, so the first is 7919 and none falls in the 1..60 of the differential
    // test.
    SongTables song = testing_song::RandomSong(seed * 7919, shape).build();
    expectRoundTrip(song.view(), "generated seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
}

// Every parameter byte a unit may hold, written by the disassembler as a
// name or a number, comes back as the same byte.
TEST(SongText, EveryParameterByteRoundTrips) {
  // Every opcode from 1 to kOpcodeCount-1. Each one-byte parameter of each is tried at all 256
  // values.
  for (int opcode = 1; opcode < kOpcodeCount; ++opcode) {
    const UnitType& type = UnitTypeTable[opcode];
    for (int p = 0; p < type.parameterCount; ++p) {
      // The Store word parameter is skipped because this sweep sets one byte at a time.
      // StoreTargetsAndFlags covers the word.
      if (type.parameters[p].form == kStoreWordParameter) continue;
      for (int value = 0; value < 256; ++value) {
        std::vector<uint8_t> bytes;
        // Every byte is 64 except the one under test, which takes the swept value. This relies on
        // parameter p sitting at byte p of the stream.
        for (int i = 0; i < type.streamBytes(); ++i) bytes.push_back(i == p ? value : 64);
        // Keep the unit inside the loader's limits, but for the byte under test.
        if (opcode == kOscillator && p != 5) bytes[5] = kWaveSine;
        // Comma operator: both assignments run. Byte 4 becomes 0 and byte 5 becomes 1 unless one
        // of them is the byte under test.
        if (opcode == kDelay) bytes[4] = p == 4 ? bytes[4] : 0, bytes[5] = p == 5 ? bytes[5] : 1;
        testing_song::SongBuilder b;
        testing_song::Unit unit{static_cast<uint8_t>(opcode), bytes};
        // Give the unit what it takes, then clear what it leaves.
        StackEffect effect = unitStackEffect(unit.opcode, unit.bytes.data());
        // One note push for each value the unit takes, so the loader's stack check sees a balanced
        // program.
        std::vector<testing_song::Unit> program(effect.takes,
                                                testing_song::stackOp(kStackPushNote));
        program.push_back(unit);
        // One pop for each value the unit leaves, ending the program with an empty stack.
        for (int i = 0; i < effect.leaves; ++i) program.push_back(testing_song::stackOp(kStackPop));
        // The program goes on record 3. Every other track stays as the builder leaves it.
        b.program(3, program);
        SongTables song = b.build();
        // A byte the loader refuses has no image to round-trip, so it is skipped rather than
        // failed.
        if (!validateSong(song.view(), "unit").empty()) continue;  // a byte the loader refuses
        expectRoundTrip(song.view(), std::string(type.name) + " " + type.parameters[p].name + "=" +
                                         std::to_string(value));
        // Stops at the first failing byte. Without this the sweep could report thousands of
        // failures.
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A track the text leaves out is one with no units that plays the first
// pattern throughout; the disassembler leaves out exactly those, and the
// round trip stays exact either way.
TEST(SongText, TracksTheAssemblerMakesAbsentAreLeftOut) {
  using testing_song::SongBuilder;
  // A voice that leaves the stack balanced. It serves the cases that give a track units.
  const std::vector<testing_song::Unit> voice = {
      testing_song::envelope(0, 64, 64, 64, 128),
      testing_song::oscillator(64, 64, 0, 64, 128, kWaveSine),
      testing_song::stackOp(kStackMultiply), testing_song::pan(), testing_song::output(64, 0)};
  // Every track leaves out but those that a case gives units or an order.
  auto base = [&] {
    // Each call makes a fresh builder. The cases below then change their own copy without touching
    // each other.
    SongBuilder b;
    // Pattern 1 has notes. Pattern 0, the first pattern, is what a left-out track plays
    // throughout.
    b.pattern(1, {60, 1, 0, 0, 60, 1, 0, 0, 60, 1, 0, 0, 60, 1, 0, 0});
    // The global record gets a mix, so the song has an Output apart from the track under test.
    b.program(kGlobalRecord, {testing_song::accumulate(0), testing_song::output(64, 0)});
    return b;
  };
  const struct {
    const char* what;
    SongBuilder song;
    int track;
    bool written;
  } cases[] = {
      {"no units, first pattern throughout", base(), 5, false},
      {"no units, another pattern in one slot", base().order(5, 10, 1), 5, true},
      {"no units, another pattern in the last slot", base().order(5, kStandardClock.slots - 1, 1),
       5, true},
      {"units, first pattern throughout", base().program(5, voice), 5, true},
      {"units and patterns", base().program(0, voice).order(0, 0, 1), 0, true},
  };
  // Each case checks the header of its track and the absence of every other track, then
  // round-trips.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SongTables song = c.song.build();
    const std::string text = lang::disassemble(song.view());
    // The header is matched with a newline on both sides. "track 5" then cannot match "track 50"
    // or a header with a name or "plays" after it.
    const std::string header = "\ntrack " + std::to_string(c.track) + "\n";
    EXPECT_EQ(text.find(header) != std::string::npos, c.written) << text;
    // The other tracks are all absent.
    for (int t = 0; t < kTrackCount; ++t) {
      if (t == c.track) continue;
      EXPECT_EQ(text.find("\ntrack " + std::to_string(t) + "\n"), std::string::npos) << text;
    }
    // The round trip must be exact whether the track was written or left out.
    expectRoundTrip(song.view(), c.what);
  }
}

// ---------------------------------------------------------------------------
// Rows

TEST(SongTextRows, NamesAndBytes) {
  const struct {
    const char* text;
    int byte;
  } cases[] = {
      {"C-3", 60}, {"A-4", 81},   {"F#2", 54},   {"Gb2", 54}, {"Bb4", 82}, {"b3", 71},
      {"C-0", 24}, {"Cb0", 23},   {"G-8", 127},  {"C4", 72},  {"---", 1},  {"===", 0},
      {"=0", 0},   {"=128", 128}, {"=255", 255}, {"17", 17},  {"0", 0},    {"255", 255},
  };
  for (const auto& c : cases) {
    lang::Diagnostics diagnostics;
    // The span only matters for diagnostics. None is expected here.
    std::optional<uint8_t> byte = lang::parseRow(c.text, {1, 1, 3}, diagnostics);
    ASSERT_TRUE(byte) << c.text;
    EXPECT_EQ(*byte, c.byte) << c.text;
    // A valid row gives no error as well as the right byte.
    EXPECT_EQ(diagnostics.errorCount(), 0) << c.text;
  }
}

// Each word must fail with exactly one diagnostic, of the id given, at the span passed in.
TEST(SongTextRows, WordsThatAreNoRowsSayWhy) {
  using lang::DiagnosticId;
  const struct {
    const char* text;
    DiagnosticId id;
  } cases[] = {
      {"H-3", DiagnosticId::kNotARow},
      {"C-", DiagnosticId::kNotARow},
      {"C--3", DiagnosticId::kNotARow},
      {"X", DiagnosticId::kNotARow},
      {"C#", DiagnosticId::kNotARow},
      {"G#8", DiagnosticId::kNoteTooHigh},
      {"A-8", DiagnosticId::kNoteTooHigh},
      {"=127", DiagnosticId::kNotARelease},
      {"=256", DiagnosticId::kNotARelease},
      {"=", DiagnosticId::kNotARelease},
      {"256", DiagnosticId::kRowByteOutOfRange},
      {"1x", DiagnosticId::kRowByteOutOfRange},
  };
  for (const auto& c : cases) {
    lang::Diagnostics diagnostics;
    const lang::Span at{4, 7, 3};
    EXPECT_FALSE(lang::parseRow(c.text, at, diagnostics)) << c.text;
    // sorted() gives the diagnostics in order. Exactly one is expected.
    const std::vector<lang::Diagnostic> found = diagnostics.sorted();
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(found[0].id, c.id) << c.text << ": " << found[0].message;
    EXPECT_EQ(found[0].span.line, at.line);
    EXPECT_EQ(found[0].span.column, at.column);
  }
}

TEST(SongTextRows, EveryByteHasOneTextThatReadsBack) {
  // Every byte has a text that parses back to the same byte, so rowText and parseRow are inverse
  // on all 256 values.
  for (int b = 0; b < 256; ++b) {
    std::string text = lang::rowText(static_cast<uint8_t>(b));
    lang::Diagnostics diagnostics;
    std::optional<uint8_t> row = lang::parseRow(text, {1, 1, 3}, diagnostics);
    ASSERT_TRUE(row) << b << " -> " << text;
    EXPECT_EQ(*row, b) << text;
  }
  // Bytes 128..255 are written as "=N", keeping the exact byte of the release.
  EXPECT_EQ(lang::rowText(200), "=200");  // releases keep their byte
  EXPECT_EQ(lang::rowText(60), "C-3");
  // Bytes that parse as a bare number, such as 5, are written as that number.
  EXPECT_EQ(lang::rowText(5), "5");  // below C-0 there is no name
}

// ---------------------------------------------------------------------------
// The language

// A small song: two patterns, track 0 running `units`, a global mix.
std::string songWith(const std::string& units, const std::string& more = "") {
  return "pattern rest === === === ===  === === === ===  === === === ===  === === === ===\n"
         "pattern beat C-3 --- === ===  C-3 --- === ===  C-3 --- === ===  C-3 --- === ===\n"
         "track 0 lead\n"
         "  order (beat rest)*32\n" +
         units +
         "global\n"
         "  Accumulate selector=main\n"
         "  Output gain=64\n" +
         more;
}

const std::string kVoice =
    "  Envelope decay=70 sustain=0\n"
    "  Oscillator flags=pulse\n"
    "  StackOp operation=multiply\n"
    "  Pan\n"
    "  Output\n";

// The parameter bytes of track 0's program in an assembled song.
std::vector<uint8_t> trackZeroParameters(const SongTables& song) {
  // The parameter stream holds the records' programs in record order, and track 0's bytes start at
  // offset 0.
  const SongSummary summary = summarizeSong(song.view());
  uint32_t end = summary.parameterBytes;
  // Walking down from the last record leaves `end` at the first unit of the lowest record above 0
  // that has units. If none has units, end stays at the stream's full length.
  for (int p = kRecordCount - 1; p > 0; --p) {
    if (!summary.programs[p].units.empty()) end = summary.programs[p].units[0].parameterOffset;
  }
  return {song.parameterStream.begin(), song.parameterStream.begin() + end};
}

// A unit written with no parameters must assemble to the table's default for each one-byte
// parameter.
TEST(SongTextLanguage, LeftOutParametersTakeTheTablesDefaults) {
  for (int opcode = 1; opcode < kOpcodeCount; ++opcode) {
    const UnitType& type = UnitTypeTable[opcode];
    std::string line = std::string("  ") + type.name;
    std::vector<uint8_t> expected;
    bool required = false;
    for (int p = 0; p < type.parameterCount; ++p) {
      // A parameter with kNoDefault makes the unit one that cannot be written bare, so it is
      // skipped below.
      required |= type.parameters[p].defaultValue == kNoDefault;
      // Only one-byte parameters go into `expected`. Each contributes its default value as a byte.
      if (type.parameters[p].width() == 1) {
        expected.push_back(static_cast<uint8_t>(type.parameters[p].defaultValue));
      }
    }
    if (required) continue;  // StackOp and Store have no default for their key byte
    // The table's takes and leaves give the number of pushes before the unit and pops after it.
    StackEffect effect = {type.takes, type.leaves};
    std::string units;
    for (int i = 0; i < effect.takes; ++i) units += "  StackOp operation=note\n";
    units += line + "\n";
    for (int i = 0; i < effect.leaves; ++i) units += "  StackOp operation=pop\n";
    lang::AssembledSong song = lang::assemble(songWith(units));
    ASSERT_TRUE(song.song) << type.name << "\n" << report(song, songWith(units));
    // Between the pushes' and the pops' operation bytes.
    std::vector<uint8_t> bytes = trackZeroParameters(*song.song);
    // Each StackOp contributes one operation byte. A unit taking 1 and leaving 1 with three
    // defaults therefore gives 1+3+1 = 5 bytes, and the middle 3 are compared.
    ASSERT_EQ(bytes.size(), effect.takes + expected.size() + effect.leaves) << type.name;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + effect.takes, bytes.end() - effect.leaves),
              expected)
        << type.name;
  }
}

TEST(SongTextLanguage, NamedValuesComeFromTheUnitTable) {
  // Each name the table gives a raw parameter assembles to its value, in
  // any letter case.
  const struct {
    const char* unit;
    const char* parameter;
    const char* value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"StackOp", "operation", "add-pairs", {kStackAddPairs}},
      {"StackOp", "operation", "MULTIPLY-PAIRS", {0}},
      {"StackOp", "operation", "200", {200}},
      {"Accumulate", "selector", "aux", {8}},
      {"Oscillator", "flags", "noise+low-frequency", {64, 64, 0, 64, 128, 24}},
      {"Oscillator", "flags", "Triangle-Saw+224", {64, 64, 0, 64, 128, 226}},
      {"Filter", "type", "low+band+16", {64, 64, 21}},
      {"Filter", "type", "peak", {64, 64, 8}},
  };
  // Each case pushes four notes, writes the unit with one named value, then pops to empty the
  // stack.
  for (const auto& c : cases) {
    // The four pushes are StackOps with one byte each, so the unit's own bytes start at offset 4.
    std::string units = std::string("  StackOp operation=note\n  StackOp operation=note\n") +
                        "  StackOp operation=note\n  StackOp operation=note\n  " + c.unit + " " +
                        c.parameter + "=" + c.value + "\n";
    // The opcode is found by name so its stack effect can be computed from the expected bytes.
    int opcode = 0;
    for (int op = 1; op < kOpcodeCount; ++op) {
      if (UnitTypeTable[op].name == std::string_view(c.unit)) opcode = op;
    }
    StackEffect effect = unitStackEffect(opcode, c.bytes.data());
    // Four pushed values, less what the unit takes, plus what it leaves must all be popped. A unit
    // taking 1 and leaving 1 gets 4 pops.
    for (int i = 0; i < 4 - effect.takes + effect.leaves; ++i) units += "  StackOp operation=pop\n";
    lang::AssembledSong song = lang::assemble(songWith(units));
    ASSERT_TRUE(song.song) << c.value << "\n" << report(song, songWith(units));
    std::vector<uint8_t> bytes = trackZeroParameters(*song.song);
    // Only the unit's bytes are compared. Other parameters keep their defaults, such as the
    // Oscillator's 64, 64, 0, 64, 128 before its flags.
    std::vector<uint8_t> unitBytes(bytes.begin() + 4, bytes.begin() + 4 + c.bytes.size());
    EXPECT_EQ(unitBytes, c.bytes) << c.unit << " " << c.parameter << "=" << c.value;
  }
}

TEST(SongTextLanguage, StoreTargetsAndFlags) {
  const struct {
    const char* word;
    unsigned expected;
  } cases[] = {
      {"osc.transpose-modulation", 2 * 9 + 1},
      {"osc.phase-modulation+pop", (2 * 9 + 4) | kStorePopFlag},
      {"2.5+add", (2 * 9 + 5) | kStoreAddFlag},
      {"env.gain-modulation+add+pop", 2 | kStoreAddFlag | kStorePopFlag},
      {"main-left", 434},
      {"aux-right+pop", 433 | kStorePopFlag},
      {"58", 58},
      {"40.3", 40 * 9 + 3},  // no unit 40: allowed, with a warning
  };
  for (const auto& c : cases) {
    // Units are env (0), a StackOp (1) and osc (2). The Store follows them with amount 100 and the
    // word under test.
    std::string units = std::string("  env: Envelope\n  StackOp operation=note\n") +
                        "  osc: Oscillator\n  Store amount=100 word=" + c.word + "\n";
    bool pops = (c.expected & kStorePopFlag) != 0;
    // Without the pop flag the Store leaves its value, so a pop comes before Output to balance the
    // stack.
    units += pops ? "  Output\n" : "  StackOp operation=pop\n  Output\n";
    lang::AssembledSong song = lang::assemble(songWith(units));
    ASSERT_TRUE(song.song) << c.word << "\n" << report(song, songWith(units));
    std::vector<uint8_t> bytes = trackZeroParameters(*song.song);
    // Envelope 5, StackOp 1, Oscillator 6, then the Store's amount and word.
    EXPECT_EQ(bytes[12], 100);
    // The word is little-endian in bytes 13 and 14, after the amount at 12.
    EXPECT_EQ(bytes[13] | (bytes[14] << 8), c.expected) << c.word;
  }
}

TEST(SongTextLanguage, OrderListsRepeatGroupsAndSpanLines) {
  // Pattern b's sixteen rows run over three continuation lines. A comment ends one of them.
  std::string text =
      "pattern a C-3 --- --- ---  --- --- --- ---  --- --- --- ---  --- --- --- ===\n"
      "pattern b\n"
      "  === === === ===\n"
      "  === === === ===  # rows may run over several lines\n"
      "  === === === ===  === === === ===\n"
      "track 2\n"
      "  order a b*3 ((a b)*2 b)*4\n"
      "  order (a)*8 b*32\n"
      "  Envelope\n  Oscillator\n  StackOp operation=multiply\n  Pan\n  Output\n"
      "global\n  Accumulate\n  Output\n";
  lang::AssembledSong song = lang::assemble(text);
  ASSERT_TRUE(song.song) << report(song, text);
  // a is pattern 0 and b pattern 1, in the order the text defines them.
  std::vector<uint8_t> expected = {0, 1, 1, 1};
  for (int n = 0; n < 4; ++n) expected.insert(expected.end(), {0, 1, 0, 1, 1});
  expected.insert(expected.end(), 8, 0);
  expected.insert(expected.end(), 32, 1);
  // Track 2's slice of the order list is slots 2*64 through 3*64-1 under the standard clock.
  std::vector<uint8_t> order(song.song->orderList.begin() + 2 * kStandardClock.slots,
                             song.song->orderList.begin() + 3 * kStandardClock.slots);
  EXPECT_EQ(order, expected);
  // Tracks the text leaves out play the first pattern with no units.
  EXPECT_EQ(song.song->orderList[0], 0);
  // Track 0 has no units, so its program is the end command alone at the start of the command
  // stream.
  EXPECT_EQ(song.song->commandStream[0], kEnd);
}

TEST(SongTextLanguage, TrackNamesAsTheTextGivesThem) {
  // Track 3 is given without a name. It plays rest throughout so the song stays valid.
  lang::AssembledSong song = lang::assemble(songWith(kVoice, "track 3\n  order rest*64\n"));
  ASSERT_TRUE(song.song) << report(song, songWith(kVoice));
  EXPECT_EQ(song.trackNames[0], "lead");
  EXPECT_EQ(song.trackNames[3], "");  // given without a name
  EXPECT_EQ(song.trackNames[5], "");  // not given
}

TEST(SongTextLanguage, CommentsBlankLinesAndLineEndings) {
  std::string plain = songWith(kVoice);
  std::string decorated = "# a title\r\n\r\n";
  // A title comment and a blank CRLF line come first.
  for (char c : plain)
    decorated += c == '\n' ? std::string("   # note é\r\n\n") : std::string(1, c);
  EXPECT_EQ(assembleImage(decorated), assembleImage(plain));
}

// ---------------------------------------------------------------------------
// Diagnostics: each case is a text and every diagnostic it gives, in the
// order of the text, by id and place. The words are the table's business.

using lang::DiagnosticId;

// One expected diagnostic: its id and place, and optionally its length.
struct At {
  DiagnosticId id;
  int line;
  int column;
  // Zero means the length is not compared, since both texts then leave it out.
  int length = 0;  // checked where it is given
};

// A named text and every diagnostic it must give, in the order the assembler lists them.
struct DiagnosticCase {
  std::string what;
  std::string text;
  std::vector<At> expected;
};

// "LINE:COLUMN[+LENGTH] #ID FORMAT", one a line, for a readable difference.
std::string describe(DiagnosticId id, lang::Span span, bool withLength) {
  // Places are written as text so that a mismatch shows as a readable line-by-line difference of
  // both lists.
  std::string out = std::to_string(span.line) + ":" + std::to_string(span.column);
  if (withLength) out += "+" + std::to_string(span.length);
  return out + " #" + std::to_string(static_cast<int>(id)) + " " +
         std::string(lang::diagnosticType(id).format) + "\n";
}

void expectDiagnostics(const DiagnosticCase& c) {
  SCOPED_TRACE(c.what);
  lang::AssembledSong song = lang::assemble(c.text);
  std::string expected;
  std::string found;
  bool errors = false;
  // Walks to the longer list. Missing or extra diagnostics on either side then show in the
  // compared texts.
  for (size_t i = 0; i < std::max(c.expected.size(), song.diagnostics.size()); ++i) {
    // The length is shown for both sides only where the expected entry gives one, so unchecked
    // lengths cannot differ.
    const bool withLength = i < c.expected.size() && c.expected[i].length > 0;
    if (i < c.expected.size()) {
      const At& e = c.expected[i];
      expected += describe(e.id, {e.line, e.column, e.length}, withLength);
      // Any expected error means the song must not be made. Warnings alone leave it made.
      errors |= lang::diagnosticType(e.id).severity == lang::Severity::kError;
    }
    if (i < song.diagnostics.size()) {
      const lang::Diagnostic& d = song.diagnostics[i];
      found += describe(d.id, d.span, withLength);
      // Each diagnostic's recorded severity must match its table row.
      EXPECT_EQ(d.severity, lang::diagnosticType(d.id).severity);
    }
  }
  // Both lists are compared as whole texts in order, so a right diagnostic at the wrong position
  // also fails.
  EXPECT_EQ(found, expected) << report(song, c.text);
  // An error stops the song; warnings alone never do.
  EXPECT_EQ(song.song.has_value(), !errors);
}

// In songWith's texts, lines 1-4 are its header and track 0's units
// start on line 5.

const std::vector<DiagnosticCase>& faultsOfOneFile() {
  // Built once on first call. This test and EveryDiagnosticHasACase read the same vector.
  static const std::vector<DiagnosticCase> cases = {
      {"every fault of the units, in one run",
       songWith("  Oscilator\n"                         // 5
                "  Envelope atack=3 sustain=300\n"      // 6
                "  Oscillator flags=saw gain=fast\n"    // 7
                "  Filter type=low+bandd\n"             // 8
                "  Store word=sawx.phase-modulation\n"  // 9
                "  StackOp\n"                           // 10
                "  NoOp frequency=3\n"                  // 11
                "  Delay pregain=-4\n"                  // 12
                "  Output gain=12x\n"),                 // 13
       {{DiagnosticId::kUnknownUnitSuggest, 5, 3, 9},
        {DiagnosticId::kUnknownParameterSuggest, 6, 12, 5},
        {DiagnosticId::kParameterOutOfRange, 6, 28, 3},
        {DiagnosticId::kUnknownValue, 7, 20, 3},
        {DiagnosticId::kExpectedNumber, 7, 29, 4},
        {DiagnosticId::kUnknownValueSuggest, 8, 19, 5},
        {DiagnosticId::kUnknownLabel, 9, 14, 4},
        {DiagnosticId::kMissingParameter, 10, 3, 7},
        {DiagnosticId::kTakesNoParameters, 11, 8},
        {DiagnosticId::kParameterOutOfRange, 12, 17, 2},
        {DiagnosticId::kNotANumber, 13, 15, 3}}},
      {"every fault of the patterns and orders, in one run",
       "pattern verse C-3 --- H-3 ---\n"  // 1
       "pattern verse === " +
           std::string(16 * 4, ' ') +
           "\n"  // 2
           "pattern long === === === ===  === === === ===  === === === ===  === === === === "
           "===\n"                        // 3
           "  order verse\n"              // 4
           "track 0\n"                    // 5
           "  order verse*60 verse2*4\n"  // 6
           "track 1\n"                    // 7
           "  order verse*60 verse*5\n"   // 8
           "track 2\n"                    // 9
           "track 16\n"                   // 10
           // The lines of a track with a faulty header are read for their
           // own faults only.
           "  order (verse long*300\n"  // 11
           "  Envelope attack=1\n"      // 12
           "  Envelope atack=1\n"       // 13
           "global\n"                   // 14
           "  order verse\n",           // 15
       {{DiagnosticId::kPatternTooShort, 1, 9, 5},
        {DiagnosticId::kNotARow, 1, 23, 3},
        {DiagnosticId::kPatternTooShort, 2, 9},
        {DiagnosticId::kPatternGivenTwice, 2, 9, 5},
        {DiagnosticId::kPatternTooLong, 3, 81, 3},
        {DiagnosticId::kOrderOutsideTrack, 4, 3, 5},
        {DiagnosticId::kUndefinedPatternSuggest, 6, 18, 6},
        {DiagnosticId::kOrderTooLong, 8, 18},
        {DiagnosticId::kNoOrderList, 9, 1, 7},
        {DiagnosticId::kTrackNumberOutOfRange, 10, 7, 2},
        {DiagnosticId::kUnclosedGroup, 11, 9, 1},
        {DiagnosticId::kRepeatCountOutOfRange, 11, 21, 3},
        {DiagnosticId::kUnknownParameterSuggest, 13, 12},
        {DiagnosticId::kOrderInGlobal, 15, 3}}},
      {"a comma and a misspelt Output: one error each, and no warning that follows",
       songWith("  Envelope\n  Oscillator\n  StackOp operation=multiply\n  Pan\n"
                "  Output gain=96, aux=80\n  Outptu\n"),
       {{DiagnosticId::kSeparatorCharacter, 9, 17, 1}, {DiagnosticId::kUnknownUnitSuggest, 10, 3}}},
      {"a broken unit, and no warning about a track without Output",
       songWith("  Outptu\n"),
       {{DiagnosticId::kUnknownUnitSuggest, 5, 3}}},
      {"not UTF-8, and no patterns",
       "# fine \xC3\xA9\npattern a \xFF\n",
       {{DiagnosticId::kNoPatterns, 0, 0}, {DiagnosticId::kNotUtf8, 2, 11, 1}}},
      {"nothing at all", "\n", {{DiagnosticId::kNoPatterns, 0, 0}}},
  };
  return cases;
}

// Track 0 plays a*60, then four slots written with a fault.
const std::vector<DiagnosticCase>& orderListCases() {
  // Built once by a lambda so each tail gets the same header and order prefix.
  static const std::vector<DiagnosticCase> cases = [] {
    const struct {
      const char* tail;
      std::vector<At> expected;
    } tails[] = {
        {"(a a a a", {{DiagnosticId::kUnclosedGroup, 3, 14}}},
        {"a a a a )", {{DiagnosticId::kUnmatchedClose, 3, 22}}},
        {"((((((((((a))))))))))*4", {{DiagnosticId::kGroupsTooDeep, 3, 22}}},
        {"a*0 a a a", {{DiagnosticId::kRepeatCountOutOfRange, 3, 16}}},
        {"a* a a a", {{DiagnosticId::kRepeatNeedsCount, 3, 15}}},
        {"a 7 a a a", {{DiagnosticId::kExpectedPatternName, 3, 16}}},
        {"a a a", {{DiagnosticId::kOrderTooShort, 3, 3, 5}}},
        {"a a a zzzz", {{DiagnosticId::kUndefinedPattern, 3, 20, 4}}},
    };
    std::vector<DiagnosticCase> out;
    for (const auto& t : tails) {
      out.push_back({t.tail,
                     "pattern a C-3 --- --- ---  === === === ===  === === === ===  === === === "
                     "===\n"
                     "track 0\n"
                     "  order a*60 " +
                         std::string(t.tail) + "\n",
                     t.expected});
    }
    return out;
  }();
  return cases;
}

// The song's limits, as the loader checks them, at the unit that breaks
// them.
const std::vector<DiagnosticCase>& limitCases() {
  // Each case breaks one loader limit, and the diagnostic points at the unit where it breaks.
  static const std::vector<DiagnosticCase> cases = [] {
    std::string tooLong;
    for (int i = 0; i < kWorkspaceCount + 1; ++i) tooLong += "  NoOp\n";
    std::string manyLines;
    for (int i = 0; i < 35; ++i) manyLines += "  Delay index=0 count=30\n";
    const struct {
      const char* what;
      std::string units;
      At at;
    } units[] = {
        {"stack underflow",
         "  StackOp operation=add\n",
         {DiagnosticId::kLimitStackTooShallow, 5, 3}},
        {"stack too deep",
         "  Envelope\n  Envelope\n  Envelope\n  Envelope\n  Envelope\n  Envelope\n"
         "  StackOp operation=add-pairs\n  StackOp operation=add-pairs\n  Output\n",
         {DiagnosticId::kLimitStackTooDeep, 10, 3}},
        {"values left",
         kVoice + "  StackOp operation=note\n",
         {DiagnosticId::kValuesLeftOnStack, 10, 3, 7}},
        {"no multiply",
         "  Envelope\n  Oscillator\n  Pan\n  Output\n",
         {DiagnosticId::kValuesLeftOnStack, 5, 3, 8}},
        {"49 units", tooLong, {DiagnosticId::kLimitTooManyUnits, 5 + kWorkspaceCount, 3}},
        {"too many lines",
         "  StackOp operation=note\n" + manyLines + "  StackOp operation=pop\n",
         {DiagnosticId::kLimitPoolFull, 40, 23}},
        {"lines past the table",
         "  StackOp operation=note\n  Delay index=29 count=3\n  StackOp operation=pop\n",
         {DiagnosticId::kLimitLinesPastTable, 6, 15}},
        {"store past the record",
         kVoice + "  StackOp operation=note\n  Store word=436+pop\n",
         {DiagnosticId::kLimitStoreIndex, 11, 14, 7}},
        {"envelope state",
         "  env: Envelope\n  Store word=env.state+pop\n",
         {DiagnosticId::kLimitEnvelopeState, 6, 14}},
        {"drive",
         "  StackOp operation=note\n  Distortion drive=0\n  StackOp operation=pop\n",
         {DiagnosticId::kLimitParameterRange, 6, 20, 1}},
        {"waveform bits",
         "  Oscillator flags=sine+noise\n  StackOp operation=pop\n",
         {DiagnosticId::kLimitOneBit, 5, 20, 10}},
        {"selector",
         "  Accumulate selector=4\n  Output\n",
         {DiagnosticId::kLimitNamedValue, 5, 23}},
    };
    std::vector<DiagnosticCase> out;
    for (const auto& u : units) out.push_back({u.what, songWith(u.units), {u.at}});
    return out;
  }();
  return cases;
}

// One fault a case, each in a line of its own.
const std::vector<DiagnosticCase>& lineCases() {
  // Sixteen rest rows, each with a leading blank. substr(4) drops the first " ===" to leave
  // fifteen.
  const std::string rests = " === === === ===  === === === ===  === === === ===  === === === ===\n";
  static const std::vector<DiagnosticCase> cases = {
      // Sections
      {"no section",
       "hello\n",
       {{DiagnosticId::kNoPatterns, 0, 0}, {DiagnosticId::kExpectedSection, 1, 1, 5}}},
      {"a slip in a keyword",
       "trak 0\n",
       {{DiagnosticId::kNoPatterns, 0, 0}, {DiagnosticId::kExpectedSectionSuggest, 1, 1, 4}}},
      {"a character of no token",
       songWith("  Envelope ~\n"),
       {{DiagnosticId::kUnexpectedCharacter, 5, 12, 1}}},
      {"a character of several bytes",
       songWith("  Envelope \xC3\xA9\n"),
       {{DiagnosticId::kUnexpectedCharacter, 5, 12, 1}}},
      // Patterns
      {"a pattern without a name",
       "pattern\n" + songWith(""),
       {{DiagnosticId::kPatternNeedsName, 1, 8}}},
      {"a pattern name that is no name",
       "pattern 9x" + rests + songWith(""),
       {{DiagnosticId::kNotAName, 1, 9, 2}}},
      {"a release that is none",
       songWith("", "pattern r =127" + rests.substr(4)),
       {{DiagnosticId::kNotARelease, 8, 11, 4}}},
      {"a byte past a byte",
       songWith("", "pattern r 256" + rests.substr(4)),
       {{DiagnosticId::kRowByteOutOfRange, 8, 11, 3}}},
      {"a note past the highest",
       songWith("", "pattern r A-8" + rests.substr(4)),
       {{DiagnosticId::kNoteTooHigh, 8, 11, 3}}},
      // The delay table
      {"two delay tables",
       "delays 100*31\ndelays 100*31\n" + songWith(""),
       {{DiagnosticId::kDelaysGivenTwice, 2, 1, 6}}},
      {"a delay length that is no number",
       "delays 100*30 abc\n" + songWith(""),
       {{DiagnosticId::kDelayTableTooShort, 1, 1, 6},
        {DiagnosticId::kExpectedDelayLength, 1, 15, 3}}},
      {"a delay length past its range",
       "delays 100*30 65536\n" + songWith(""),
       {{DiagnosticId::kDelayLengthOutOfRange, 1, 15, 5}}},
      {"a delay table too long",
       "delays 100*31\n  7\n" + songWith(""),
       {{DiagnosticId::kDelayTableTooLong, 2, 3, 1}}},
      {"a delay table too short",
       "delays 100*30\n" + songWith(""),
       {{DiagnosticId::kDelayTableTooShort, 1, 1, 6}}},
      // Tracks and the global instrument
      {"a track without its number",
       songWith("", "track\n"),
       {{DiagnosticId::kTrackNeedsNumber, 8, 6}}},
      {"a track given twice",
       songWith(kVoice, "track 0\n"),
       {{DiagnosticId::kTrackGivenTwice, 13, 1, 7}}},
      {"more than a name after a track",
       songWith(kVoice, "track 1 a b\n  order rest*64\n"),
       {{DiagnosticId::kTrackHeaderExtra, 13, 11}}},
      {"two tracks of one name",
       songWith(kVoice, "track 1 lead\n  order rest*64\n"),
       {{DiagnosticId::kTrackNameTaken, 13, 9, 4}}},
      {"two global instruments",
       songWith(kVoice, "global\n"),
       {{DiagnosticId::kGlobalGivenTwice, 13, 1, 6}}},
      {"more after global",
       "pattern a" + rests + "global x\n  Accumulate\n  Output\n",
       {{DiagnosticId::kGlobalHeaderExtra, 2, 8, 1}}},
      // Units
      {"a number for a unit", songWith("  7\n"), {{DiagnosticId::kExpectedUnit, 5, 3, 1}}},
      {"a label without its unit", songWith("  osc:\n"), {{DiagnosticId::kMissingUnit, 5, 7}}},
      {"a unit of no likeness", songWith("  Xylophone\n"), {{DiagnosticId::kUnknownUnit, 5, 3, 9}}},
      {"a label used twice",
       songWith("  a: Envelope\n  a: Oscillator\n  StackOp operation=multiply\n  Pan\n  Output\n"),
       {{DiagnosticId::kLabelGivenTwice, 6, 3, 1}}},
      // Parameters
      {"a number for a parameter",
       songWith("  Envelope 5\n"),
       {{DiagnosticId::kExpectedParameter, 5, 12}}},
      {"a parameter of no likeness",
       songWith("  Envelope zzzzzz=1\n"),
       {{DiagnosticId::kUnknownParameter, 5, 12, 6}}},
      {"a parameter given twice",
       songWith("  Envelope attack=1 attack=2\n" + kVoice),
       {{DiagnosticId::kParameterGivenTwice, 5, 21, 6}}},
      {"nothing after '='",
       songWith("  Envelope attack=\n"),
       {{DiagnosticId::kMissingValue, 5, 12, 6}}},
      {"a mark after '='",
       songWith("  Envelope attack=:\n"),
       {{DiagnosticId::kExpectedValue, 5, 19, 1}}},
      {"a second value",
       songWith(
           "  Envelope attack=1 2\n  Oscillator\n  StackOp operation=multiply\n  Pan\n  Output\n"),
       {{DiagnosticId::kUnexpectedInValue, 5, 21, 1}}},
      {"a dotted value",
       songWith("  Envelope attack=1.2\n"),
       {{DiagnosticId::kDottedValue, 5, 19, 3}}},
      {"two numbers",
       songWith("  Envelope attack=1+2\n"),
       {{DiagnosticId::kExpectedOneNumber, 5, 19, 3}}},
      {"two choices",
       songWith("  StackOp operation=add+pop\n"),
       {{DiagnosticId::kExpectedOneValue, 5, 21, 7}}},
      // Store targets
      {"a Store without its word",
       songWith("  Store amount=3\n"),
       {{DiagnosticId::kStoreNeedsWord, 5, 3, 5}}},
      {"a Store target of no kind",
       songWith("  Store word=foo\n"),
       {{DiagnosticId::kNotAStoreTarget, 5, 14, 3}}},
      {"flags without a target",
       songWith("  Store word=pop\n"),
       {{DiagnosticId::kStoreNeedsTarget, 5, 14, 3}}},
      {"two targets",
       songWith("  StackOp operation=note\n  Store word=main-left+aux-left+pop\n"),
       {{DiagnosticId::kSecondStoreTarget, 6, 24, 8}}},
      {"a word index past its range",
       songWith("  Store word=16384\n"),
       {{DiagnosticId::kStoreIndexOutOfRange, 5, 14, 5}}},
      {"a slip in a label",
       songWith("  osc: Oscillator\n  Store word=oscc.phase+pop\n"),
       {{DiagnosticId::kUnknownLabelSuggest, 6, 14, 4}}},
      {"a unit position past the record",
       songWith("  Store word=48.1\n"),
       {{DiagnosticId::kUnitPositionOutOfRange, 5, 14, 2}}},
      {"a word of a unit of unknown type",
       songWith("  Nope\n  Store word=0.phase\n"),
       {{DiagnosticId::kUnknownUnit, 5, 3}, {DiagnosticId::kWordOfUnknownUnit, 6, 16, 5}}},
      {"a word of a unit that is not there",
       songWith("  Store word=5.phase\n"),
       {{DiagnosticId::kWordOfMissingUnit, 5, 16, 5}}},
      {"a word of no likeness",
       songWith("  osc: Oscillator\n  Store word=osc.zzzzzz+pop\n"),
       {{DiagnosticId::kUnknownWord, 6, 18, 6}}},
      {"a slip in a word",
       songWith("  osc: Oscillator\n  Store word=osc.phse+pop\n"),
       {{DiagnosticId::kUnknownWordSuggest, 6, 18, 4}}},
      {"a word of a unit without named words",
       songWith("  StackOp operation=note\n  d: Distortion\n  Store word=d.drive+pop\n"),
       {{DiagnosticId::kUnitHasNoNamedWords, 7, 16, 5}}},
      {"a word number past the workspace",
       songWith("  Store word=0.9\n"),
       {{DiagnosticId::kWordNumberOutOfRange, 5, 16, 1}}},
      {"more patterns than a song holds",
       [] {
         std::string text;
         // kMaxPatterns+1 patterns, each a header line with one row plus fifteen "---" lines: 16
         // lines per pattern.
         for (int p = 0; p <= kMaxPatterns; ++p) {
           // The fifteen trailing spaces give no rows; the other fifteen rows come on the lines
           // below.
           text += "pattern p" + std::to_string(p) + " C-3" + std::string(15, ' ') + "\n";
           for (int r = 1; r < kRowsPerPattern; ++r) text += "  ---\n";
         }
         return text + "track 0\n  order p0*64\n";
       }(),
       {{DiagnosticId::kTooManyPatterns, kRowsPerPattern * kMaxPatterns + 1, 9, 4}}},
  };
  return cases;
}

// What is valid but suspicious: the song is made, with a warning at the
// place of the suspicion.
// A clock line before a song whose order lists have `slots` entries.
std::string clocked(const std::string& clock, int slots = 64) {
  return clock +
         "\npattern beat C-4 --- === ===  === === === ===  === === === ===  === === === ===\n"
         "track 0\n"
         "  order beat*" +
         std::to_string(slots) +
         "\n"
         "  Envelope\n"
         "  Oscillator\n"
         "  StackOp operation=multiply\n"
         "  Pan\n"
         "  Output\n"
         "global\n"
         "  Accumulate selector=main\n"
         "  Output\n";
}

const std::vector<DiagnosticCase>& clockCases() {
  static const std::vector<DiagnosticCase> cases = {
      {"a second clock",
       "clock tick=3000\n" + clocked("clock slots=64"),
       {{DiagnosticId::kClockGivenTwice, 2, 1, 5}}},
      {"a setting without its value",
       clocked("clock tick 3000"),
       {{DiagnosticId::kExpectedClockSetting, 1, 7, 4}}},
      {"an unknown setting",
       clocked("clock metre=3"),
       {{DiagnosticId::kUnknownClockSetting, 1, 7, 5}}},
      {"a misspelt setting",
       clocked("clock tik=3000"),
       {{DiagnosticId::kUnknownClockSettingSuggest, 1, 7, 3}}},
      {"a setting twice",
       clocked("clock tick=3000 tick=3000"),
       {{DiagnosticId::kClockSettingGivenTwice, 1, 17, 4}}},
      {"a value that is no number",
       clocked("clock tick=fast"),
       {{DiagnosticId::kClockValueNotANumber, 1, 12, 4}}},
      {"ticks too short and too long",
       clocked("clock tick=999") + clocked("clock tick=44101").substr(0, 16),
       {{DiagnosticId::kTickOutOfRange, 1, 12, 3}, {DiagnosticId::kClockGivenTwice, 13, 1, 5}}},
      {"no slots", clocked("clock slots=0"), {{DiagnosticId::kSlotsOutOfRange, 1, 13, 1}}},
      // The clock keeps its 64 slots.
      {"too many slots", clocked("clock slots=257"), {{DiagnosticId::kSlotsOutOfRange, 1, 13, 3}}},
      {"a beat of too many rows",
       clocked("clock bpm=120 rows=17"),
       {{DiagnosticId::kRowsPerBeatOutOfRange, 1, 20, 2}}},
      {"a tempo too fast for a tick",
       clocked("clock bpm=1000"),
       {{DiagnosticId::kTempoOutOfRange, 1, 11, 4}}},
      {"a tempo too slow for a tick",
       clocked("clock bpm=10 rows=2"),
       {{DiagnosticId::kTempoOutOfRange, 1, 11, 2}}},
      {"two tempos", clocked("clock tick=3000 bpm=120"), {{DiagnosticId::kTickAndTempo, 1, 1}}},
      {"rows without a tempo",
       clocked("clock rows=4"),
       {{DiagnosticId::kRowsWithoutTempo, 1, 12, 1}}},
      {"a tempo that makes no whole tick",
       clocked("clock bpm=120"),
       {{DiagnosticId::kTempoRounded, 1, 11, 3}}},
      {"an order list longer than the clock's slots",
       clocked("clock slots=32", 33),
       {{DiagnosticId::kOrderTooLong, 4, 9, 4}}},
      {"an order list shorter than the clock's slots",
       clocked("clock tick=3000 slots=128", 127),
       {{DiagnosticId::kOrderTooShort, 4, 3, 5}}},
  };
  return cases;
}

TEST(SongTextDiagnostics, TheClock) {
  for (const DiagnosticCase& c : clockCases()) expectDiagnostics(c);
}

const std::vector<DiagnosticCase>& warningCases() {
  // One song with every warning below. Each warning lets the song be made.
  static const std::vector<DiagnosticCase> cases = {
      {"one song, every suspicion at its place",
       songWith(kVoice + "  StackOp operation=note\n"
                         "  Store word=1.7+pop\n"  // 11: the Oscillator never reads word 7
                         "  StackOp operation=note\n"
                         "  Store word=30.1+pop\n",  // 13: no unit 30
                "pattern unused === === === ===  === === === ===  === === === ===  === === === "
                "===\n"      // 17
                "track 5\n"  // 18: never plays a note
                "  order rest*64\n"
                "  Envelope\n  Oscillator\n  StackOp operation=multiply\n  Pan\n  Output\n"
                "track 6\n"  // 25: no Output
                "  order beat*64\n  StackOp operation=note\n  StackOp operation=pop\n"
                "track 7\n"  // 29
                "  order beat*64\n"
                "  Oscillator\n"  // 31: first, so its phase may end the voice
                "  Envelope\n  StackOp operation=multiply\n  Pan\n  Output\n"),
       {{DiagnosticId::kStoreToUnreadWord, 11, 14, 7},
        {DiagnosticId::kStoreToMissingUnit, 13, 14, 8},
        {DiagnosticId::kPatternNeverPlayed, 17, 9, 6},
        {DiagnosticId::kTrackPlaysNoNote, 18, 1, 7},
        {DiagnosticId::kTrackHasNoOutput, 25, 1, 7},
        {DiagnosticId::kFirstUnitNotEnvelope, 31, 3, 10}}},
      {"a run of silent tracks is one warning, at the first",
       songWith(kVoice, "track 5\n  order rest*64\n" + kVoice + "track 6\n  order rest*64\n" +
                            kVoice + "track 7\n  order rest*64\n" + kVoice),
       {{DiagnosticId::kTracksPlayNoNote, 13, 1, 7}}},
      {"a Store into a named word its unit never reads",
       songWith(kVoice + "  StackOp operation=note\n  f: Filter\n  Store word=f.high+pop\n"),
       {{DiagnosticId::kStoreToUnreadNamedWord, 12, 14, 10}}},
      {"what a unit's parameters make of its sound, at the parameter's value",
       songWith("  Envelope attack=140\n"              // 5: stalls on the way up
                "  Oscillator colour=0 flags=pulse\n"  // 6: -1 throughout
                "  StackOp operation=multiply\n"
                "  Filter frequency=200\n"  // 8: no resonance is stable here
                "  Filter frequency=170\n"  // 9: the resonance left out: at the type
                "  Filter resonance=0\n"    // 10
                "  Filter frequency=0 type=band\n"
                "  Filter type=0\n"                                                  // 12
                "  Envelope decay=140 sustain=64\n  StackOp operation=multiply\n"    // 13
                "  Envelope release=140 sustain=64\n  StackOp operation=multiply\n"  // 15
                "  Envelope gain=0\n  StackOp operation=multiply\n"                  // 17
                "  Oscillator colour=0\n  StackOp operation=add\n"                   // 19
                "  Oscillator gain=0\n  StackOp operation=add\n"                     // 21
                "  Pan\n  Output\n"),
       {{DiagnosticId::kEnvelopeAttackStalls, 5, 19, 3},
        {DiagnosticId::kOscillatorConstantColour, 6, 21, 1},
        {DiagnosticId::kFilterGrowsAtAnyResonance, 8, 20, 3},
        {DiagnosticId::kFilterGrows, 9, 3, 6},
        {DiagnosticId::kFilterNeverDamps, 10, 20, 1},
        {DiagnosticId::kFilterFrequencyZero, 11, 20, 1},
        {DiagnosticId::kFilterHasNoOutput, 12, 15, 1},
        {DiagnosticId::kEnvelopeDecayStalls, 13, 18, 3},
        {DiagnosticId::kEnvelopeReleaseStalls, 15, 20, 3},
        {DiagnosticId::kGainSilences, 17, 17, 1},
        {DiagnosticId::kOscillatorSilentColour, 19, 21, 1},
        {DiagnosticId::kGainSilences, 21, 19, 1}}},
      {"a mix without Output",
       "pattern a C-3 --- === ===  === === === ===  === === === ===  === === === ===\n"
       "global\n  Accumulate\n  StackOp operation=pop\n  StackOp operation=pop\n",
       {{DiagnosticId::kPatternNeverPlayed, 1, 9, 1}, {DiagnosticId::kGlobalHasNoOutput, 2, 1, 6}}},
  };
  return cases;
}

// ---------------------------------------------------------------------------
// Instruments, voice groups with chords, shifted order entries

// A song whose one instrument, `beep`, is on lines 3-8 and whose global
// instrument ends on line 11; `more` starts on line 12.
std::string partsSong(const std::string& more) {
  return "pattern rest === === === ===  === === === ===  === === === ===  === === === ===\n"
         "pattern beat C-3 --- === ===  C-3 --- === ===  C-3 --- === ===  C-3 --- === ===\n"
         "instrument beep\n"
         "  Envelope decay=70 sustain=0\n"
         "  Oscillator flags=pulse\n"
         "  StackOp operation=multiply\n"
         "  Pan\n"
         "  Output\n"
         "global\n"
         "  Accumulate selector=main\n"
         "  Output gain=64\n" +
         more;
}

// Sixteen rows: `first`, then holds.
std::string rowsThenHolds(const std::vector<std::string>& first) {
  // Each row is written with a leading blank. Rows past `first` are holds, so the pattern always
  // has kRowsPerPattern rows.
  std::string rows;
  for (int r = 0; r < kRowsPerPattern; ++r) {
    rows += " " + (r < static_cast<int>(first.size()) ? first[r] : std::string("---"));
  }
  return rows;
}

// The first `count` rows that `track` plays in slot `slot`, as text.
std::vector<std::string> playedRows(const SongTables& song, int track, int slot, int count) {
  // The order list is indexed by track * slots + slot under the standard clock, so this suits
  // songs without a clock line.
  const int pattern = song.orderList[track * kStandardClock.slots + slot];
  std::vector<std::string> rows;
  for (int r = 0; r < count; ++r) {
    // Rows come back as the text rowText writes. A chord test can then compare what each voice
    // plays as note names.
    rows.push_back(lang::rowText(song.patternTable[pattern * kRowsPerPattern + r]));
  }
  return rows;
}

// The program bytes of every record: opcodes and parameters, unit by unit.
std::vector<std::vector<uint8_t>> programBytes(const SongTables& song) {
  // The summary lists each record's units with their parameter offsets. Each program becomes
  // opcode followed by its bytes, unit by unit.
  const SongSummary summary = summarizeSong(song.view());
  std::vector<std::vector<uint8_t>> programs;
  for (const auto& program : summary.programs) {
    std::vector<uint8_t> bytes;
    for (const auto& unit : program.units) {
      bytes.push_back(unit.opcode);
      const uint8_t* at = song.parameterStream.data() + unit.parameterOffset;
      // Each unit's byte count comes from its type's streamBytes. A Store then contributes its two
      // word bytes as well.
      bytes.insert(bytes.end(), at, at + UnitTypeTable[unit.opcode].streamBytes());
    }
    programs.push_back(bytes);
  }
  return programs;
}

// The same units as partsSong's beep instrument.
const std::string kBeepUnits =
    "  Envelope decay=70 sustain=0\n  Oscillator flags=pulse\n  StackOp operation=multiply\n"
    "  Pan\n  Output\n";

// An instrument is its units copied into each track that plays it: the
// same image as the text with the units written out under every track,
// labels and Store targets resolved within the instrument.
TEST(SongTextParts, AnInstrumentIsItsUnitsInEveryTrackThatPlaysIt) {
  // The labels env and osc and the Store target env.gain-modulation must resolve inside each
  // track's own copy.
  const std::string units =
      "  env: Envelope\n  StackOp operation=note\n  osc: Oscillator\n"
      "  Store amount=100 word=env.gain-modulation+pop\n  StackOp operation=multiply\n"
      "  Pan\n  Output\n";
  const std::string shared = partsSong("instrument wobble\n" + units +
                                       "track 0 a plays wobble\n  order beat*64\n"
                                       "track 1 plays beep\n  order beat*64\n"
                                       "track 3 b plays wobble\n  order (beat rest)*32\n");
  const std::string inline_ =
      partsSong("track 0 a\n  order beat*64\n" + units + "track 1\n  order beat*64\n" + kBeepUnits +
                "track 3 b\n  order (beat rest)*32\n" + units);
  const std::vector<uint8_t> image = assembleImage(shared);
  // Both texts must give one image. An instrument is then only shorthand for writing its units
  // out.
  EXPECT_EQ(image, assembleImage(inline_));
  lang::AssembledSong song = lang::assemble(shared);
  ASSERT_TRUE(song.song);
  const auto programs = programBytes(*song.song);
  // Tracks 0 and 3 play wobble and track 1 plays beep, so 0 and 3 match and 0 and 1 differ.
  EXPECT_EQ(programs[0], programs[3]);
  EXPECT_NE(programs[0], programs[1]);
  EXPECT_EQ(song.trackNames[3], "b");
}

// How a voice group deals the notes of its rows to its tracks: each case is
// the first rows of a pattern that tracks 0-2 play, and the rows each track
// gets.
TEST(SongTextParts, AVoiceGroupDealsItsNotesToItsTracks) {
  const struct {
    const char* what;
    std::vector<std::string> rows;
    std::array<std::vector<std::string>, 3> voices;
  } cases[] = {
      {"a held note keeps its voice; the others release, a new note takes a free voice",
       {"C-4+E-4", "E-4+G-4"},
       {{{"C-4", "==="}, {"E-4", "E-4"}, {"---", "G-4"}}}},
      {"a new note takes the voice released longest ago, never-used first",
       {"C-4", "D-4", "E-4", "F-4", "G-4"},
       {{{"C-4", "===", "---", "F-4", "==="},
         {"---", "D-4", "===", "---", "G-4"},
         {"---", "---", "E-4", "===", "---"}}}},
      {"the same note again is struck again on its voice",
       {"C-4", "C-4", "C-4+G-4"},
       {{{"C-4", "C-4", "C-4"}, {"---", "---", "G-4"}, {"---", "---", "---"}}}},
      {"holds hold every voice, releases release every voice with their byte",
       {"C-4:maj", "---", "===", "=200", "A-4"},
       {{{"C-4", "---", "===", "=200", "A-4"},
         {"E-4", "---", "===", "=200", "---"},
         {"G-4", "---", "===", "=200", "---"}}}},
      {"voices released in one row are taken lowest track first",
       {"C-4+E-4+G-4", "===", "D-4+F-4"},
       {{{"C-4", "===", "D-4"}, {"E-4", "===", "F-4"}, {"G-4", "===", "---"}}}},
      {"chord names build upward from the root, in the order dealt",
       {"A-3:min", "C-4:sus4"},
       {{{"A-3", "F-4"}, {"C-4", "C-4"}, {"E-4", "G-4"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A group of tracks 0-2 named pad that plays beep. The chord pattern repeats in all 64 slots.
    const std::string text = partsSong("pattern chords" + rowsThenHolds(c.rows) +
                                       "\ntrack 0-2 pad plays beep\n" + "  order chords*64\n");
    lang::AssembledSong song = lang::assemble(text);
    ASSERT_TRUE(song.song) << report(song, text);
    for (int v = 0; v < 3; ++v) {
      EXPECT_EQ(playedRows(*song.song, v, 0, static_cast<int>(c.rows.size())), c.voices[v])
          << "track " << v;
      EXPECT_EQ(song.trackNames[v], "pad");
    }
    // Every track in the group runs the same program.
    EXPECT_EQ(programBytes(*song.song)[0], programBytes(*song.song)[2]);
    // The group's first track counts its three voices and the other two count 0. Track 3, outside
    // the group, counts 1.
    EXPECT_EQ((std::array<int, 4>{song.voices[0], song.voices[1], song.voices[2], song.voices[3]}),
              (std::array<int, 4>{3, 0, 0, 1}));
  }
}

// Played live, hands may hold more notes than a group has voices, and
// release notes the group no longer holds.
TEST(SongTextParts, TheDealerLetsTheNoteStruckLongestAgoGiveWay) {
  // Two voices. strike and release take a note and a time, and return the voice used, or -1 for a
  // note not held.
  lang::VoiceDealer dealer(2);
  EXPECT_EQ(dealer.strike(60, 0), 0);
  EXPECT_EQ(dealer.strike(64, 1), 1);
  EXPECT_TRUE(dealer.allHeld());
  EXPECT_EQ(dealer.strike(60, 2), 0) << "a held note is struck again on its voice";
  // Both voices are held, so the note struck longest ago, 64 at time 1, gives way.
  EXPECT_EQ(dealer.strike(67, 3), 1) << "64 was struck longest ago";
  EXPECT_EQ(dealer.release(64, 4), -1) << "64 no longer sounds";
  EXPECT_EQ(dealer.release(60, 5), 0);
  EXPECT_EQ(dealer.release(67, 6), 1);
  // Voice 0 was released at time 5 and voice 1 at time 6, so voice 0 is taken.
  EXPECT_EQ(dealer.strike(72, 7), 0) << "voice 0 was released longest ago";
  dealer.reset();
  // After reset no voice holds any note.
  EXPECT_EQ(dealer.holding(72), -1);
}

// Dealing runs across the order list: a note held over the end of a slot
// keeps its voice in the next, and a group's track plays the same bytes
// wherever the slots repeat, so its patterns are shared.
TEST(SongTextParts, DealingRunsAcrossSlots) {
  // Pattern a holds C-4 and E-4 through its sixteen rows. Pattern b then strikes C-4 and G-4 and
  // releases both.
  const std::string text =
      partsSong("pattern a" + rowsThenHolds({"C-4+E-4"}) + "\npattern b" +
                rowsThenHolds({"C-4+G-4", "==="}) + "\ntrack 4-5\n  order (a b)*32\n" + kBeepUnits);
  lang::AssembledSong song = lang::assemble(text);
  ASSERT_TRUE(song.song) << report(song, text);
  // In slot 1 the C-4 still held from slot 0 stays on track 4.
  EXPECT_EQ(playedRows(*song.song, 4, 1, 2), (std::vector<std::string>{"C-4", "==="}));
  // E-4 is released in slot 1, so G-4 takes its voice on track 5.
  EXPECT_EQ(playedRows(*song.song, 5, 1, 2), (std::vector<std::string>{"G-4", "==="}));
  for (int t : {4, 5}) {
    for (int k = 2; k < kStandardClock.slots; ++k) {
      // Every slot plays the pattern of slot 0 or 1 by parity. Dealing repeats exactly, so no new
      // patterns are made past the first pair.
      EXPECT_EQ(song.song->orderList[t * kStandardClock.slots + k],
                song.song->orderList[t * kStandardClock.slots + k % 2]);
    }
  }
}

// A shifted entry moves only new notes; each shifted pattern is made once,
// and one that the table holds already is that one.
TEST(SongTextParts, ShiftedEntriesAreMadeOnce) {
  const std::string text = partsSong(
      "pattern riff C-3 --- === =200  E-3 --- 17 ---  G-3 === === ===  === === === ===\n"  // 12
      "pattern up5  F-3 --- === =200  A-3 --- 22 ---  C-4 === === ===  === === === ===\n"  // 13
      "pattern riff-2 C-3 --- === ===  === === === ===  === === === ===  === === === ===\n"
      "track 0 plays beep\n"
      "  order riff riff+7 (riff+7)*2 riff-12 (riff)-12 (riff+5)*4 up5 riff+0 riff-2\n"
      "  order ((riff-2)+2)*2 rest (rest (beat riff)+12)*16\n");
  lang::AssembledSong song = lang::assemble(text);
  ASSERT_TRUE(song.song) << report(song, text);
  const uint8_t* order = song.song->orderList.data();
  // Pattern indices follow definition order: rest 0, beat 1, riff 2, up5 3, riff-2 4.
  const int riff = 2;
  const int up5 = 3;
  const int riffDash2 = 4;
  const int made = 5;  // the first pattern made, after the text's five
  EXPECT_EQ(order[0], riff);
  // riff+7 is made once, as pattern 5, and reused by the grouped repeats that follow.
  EXPECT_EQ(order[1], made);  // +7
  EXPECT_EQ(order[2], made);
  EXPECT_EQ(order[3], made);
  EXPECT_EQ(order[4], made + 1);  // -12, written two ways
  EXPECT_EQ(order[5], made + 1);
  for (int k = 6; k < 11; ++k) EXPECT_EQ(order[k], up5) << k;  // riff+5 is up5
  EXPECT_EQ(order[11], riff);                                  // +0
  EXPECT_EQ(order[12], riffDash2);  // a pattern's own name wins over a shift
  EXPECT_EQ(order[13], made + 2);   // riff-2 up two
  // beat and riff up an octave: two more patterns, whatever the repeats.
  EXPECT_EQ(song.song->view().patternCount, made + 5);
  const std::vector<std::string> shifted = playedRows(*song.song, 0, 1, kRowsPerPattern);
  // riff shifted by 7: C-3 gives G-3, E-3 gives B-3, the raw 17 gives 24 (C-0) and G-3 gives D-4.
  // Holds, releases and =200 are unchanged.
  EXPECT_EQ(shifted,
            (std::vector<std::string>{"G-3", "---", "===", "=200", "B-3", "---", "C-0", "---",
                                      "D-4", "===", "===", "===", "===", "===", "===", "==="}));
  // Slot 4 plays riff-12, so its first row C-3 becomes C-2.
  EXPECT_EQ(playedRows(*song.song, 0, 4, 1), std::vector<std::string>{"C-2"});
}

// A group's chords shift as a whole.
TEST(SongTextParts, AGroupsChordsShiftWithTheirEntry) {
  // Slot 0 plays the chord as written, and slots 1-63 play it shifted up 2.
  const std::string text = partsSong("pattern chords" + rowsThenHolds({"C-4:maj"}) +
                                     "\ntrack 2-4 plays beep\n  order chords chords+2*63\n");
  lang::AssembledSong song = lang::assemble(text);
  ASSERT_TRUE(song.song) << report(song, text);
  // C-4:maj is C-4, E-4, G-4. Up 2 gives D-4, F#4, A-4 across tracks 2-4.
  EXPECT_EQ(playedRows(*song.song, 2, 1, 1), std::vector<std::string>{"D-4"});
  EXPECT_EQ(playedRows(*song.song, 3, 1, 1), std::vector<std::string>{"F#4"});
  EXPECT_EQ(playedRows(*song.song, 4, 1, 1), std::vector<std::string>{"A-4"});
}

// Tracks with one program are written as one instrument; the text gives
// back the very same image, and a track of its own program stays written
// out.
TEST(SongTextParts, DisassemblyWritesSharedProgramsAsInstruments) {
  // Tracks 1, 6 and 9 share beep's program. Track 2's default units differ from beep's, so it
  // keeps its own.
  const std::string text = partsSong(
      "track 1 plays beep\n  order beat*64\n"
      "track 6 plays beep\n  order (rest beat)*32\n"
      "track 9 plays beep\n  order rest*64\n"
      "track 2\n  order beat*64\n  Envelope\n  Oscillator\n  StackOp operation=multiply\n"
      "  Pan\n  Output\n");
  lang::AssembledSong song = lang::assemble(text);
  ASSERT_TRUE(song.song) << report(song, text);
  const std::string written = lang::disassemble(song.song->view());
  EXPECT_NE(written.find("\ninstrument sound1\n"), std::string::npos) << written;
  for (const char* track : {"\ntrack 1 plays sound1\n", "\ntrack 6 plays sound1\n",
                            "\ntrack 9 plays sound1\n", "\ntrack 2\n  order p1*64\n  Envelope"}) {
    EXPECT_NE(written.find(track), std::string::npos) << track << "\n" << written;
  }
  // The instrument form must give back the same image as the assembled song.
  expectRoundTrip(song.song->view(), "shared programs");
}

const std::vector<DiagnosticCase>& partsCases() {
  // A plain order that fits 64 slots, for the track headers under test.
  const std::string voice = "  order beat*64\n";
  static const std::vector<DiagnosticCase> cases = {
      // Chords
      {"a chord of a hold",
       partsSong("pattern ch C-4+---" + rowsThenHolds({}).substr(4) + "\n"),
       {{DiagnosticId::kChordPartNotANote, 12, 16, 3}}},
      {"a chord with a note twice",
       partsSong("pattern ch C-4+E-4+C-4" + rowsThenHolds({}).substr(4) + "\n"),
       {{DiagnosticId::kChordNoteTwice, 12, 12, 11}}},
      {"a chord shape of no likeness",
       partsSong("pattern ch C-4:xyzzy" + rowsThenHolds({}).substr(4) + "\n"),
       {{DiagnosticId::kUnknownChord, 12, 12, 9}}},
      {"a slip in a chord shape",
       partsSong("pattern ch E-4+C-4:augg" + rowsThenHolds({}).substr(4) + "\n"),
       {{DiagnosticId::kUnknownChordSuggest, 12, 16, 8}}},
      {"a chord above the highest note",
       partsSong("pattern ch F-8:maj" + rowsThenHolds({}).substr(4) + "\n"),
       {{DiagnosticId::kNoteTooHigh, 12, 12, 7}}},
      {"a chord in a track of one voice",
       partsSong("pattern ch" + rowsThenHolds({"C-4", "D-4+F-4"}) +
                 "\ntrack 7 plays beep\n  order beat*32 ch*32\n"),
       {{DiagnosticId::kChordInSingleTrack, 12, 16, 7}}},
      {"more notes than voices, at the row and at the entry",
       partsSong("pattern ch" + rowsThenHolds({"C-4", "C-4:7"}) +
                 "\ntrack 7-9 plays beep\n  order beat*62 ch*2\n"),
       {{DiagnosticId::kChordTooManyNotes, 12, 16, 5},
        {DiagnosticId::kChordTooManyNotesHere, 14, 17, 2}}},
      // Shifts
      {"a shift without its number",
       partsSong("track 0 plays beep\n  order beat*63 beat+\n"),
       {{DiagnosticId::kShiftNeedsNumber, 13, 21, 1}}},
      {"a shift of a name",
       partsSong("track 0 plays beep\n  order beat*63 beat+x\n"),
       {{DiagnosticId::kShiftNeedsNumber, 13, 22, 1}}},
      {"a shift down of no number",
       partsSong("track 0 plays beep\n  order beat*63 (beat)-5x\n"),
       {{DiagnosticId::kShiftNeedsNumber, 13, 23, 3}}},
      {"a note shifted past the highest",
       partsSong("track 0 plays beep\n  order beat*62 rest+90 beat+70\n"),
       {{DiagnosticId::kShiftedNoteOutOfRange, 13, 25, 4}}},
      {"a note shifted below the lowest",
       partsSong("track 0-1 plays beep\n  order beat*63 (beat)-59\n"),
       {{DiagnosticId::kShiftedNoteOutOfRange, 13, 18, 4}}},
      {"more patterns than a song holds, made by a shift",
       [] {
         std::string text;
         // kMaxPatterns patterns, one line each. Rows r of 1..15 hold when bit r-1 of p is set, so
         // every pattern's rows differ.
         for (int p = 0; p < kMaxPatterns; ++p) {
           text += "pattern p" + std::to_string(p) + " C-3";
           for (int r = 1; r < kRowsPerPattern; ++r) text += (p >> (r - 1)) & 1 ? " ---" : " ===";
           text += "\n";
         }
         // The table is full, so p1+1 and p0+2 each need a pattern that cannot be made. Both are
         // reported on the order's line kMaxPatterns+2.
         return text + "track 0\n  order p0*62 p1+1 p0+2\n";
       }(),
       {{DiagnosticId::kTooManyMadePatterns, kMaxPatterns + 2, 15, 2},
        {DiagnosticId::kTooManyMadePatterns, kMaxPatterns + 2, 20, 2}}},
      // Headers
      {"a group backwards",
       partsSong("track 5-3 plays beep\n" + voice),
       {{DiagnosticId::kGroupBackwards, 12, 7, 3}}},
      {"a group past the last track",
       partsSong("track 14-16 plays beep\n" + voice),
       {{DiagnosticId::kTrackNumberOutOfRange, 12, 9, 3}}},
      {"a group over a track given before",
       partsSong("track 2 plays beep\n" + voice + "track 0-3 plays beep\n" + voice),
       {{DiagnosticId::kTrackGivenTwice, 14, 1, 9}}},
      {"'plays' without an instrument",
       partsSong("track 1 plays\n" + voice),
       {{DiagnosticId::kPlaysNeedsInstrument, 12, 14}}},
      {"units under a track that plays an instrument",
       partsSong("track 1 plays beep\n" + voice + "  Envelope attack=3\n  Pan\n"),
       {{DiagnosticId::kUnitUnderPlayingTrack, 14, 3, 17},
        {DiagnosticId::kUnitUnderPlayingTrack, 15, 3, 3}}},
      {"an instrument without a name",
       partsSong("instrument\n"),
       {{DiagnosticId::kInstrumentNeedsName, 12, 11}}},
      {"more after an instrument's name",
       partsSong("instrument x y\n  NoOp\ntrack 0 plays x\n" + voice),
       {{DiagnosticId::kInstrumentHeaderExtra, 12, 14, 1}}},
      {"an instrument given twice",
       partsSong("instrument beep\n" + kBeepUnits + "track 0 plays beep\n" + voice),
       {{DiagnosticId::kInstrumentGivenTwice, 12, 12, 4}}},
      {"an order list in an instrument",
       partsSong("track 0 plays beep\n" + voice + "instrument x\n  order beat*64\n  NoOp\n"),
       {{DiagnosticId::kOrderInInstrument, 15, 3, 5}}},
      {"a slip in an instrument's name",
       partsSong("track 0 plays bep\n" + voice),
       {{DiagnosticId::kUnknownInstrumentSuggest, 12, 15, 3}}},
      {"an instrument of no likeness",
       partsSong("track 0 plays zzzzzz\n" + voice),
       {{DiagnosticId::kUnknownInstrument, 12, 15, 6}}},
      {"a stack fault in an instrument, once for all its tracks",
       partsSong("instrument bad\n  StackOp operation=add\ntrack 0-3 plays bad\n" + voice +
                 "track 9 plays bad\n" + voice),
       {{DiagnosticId::kLimitStackTooShallow, 13, 3}}},
      {"an instrument nobody plays",
       partsSong("instrument spare\n  NoOp\ntrack 0 plays beep\n  order (beat rest)*32\n"),
       {{DiagnosticId::kInstrumentNeverPlayed, 12, 12, 5}}},
  };
  return cases;
}

TEST(SongTextDiagnostics, InstrumentsGroupsAndShifts) {
  for (const DiagnosticCase& c : partsCases()) expectDiagnostics(c);
}

TEST(SongTextDiagnostics, FaultsOfOneFileInOneRun) {
  for (const DiagnosticCase& c : faultsOfOneFile()) expectDiagnostics(c);
}

TEST(SongTextDiagnostics, OrderListSyntax) {
  for (const DiagnosticCase& c : orderListCases()) expectDiagnostics(c);
}

TEST(SongTextDiagnostics, TheLoadersLimitsAtTheirUnits) {
  for (const DiagnosticCase& c : limitCases()) expectDiagnostics(c);
}

TEST(SongTextDiagnostics, OneFaultOfEachKind) {
  for (const DiagnosticCase& c : lineCases()) expectDiagnostics(c);
}

TEST(SongTextDiagnostics, WarningsForWhatIsValidButSuspicious) {
  for (const DiagnosticCase& c : warningCases()) expectDiagnostics(c);
}

// A song file's own faults, before any text is read.
struct FileCase {
  // Only one of path and bytes is used, chosen by whether path is empty.
  const char* what;
  std::string path;            // read from here, if not empty
  std::vector<uint8_t> bytes;  // else these
  DiagnosticId id;
};

std::vector<FileCase> fileCases() {
  return {
      {"a file that is not there", "/nonexistent/song.song", {}, DiagnosticId::kCannotOpen},
      {"a folder", std::filesystem::temp_directory_path().string(), {}, DiagnosticId::kCannotRead},
      {"a text with a NUL byte", "", {'t', 'r', 0, 'k'}, DiagnosticId::kNeitherImageNorText},
  };
}

TEST(SongTextDiagnostics, FilesThatAreNoSongSayWhy) {
  for (const FileCase& c : fileCases()) {
    SCOPED_TRACE(c.what);
    const lang::SongFile file =
        c.path.empty() ? lang::readSongBytes(c.bytes, "bytes") : lang::readSongFile(c.path);
    EXPECT_FALSE(file.song);
    EXPECT_EQ(file.errorCount, 1);
    ASSERT_EQ(file.diagnostics.size(), 1u) << file.messages;
    EXPECT_EQ(file.diagnostics[0].id, c.id) << file.messages;
    // Named as the image loader names its faults: "NAME: MESSAGE".
    const std::string name = c.path.empty() ? "bytes" : c.path;
    // The printed form is just NAME: MESSAGE, without line or column, since no text was read.
    EXPECT_EQ(file.messages, name + ": " + file.diagnostics[0].message + "\n");
  }
}

// Every command reads a song through readSongBytes, so an image of either
// version must come back as that image, with its clock: a song at a clock
// of its own is written as version 2.
TEST(SongFiles, ImagesOfEitherVersionReadBackWithTheirClock) {
  // The standard clock and a clock of tick 3000 with 128 slots, so both image versions are read
  // back.
  for (const SongClock clock : {kStandardClock, SongClock{3000, 128}}) {
    SCOPED_TRACE(clock.samplesPerTick);
    const std::string clockLine = "clock tick=" + std::to_string(clock.samplesPerTick) +
                                  " slots=" + std::to_string(clock.slots);
    // The clock line gives exactly the clock under test, and the order has as many entries as its
    // slots.
    const std::vector<uint8_t> image = assembleImage(clocked(clockLine, clock.slots));
    ASSERT_FALSE(image.empty());
    const lang::SongFile file = lang::readSongBytes(image, "image");
    ASSERT_TRUE(file.song) << file.messages;
    // readSongBytes must see an image, not text, and keep the clock through the load.
    EXPECT_EQ(file.form, lang::SongFile::kImage);
    EXPECT_EQ(file.song->view().clock, clock);
    // Reading the image and encoding it again gives the same bytes.
    EXPECT_EQ(imageOf(file.song->view()), image);
  }
}

// ---------------------------------------------------------------------------
// Pan's place: `Pan pan=P` and its Output as the units the engine has

// The bytes of a Store's word, low byte first.
constexpr uint8_t low(unsigned word) {
  // The low byte of a Store word, as it sits first in the parameter stream.
  return static_cast<uint8_t>(word & 0xFF);
}
constexpr uint8_t high(unsigned word) {
  return static_cast<uint8_t>(word >> 8);
}

// Track 0's opcodes in program order, as the summary lists them.
std::vector<uint8_t> trackZeroOpcodes(const SongTables& song) {
  std::vector<uint8_t> opcodes;
  const SongSummary summary = summarizeSong(song.view());
  for (const UnitListing& u : summary.programs[0].units) {
    opcodes.push_back(u.opcode);
  }
  return opcodes;
}

// A Store with both flags adds into its target and pops the value.
constexpr unsigned kAddPop = kStoreAddFlag | kStorePopFlag;

TEST(SongTextPan, PlacesBecomeTheUnitsOfTheRulesAndComeBack) {
  // A Pan with no place is the Pan unit and its Output, after the note push.
  const std::vector<uint8_t> plain = {kStackOp, kPan, kOutput};
  // A placed Pan adds a duplicate before the Output and a Store to the far side after it.
  const std::vector<uint8_t> main = {kStackOp, kPan, kStackOp, kOutput, kStore};
  // With an aux level a second Store moves the aux far side.
  const std::vector<uint8_t> mainAndAux = {kStackOp, kPan, kStackOp, kOutput, kStore, kStore};
  const uint8_t note = kStackPushNote;
  const uint8_t dup = kStackDuplicate;
  const struct {
    const char* place;
    int gain;
    int aux;
    std::vector<uint8_t> opcodes;  // after the StackOp that pushes the note
    std::vector<uint8_t> bytes;
    const char* disassembled;  // the Pan's line as the disassembler writes it
  } cases[] = {
      {"0", 128, 0, plain, {note, 128, 0}, "Pan\n"},
      {"-0", 128, 40, plain, {note, 128, 40}, "Pan\n"},
      {"0.0", 100, 0, plain, {note, 100, 0}, "Pan\n"},
      // 64 - round(64 * 0.3) = 45 to the far side, left for a place on the right
      {"0.3",
       128,
       0,
       main,
       {note, dup, 128, 0, 45, low(kRecordIndexMainLeft | kAddPop),
        high(kRecordIndexMainLeft | kAddPop)},
       "Pan pan=0.3\n"},
      {"-0.3",
       128,
       0,
       main,
       {note, dup, 128, 0, 45, low(kRecordIndexMainRight | kAddPop),
        high(kRecordIndexMainRight | kAddPop)},
       "Pan pan=-0.3\n"},
      {"1",
       128,
       0,
       main,
       {note, dup, 128, 0, 0, low(kRecordIndexMainLeft | kAddPop),
        high(kRecordIndexMainLeft | kAddPop)},
       "Pan pan=1\n"},
      {"-1.000",
       128,
       0,
       main,
       {note, dup, 128, 0, 0, low(kRecordIndexMainRight | kAddPop),
        high(kRecordIndexMainRight | kAddPop)},
       "Pan pan=-1\n"},
      // Gain 100: 64 - round(0.3 * 50) = 49; aux 40: 64 - round(0.3 * 20) = 58.
      {"0.3",
       100,
       40,
       mainAndAux,
       {note, dup, 100, 40, 49, low(kRecordIndexMainLeft | kStoreAddFlag),
        high(kRecordIndexMainLeft | kStoreAddFlag), 58, low(kRecordIndexAuxLeft | kAddPop),
        high(kRecordIndexAuxLeft | kAddPop)},
       "Pan pan=0.3\n"},
      {"-1",
       64,
       128,
       mainAndAux,
       {note, dup, 64, 128, 32, low(kRecordIndexMainRight | kStoreAddFlag),
        high(kRecordIndexMainRight | kStoreAddFlag), 0, low(kRecordIndexAuxRight | kAddPop),
        high(kRecordIndexAuxRight | kAddPop)},
       "Pan pan=-1\n"},
      // Above gain 128 the far side stops at amount 0, where 0.7 to 1 all
      // give the same units.
      {"1",
       200,
       0,
       main,
       {note, dup, 200, 0, 0, low(kRecordIndexMainLeft | kAddPop),
        high(kRecordIndexMainLeft | kAddPop)},
       "Pan pan=1\n"},
      // Too little to move the far side by a step: the Store adds 0.
      {"0.001",
       128,
       0,
       main,
       {note, dup, 128, 0, 64, low(kRecordIndexMainLeft | kAddPop),
        high(kRecordIndexMainLeft | kAddPop)},
       "Pan pan=0.001\n"},
      // Gain 90: 64 - round(0.6543 * 45) = 35; aux 7: 64 - round(0.6543 * 3.5)
      // = 62; -0.64 gives both as well.
      {"-0.6543",
       90,
       7,
       mainAndAux,
       {note, dup, 90, 7, 35, low(kRecordIndexMainRight | kStoreAddFlag),
        high(kRecordIndexMainRight | kStoreAddFlag), 62, low(kRecordIndexAuxRight | kAddPop),
        high(kRecordIndexAuxRight | kAddPop)},
       "Pan pan=-0.64\n"},
  };
  // Each case assembles one note push, the placed Pan and its Output, then checks opcodes, bytes,
  // the text written back and the round trip.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pan=") + c.place + " gain=" + std::to_string(c.gain) +
                 " aux=" + std::to_string(c.aux));
    const std::string units = std::string("  StackOp operation=note\n  Pan pan=") + c.place +
                              "\n  Output gain=" + std::to_string(c.gain) +
                              " aux=" + std::to_string(c.aux) + "\n";
    const std::string text = songWith(units);
    lang::AssembledSong song = lang::assemble(text);
    ASSERT_TRUE(song.song) << report(song, text);
    // A valid place gives no warning, since the Pan ends up as ordinary units.
    EXPECT_EQ(song.warningCount, 0) << report(song, text);
    EXPECT_EQ(trackZeroOpcodes(*song.song), c.opcodes);
    EXPECT_EQ(trackZeroParameters(*song.song), c.bytes);
    const std::string back = lang::disassemble(song.song->view());
    // The Pan line as written must be followed directly by its Output's line, so the text folds
    // the added units back into the Pan.
    EXPECT_NE(back.find("  " + std::string(c.disassembled) + "  Output gain=" +
                        std::to_string(c.gain) + " aux=" + std::to_string(c.aux) + "\n"),
              std::string::npos)
        << back;
    expectRoundTrip(song.song->view(), text);
  }
}

// The disassembler writes a place only where one gives exactly the units;
// any other run of the same unit types stays as it is.
TEST(SongTextPan, OnlyUnitsThatSomePlaceGivesAreWrittenAsOne) {
  const struct {
    const char* what;
    const char* units;
    bool folds;
  } cases[] = {
      {"as a place gives them",
       "  Pan\n  StackOp operation=duplicate\n  Output gain=128 aux=0\n"
       "  Store amount=45 word=main-right+add+pop\n",
       true},
      {"an amount past the middle",
       "  Pan\n  StackOp operation=duplicate\n  Output gain=128 aux=0\n"
       "  Store amount=65 word=main-right+add+pop\n",
       false},
      {"no place moves a side by 5/64 of gain 2/128",
       "  Pan\n  StackOp operation=duplicate\n  Output gain=2 aux=0\n"
       "  Store amount=59 word=main-left+add+pop\n",
       false},
      {"the aux word for the main one",
       "  Pan\n  StackOp operation=duplicate\n  Output gain=128 aux=0\n"
       "  Store amount=45 word=aux-right+add+pop\n",
       false},
      {"without add",
       "  Pan\n  StackOp operation=duplicate\n  Output gain=128 aux=0\n"
       "  Store amount=45 word=main-right+pop\n",
       false},
      {"the aux Store left out",
       "  Pan\n  StackOp operation=duplicate\n  Output gain=128 aux=10\n"
       "  Store amount=45 word=main-right+add+pop\n",
       false},
      {"sides that disagree",
       "  Pan\n  StackOp operation=duplicate\n  Output gain=128 aux=128\n"
       "  Store amount=45 word=main-right+add\n  Store amount=45 word=aux-left+add+pop\n",
       false},
      {"a Store aims at the duplicate",
       "  Pan\n  StackOp operation=duplicate\n  Output gain=128 aux=0\n"
       "  Store amount=45 word=main-right+add+pop\n  StackOp operation=note\n"
       "  Store word=2.0+pop\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The note push is shared by every case, and the runs follow it.
    const std::string text = songWith(std::string("  StackOp operation=note\n") + c.units);
    lang::AssembledSong song = lang::assemble(text);
    ASSERT_TRUE(song.song) << report(song, text);
    const std::string back = lang::disassemble(song.song->view());
    // Text with "pan=" means the run was folded into a place.
    EXPECT_EQ(back.find("pan=") != std::string::npos, c.folds) << back;
    // Folded or not, the image must come back the same.
    expectRoundTrip(song.song->view(), c.what);
  }
}

// Labels and positions count the units as the engine runs them, the ones
// a place adds too; a Store may aim at the Output of a place.
TEST(SongTextPan, StoresAimAtUnitsAfterAPlacedPan) {
  const std::string text = songWith(
      "  Envelope attack=0 sustain=128\n"                 // 0
      "  Pan pan=-0.5\n"                                  // 1, the duplicate 2
      "  out: Output aux=20\n"                            // 3, the Stores 4 and 5
      "  osc: Oscillator\n"                               // 6
      "  Store amount=100 word=osc.phase-modulation\n"    // 7
      "  Store amount=100 word=6.transpose-modulation\n"  // 8
      "  Store amount=100 word=out.2+pop\n"               // 9
      "  StackOp operation=note\n"                        // 10
      "  Store amount=100 word=8.0+pop\n");               // 11
  lang::AssembledSong song = lang::assemble(text);
  ASSERT_TRUE(song.song) << report(song, text);
  const SongSummary summary = summarizeSong(song.song->view());
  const std::vector<UnitListing>& units = summary.programs[0].units;
  // Nine written units plus the duplicate and the two Stores the place adds make 12.
  ASSERT_EQ(units.size(), 12u);
  EXPECT_EQ(units[6].opcode, kOscillator);
  auto wordOf = [&](size_t u) {
    const uint8_t* bytes = song.song->parameterStream.data() + units[u].parameterOffset;
    // The flag bits are masked off to leave the word's index.
    return (bytes[kStoreWordByte] | (bytes[kStoreWordByte + 1] << 8)) & kStoreIndexMask;
  };
  // osc is unit 6 and phase-modulation is word 4.
  EXPECT_EQ(wordOf(7), 6u * kWorkspaceWords + 4);
  EXPECT_EQ(wordOf(8), 6u * kWorkspaceWords + 1);
  // out is unit 3, so out.2 is 3*kWorkspaceWords+2.
  EXPECT_EQ(wordOf(9), 3u * kWorkspaceWords + 2);
  EXPECT_EQ(wordOf(11), 8u * kWorkspaceWords);
  // The Output and the Store keep their labels in the text.
  const std::string back = lang::disassemble(song.song->view());
  // A Store aims at the Output, so the disassembler labels it by its run position as output3.
  EXPECT_NE(back.find("  Pan pan=-0.5\n  output3: Output gain=128 aux=20\n"), std::string::npos)
      << back;
  expectRoundTrip(song.song->view(), "stores after a placed Pan");
}

// The gains as docs/language.md gives them: the near side x/2*G as the
// Output rounds it, the far side x/2*(G + (b-64)/64) with
// b = 64 - round(64*|P|*G) within 0..64, and so about (1-|P|) of the near
// side to half a step of 1/64.
TEST(SongTextPan, RenderedSidesHaveTheDocumentedGains) {
  // One held note throughout, so the voice keeps sounding for all frames rendered.
  auto songText = [](const std::string& place, int gain, int aux) {
    return "pattern held C-3 --- --- ---  --- --- --- ---  --- --- --- ---  --- --- --- ---\n"
           "track 0\n"
           "  order held*64\n"
           "  StackOp operation=note\n"
           "  Pan pan=" +
           place + "\n  Output gain=" + std::to_string(gain) + " aux=" + std::to_string(aux) +
           "\n"
           "global\n"
           "  Accumulate selector=main\n"
           "  Output gain=128\n";
  };
  // Only the last of 64 frames is read. The near and far sides are compared there.
  constexpr uint32_t kFrames = 64;
  struct Sides {
    Frame frame;  // the last: the track's main pair through the mix at gain 1
    float auxLeft;
    float auxRight;
  };
  // Renders the song and reads the last frame and track 0's aux pair from the engine.
  auto render = [&](const std::string& text) {
    lang::AssembledSong song = lang::assemble(text);
    EXPECT_TRUE(song.song) << report(song, text);
    // A song that failed to assemble gives all zeros. The EXPECT above has already failed.
    if (!song.song) return Sides{};
    EnginePtr engine = makeEngine();
    std::vector<Frame> frames(kFrames);
    renderFrames(*engine, song.song->view(), frames.data(), kFrames);
    // Record 0 is track 0, whose aux pair the engine keeps in its state.
    const InstrumentRecord& track = engineState(*engine).records[0];
    return Sides{frames.back(), track.auxLeft, track.auxRight};
  };
  // x/2 from the plain Pan at gain 1, where the Output rounds nothing away.
  const double half = render(songText("0", 128, 128)).frame.left;
  ASSERT_GT(half, 0.1);
  const struct {
    const char* place;
    double p;
    int gain;
    int aux;
  } cases[] = {
      {"0.3", 0.3, 128, 0},   {"-0.3", -0.3, 128, 0},    {"1", 1, 128, 0},     {"-1", -1, 128, 128},
      {"0.75", 0.75, 96, 64}, {"-0.05", -0.05, 128, 32}, {"0.5", 0.5, 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pan=") + c.place + " gain=" + std::to_string(c.gain) +
                 " aux=" + std::to_string(c.aux));
    const Sides sides = render(songText(c.place, c.gain, c.aux));
    // A positive place is on the right, so the far side is the left.
    const bool farLeft = c.p > 0;
    const double nearMain = farLeft ? sides.frame.right : sides.frame.left;
    const double farMain = farLeft ? sides.frame.left : sides.frame.right;
    const double nearAux = farLeft ? sides.auxRight : sides.auxLeft;
    const double farAux = farLeft ? sides.auxLeft : sides.auxRight;
    // The main pair and the aux pair are checked alike, each with its own level.
    for (const auto& [level, nearSide, farSide] :
         {std::tuple{c.gain, nearMain, farMain}, std::tuple{c.aux, nearAux, farAux}}) {
      const double g = level / 128.0;
      // b is the Store's amount. pan 0.75 at gain 96 (g 0.75) gives round(36) = 36, so b = 28.
      const double b = 64 - std::min(64.0, std::round(64 * std::fabs(c.p) * g));
      const double tolerance = 1e-6 * half;
      EXPECT_NEAR(nearSide, half * g, tolerance);
      // pan 0.75 at gain 96: far = half*(0.75 - 36/64) = half*0.1875, and near = half*0.75, which
      // is (1-0.75) of near.
      EXPECT_NEAR(farSide, half * (g + (b - 64) / 64), tolerance) << "level " << level;
      // Within reach of the Store's steps, the far side is (1-|P|) of the
      // near one to half a step.
      if (64 * std::fabs(c.p) * g <= 64) {
        EXPECT_NEAR(farSide, (1 - std::fabs(c.p)) * nearSide, half / 128 + tolerance);
      }
    }
  }
  // The far side of pan=1 at gain 1 is silent to within float rounding.
  const Sides full = render(songText("1", 128, 128));
  EXPECT_NEAR(full.frame.left, 0, 1e-7);
  EXPECT_NEAR(full.auxLeft, 0, 1e-7);
  // The near side at pan 1 must be exactly the reference, as a float.
  EXPECT_EQ(full.frame.right, static_cast<float>(half));
}

// In songWith's texts track 0's units start on line 5.
const std::vector<DiagnosticCase>& panCases() {
  static const std::vector<DiagnosticCase> cases = [] {
    const std::string note = "  StackOp operation=note\n";
    std::string manyUnits;
    // kWorkspaceCount-5 NoOps plus the note, Pan, Output and NoOp are kWorkspaceCount-1 units as
    // written.
    for (int i = 0; i < kWorkspaceCount - 5; ++i) manyUnits += "  NoOp\n";
    const struct {
      const char* what;
      std::string units;
      std::vector<At> at;
    } units[] = {
        {"past the right",
         note + "  Pan pan=1.5\n  Output\n",
         {{DiagnosticId::kParameterOutOfRange, 6, 11, 3}}},
        {"past the left",
         note + "  Pan pan=-1.01\n  Output\n",
         {{DiagnosticId::kParameterOutOfRange, 6, 11, 5}}},
        {"a name",
         note + "  Pan pan=left\n  Output\n",
         {{DiagnosticId::kExpectedNumber, 6, 11, 4}}},
        {"hexadecimal",
         note + "  Pan pan=0x1\n  Output\n",
         {{DiagnosticId::kExpectedNumber, 6, 11, 3}}},
        {"blanks in the number",
         note + "  Pan pan=0 .5\n  Output\n",
         {{DiagnosticId::kExpectedNumber, 6, 11, 4}}},
        {"a sum",
         note + "  Pan pan=0.5+1\n  Output\n",
         {{DiagnosticId::kExpectedOneNumber, 6, 11, 5}}},
        {"given twice",
         note + "  Pan pan=0.1 pan=0.2\n  Output\n",
         {{DiagnosticId::kParameterGivenTwice, 6, 15, 3}}},
        {"a slip",
         note + "  Pan pn=0.1\n  Output\n",
         {{DiagnosticId::kUnknownParameterSuggest, 6, 7, 2}}},
        {"no Output next",
         note + "  Pan pan=0.3\n  StackOp operation=pop\n  StackOp operation=pop\n",
         {{DiagnosticId::kPanNeedsOutput, 6, 11, 3}}},
        {"the program's end",
         note + "  Pan pan=-0.3\n",
         {{DiagnosticId::kPanNeedsOutput, 6, 11, 4}}},
        // Four values, then the Pan's pair and the duplicate: the Output's
        // working room no longer fits.
        {"the Output on the copies",
         note + note + note + note + "  Pan pan=0.2\n  Output\n" +
             "  StackOp operation=add\n  StackOp operation=add\n"
             "  StackOp operation=pop\n",
         {{DiagnosticId::kLimitFromPan, 9, 11, 3}}},
        {"a duplicate too deep",
         note + note + note + note + note + note + "  Pan pan=0.2\n  Output\n",
         {{DiagnosticId::kLimitFromPan, 11, 11, 3}}},
        // 46 units as written, 49 as run.
        {"48 units",
         manyUnits + note + "  Pan pan=0.2\n  Output\n  NoOp\n",
         {{DiagnosticId::kLimitFromPan, 5 + kWorkspaceCount - 4, 11, 3}}},
    };
    std::vector<DiagnosticCase> out;
    for (const auto& u : units) out.push_back({u.what, songWith(u.units), u.at});
    return out;
  }();
  return cases;
}

TEST(SongTextDiagnostics, PanPlaces) {
  for (const DiagnosticCase& c : panCases()) expectDiagnostics(c);
}

// Every diagnostic the language has is given by some case above, so that
// each is known to be reachable and to point where it should.
TEST(SongTextDiagnostics, EveryDiagnosticHasACase) {
  std::set<DiagnosticId> covered;
  // Every case table is read, including those whose TESTs come earlier, so a diagnostic without a
  // case shows here.
  for (const auto* table : {&faultsOfOneFile(), &orderListCases(), &limitCases(), &lineCases(),
                            &warningCases(), &clockCases(), &partsCases(), &panCases()}) {
    for (const DiagnosticCase& c : *table) {
      for (const At& at : c.expected) covered.insert(at.id);
    }
  }
  for (const FileCase& c : fileCases()) covered.insert(c.id);
  // The assembler lays the tables out itself, so their layout never breaks
  // a limit; the row is there for the loader's checks it cannot reach.
  covered.insert(DiagnosticId::kLimitInTables);
  // Ids run from 0 to kDiagnosticCount-1. Each must appear in some case.
  for (size_t i = 0; i < lang::kDiagnosticCount; ++i) {
    const auto id = static_cast<DiagnosticId>(i);
    EXPECT_TRUE(covered.count(id))
        << "no case gives #" << i << " " << lang::diagnosticType(id).format;
  }
}

// The table's own check: a row's format names exactly the arguments the
// row gives. The table passes it when it compiles; these rows must not.
TEST(SongTextDiagnostics, TheTableCheckFindsBadRows) {
  // Each row breaks the table's rule once: an empty format, unbalanced braces, an argument named
  // but not given, or one given but not named.
  const lang::DiagnosticType bad[] = {
      {.id = DiagnosticId::kNotUtf8, .format = ""},
      {.id = DiagnosticId::kNotUtf8, .format = "no {closing"},
      {.id = DiagnosticId::kNotUtf8, .format = "no opening}"},
      {.id = DiagnosticId::kNotUtf8, .format = "an {argument} it lacks"},
      {.id = DiagnosticId::kNotUtf8, .arguments = {"unused"}, .format = "no argument"},
      {.id = DiagnosticId::kNotUtf8, .arguments = {"a", "b"}, .format = "only {a}"},
      {.id = DiagnosticId::kNotUtf8, .arguments = {"", "b"}, .format = "{b}"},
  };
  for (const lang::DiagnosticType& row : bad) {
    // formatFault returns a description of the row's fault, empty only for a good row.
    EXPECT_NE(lang::formatFault(row), "") << row.format;
  }
  const lang::DiagnosticType good = {
      .id = DiagnosticId::kNotUtf8, .arguments = {"a", "b"}, .format = "{b} then {a}, {b} again"};
  EXPECT_EQ(lang::formatFault(good), "");
}

// Every message shows each of its arguments where its format names it, and
// nothing of the format's own marks.
TEST(SongTextDiagnostics, MessagesShowTheirArguments) {
  for (size_t i = 0; i < lang::kDiagnosticCount; ++i) {
    const lang::DiagnosticType& type = lang::DiagnosticTable[i];
    std::vector<std::string> arguments;
    for (int a = 0; a < type.argumentCount(); ++a) {
      // Each argument is wrapped in angle brackets so its place in the message can be found by
      // search.
      arguments.push_back("<" + std::string(type.arguments[a]) + ">");
    }
    const std::string message = lang::formatMessage(type.id, arguments);
    SCOPED_TRACE(message);
    for (const std::string& argument : arguments) {
      EXPECT_NE(message.find(argument), std::string::npos) << argument;
    }
    // No brace may survive formatting, so every format's marks are replaced.
    EXPECT_EQ(message.find_first_of("{}"), std::string::npos);
    EXPECT_FALSE(message.empty());
  }
}

TEST(SongTextDiagnostics, SuggestionsForSlipsAndShortForms) {
  const std::vector<std::string_view> operations = {"add", "add-pairs", "multiply",
                                                    "multiply-pairs", "pop"};
  const struct {
    const char* word;
    std::vector<std::string_view> candidates;
    const char* suggestion;  // "" for none
  } cases[] = {
      {"gian", {"gain", "aux"}, "gain"},  // two letters swapped
      {"Oscilator", {"Envelope", "Oscillator"}, "Oscillator"},
      {"mul-pairs", operations, "multiply-pairs"},  // a short form
      {"osc", {"Envelope", "Oscillator"}, "Oscillator"},
      {"Verse", {"verse", "chorus"}, "verse"},  // names keep their case
      {"xylophone", {"Envelope", "Oscillator"}, ""},
      {"ad", operations, "add"},
  };
  for (const auto& c : cases) {
    // closestName gives an optional. An empty suggestion stands for none.
    EXPECT_EQ(lang::closestName(c.word, c.candidates).value_or(""), c.suggestion) << c.word;
  }
}

// The printed form: place, severity and message, the line, carets under
// the place (tabs kept, columns in characters), and a cap on the list.
TEST(SongTextDiagnostics, ReportShowsTheLineAndACaretAndCapsTheList) {
  // Tabs are kept in the source line. "gain=300" sits at column 18, counting the tab as one
  // character.
  std::string text = "track 0\n\tOscillator\tgain=300  # é\n";
  lang::AssembledSong song = lang::assemble(text);
  std::string printed = lang::formatDiagnostics(song.diagnostics, "s.song", text);
  // The caret line copies each tab and puts a blank under every other character, then marks the
  // three digits.
  EXPECT_NE(printed.find("s.song:2:18: error: 'gain' takes 0..255, got 300\n"
                         " 2 | \tOscillator\tgain=300  # é\n"
                         "   | \t          \t     ^~~\n"),
            std::string::npos)
      << printed;
  // Besides the range error the song has no patterns, reported without a line.
  EXPECT_NE(printed.find("s.song: error: the song has no patterns;"), std::string::npos) << printed;

  std::string many = "track 0\n  order x*64\n";
  // Thirty unknown units, each its own error.
  for (int i = 0; i < 30; ++i) many += "  Nope\n";
  song = lang::assemble(many);
  printed = lang::formatDiagnostics(song.diagnostics, "s.song", many);
  // 30 units, the undefined pattern x and the missing patterns make 32 errors.
  EXPECT_EQ(song.errorCount, 32);  // 30 units, the pattern x, the song without patterns
  // 32 errors less the 12 not shown leaves 20 printed before the cap.
  EXPECT_NE(printed.find("s.song: 12 more errors not shown\n"), std::string::npos) << printed;
}

}  // namespace
