// The song clock, the interpreter and the output stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "song_builder.h"
#include "synth/fast_path.h"
#include "synth/song_tables.h"
#include "synth/synth.h"
#include "synth/units.h"

using namespace synth;
using namespace testing_song;

namespace {

// Track 0 plays its note as a value: note/128 through Pan into the main pair.
std::vector<Unit> noteProgram() {
  // Each note reaches the output as note/128 halved by Pan. Note 64 gives 0.5 and then 0.25, and
  // note 96 gives 0.375, the values the render-loop test expects.
  return {stackOp(kStackPushNote), pan(), output(128, 0)};
}

// Each byte read lands in the next slot as byte/128, the stream position moves on by the count,
// and the return value is the last byte read.
TEST(FetchParameters, ScalesBytesAndReturnsTheLastUnsigned) {
  UnitBench bench;
  bench.engine->scratch.slots[3] = 7.0f;
  std::vector<uint8_t> stream = {255, 64, 0};
  bench.engine->song.parameterStream = stream.data();
  bench.engine->parameterPosition = 0;
  // Reading three bytes fills slots 0..2 with 255/128, 64/128 and 0, and returns the last byte, 0.
  EXPECT_EQ(fetchParameters(*bench.engine, 3), 0u);
  bench.engine->parameterPosition = 0;
  // After the rewind, one byte overwrites only slot 0 (255/128 = 1.9921875). Slot 1 still holds
  // 0.5, left there by the first call.
  EXPECT_EQ(fetchParameters(*bench.engine, 1), 255u);
  EXPECT_EQ(bench.engine->scratch.slots[0], 1.9921875f);
  EXPECT_EQ(bench.engine->scratch.slots[1], 0.5f);
  EXPECT_EQ(bench.engine->scratch.slots[3], 7.0f) << "slots past the count stay as they were";
  EXPECT_EQ(bench.engine->parameterPosition, 1u);
}

// The expected values follow 2^(-24 * byte/128): byte 16 gives 2^-3 = 0.125, byte 32 gives 2^-6,
// and byte 128 gives 2^-24.
TEST(Exp2, ParameterFormGivesTheRateOfAByte) {
  struct Case {
    uint8_t byte;
    double expected;
  };
  for (Case c :
       {Case{0, 1.0}, Case{16, 0.125}, Case{32, 1.0 / 64}, Case{128, std::ldexp(1.0, -24)}}) {
    ParameterScratch scratch{};
    // The slot is filled the way fetchParameters fills it: the byte over 128.
    scratch.slots[2] = c.byte * (1.0f / 128);
    EXPECT_EQ(exp2Parameter(scratch, 2), c.expected) << "byte " << int(c.byte);
  }
}

TEST(Exp2, ValueFormSplitsOffTheFractionWithTheSignOfX) {
  // The integer part is cut toward zero, so -1.5 splits into -1 and a fraction of -0.5, not into
  // -2 and +0.5.
  EXPECT_EQ(exp2Value(-1.5), std::exp2(-0.5) * std::exp2(-1.0));
  EXPECT_EQ(exp2Value(2.25), std::exp2(0.25) * 4.0);
  EXPECT_EQ(exp2Value(0.0), 1.0);
  EXPECT_EQ(exp2Value(-24.0), std::ldexp(1.0, -24));
}

TEST(OutputClamp, FollowsTheTestsInOrder) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in, out;
  };
  for (Case c : {Case{1.5f, 1.0f}, Case{-3.0f, -1.0f}, Case{1.0f, 1.0f}, Case{-1.0f, -1.0f},
                 Case{0.25f, 0.25f}, Case{inf, 1.0f}, Case{-inf, -1.0f}}) {
    EXPECT_EQ(clampOutput(c.in), c.out) << c.in;
  }
  // NaN comes out as +1, so a bad sum still clips to full scale rather than passing NaN to the
  // output.
  EXPECT_EQ(clampOutput(std::numeric_limits<float>::quiet_NaN()), 1.0f);
  EXPECT_TRUE(std::signbit(clampOutput(-0.0f))) << "-0 passes unchanged";
}

