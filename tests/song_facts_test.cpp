// What the engine reads off a song's tables for everyone else: the streams
// decoded unit by unit (also when they are broken), which tracks start
// notes and can sound, and where notes and sections start and end.
#include "synth/song_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song/shipped_song.h"
#include "song_builder.h"
#include "synth/song_tables.h"
#include "synth/units.h"

using namespace synth;
using namespace testing_song;

namespace {

// The decoder's steps over a song, one letter each: u unit, p program end,
// then the step it stops at: S song end, C commands run out, O unknown
// opcode, P parameters run out; and where it stopped.
struct Walk {
  std::string steps;
  // Both stay at -1 until the walk stops; then they hold what the decoder reports for its stopping
  // place.
  int program = -1;
  int unit = -1;
};

// The continue statements inside the switch go back to the for loop, so unit and program-end steps
// keep decoding; any stopping step only leaves the switch, and the code below records it and
// returns.
Walk walk(const SongView& song) {
  StreamDecoder decoder(song);
  Walk w;
  for (;;) {
    const StreamDecoder::Step step = decoder.next();
    switch (step) {
      case StreamDecoder::kUnit: w.steps += 'u'; continue;
      case StreamDecoder::kProgramEnd: w.steps += 'p'; continue;
      case StreamDecoder::kSongEnd: w.steps += 'S'; break;
      case StreamDecoder::kCommandsRunOut: w.steps += 'C'; break;
      case StreamDecoder::kUnknownOpcode: w.steps += 'O'; break;
      case StreamDecoder::kParametersRunOut: w.steps += 'P'; break;
    }
    // A stopped decoder stays where it stopped.
    EXPECT_EQ(decoder.next(), step);
    // These are read after the repeated next() call, so they also show that the second call did
    // not move the decoder.
    w.program = decoder.program();
    w.unit = decoder.unitIndex();
    return w;
  }
}

// One 'p' per program with no units, since such a program decodes as its end byte alone.
std::string emptyPrograms(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += 'p';
  return out;
}

// Walks a good song once, then four copies each broken in one place, and checks the letters, the
// program and the unit index at which the decoder stops.
TEST(StreamDecoder, StopsAtTheSongsEndOrAtTheFirstBrokenRead) {
  SongBuilder builder;
  builder.program(0, {envelope(0, 64, 64, 64, 128), pan(), output(128, 0)});
  builder.program(16, {accumulate(kAccumulateMain), output(64, 0)});
  // Only programs 0 and 16 get units; the builder still emits an end byte for each of the other
  // fifteen programs, so each of them decodes as a lone 'p'.
  const SongTables good = builder.build();
  // Track 0's three units, fifteen empty tracks, the global's two units.
  EXPECT_EQ(walk(good.view()).steps, "uuup" + emptyPrograms(15) + "uupS");

  struct Case {
    const char* what;
    void (*change)(SongTables&);
    std::string steps;
    int program;
    int unit;
  };
  // Popping the last command byte removes the global program's end byte, so its two units decode
  // and then the commands run out. Setting command byte 1 breaks track 0's second unit (the Pan),
  // which stops the decoder at program 0, unit 1. Popping the last parameter byte cuts the global
  // Output short. With no parameters at all, the first Envelope cannot read its five bytes.
  const Case cases[] = {
      {"the last end byte missing", [](SongTables& t) { t.commandStream.pop_back(); },
       "uuup" + emptyPrograms(15) + "uuC", 16, 1},
      {"an opcode past the table", [](SongTables& t) { t.commandStream[1] = kOpcodeCount; }, "uO",
       0, 1},
      {"the Output's last byte missing", [](SongTables& t) { t.parameterStream.pop_back(); },
       "uuup" + emptyPrograms(15) + "uP", 16, 1},
      {"no parameter bytes at all", [](SongTables& t) { t.parameterStream.clear(); }, "P", 0, 0},
  };
  // Each case starts from its own copy of the good tables, so one case's change never leaks into
  // the next.
  for (const Case& c : cases) {
    SongTables broken = good;
    c.change(broken);
    const Walk w = walk(broken.view());
    EXPECT_EQ(w.steps, c.steps) << c.what;
    EXPECT_EQ(w.program, c.program) << c.what;
    EXPECT_EQ(w.unit, c.unit) << c.what;
  }
}

// depthBefore follows each unit's effect. PushNote takes the depth from 0 to 1 and Duplicate from
// 1 to 2. The plain Store keeps 2, and the popping Store leaves 1. Pan turns that 1 into 2, and
// Output then clears both.
TEST(StreamDecoder, PlacesEachUnitAndFollowsTheStack) {
  SongBuilder builder;
  // A Store without the pop flag leaves the stack as it was; with it, one
  // value shorter.
  builder.program(3, {stackOp(kStackPushNote), stackOp(kStackDuplicate), store(128, 4),
                      store(128, 4 | kStorePopFlag), pan(), output(128, 0)});
  const SongTables song = builder.build();
  const std::vector<ProgramListing> programs = decodePrograms(song.view());
  ASSERT_EQ(programs.size(), static_cast<size_t>(kProgramCount));
  const std::vector<UnitListing>& units = programs[3].units;
  ASSERT_EQ(units.size(), 6u);
  const int depths[] = {0, 1, 2, 2, 1, 2};
  // Three empty programs before, one byte each; parameters from 0.
  const uint32_t commandOffsets[] = {3, 4, 5, 6, 7, 8};
  // Each StackOp reads one byte (0, 1) and each Store three (2 to 4, then 5 to 7). Pan reads none,
  // so the Output also starts at byte 8.
  const uint32_t parameterOffsets[] = {0, 1, 2, 5, 8, 8};
  for (size_t u = 0; u < units.size(); ++u) {
    EXPECT_EQ(units[u].depthBefore, depths[u]) << "unit " << u;
    EXPECT_EQ(units[u].commandOffset, commandOffsets[u]) << "unit " << u;
    EXPECT_EQ(units[u].parameterOffset, parameterOffsets[u]) << "unit " << u;
  }
  const SongSummary summary = summarizeSong(song.view());
  // The largest depthBefore in the listing is 2, reached before the second Store and before the
  // Output.
  EXPECT_EQ(summary.deepestStack, 2);
  // The builder writes nothing but the units and their end bytes, so the summary's counts must
  // equal the streams' full sizes.
  EXPECT_EQ(summary.commandBytes, song.commandStream.size());
  EXPECT_EQ(summary.parameterBytes, song.parameterStream.size());
}

TEST(StreamDecoder, CountsTheDelayLinesOfEveryProgram) {
  SongBuilder builder;
  builder.program(2, {stackOp(kStackPushNote), delay(64, 128, 64, 64, 3, 5), stackOp(kStackPop)});
  builder.program(16, {accumulate(kAccumulateAux), delay(40, 128, 125, 64, 1, 8),
                       delay(40, 128, 125, 64, 9, 8), stackOp(kStackPop), stackOp(kStackPop)});
  const SongTables song = builder.build();
  // The count is the sum of every Delay's last byte: 5 in program 2, plus 8 and 8 in the global
  // program, gives 21.
  EXPECT_EQ(delayLinesPerSample(song.view()), 21);
  EXPECT_EQ(summarizeSong(song.view()).delayLinesPerSample, 21);
  EXPECT_EQ(delayLinesPerSample(song::shippedSong()), 30);
}

// ---------------------------------------------------------------------------
// Tracks

TEST(TrackFacts, OnlyNewNoteBytesStartNotes) {
  // Holds and every kind of release start nothing; 2 and 127 are notes.
  struct Case {
    // The row byte under test; the pattern's other rows stay 0, which is a release.
    uint8_t row;
    bool starts;
  } const cases[] = {{0, false},  {1, false},   {2, true},    {60, true},
                     {127, true}, {128, false}, {200, false}, {255, false}};
  // Each case puts its byte on row 5 of pattern 1 and plays that pattern only in track 4's slot
  // 63; the other track masks must stay 0.
  for (const Case& c : cases) {
    SongBuilder builder;
    std::array<uint8_t, kRowsPerPattern> rows{};
    rows[5] = c.row;
    builder.pattern(1, rows).order(4, 63, 1);
    const SongTables song = builder.build();
    EXPECT_EQ(slotStartsNote(song.view(), 4, 63), c.starts) << int{c.row};
    // The result is a bitmask of tracks, so track 4 alone gives 1 << 4.
    EXPECT_EQ(tracksStartingNotes(song.view()), c.starts ? 1u << 4 : 0u) << int{c.row};
  }
}

TEST(TrackFacts, ATrackSoundsWhenItReachesTheMixAndSomethingMovesIt) {
  const std::vector<Unit> voice = {envelope(0, 64, 64, 64, 128),
                                   oscillator(64, 64, 0, 64, 128, kWaveSine),
                                   stackOp(kStackMultiply), pan(), output(128, 0)};
  struct Case {
    const char* what;
    std::vector<Unit> units;
    bool playsNotes;
    TrackSound sound;
  };
  const Case cases[] = {
      {"a voice that plays notes", voice, true, TrackSound::kSounds},
      {"a voice that plays none", voice, false, TrackSound::kNoNote},
      {"an empty program, notes or not", {}, true, TrackSound::kEmptyProgram},
      {"a voice without an Output",
       {envelope(0, 64, 64, 64, 128), stackOp(kStackPop)},
       true,
       TrackSound::kNoWayToTheMix},
      {"no Output and no notes: the way to the mix is what is missing first",
       {envelope(0, 64, 64, 64, 128), stackOp(kStackPop)},
       false,
       TrackSound::kNoWayToTheMix},
      {"a constant without notes, nothing waiting for one",
       {stackOp(kStackPushNote), pan(), output(128, 0)},
       false,
       TrackSound::kSounds},
      {"a Store into its main-left word instead of an Output",
       {envelope(0, 64, 64, 64, 128), store(128, kRecordIndexMainLeft | kStorePopFlag)},
       true,
       TrackSound::kSounds},
      {"a Store into a workspace word only",
       {envelope(0, 64, 64, 64, 128), store(128, (9 + 4) | kStorePopFlag)},
       true,
       TrackSound::kNoWayToTheMix},
  };
  for (const Case& c : cases) {
    SongBuilder builder;
    // Pattern 1 starts note 60, holds it three rows and then releases. It is ordered only when the
    // case plays notes; otherwise track 7 plays pattern 0 throughout, all releases.
    builder.pattern(1, {60, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    builder.program(7, c.units);
    if (c.playsNotes) builder.order(7, 10, 1);
    const SongTables song = builder.build();
    const std::array<TrackSound, kTrackCount> sounds = trackSounds(song.view());
    EXPECT_EQ(sounds[7], c.sound) << c.what;
    for (int t = 0; t < kTrackCount; ++t) {
      if (t == 7) continue;
      // Every other track keeps an empty program, so each must report kEmptyProgram whatever track
      // 7 does.
      EXPECT_EQ(sounds[t], TrackSound::kEmptyProgram) << c.what << ", track " << t;
    }
    // Only kSounds puts a track into the sounding mask; each other outcome leaves it empty.
    EXPECT_EQ(soundingTracks(song.view()), c.sound == TrackSound::kSounds ? 1u << 7 : 0u) << c.what;
    // This mask depends on the program alone, not on whether notes are ordered.
    EXPECT_EQ(tracksWithUnits(decodePrograms(song.view())), c.units.empty() ? 0u : 1u << 7)
        << c.what;
  }
}

TEST(TrackFacts, TheShippedSongSoundsOnItsFirstFiveTracks) {
  // Tracks 0 to 4 are the ones whose order lists start notes, and the same five sound. Every
  // track's program has units.
  EXPECT_EQ(tracksStartingNotes(song::shippedSong()), 0b11111u);
  EXPECT_EQ(soundingTracks(song::shippedSong()), 0b11111u);
  EXPECT_EQ(tracksWithUnits(decodePrograms(song::shippedSong())), kAllTracks);
}

// ---------------------------------------------------------------------------
// Timing

// A song of 4 slots, 64 ticks. Its programs are all empty: the note bytes
// alone make the notes.
constexpr SongClock kShortClock{1000, 4};
// A tick count of 4 slots times 16 rows.
constexpr int kShortTicks = 64;

using Rows = std::array<uint8_t, kRowsPerPattern>;

// A pattern that starts a note at `row` with `byte` and then holds.
Rows noteAt(int row, uint8_t byte) {
  // Rows before `row` stay 0, a release. For example, noteAt(8, 62) gives releases on rows 0 to 7,
  // 62 on row 8, and holds on rows 9 to 15.
  Rows rows{};
  for (int r = row; r < kRowsPerPattern; ++r) rows[r] = kHold;
  rows[row] = byte;
  return rows;
}

// Each NoteSpan is {track, start tick, end tick, note}, with the end tick exclusive; slot s starts
// at tick 16 × s. In the third case the note starts on slot 2's row 2 (32 + 2 = 34) and is
// released on row 5 (tick 37).
TEST(SongTiming, NotesLastFromTheirByteToTheNextReleaseOrNote) {
  struct Placed {
    int track;
    int slot;
    Rows rows;
  };
  struct Case {
    const char* what;
    std::vector<Placed> patterns;
    std::vector<NoteSpan> notes;
  };
  const Rows holds = [] {
    Rows rows;
    rows.fill(kHold);
    return rows;
  }();
  // In "the next note replaces", slot 1 starts at tick 16. Notes start on rows 0, 2, 5 and 6
  // (ticks 16, 18, 21, 22), and the release on row 7 ends the last at 23.
  const Case cases[] = {
      {"an empty song", {}, {}},
      {"a note held across two slots, released in the third",
       {{2, 0, noteAt(0, 60)}, {2, 1, holds}, {2, 2, {1, 1, 1, 1, 0}}},
       {{2, 0, 36, 60}}},
      {"a release ends the note; the releases after it end nothing",
       {{0, 2, {0, 0, 62, 1, 1, 0, 0, 1, 0}}},
       {{0, 34, 37, 62}}},
      {"every release byte ends a note: 0 and 128..255",
       {{1, 0, {60, 128, 61, 255, 62, 200, 63, 0}}},
       {{1, 0, 1, 60}, {1, 2, 3, 61}, {1, 4, 5, 62}, {1, 6, 7, 63}}},
      {"the next note replaces the one before, even the same note",
       {{3, 1, {60, 1, 64, 1, 1, 64, 2, 0}}},
       {{3, 16, 18, 60}, {3, 18, 21, 64}, {3, 21, 22, 64}, {3, 22, 23, 2}}},
      {"a note never released ends at the song's end",
       {{4, 3, noteAt(15, 127)}},
       {{4, kShortTicks - 1, kShortTicks, 127}}},
      {"held to the end from the first slot, through slots that only hold",
       {{6, 0, noteAt(0, 48)}, {6, 1, holds}, {6, 2, holds}, {6, 3, holds}},
       {{6, 0, kShortTicks, 48}}},
      {"holds with no note before them start nothing",
       {{5, 0, holds}, {5, 1, {1, 1, 0, 1}}, {5, 2, noteAt(8, 70)}},
       {{5, 40, 48, 70}}},  // slot 3 plays pattern 0, all releases
      {"in order of start, then of track",
       {{9, 0, noteAt(4, 50)},
        {1, 0, noteAt(4, 51)},
        {15, 0, noteAt(2, 52)},
        {0, 1, noteAt(0, 53)}},
       {{15, 2, 16, 52}, {1, 4, 16, 51}, {9, 4, 16, 50}, {0, 16, 32, 53}}},
  };
  // Placement p uses pattern p + 1, so pattern 0 (all releases) fills every slot no case names.
  // clock() comes first because it empties the order lists.
  for (const Case& c : cases) {
    SongBuilder builder;
    builder.clock(kShortClock);
    for (size_t p = 0; p < c.patterns.size(); ++p) {
      const Placed& placed = c.patterns[p];
      builder.pattern(static_cast<int>(p) + 1, placed.rows)
          .order(placed.track, placed.slot, static_cast<uint8_t>(p + 1));
    }
    const SongTables song = builder.build();
    EXPECT_EQ(noteSpans(song.view()), c.notes) << c.what;
  }
}

TEST(SongTiming, SectionsStartWhereTheSoundingTracksChange) {
  SongBuilder builder;
  builder.clock({1000, 8});
  // Track 0: from slot 0 to slot 1's row 3. Track 1: slot 1 from row 8,
  // released on slot 2's first row, which leaves slot 2 without it; again
  // from slot 4's last row to the end. Track 2: from slot 6 to the end.
  // Slots 2 and 3 sound nothing, and are one section.
  builder.pattern(1, noteAt(0, 60))
      .pattern(2, {1, 1, 1, 0})
      .pattern(3, noteAt(8, 62))
      .pattern(4, noteAt(15, 64))
      .pattern(6, noteAt(0, 66));
  // Pattern 7 holds through all sixteen rows; it carries notes on through later slots.
  Rows holds;
  holds.fill(kHold);
  builder.pattern(7, holds);
  builder.order(0, 0, 1).order(0, 1, 2);
  builder.order(1, 1, 3).order(1, 4, 4).order(1, 5, 7).order(1, 6, 7).order(1, 7, 7);
  builder.order(2, 6, 6).order(2, 7, 7);
  const SongTables song = builder.build();
  // Each section is {first slot, mask of tracks sounding anywhere in it}. Slot 1 holds track 0 up
  // to row 3 and track 1 from row 8, so its mask is 0b11. Slots 3, 5 and 7 sound the same tracks
  // as the slot before them, so they start no section.
  const std::vector<SongSection> expected = {{0, 0b1}, {1, 0b11}, {2, 0}, {4, 0b10}, {6, 0b110}};
  EXPECT_EQ(songSections(song.view()), expected);
}

// Sections must start at slot 0, in rising slot order, with no two neighbours sharing a mask.
// Together they must cover exactly the tracks that start notes.
TEST(SongTiming, TheShippedSongsSectionsHoldEveryTrackThatStartsNotes) {
  const SongView shipped = song::shippedSong();
  const std::vector<SongSection> sections = songSections(shipped);
  ASSERT_FALSE(sections.empty());
  EXPECT_EQ(sections.front().firstSlot, 0);
  uint32_t tracks = 0;
  for (size_t s = 0; s < sections.size(); ++s) {
    tracks |= sections[s].tracks;
    if (s > 0) {
      EXPECT_GT(sections[s].firstSlot, sections[s - 1].firstSlot);
      EXPECT_NE(sections[s].tracks, sections[s - 1].tracks);
    }
  }
  EXPECT_EQ(tracks, tracksStartingNotes(shipped));
  // Every note lies inside the song and ends after it starts.
  for (const NoteSpan& note : noteSpans(shipped)) {
    EXPECT_GE(note.startTick, 0);
    EXPECT_LT(note.startTick, note.endTick);
    // ticks() is the song's last tick bound; an end tick equal to it is a note held to the song's
    // end.
    EXPECT_LE(note.endTick, shipped.clock.ticks());
  }
}

}  // namespace
