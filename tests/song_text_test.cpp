// The song language: exact round trips between images and text, the
// shipped song's text, and diagnostics that point at the right place.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lang/assembler.h"
#include "lang/disassembler.h"
#include "lang/rows.h"
#include "random_song.h"
#include "song/shipped_song.h"
#include "synth/song_check.h"
#include "synth/song_facts.h"
#include "synth/song_image.h"
#include "synth/units.h"

using namespace synth;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string report(const lang::AssembledSong& song, std::string_view text) {
  return lang::formatDiagnostics(song.diagnostics, "test.song", text);
}

std::vector<uint8_t> imageOf(const SongView& song) {
  return encodeSongImage(song);
}

// Assembles text that must be valid; returns its image.
std::vector<uint8_t> assembleImage(const std::string& text) {
  lang::AssembledSong song = lang::assemble(text);
  EXPECT_TRUE(song.song) << report(song, text);
  return song.song ? imageOf(song.song->view()) : std::vector<uint8_t>{};
}

// The image survives text, and the text is a fixed point.
void expectRoundTrip(const SongView& song, const std::string& what) {
  ASSERT_TRUE(validateSong(song, what).empty()) << what;
  std::string text = lang::disassemble(song);
  lang::AssembledSong back = lang::assemble(text);
  ASSERT_TRUE(back.song) << what << "\n" << report(back, text);
  EXPECT_EQ(back.errorCount, 0) << what;
  EXPECT_EQ(imageOf(back.song->view()), imageOf(song)) << what << "\n" << text;
  EXPECT_EQ(lang::disassemble(back.song->view()), text) << what;
}

TEST(SongText, ShippedTextAssemblesToTheShippedTables) {
  const std::string text = readFile(SYNTH_SOURCE_DIR "/song/shipped.song");
  ASSERT_FALSE(text.empty());
  lang::AssembledSong song = lang::assemble(text);
  ASSERT_TRUE(song.song) << report(song, text);
  EXPECT_EQ(imageOf(song.song->view()), imageOf(song::shippedSong()));
  EXPECT_EQ(song.trackNames[0], "melody");
  EXPECT_EQ(song.trackNames[4], "swell");
  EXPECT_EQ(song.trackNames[5], "");
  // The spare tracks are one warning, not eleven.
  ASSERT_EQ(song.warningCount, 1) << report(song, text);
  EXPECT_EQ(song.diagnostics[0].message,
            "tracks 5 to 15 never play a note, so their Envelopes and Oscillators stay silent");
}

TEST(SongText, ShippedSongRoundTrips) {
  expectRoundTrip(song::shippedSong(), "shipped song");
}

TEST(SongText, DifferentialTestSongsRoundTrip) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SongTables song = testing_song::RandomSong(seed).build();
    expectRoundTrip(song.view(), "differential seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
}