// The block clamp against the frame-by-frame one: every pairing of edge
// values, on odd and even counts, into fresh stats (which then find the
// first frames gone bad) and into stats that already hold counts.
TEST(OutputClamp, ABlockAtOnceCountsAndClampsAsFrameByFrame) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // These are the edges of clamping: zeros of both signs, the float just above 1, finite values
  // near the float limit, both infinities, NaN of both signs and a subnormal. Fifteen values give
  // 225 pairings.
  const float values[] = {0.0f,  -0.0f, 0.5f,   -0.75f, 1.0f, -1.0f, std::nextafter(1.0f, 2.0f),
                          -1.5f, 3e38f, -3e38f, inf,    -inf, nan,   -nan,
                          1e-45f};
  std::vector<Frame> frames;
  for (float l : values) {
    // Left varies slowest, so pairing index = 15 * left index + right index.
    for (float r : values) frames.push_back({l, r});
  }
  // Frames before the pairings: where the first bad one falls counts them.
  for (size_t quiet = 0; quiet < 3; ++quiet) frames.insert(frames.begin(), Frame{0.5f, -0.5f});
  const RenderStats fresh{};
  // These stats already hold nonzero counts and peaks, so both paths must add to what is there and
  // agree on it.
  const RenderStats counting{0.25f, 2.0f, 3, 4, 5, 6, 100, 7, 8};
  // The counts cover zero, odd and even sizes, and the whole 228 frames (3 quiet frames plus 225
  // pairings).
  for (const RenderStats& before : {fresh, counting})
    for (uint32_t count : {uint32_t{0}, uint32_t{1}, uint32_t{2}, uint32_t{7}, uint32_t{40},
                           static_cast<uint32_t>(frames.size())}) {
      RenderStats oneByOne = before;
      std::vector<Frame> expected(frames.begin(), frames.begin() + count);
      for (Frame& f : expected) {
        // Each frame gets a fresh record whose main pair holds the raw values. addToStats takes
        // these unclamped sums together with the clamped frame, so peaks and non-finite counts see
        // the values before the clamp.
        InstrumentRecord global{};
        global.mainLeft = f.left;
        global.mainRight = f.right;
        f = {clampOutput(f.left), clampOutput(f.right)};
        addToStats(oneByOne, global, f);
      }
      RenderStats atOnce = before;
      std::vector<Frame> block(frames.begin(), frames.begin() + count);
      clampFrames(block.data(), count, atOnce);
      // The frames are compared bit by bit, because == would fail on NaN against NaN and pass 0
      // against -0.
      EXPECT_TRUE(std::equal(block.begin(), block.end(), expected.begin(), [](Frame a, Frame b) {
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
      })) << count;
      EXPECT_EQ(atOnce.peakLeft, oneByOne.peakLeft) << count;
      EXPECT_EQ(atOnce.peakRight, oneByOne.peakRight) << count;
      EXPECT_EQ(atOnce.clampedLeft, oneByOne.clampedLeft) << count;
      EXPECT_EQ(atOnce.clampedRight, oneByOne.clampedRight) << count;
      EXPECT_EQ(atOnce.clampedFrames, oneByOne.clampedFrames) << count;
      EXPECT_EQ(atOnce.nonFinite, oneByOne.nonFinite) << count;
      // The frame counter grows by exactly the block size, even when the block is empty.
      EXPECT_EQ(atOnce.frames, before.frames + count) << count;
      EXPECT_EQ(oneByOne.frames, atOnce.frames) << count;
      EXPECT_EQ(atOnce.firstClamped, oneByOne.firstClamped) << count;
      EXPECT_EQ(atOnce.firstNonFinite, oneByOne.firstNonFinite) << count;
    }
  // The first pairing beyond full scale is {0, nextafter(1)} at index 6 of
  // the pairings; the first not finite is {0, inf} at index 10.
  RenderStats whole{};
  std::vector<Frame> block = frames;
  clampFrames(block.data(), static_cast<uint32_t>(block.size()), whole);
  // Left is values[0] = 0 and right is values[6] = nextafter(1), which is pairing 6. The 3 quiet
  // frames put it at index 9.
  EXPECT_EQ(whole.firstClamped, 3u + 6);
  EXPECT_EQ(whole.firstNonFinite, 3u + 10);
}

