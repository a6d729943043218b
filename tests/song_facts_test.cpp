// What the engine reads off a song's tables for everyone else: the streams
// decoded unit by unit (also when they are broken), and which tracks start
// notes and can sound.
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
  int program = -1;
  int unit = -1;
};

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
    w.program = decoder.program();
    w.unit = decoder.unitIndex();
    return w;
  }
}

std::string emptyPrograms(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += 'p';
  return out;
}

TEST(StreamDecoder, StopsAtTheSongsEndOrAtTheFirstBrokenRead) {
  SongBuilder builder;
  builder.program(0, {envelope(0, 64, 64, 64, 128), pan(), output(128, 0)});
  builder.program(16, {accumulate(kAccumulateMain), output(64, 0)});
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
  const Case cases[] = {
      {"the last end byte missing", [](SongTables& t) { t.commandStream.pop_back(); },
       "uuup" + emptyPrograms(15) + "uuC", 16, 1},
      {"an opcode past the table", [](SongTables& t) { t.commandStream[1] = kOpcodeCount; }, "uO",
       0, 1},
      {"the Output's last byte missing", [](SongTables& t) { t.parameterStream.pop_back(); },
       "uuup" + emptyPrograms(15) + "uP", 16, 1},
      {"no parameter bytes at all", [](SongTables& t) { t.parameterStream.clear(); }, "P", 0, 0},
  };
  for (const Case& c : cases) {
    SongTables broken = good;
    c.change(broken);
    const Walk w = walk(broken.view());
    EXPECT_EQ(w.steps, c.steps) << c.what;
    EXPECT_EQ(w.program, c.program) << c.what;
    EXPECT_EQ(w.unit, c.unit) << c.what;
  }
}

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
  const uint32_t parameterOffsets[] = {0, 1, 2, 5, 8, 8};
  for (size_t u = 0; u < units.size(); ++u) {
    EXPECT_EQ(units[u].depthBefore, depths[u]) << "unit " << u;
    EXPECT_EQ(units[u].commandOffset, commandOffsets[u]) << "unit " << u;
    EXPECT_EQ(units[u].parameterOffset, parameterOffsets[u]) << "unit " << u;
  }
  const SongSummary summary = summarizeSong(song.view());
  EXPECT_EQ(summary.deepestStack, 2);
  EXPECT_EQ(summary.commandBytes, song.commandStream.size());
  EXPECT_EQ(summary.parameterBytes, song.parameterStream.size());
}

TEST(StreamDecoder, CountsTheDelayLinesOfEveryProgram) {
  SongBuilder builder;
  builder.program(2, {stackOp(kStackPushNote), delay(64, 128, 64, 64, 3, 5), stackOp(kStackPop)});
  builder.program(16, {accumulate(kAccumulateAux), delay(40, 128, 125, 64, 1, 8),
                       delay(40, 128, 125, 64, 9, 8), stackOp(kStackPop), stackOp(kStackPop)});
  const SongTables song = builder.build();
  EXPECT_EQ(delayLinesPerSample(song.view()), 21);
  EXPECT_EQ(summarizeSong(song.view()).delayLinesPerSample, 21);
  EXPECT_EQ(delayLinesPerSample(song::shippedSong()), 30);
}

// ---------------------------------------------------------------------------
// Tracks

TEST(TrackFacts, OnlyNewNoteBytesStartNotes) {
  // Holds and every kind of release start nothing; 2 and 127 are notes.
  struct Case {
    uint8_t row;
    bool starts;
  } const cases[] = {{0, false},  {1, false},   {2, true},    {60, true},
                     {127, true}, {128, false}, {200, false}, {255, false}};
  for (const Case& c : cases) {
    SongBuilder builder;
    std::array<uint8_t, kRowsPerPattern> rows{};
    rows[5] = c.row;
    builder.pattern(1, rows).order(4, 63, 1);
    const SongTables song = builder.build();
    EXPECT_EQ(slotStartsNote(song.view(), 4, 63), c.starts) << int{c.row};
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
    builder.pattern(1, {60, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    builder.program(7, c.units);
    if (c.playsNotes) builder.order(7, 10, 1);
    const SongTables song = builder.build();
    const std::array<TrackSound, kTrackCount> sounds = trackSounds(song.view());
    EXPECT_EQ(sounds[7], c.sound) << c.what;
    for (int t = 0; t < kTrackCount; ++t) {
      if (t == 7) continue;
      EXPECT_EQ(sounds[t], TrackSound::kEmptyProgram) << c.what << ", track " << t;
    }
    EXPECT_EQ(soundingTracks(song.view()), c.sound == TrackSound::kSounds ? 1u << 7 : 0u) << c.what;
    EXPECT_EQ(tracksWithUnits(decodePrograms(song.view())), c.units.empty() ? 0u : 1u << 7)
        << c.what;
  }
}

TEST(TrackFacts, TheShippedSongSoundsOnItsFirstFiveTracks) {
  EXPECT_EQ(tracksStartingNotes(song::shippedSong()), 0b11111u);
  EXPECT_EQ(soundingTracks(song::shippedSong()), 0b11111u);
  EXPECT_EQ(tracksWithUnits(decodePrograms(song::shippedSong())), kAllTracks);
}

}  // namespace