// Images that reach for every corner the loader accepts: up to 256 patterns,
// patterns nobody plays, every row byte, raw operation and flag bytes.
TEST(SongText, GeneratedImagesRoundTrip) {
  const testing_song::RandomSongShape shape{1, 256, true, true};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SongTables song = testing_song::RandomSong(seed * 7919, shape).build();
    expectRoundTrip(song.view(), "generated seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
}

// Every parameter byte a unit may hold, written by the disassembler as a
// name or a number, comes back as the same byte.
TEST(SongText, EveryParameterByteRoundTrips) {
  for (int opcode = 1; opcode < kOpcodeCount; ++opcode) {
    const UnitType& type = UnitTypeTable[opcode];
    for (int p = 0; p < type.parameterCount; ++p) {
      if (type.parameters[p].form == kStoreWordParameter) continue;
      for (int value = 0; value < 256; ++value) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < type.streamBytes(); ++i) bytes.push_back(i == p ? value : 64);
        // Keep the unit inside the loader's limits, but for the byte under test.
        if (opcode == kOscillator && p != 5) bytes[5] = kWaveSine;
        if (opcode == kDelay) bytes[4] = p == 4 ? bytes[4] : 0, bytes[5] = p == 5 ? bytes[5] : 1;
        testing_song::SongBuilder b;
        testing_song::Unit unit{static_cast<uint8_t>(opcode), bytes};
        // Give the unit what it takes, then clear what it leaves.
        StackEffect effect = unitStackEffect(unit.opcode, unit.bytes.data());
        std::vector<testing_song::Unit> program(effect.takes,
                                                testing_song::stackOp(kStackPushNote));
        program.push_back(unit);
        for (int i = 0; i < effect.leaves; ++i) program.push_back(testing_song::stackOp(kStackPop));
        b.program(3, program);
        SongTables song = b.build();
        if (!validateSong(song.view(), "unit").empty()) continue;  // a byte the loader refuses
        expectRoundTrip(song.view(), std::string(type.name) + " " + type.parameters[p].name + "=" +
                                         std::to_string(value));
        if (HasFatalFailure()) return;
      }
    }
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
    lang::RowParse row = lang::parseRow(c.text);
    ASSERT_TRUE(row.byte) << c.text << ": " << row.error;
    EXPECT_EQ(*row.byte, c.byte) << c.text;
  }
  for (const char* bad :
       {"H-3", "G#8", "A-8", "=127", "=256", "256", "C-", "C--3", "X", "C#", "1x"}) {
    EXPECT_FALSE(lang::parseRow(bad).byte) << bad;
  }
}

TEST(SongTextRows, EveryByteHasOneTextThatReadsBack) {
  for (int b = 0; b < 256; ++b) {
    std::string text = lang::rowText(static_cast<uint8_t>(b));
    lang::RowParse row = lang::parseRow(text);
    ASSERT_TRUE(row.byte) << b << " -> " << text;
    EXPECT_EQ(*row.byte, b) << text;
  }
  EXPECT_EQ(lang::rowText(200), "=200");  // releases keep their byte
  EXPECT_EQ(lang::rowText(60), "C-3");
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
  const SongSummary summary = summarizeSong(song.view());
  uint32_t end = summary.parameterBytes;
  for (int p = kRecordCount - 1; p > 0; --p) {
    if (!summary.programs[p].units.empty()) end = summary.programs[p].units[0].parameterOffset;
  }
  return {song.parameterStream.begin(), song.parameterStream.begin() + end};
}

