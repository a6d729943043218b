// StackOp, Store, Pan, Output, Accumulate and NoOp.
#include <gtest/gtest.h>

#include "song_builder.h"
#include "synth/song_tables.h"
#include "synth/synth.h"
#include "synth/units.h"

using namespace synth;
using namespace testing_song;

namespace {

// Every case starts from the same five-value stack with 0.5 on top and note 60, whose note value
// is 60 / 128 = 0.46875. Pairs count down from the top: x1 = 0.5, x2 = 2, x3 = 3, x4 = 4. So
// AddPairs leaves 3 + 0.5 = 3.5 and 4 + 2 = 6, and an unknown byte multiplies them instead, giving
// 3 × 0.5 = 1.5 and 4 × 2 = 8.
TEST(StackOp, EveryOperation) {
  struct Case {
    uint8_t operation;
    std::vector<double> after;  // bottom first; before is always {9, 4, 3, 2, 0.5}
  };
  const Case cases[] = {
      {kStackPop, {9, 4, 3, 2}},
      {kStackAdd, {9, 4, 3, 2.5}},
      {kStackMultiply, {9, 4, 3, 1}},
      {kStackDuplicate, {9, 4, 3, 2, 0.5, 0.5}},
      {kStackExchange, {9, 4, 3, 0.5, 2}},
      {kStackAddKeep, {9, 4, 3, 2, 2.5}},
      {kStackMultiplyKeep, {9, 4, 3, 2, 1}},
      {kStackAddPairs, {9, 6, 3.5}},  // x3 + x1, x4 + x2
      {kStackPushNote, {9, 4, 3, 2, 0.5, 0.46875}},
      {0, {9, 8, 1.5}},  // every byte outside 1..9 multiplies the pairs
      {10, {9, 8, 1.5}},
      {200, {9, 8, 1.5}},
      {255, {9, 8, 1.5}},
  };
  for (const Case& c : cases) {
    UnitBench bench;  // note 60
    bench.setStack({9, 4, 3, 2, 0.5});
    // A StackOp reads exactly one parameter byte, its operation, whatever that byte holds.
    EXPECT_EQ(bench.run(stackOp(c.operation)), 1u);
    EXPECT_EQ(bench.stackBottomFirst(), c.after) << "operation " << int(c.operation);
  }
}

// The note pushed is the record's note divided by 128, read at run time: 0 gives 0, and 16 gives
// 0.125.
TEST(StackOp, PushNoteReadsTheRunningRecord) {
  UnitBench bench;
  bench.setStack({});
  bench.record().note = 0;
  EXPECT_EQ(bench.runTop(stackOp(kStackPushNote)), 0.0);
  bench.record().note = 16;
  EXPECT_EQ(bench.runTop(stackOp(kStackPushNote)), 0.125);
}

TEST(Store, AmountScalesTheTopValue) {
  struct Case {
    uint8_t amount;
    float written;  // for top value 0.5
  };
  // The written value is top × (amount − 64) / 64. So 64 writes 0, 0 writes −0.5, 96 writes 0.25,
  // and 255 writes 0.5 × 191 / 64 = 1.4921875.
  for (Case c :
       {Case{64, 0.0f}, Case{128, 0.5f}, Case{0, -0.5f}, Case{255, 1.4921875f}, Case{96, 0.25f}}) {
    UnitBench bench;
    bench.setStack({0.5});
    bench.workspace(3).setFloat(4, 7.0f);
    // Index 3 × 9 + 4 names word 4 of workspace 3, so a workspace number and word number fold into
    // one index.
    EXPECT_EQ(bench.run(store(c.amount, 3 * 9 + 4)), 3u) << "amount byte and a 16-bit word";
    EXPECT_EQ(bench.workspace(3).asFloat(4), c.written) << "amount " << int(c.amount);
    EXPECT_EQ(bench.stackBottomFirst(), std::vector<double>{0.5}) << "no pop flag: top stays";
  }
}

TEST(Store, AddAndPopFlags) {
  UnitBench bench;
  bench.setStack({1.0, 0.25});
  bench.workspace(1).setFloat(5, 2.0f);
  // Index 14 is word 5 of workspace 1. With the add flag and amount 128, the 0.25 on top is added
  // to the 2.0 already there.
  bench.run(store(128, 14 | kStoreAddFlag));
  EXPECT_EQ(bench.workspace(1).asFloat(5), 2.25f);
  bench.run(store(64, 14 | kStoreAddFlag));
  EXPECT_EQ(bench.workspace(1).asFloat(5), 2.25f) << "amount 64 with add leaves the target";
  // With the pop flag the top value is removed after the store, leaving only the 1.0 below it.
  bench.run(store(128, 14 | kStoreAddFlag | kStorePopFlag));
  EXPECT_EQ(bench.workspace(1).asFloat(5), 2.5f);
  EXPECT_EQ(bench.stackBottomFirst(), std::vector<double>{1.0});
  // A record index can be the store target in place of a workspace word. Amount 0 negates the
  // remaining 1.0, and the pop then empties the stack.
  bench.run(store(0, kRecordIndexMainRight | kStorePopFlag));
  EXPECT_EQ(bench.record().mainRight, -1.0f);
  EXPECT_EQ(bench.stack().depth, 0);
}

TEST(Store, RoundsToFloat32AndReadsTheTargetAsFloat32) {
  UnitBench bench;
  bench.setStack({1.0 / 3});
  bench.workspace(0).setInt(7, 1);  // an int word read as float: the smallest denormal
  // The target is read as float32 and the sum rounds to float32, so it must match the same
  // rounding done in double here.
  bench.run(store(128, 7 | kStoreAddFlag));
  EXPECT_EQ(bench.workspace(0).asFloat(7),
            static_cast<float>(static_cast<double>(std::bit_cast<float>(1u)) + 1.0 / 3));
  bench.run(store(128, kRecordIndexAuxLeft));
  EXPECT_EQ(bench.record().auxLeft, static_cast<float>(1.0 / 3));
}

TEST(Store, AFlagAddedAtEverySampleAccumulatesUntilANewNote) {
  SongTables song =
      SongBuilder()
          .pattern(1, {60, 1, 1, 1, 1, 1, 1, 1, 60, 1, 1, 1, 1, 1, 1, 1})
          .order(0, 0, 1)
          .program(0, {stackOp(kStackPushNote), store(128, 2 | kStoreAddFlag), stackOp(kStackPop)})
          .build();
  SongRun run(std::move(song));
  // Each step renders one sample, and the program adds the note value 0.46875 once per sample.
  for (int n = 0; n < 10; ++n) run.step();
  EXPECT_EQ(run.record(0).workspaces[0].asFloat(2), 10 * 0.46875f);
  while (run.frame < 8 * kStandardClock.samplesPerTick) run.step();
  EXPECT_EQ(run.record(0).workspaces[0].asFloat(2), 0.46875f * 8 * kStandardClock.samplesPerTick);
  run.step();  // the new note at tick 8 zeroes the word before the program adds once
  EXPECT_EQ(run.record(0).workspaces[0].asFloat(2), 0.46875f);
}

TEST(Pan, HalvesIntoAnEqualPair) {
  UnitBench bench;
  bench.setStack({0.8});
  // Pan reads no parameter bytes and replaces the top value with two halves.
  EXPECT_EQ(bench.run(pan()), 0u);
  EXPECT_EQ(bench.stackBottomFirst(), (std::vector<double>{0.4, 0.4}));
}

TEST(Output, WritesAuxThenMainFromThePairAndConsumesIt) {
  UnitBench bench;
  bench.setStack({7.0, -0.5, 1.0});  // R = -0.5, L = 1.0 on top
  // The gain bytes scale by byte / 128: aux 96 gives L 1.0 × 0.75 and R −0.5 × 0.75, and main gain
  // 0 writes zeros. The pair is popped and the 7.0 below it stays.
  EXPECT_EQ(bench.run(output(0, 96)), 2u);
  EXPECT_EQ(bench.record().auxLeft, 0.75f);
  EXPECT_EQ(bench.record().auxRight, -0.375f);
  EXPECT_EQ(bench.record().mainLeft, 0.0f);
  EXPECT_EQ(bench.record().mainRight, -0.0f);
  EXPECT_EQ(bench.stackBottomFirst(), std::vector<double>{7.0});
}

TEST(Output, TheLaterOfTwoOutputsStandsAndOverwritesAStore) {
  // Note 64 pushes 0.5, and the Store writes it to mainLeft. The first Output writes 0.25 to each
  // side of main and aux. The second Output's pair is also 0.25 each, and its gain 32 / 128 gives
  // 0.0625 on main and 0 on aux, replacing both earlier writes.
  SongTables song =
      SongBuilder()
          .pattern(1, {64, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
          .order(0, 0, 1)
          .program(0, {stackOp(kStackPushNote), store(128, kRecordIndexMainLeft), pan(),
                       output(128, 128), stackOp(kStackPushNote), pan(), output(32, 0)})
          .build();
  SongRun run(std::move(song));
  run.step();
  EXPECT_EQ(run.record(0).mainLeft, 0.0625f);
  EXPECT_EQ(run.record(0).mainRight, 0.0625f);
  EXPECT_EQ(run.record(0).auxLeft, 0.0f);
}

TEST(Accumulate, SumsTheSixteenTracksInOrderLeftOnTop) {
  for (uint8_t selector : {uint8_t{kAccumulateMain}, uint8_t{kAccumulateAux}}) {
    UnitBench bench;
    // Values whose sum depends on the order of the additions.
    for (int t = 0; t < kTrackCount; ++t) {
      InstrumentRecord& r = bench.engine->records[t];
      // Summed in track order, 1e17 and −1e17 cancel first, and the fourteen 0.25 values then give
      // 3.5. In any order that adds a 0.25 to 1e17 first, the 0.25 is lost.
      float big = t == 0 ? 1.0e17f : (t == 1 ? -1.0e17f : 0.0f);
      float small = t >= 2 ? 0.25f : 0.0f;
      (selector == kAccumulateMain ? r.mainLeft : r.auxLeft) = big + small;
      (selector == kAccumulateMain ? r.mainRight : r.auxRight) = static_cast<float>(t);
      (selector == kAccumulateMain ? r.auxLeft : r.mainLeft) = 1000.0f;  // the other pair
    }
    bench.engine->records[kGlobalRecord].mainLeft = 555.0f;  // never included
    bench.setStack({});
    bench.run(accumulate(selector));
    double left = 0;
    for (int t = 0; t < kTrackCount; ++t) {
      const InstrumentRecord& r = bench.engine->records[t];
      left += selector == kAccumulateMain ? r.mainLeft : r.auxLeft;
    }
    // The right sum, 0 + 1 + … + 15 = 120, lies below the left sum. The other pair's 1000s and the
    // global record's 555 do not appear.
    EXPECT_EQ(bench.stackBottomFirst(), (std::vector<double>{120.0, left}))
        << "selector " << int(selector);
    EXPECT_EQ(left, 3.5);
  }
}

TEST(NoOp, ChangesNothing) {
  UnitBench bench;
  bench.setStack({1.0, 2.0});
  // NoOp reads no parameter bytes.
  EXPECT_EQ(bench.run(noOp()), 0u);
  EXPECT_EQ(bench.stackBottomFirst(), (std::vector<double>{1.0, 2.0}));
}

}  // namespace