// Byte 1 holds. Byte 0 and every byte from 128 up release, adding one to releaseCount. Bytes
// 2..127 start that note, set releaseCount to 0 and clear the workspaces, but not the output
// words.
TEST(NoteUpdate, AppliesEachKindOfNoteByte) {
  struct Case {
    uint8_t byte;
    int releaseCountAfter;  // starting from 3
    int noteAfter;          // starting from 50
  };
  const Case cases[] = {
      {1, 3, 50},                              // hold
      {0, 4, 50},                              // release
      {128, 4, 50},                            // negative bytes release too
      {200, 4, 50},  {255, 4, 50}, {2, 0, 2},  // lowest new note
      {50, 0, 50},                             // the playing note starts again
      {127, 0, 127},
  };
  for (const Case& c : cases) {
    // Row 0 carries the byte under test and the other rows hold. order(0, 0, 1) puts pattern 1 in
    // track 0's slot 0.
    SongTables song = SongBuilder()
                          .pattern(1, {c.byte, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
                          .order(0, 0, 1)
                          .build();
    SongRun run(std::move(song));
    InstrumentRecord& r = run.record(0);
    r.releaseCount = 3;
    r.note = 50;
    r.workspaces[5].setFloat(2, 0.5f);
    r.mainLeft = 0.25f;
    r.auxRight = -0.5f;
    // Tick 0 reads row 0 of slot 0.
    updateTrackNote(*run.engine, 0, 0);
    EXPECT_EQ(r.releaseCount, c.releaseCountAfter) << "byte " << int(c.byte);
    EXPECT_EQ(r.note, c.noteAfter) << "byte " << int(c.byte);
    // releaseCount 0 after the update is how the table marks a new note.
    bool newNote = c.releaseCountAfter == 0;
    EXPECT_EQ(r.workspaces[5].asFloat(2), newNote ? 0.0f : 0.5f) << "byte " << int(c.byte);
    EXPECT_EQ(r.mainLeft, 0.25f) << "output words survive a new note";
    EXPECT_EQ(r.auxRight, -0.5f);
  }
}

TEST(NoteUpdate, ReadsTheRowOfTheTickThroughTheOrderList) {
  // Track 3 plays pattern 2 in slot 1: ticks 16..31 read its rows.
  SongTables song = SongBuilder()
                        .pattern(2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 77, 0, 0})
                        .order(3, 1, 2)
                        .build();
  SongRun run(std::move(song));
  // Ticks 0..47 run through three pattern slots. Slot 0 and slot 2 have no pattern set, so every
  // row there releases.
  for (int tick = 0; tick < 48; ++tick) {
    updateTrackNote(*run.engine, 2, tick);
    updateTrackNote(*run.engine, 3, tick);
  }
  // 29 releases before the note at tick 29, then 18 after it.
  EXPECT_EQ(run.record(3).note, 77);
  // After the reset at tick 29, ticks 30..47 each add one release: 18.
  EXPECT_EQ(run.record(3).releaseCount, 18);
  EXPECT_EQ(run.record(2).releaseCount, 48) << "a silent track counts every release row";
}

TEST(RenderLoop, NotesChangeOnlyAtTheFirstSampleOfATick) {
  SongTables song = SongBuilder()
                        .pattern(1, {64, 1, 0, 96, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
                        .order(0, 0, 1)
                        .program(0, noteProgram())
                        .program(16, {accumulate(kAccumulateMain), output(128, 0)})
                        .build();
  SongRun run(std::move(song));
  // Sample 0 of tick 0 already plays the note: the update precedes the program.
  EXPECT_EQ(run.step().left, 0.25f);
  // The release at tick 2 leaves the note at 64, so all three ticks play 0.25.
  for (int n = 1; n < 3 * kStandardClock.samplesPerTick; ++n) {
    ASSERT_EQ(run.step().left, 0.25f) << "frame " << n;
  }
  EXPECT_EQ(run.step().left, 0.375f) << "tick 3 brings note 96";
}

TEST(VoiceEnd, LooksAtTheLowByteOfTheFirstWorkspaceWord) {
  struct Case {
    uint32_t word;
    bool ends;
  };
  // Only the low byte counts: 260 is 0x104 and 0x404 also has low byte 4, so both end the voice,
  // while 5, 3 and 0 do not.
  for (Case c : {Case{4, true}, Case{260, true}, Case{0x404, true}, Case{5, false}, Case{3, false},
                 Case{0, false}}) {
    SongTables song = SongBuilder().build();
    SongRun run(std::move(song));
    InstrumentRecord& r = run.record(0);
    r.note = 60;
    r.releaseCount = 2;
    r.workspaces[0].words[0] = c.word;
    r.mainLeft = 0.5f;
    // With an empty program, the only effect is the end check, which sets the note to 0.
    runInstrument(*run.engine, r);
    EXPECT_EQ(r.note, c.ends ? 0 : 60) << c.word;
    EXPECT_EQ(r.releaseCount, 2);
    EXPECT_EQ(r.workspaces[0].words[0], c.word) << "only note changes";
    EXPECT_EQ(r.mainLeft, 0.5f);
  }
}

TEST(GlobalInstrument, SeesNote16AndIsNeverReset) {
  // The global program keeps adding into a workspace word: nothing resets it.
  SongTables song =
      SongBuilder()
          .pattern(1, {60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60})
          .order(0, 0, 1)
          .program(16,
                   {stackOp(kStackPushNote), store(128, 4 | kStoreAddFlag), pan(), output(128, 0)})
          .build();
  SongRun run(std::move(song));
  EXPECT_EQ(run.step().left, 0.0625f) << "note 16 / 128, halved by Pan";
  for (int n = 1; n < 3 * kStandardClock.samplesPerTick; ++n) run.step();
  // Each sample adds 16/128 = 0.125 to word 4 across three ticks of samples, which shows nothing
  // clears the global workspace between ticks.
  EXPECT_EQ(run.global().workspaces[0].asFloat(4), 0.125f * 3 * kStandardClock.samplesPerTick);
  // The global record keeps note 16 and never counts a release, although track 0 plays 60.
  EXPECT_EQ(run.global().note, 16);
  EXPECT_EQ(run.global().releaseCount, 0);
}

TEST(Interpreter, ReadPositionsCoverEveryProgramOnce) {
  // Empty programs and parameterless units in between; each sample must
  // consume exactly the streams, whatever the notes.
  SongTables song =
      SongBuilder()
          .program(0, {noOp(), stackOp(kStackPushNote), pan(), noOp(), output(128, 0)})
          .program(1, {})
          .program(2, {stackOp(kStackPushNote), filter(64, 64, 1), pan(), output(64, 64)})
          .program(16, {accumulate(kAccumulateMain), output(128, 0)})
          .build();
  // The stream sizes are taken before the tables move into the run.
  const uint32_t commands = static_cast<uint32_t>(song.commandStream.size());
  const uint32_t parameters = static_cast<uint32_t>(song.parameterStream.size());
  SongRun run(std::move(song));
  for (int n = 0; n < 3; ++n) {
    run.step();
    // After every sample, both positions stand exactly at the stream ends, so each sample reads
    // every program once, empty programs included.
    EXPECT_EQ(run.engine->commandPosition, commands);
    EXPECT_EQ(run.engine->parameterPosition, parameters);
    // Every unit's pushes and pops balance, so no sample leaves values on the stack.
    EXPECT_EQ(run.engine->stack.depth, 0);
  }
}

TEST(Interpreter, EveryUnitTakesTheNextWorkspace) {
  // StackOp, NoOp, Filter: the Filter works in workspace 2 even on a note.
  SongTables song =
      SongBuilder()
          .pattern(1, {60, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
          .order(0, 0, 1)
          .program(0, {stackOp(kStackPushNote), noOp(), filter(64, 64, 1), pan(), output(128, 0)})
          .build();
  SongRun run(std::move(song));
  run.step();
  run.step();
  const InstrumentRecord& r = run.record(0);
  // After two samples the Filter has left nonzero state in words 0 and 2 of workspace 2, the third
  // unit's workspace.
  EXPECT_NE(r.workspaces[2].asFloat(0), 0.0f);
  EXPECT_NE(r.workspaces[2].asFloat(2), 0.0f);
  // NoOp's workspace 1 and Pan's workspace 3 stay all zero.
  for (int w = 0; w < kWorkspaceWords; ++w) {
    EXPECT_EQ(r.workspaces[1].words[w], 0u);
    EXPECT_EQ(r.workspaces[3].words[w], 0u);
  }
}

TEST(RenderFrames, WritesEachFrameOnceAndReportsTheClamp) {
  // Track 0 sends (left 0.46875, right 1.875) for note 60; the global mix
  // passes it on, so only the right channel clips.
  SongTables song = SongBuilder()
                        .pattern(1, {60, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
                        .order(0, 0, 1)
                        .program(0, {stackOp(kStackPushNote), stackOp(kStackDuplicate),
                                     stackOp(kStackAdd), stackOp(kStackDuplicate),
                                     stackOp(kStackAdd), stackOp(kStackPushNote), output(128, 0)})
                        .program(16, {accumulate(kAccumulateMain), output(128, 0)})
                        .build();
  // The extra 1000 frames are set to 9 to show any write past the 4000 requested.
  std::vector<Frame> out(5000, Frame{9.0f, 9.0f});
  auto engine = makeEngine();
  RenderProgress progress{};
  RenderStats stats{};
  renderFrames(*engine, song.view(), out.data(), 4000, &progress, &stats);
  EXPECT_EQ(progress.framesWritten.load(), 4000u);
  for (int n = 0; n < 4000; ++n) {
    ASSERT_EQ(out[n].left, 0.46875f) << n;
    ASSERT_EQ(out[n].right, 1.0f) << n;
  }
  EXPECT_EQ(out[4000].left, 9.0f) << "nothing past the requested frames";
  EXPECT_EQ(stats.clampedLeft, 0u);
  // Every frame clips on the right, while the peaks keep the unclamped 1.875.
  EXPECT_EQ(stats.clampedRight, 4000u);
  EXPECT_EQ(stats.peakLeft, 0.46875f);
  EXPECT_EQ(stats.peakRight, 1.875f);
}

}  // namespace