TEST(SongTextLanguage, LeftOutParametersTakeTheTablesDefaults) {
  for (int opcode = 1; opcode < kOpcodeCount; ++opcode) {
    const UnitType& type = UnitTypeTable[opcode];
    std::string line = std::string("  ") + type.name;
    std::vector<uint8_t> expected;
    bool required = false;
    for (int p = 0; p < type.parameterCount; ++p) {
      required |= type.parameters[p].defaultValue == kNoDefault;
      if (type.parameters[p].width() == 1) {
        expected.push_back(static_cast<uint8_t>(type.parameters[p].defaultValue));
      }
    }
    if (required) continue;  // StackOp and Store have no default for their key byte
    StackEffect effect = {type.takes, type.leaves};
    std::string units;
    for (int i = 0; i < effect.takes; ++i) units += "  StackOp operation=note\n";
    units += line + "\n";
    for (int i = 0; i < effect.leaves; ++i) units += "  StackOp operation=pop\n";
    lang::AssembledSong song = lang::assemble(songWith(units));
    ASSERT_TRUE(song.song) << type.name << "\n" << report(song, songWith(units));
    // Between the pushes' and the pops' operation bytes.
    std::vector<uint8_t> bytes = trackZeroParameters(*song.song);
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
  for (const auto& c : cases) {
    std::string units = std::string("  StackOp operation=note\n  StackOp operation=note\n") +
                        "  StackOp operation=note\n  StackOp operation=note\n  " + c.unit + " " +
                        c.parameter + "=" + c.value + "\n";
    int opcode = 0;
    for (int op = 1; op < kOpcodeCount; ++op) {
      if (UnitTypeTable[op].name == std::string_view(c.unit)) opcode = op;
    }
    StackEffect effect = unitStackEffect(opcode, c.bytes.data());
    for (int i = 0; i < 4 - effect.takes + effect.leaves; ++i) units += "  StackOp operation=pop\n";
    lang::AssembledSong song = lang::assemble(songWith(units));
    ASSERT_TRUE(song.song) << c.value << "\n" << report(song, songWith(units));
    std::vector<uint8_t> bytes = trackZeroParameters(*song.song);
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
    std::string units = std::string("  env: Envelope\n  StackOp operation=note\n") +
                        "  osc: Oscillator\n  Store amount=100 word=" + c.word + "\n";
    bool pops = (c.expected & kStorePopFlag) != 0;
    units += pops ? "  Output\n" : "  StackOp operation=pop\n  Output\n";
    lang::AssembledSong song = lang::assemble(songWith(units));
    ASSERT_TRUE(song.song) << c.word << "\n" << report(song, songWith(units));
    std::vector<uint8_t> bytes = trackZeroParameters(*song.song);
    // Envelope 5, StackOp 1, Oscillator 6, then the Store's amount and word.
    EXPECT_EQ(bytes[12], 100);
    EXPECT_EQ(bytes[13] | (bytes[14] << 8), c.expected) << c.word;
  }
}

TEST(SongTextLanguage, OrderListsRepeatGroupsAndSpanLines) {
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
  std::vector<uint8_t> expected = {0, 1, 1, 1};
  for (int n = 0; n < 4; ++n) expected.insert(expected.end(), {0, 1, 0, 1, 1});
  expected.insert(expected.end(), 8, 0);
  expected.insert(expected.end(), 32, 1);
  std::vector<uint8_t> order(song.song->orderList.begin() + 2 * kOrderSlots,
                             song.song->orderList.begin() + 3 * kOrderSlots);
  EXPECT_EQ(order, expected);
  // Tracks the text leaves out play the first pattern with no units.
  EXPECT_EQ(song.song->orderList[0], 0);
  EXPECT_EQ(song.song->commandStream[0], kEnd);
}

TEST(SongTextLanguage, CommentsBlankLinesAndLineEndings) {
  std::string plain = songWith(kVoice);
  std::string decorated = "# a title\r\n\r\n";
  for (char c : plain)
    decorated += c == '\n' ? std::string("   # note é\r\n\n") : std::string(1, c);
  EXPECT_EQ(assembleImage(decorated), assembleImage(plain));
}

// ---------------------------------------------------------------------------
// Diagnostics

struct Expected {
  int line;
  int column;
  const char* message;  // a part of the message
};

// Every diagnostic of one severity, in order: its place and its words.
void expectDiagnostics(const std::string& text, lang::Diagnostic::Severity severity,
                       const std::vector<Expected>& expected) {
  lang::AssembledSong song = lang::assemble(text);
  std::vector<lang::Diagnostic> found;
  for (const auto& d : song.diagnostics) {
    if (d.severity == severity) found.push_back(d);
  }
  ASSERT_EQ(found.size(), expected.size()) << report(song, text);
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].span.line, expected[i].line) << found[i].message;
    EXPECT_EQ(found[i].span.column, expected[i].column) << found[i].message;
    EXPECT_NE(found[i].message.find(expected[i].message), std::string::npos)
        << "got: " << found[i].message << "\nexpected: " << expected[i].message;
  }
  if (severity == lang::Diagnostic::kError) {
    EXPECT_FALSE(song.song);
  }
}

void expectErrors(const std::string& text, const std::vector<Expected>& expected) {
  expectDiagnostics(text, lang::Diagnostic::kError, expected);
}

TEST(SongTextDiagnostics, EveryFaultOfAFileAtItsPlace) {
  // Lines 1-4 are songWith's header; track 0's units start on line 5.
  std::string units =
      "  Oscilator\n"                         // 5
      "  Envelope atack=3 sustain=300\n"      // 6
      "  Oscillator flags=saw gain=fast\n"    // 7
      "  Filter type=low+bandd\n"             // 8
      "  Store word=sawx.phase-modulation\n"  // 9
      "  StackOp\n"                           // 10
      "  Pan frequency=3\n"                   // 11
      "  Delay pregain=-4\n"                  // 12
      "  Output gain=12x\n";                  // 13
  expectErrors(songWith(units),
               {{5, 3, "unknown unit 'Oscilator'; did you mean 'Oscillator'?"},
                {6, 12, "Envelope has no parameter 'atack'; did you mean 'attack'?"},
                {6, 28, "'sustain' takes 0..255, got 300"},
                {7, 20, "'flags' has no value 'saw'; its values are sine, triangle-saw"},
                {7, 29, "'gain' takes a number 0..255, got 'fast'"},
                {8, 19, "'type' has no value 'bandd'; did you mean 'band'?"},
                {9, 14, "no unit of track 0 is labelled 'sawx'"},
                {10, 3, "StackOp needs operation="},
                {11, 7, "Pan takes no parameters"},
                {12, 17, "'pregain' takes 0..255, got -4"},
                {13, 15, "'12x' is not a number"}});
}

TEST(SongTextDiagnostics, PatternsAndOrders) {
  std::string text =
      "pattern verse C-3 --- H-3 ---\n"  // 1
      "pattern verse " +
      std::string(16 * 4, ' ').replace(0, 3, "===") +
      "\n"                                                                                     // 2
      "pattern long === === === ===  === === === ===  === === === ===  === === === === ===\n"  // 3
      "  order verse\n"                                                                        // 4
      "track 0\n"                                                                              // 5
      "  order verse*60 verse2*4\n"                                                            // 6
      "track 1\n"                                                                              // 7
      "  order verse*60 verse*5\n"                                                             // 8
      "track 2\n"                                                                              // 9
      "track 16\n"                                                                             // 10
      // The lines of a track with a faulty header are read for their own faults only.
      "  order (verse long*70\n"  // 11
      "  Envelope attack=1\n"     // 12
      "  Envelope atack=1\n"      // 13
      "global\n"                  // 14
      "  order verse\n";          // 15
  expectErrors(text, {{1, 9, "pattern 'verse' has 4 rows; a pattern has 16"},
                      {1, 23, "'H-3' is not a row"},
                      {2, 9, "pattern 'verse' has 1 row;"},
                      {2, 9, "pattern 'verse' is already defined at line 1"},
                      {3, 81, "pattern 'long' already has its 16 rows"},
                      {4, 3, "'order' belongs inside a track"},
                      {6, 18, "pattern 'verse2' is not defined; did you mean 'verse'?"},
                      {8, 18, "the order list runs past its 64 slots here"},
                      {9, 1, "track 2 has no order list"},
                      {10, 7, "track numbers are 0..15, got 16"},
                      {11, 9, "this '(' is never closed"},
                      {11, 21, "a repeat count takes 1..64, got 70"},
                      {13, 12, "Envelope has no parameter 'atack'"},
                      {15, 3, "the global instrument plays no patterns"}});
}

TEST(SongTextDiagnostics, OrderListSyntax) {
  // Track 0 plays a*60, then four slots written with a fault.
  const struct {
    const char* tail;
    std::vector<Expected> errors;
  } cases[] = {
      {"(a a a a", {{3, 14, "this '(' is never closed"}}},
      {"a a a a )", {{3, 22, "')' without its '('"}}},
      {"((((((((((a))))))))))*4", {{3, 22, "groups nest at most 8 deep"}}},
      {"a*0 a a a", {{3, 16, "a repeat count takes 1..64, got 0"}}},
      {"a* a a a", {{3, 15, "'*' needs a count after it"}}},
      {"a 7 a a a", {{3, 16, "expected a pattern name, got '7'"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    expectErrors(
        "pattern a C-3 --- --- ---  === === === ===  === === === ===  === === === ===\n"
        "track 0\n"
        "  order a*60 " +
            std::string(c.tail) + "\n",
        c.errors);
  }
}

TEST(SongTextDiagnostics, TheLoadersLimitsAtTheirUnits) {
  std::string tooLong;
  for (int i = 0; i < 49; ++i) tooLong += "  NoOp\n";
  std::string manyLines;
  for (int i = 0; i < 35; ++i) manyLines += "  Delay index=0 count=30\n";
  const struct {
    const char* what;
    std::string units;
    Expected error;
  } cases[] = {
      {"stack underflow",
       "  StackOp operation=add\n",
       {5, 3, "StackOp: takes 2 stack values but finds 0"}},
      {"stack too deep",
       "  Envelope\n  Envelope\n  Envelope\n  Envelope\n  Envelope\n  Envelope\n"
       "  StackOp operation=add-pairs\n  StackOp operation=add-pairs\n  Output\n",
       {10, 3, "Envelope: stack depth 5 plus working room 4 exceeds 8"}},
      {"values left",
       kVoice + "  StackOp operation=note\n",
       {10, 3, "this StackOp leaves a value that nothing takes: track 0 ends with 1 value"}},
      {"no multiply",
       "  Envelope\n  Oscillator\n  Pan\n  Output\n",
       {5, 3, "this Envelope leaves a value that nothing takes"}},
      {"49 units", tooLong, {53, 3, "NoOp: a program holds at most 48 units"}},
      {"too many lines",
       "  StackOp operation=note\n" + manyLines + "  StackOp operation=pop\n",
       {40, 23, "the Delay units up to here take 1050 delay lines per sample"}},
      {"lines past the table",
       "  StackOp operation=note\n  Delay index=29 count=3\n  StackOp operation=pop\n",
       {6, 15, "lines 29..31 run past the 31 entries"}},
      {"store past the record",
       kVoice + "  StackOp operation=note\n  Store word=436+pop\n",
       {11, 14, "word index 436 is past the record's last word"}},
      {"envelope state",
       "  env: Envelope\n  Store word=env.state+pop\n",
       {6, 14, "word index 0 is the state word of the Envelope at unit 0"}},
      {"drive",
       "  StackOp operation=note\n  Distortion drive=0\n  StackOp operation=pop\n",
       {6, 20, "Distortion: drive 0 is outside 1..127"}},
      {"waveform bits",
       "  Oscillator flags=sine+noise\n  StackOp operation=pop\n",
       {5, 20, "flags 9 must set exactly one of the bits"}},
      {"selector",
       "  Accumulate selector=4\n  Output\n",
       {5, 23, "selector 4 must be 0 (main) or 8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectErrors(songWith(c.units), {c.error});
  }
}

TEST(SongTextDiagnostics, SuggestionsForSlipsAndShortForms) {
  const std::vector<std::string_view> operations = {"add", "add-pairs", "multiply",
                                                    "multiply-pairs", "pop"};
  const struct {
    const char* word;
    std::vector<std::string_view> candidates;
    const char* suggestion;
  } cases[] = {
      {"gian", {"gain", "aux"}, "; did you mean 'gain'?"},  // two letters swapped
      {"Oscilator", {"Envelope", "Oscillator"}, "; did you mean 'Oscillator'?"},
      {"mul-pairs", operations, "; did you mean 'multiply-pairs'?"},  // a short form
      {"osc", {"Envelope", "Oscillator"}, "; did you mean 'Oscillator'?"},
      {"Verse", {"verse", "chorus"}, "; did you mean 'verse'?"},  // names keep their case
      {"xylophone", {"Envelope", "Oscillator"}, ""},
      {"ad", operations, "; did you mean 'add'?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lang::didYouMean(c.word, c.candidates), c.suggestion) << c.word;
  }
}

TEST(SongTextDiagnostics, OneFaultOneMessage) {
  // A comma where a space belongs, and a misspelt Output: one error each,
  // and no warning that follows from them.
  expectErrors(songWith("  Envelope\n  Oscillator\n  StackOp operation=multiply\n  Pan\n"
                        "  Output gain=96, aux=80\n  Outptu\n"),
               {{9, 17, "unexpected character ','; parameters and items are separated by spaces"},
                {10, 3, "unknown unit 'Outptu'; did you mean 'Output'?"}});
  lang::AssembledSong song = lang::assemble(songWith("  Outptu\n"));
  EXPECT_EQ(song.warningCount, 0) << report(song, songWith("  Outptu\n"));
}

TEST(SongTextDiagnostics, TooManyPatterns) {
  std::string text;
  for (int p = 0; p < 257; ++p) {
    text += "pattern p" + std::to_string(p) + " C-3" + std::string(15, ' ') + "\n";
    for (int r = 1; r < 16; ++r) text += "  ---\n";
  }
  text += "track 0\n  order p0*64\n";
  expectErrors(text, {{16 * 256 + 1, 9, "a song holds at most 256 patterns"}});
}

TEST(SongTextDiagnostics, WarningsForWhatIsValidButSuspicious) {
  std::string units = kVoice +
                      "  StackOp operation=note\n"
                      "  Store word=1.7+pop\n"  // 11: the Oscillator never reads word 7
                      "  StackOp operation=note\n"
                      "  Store word=30.1+pop\n";  // 13: no unit 30
  std::string more =
      "pattern unused === === === ===  === === === ===  === === === ===  === === === ===\n"  // 17
      "track 5\n"  // 18: never plays a note
      "  order rest*64\n"
      "  Envelope\n  Oscillator\n  StackOp operation=multiply\n  Pan\n  Output\n"
      "track 6\n"  // 25: no Output
      "  order beat*64\n  StackOp operation=note\n  StackOp operation=pop\n"
      "track 7\n"  // 29
      "  order beat*64\n"
      "  Oscillator\n"  // 31: first, so its phase may end the voice
      "  Envelope\n  StackOp operation=multiply\n  Pan\n  Output\n";
  std::string text = songWith(units, more);
  expectDiagnostics(text, lang::Diagnostic::kWarning,
                    {{11, 14, "the Oscillator at unit 1 never reads its word 7"},
                     {13, 14, "track 0 has no unit 30"},
                     {17, 9, "pattern 'unused' is never played"},
                     {18, 1, "track 5 never plays a note"},
                     {25, 1, "track 6 has no Output unit"},
                     {31, 3,
                      "track 7 starts with an Oscillator, not an Envelope: its notes will "
                      "stop at random moments"}});
  EXPECT_TRUE(lang::assemble(text).song);  // warnings leave the song valid
}

TEST(SongTextDiagnostics, ReportShowsTheLineAndACaretAndCapsTheList) {
  std::string text = "track 0\n\tOscillator\tgain=300  # é\n";
  lang::AssembledSong song = lang::assemble(text);
  std::string printed = lang::formatDiagnostics(song.diagnostics, "s.song", text);
  EXPECT_NE(printed.find("s.song:2:18: error: 'gain' takes 0..255, got 300\n"
                         " 2 | \tOscillator\tgain=300  # é\n"
                         "   | \t          \t     ^~~\n"),
            std::string::npos)
      << printed;

  std::string many = "track 0\n  order x*64\n";
  for (int i = 0; i < 30; ++i) many += "  Nope\n";
  song = lang::assemble(many);
  printed = lang::formatDiagnostics(song.diagnostics, "s.song", many);
  EXPECT_EQ(song.errorCount, 32);  // 30 units, the pattern x, the song without patterns
  EXPECT_NE(printed.find("s.song: 12 more errors not shown\n"), std::string::npos) << printed;
}

TEST(SongTextDiagnostics, NotUtf8AndNoPatterns) {
  expectErrors("# fine \xC3\xA9\npattern a \xFF\n",
               {{0, 0, "no patterns"}, {2, 11, "not valid UTF-8"}});
  expectErrors("\n", {{0, 0, "the song has no patterns"}});
}

}  // namespace
