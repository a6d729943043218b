// The player's logic against a fake sink and a fake clock: which song frame
// of which version each frame handed to the sink is, for every way of
// moving through the song, and what the status says about it.
//
// A test version's frame i is (i, tag): the left sample names the song
// position (exact in float32 up to 2^24, beyond the song's length) and the
// right one the version, so a wrong frame names itself.
#include "tools/player.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "song/shipped_song.h"
#include "synth/fast_path.h"
#include "synth/song_image.h"
#include "tools/play_values.h"
#include "tools/song_versions.h"
#include "tools/status_line.h"

namespace tools {
namespace {

using synth::Frame;
using synth::kStandardClock;

class FakeClock final : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  TimePoint now_{std::chrono::seconds(1000)};
};

// Pulls blocks when told to, on the caller's thread.
class FakeSink final : public AudioSink {
 public:
  explicit FakeSink(uint32_t block = 1024) : block_(block) {}
  Status start(Source source) override {
    source_ = std::move(source);
    return {};
  }
  void stop() override { source_ = nullptr; }
  uint32_t blockFrames() const override { return block_; }

  std::vector<Frame> pull(uint32_t count) {
    std::vector<Frame> out(count, Frame{-7.0f, -7.0f});
    source_(out.data(), count);
    return out;
  }
  std::vector<Frame> pull() { return pull(block_); }

 private:
  uint32_t block_;
  Source source_;
};

std::shared_ptr<SongVersion> makeVersion(float tag, uint32_t published = kStandardClock.frames()) {
  auto version = std::make_shared<SongVersion>(kStandardClock.frames());
  for (uint32_t i = 0; i < version->frameCount(); ++i) {
    version->frames[i] = {static_cast<float>(i), tag};
  }
  version->progress.framesWritten.store(published);
  return version;
}

bool same(Frame a, Frame b) {
  return std::bit_cast<uint32_t>(a.left) == std::bit_cast<uint32_t>(b.left) &&
         std::bit_cast<uint32_t>(a.right) == std::bit_cast<uint32_t>(b.right);
}

std::string describe(Frame f) {
  std::ostringstream text;
  text << "(" << f.left << ", " << f.right << ")";
  return text.str();
}

// What a stretch of output should be: `count` frames of version `tag` from
// song frame `start` on, or silence.
constexpr float kSilent = -1.0f;
struct Stretch {
  float tag;
  uint32_t start;
  uint32_t count;
};

std::vector<Frame> expand(const std::vector<Stretch>& stretches) {
  std::vector<Frame> frames;
  for (const Stretch& s : stretches) {
    for (uint32_t i = 0; i < s.count; ++i) {
      frames.push_back(s.tag == kSilent ? Frame{0.0f, 0.0f}
                                        : Frame{static_cast<float>(s.start + i), s.tag});
    }
  }
  return frames;
}

// The first frame where `got` and `want` differ, described, or "".
std::string firstDifference(const std::vector<Frame>& got, const std::vector<Frame>& want) {
  if (got.size() != want.size()) {
    return "got " + std::to_string(got.size()) + " frames, want " + std::to_string(want.size());
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (!same(got[i], want[i])) {
      return "frame " + std::to_string(i) + ": got " + describe(got[i]) + ", want " +
             describe(want[i]);
    }
  }
  return "";
}

struct Rig {
  explicit Rig(const PlayerSettings& settings, uint32_t block = 1024)
      : player(settings, clock), sink(block) {
    EXPECT_TRUE(sink.start([this](Frame* out, uint32_t count) { player.fill(out, count); }));
  }
  // Pulls blocks of the sink's size until `frames` frames have gone out.
  std::vector<Frame> pullFrames(uint32_t frames) {
    std::vector<Frame> all;
    while (all.size() < frames) {
      std::vector<Frame> block = sink.pull();
      all.insert(all.end(), block.begin(), block.end());
    }
    return all;
  }
  FakeClock clock;
  Player player;
  FakeSink sink;
};

PlayerSettings loopOver(int first, int last) {
  PlayerSettings settings;
  settings.loop = true;
  settings.rangeStart = slotStart(kStandardClock, first);
  settings.rangeEnd = slotStart(kStandardClock, last + 1);
  settings.from = settings.rangeStart;
  return settings;
}

PlayerSettings from(uint32_t frame, PlayerSettings settings = {}) {
  settings.from = frame;
  return settings;
}

// ---------------------------------------------------------------------------
// Where playback goes: start, end, loop

struct PathCase {
  const char* name;
  PlayerSettings settings;
  uint32_t block;
  uint32_t frames;  // pulled in blocks
  std::vector<Stretch> expected;
  bool ended;
};
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class PlayerPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(PlayerPath, PlaysTheFramesOfItsPathInOrder) {
  const PathCase& c = GetParam();
  Rig rig(c.settings, c.block);
  rig.player.setVersion(makeVersion(1.0f));
  std::vector<Frame> got = rig.pullFrames(c.frames);
  got.resize(c.frames);
  EXPECT_EQ(firstDifference(got, expand(c.expected)), "");
  EXPECT_EQ(rig.player.status().ended, c.ended);
}

const uint32_t kEnd = kStandardClock.frames();
const uint32_t kSlot = kStandardClock.framesPerSlot();

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerPath,
    ::testing::Values(
        PathCase{"from_the_start", {}, 1024, 3072, {{1.0f, 0, 3072}}, false},
        PathCase{"from_a_time",
                 from(*parseFrom("0:30", kStandardClock)),
                 1000,
                 2000,
                 {{1.0f, 30 * 44100, 2000}},
                 false},
        PathCase{"from_a_slot",
                 from(*parseFrom("slot:16", kStandardClock)),
                 512,
                 1024,
                 {{1.0f, 16 * kSlot, 1024}},
                 false},
        PathCase{"to_the_end_then_silence",
                 from(kEnd - 1500),
                 1024,
                 3072,
                 {{1.0f, kEnd - 1500, 1500}, {kSilent, 0, 1572}},
                 true},
        PathCase{"the_last_frame_ends_it",
                 from(kEnd - 1024),
                 1024,
                 1024,
                 {{1.0f, kEnd - 1024, 1024}},
                 true},
        PathCase{"a_loop_from_its_start",
                 loopOver(2, 3),
                 4096,
                 2 * kSlot + 4096,
                 {{1.0f, 2 * kSlot, 2 * kSlot}, {1.0f, 2 * kSlot, 4096}},
                 false},
        PathCase{"a_loop_from_within",
                 from(4 * kSlot - 100, loopOver(2, 3)),
                 1024,
                 2048,
                 {{1.0f, 4 * kSlot - 100, 100}, {1.0f, 2 * kSlot, 1948}},
                 false},
        PathCase{"one_slot_looped",
                 from(6 * kSlot - 10, loopOver(5, 5)),
                 10,
                 kSlot + 20,
                 {{1.0f, 6 * kSlot - 10, 10}, {1.0f, 5 * kSlot, kSlot}, {1.0f, 5 * kSlot, 10}},
                 false},
        PathCase{"the_last_slot_looped",
                 from(kEnd - 5, loopOver(63, 63)),
                 10,
                 10,
                 {{1.0f, kEnd - 5, 5}, {1.0f, 63 * kSlot, 5}},
                 false}));

// ---------------------------------------------------------------------------
// Keeping time with a render that is still running

TEST(PlayerRender, WaitsForTheStartLeadThenKeepsTimeThroughUnpublishedFrames) {
  PlayerSettings settings = from(10000);
  settings.startLead = 3000;
  Rig rig(settings, 1000);
  std::shared_ptr<SongVersion> version = makeVersion(1.0f, 12999);
  rig.player.setVersion(version);

  // Not yet 3000 frames past the start: silence, and the position waits.
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{kSilent, 0, 1000}})), "");
  PlayerStatus status = rig.player.status();
  EXPECT_FALSE(status.started);
  EXPECT_EQ(status.position, 10000u);
  EXPECT_EQ(statusLine(status).substr(0, 2), "..");

  // The lead is there: playback starts at the start.
  version->progress.framesWritten.store(13000);
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{1.0f, 10000, 1000}})), "");
  EXPECT_TRUE(rig.player.status().started);

  // The render falls behind (it never does by this much): frames not
  // published in their turn are silence and are not played later.
  EXPECT_EQ(
      firstDifference(rig.pullFrames(3000), expand({{1.0f, 11000, 2000}, {kSilent, 0, 1000}})), "");
  version->progress.framesWritten.store(20000);
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{1.0f, 14000, 1000}})), "");
  EXPECT_EQ(rig.player.status().rendered, 20000u);
}

// A jump past what the render has published holds the new position in
// silence until the render has reached it and the start lead; a jump within
// what is published plays on at once.
TEST(PlayerRender, AJumpPastTheRenderedFramesWaitsThereForTheRender) {
  PlayerSettings settings = from(1000);
  settings.startLead = 3000;
  Rig rig(settings, 1000);
  std::shared_ptr<SongVersion> version = makeVersion(1.0f, 2 * kSlot);
  rig.player.setVersion(version);
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{1.0f, 1000, 1000}})), "");

  rig.player.jump(4);  // to slot 4, not yet rendered
  EXPECT_EQ(firstDifference(rig.pullFrames(2000), expand({{kSilent, 0, 2000}})), "");
  PlayerStatus status = rig.player.status();
  EXPECT_EQ(status.position, 4 * kSlot);
  EXPECT_TRUE(status.waiting);
  EXPECT_TRUE(status.started);
  EXPECT_EQ(statusLine(status).substr(0, 2), "..");
  version->progress.framesWritten.store(4 * kSlot + 2999);
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{kSilent, 0, 1000}})), "");
  version->progress.framesWritten.store(4 * kSlot + 3000);
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{1.0f, 4 * kSlot, 1000}})), "");
  EXPECT_FALSE(rig.player.status().waiting);

  rig.player.jump(-3);  // to slot 1, long rendered
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{1.0f, kSlot, 1000}})), "");
}

// ---------------------------------------------------------------------------
// Pause and jumps

TEST(PlayerPause, SilenceWhilePausedThenOnFromTheSameFrame) {
  Rig rig(from(5000), 256);
  rig.player.setVersion(makeVersion(1.0f));
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{1.0f, 5000, 256}})), "");
  rig.player.togglePause();
  EXPECT_EQ(firstDifference(rig.pullFrames(512), expand({{kSilent, 0, 512}})), "");
  EXPECT_TRUE(rig.player.status().paused);
  EXPECT_EQ(rig.player.status().position, 5256u);
  EXPECT_EQ(statusLine(rig.player.status()).substr(0, 2), "||");
  rig.player.togglePause();
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{1.0f, 5256, 256}})), "");
  EXPECT_EQ(statusLine(rig.player.status()).substr(0, 2), "> ");
}

struct JumpCase {
  const char* name;
  PlayerSettings settings;
  uint32_t position;  // reached by playing from settings.from
  std::vector<int> jumps;
  int slot;  // where playback goes on, at the slot's first frame
};
void PrintTo(const JumpCase& c, std::ostream* os) {
  *os << c.name;
}

class PlayerJump : public ::testing::TestWithParam<JumpCase> {};

TEST_P(PlayerJump, GoesOnFromTheFirstFrameOfTheSlot) {
  const JumpCase& c = GetParam();
  Rig rig(c.settings, 4);  // every case's distance is a multiple of 4
  rig.player.setVersion(makeVersion(1.0f));
  rig.pullFrames(c.position - c.settings.from);
  ASSERT_EQ(rig.player.status().position, c.position);
  for (int slots : c.jumps) rig.player.jump(slots);
  EXPECT_EQ(rig.player.status().position, slotStart(kStandardClock, c.slot));
  EXPECT_EQ(
      firstDifference(rig.sink.pull(100), expand({{1.0f, slotStart(kStandardClock, c.slot), 100}})),
      "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerJump,
    ::testing::Values(
        JumpCase{"back_from_within_a_slot", from(5 * kSlot), 5 * kSlot + 300, {-1}, 4},
        JumpCase{"forward_from_within_a_slot", from(5 * kSlot), 5 * kSlot + 300, {1}, 6},
        JumpCase{"back_and_forth", from(5 * kSlot), 5 * kSlot + 300, {1, 1, -1, 1}, 7},
        JumpCase{"back_stops_at_the_first_slot", {}, 300, {-1, -1}, 0},
        JumpCase{"forward_stops_at_the_last_slot", from(63 * kSlot), 63 * kSlot + 100, {1}, 63},
        JumpCase{"forward_wraps_round_a_loop", loopOver(10, 12), 12 * kSlot + 100, {1}, 10},
        JumpCase{"back_wraps_round_a_loop", loopOver(10, 12), 10 * kSlot + 100, {-1}, 12},
        JumpCase{"far_forward_round_a_loop", loopOver(10, 12), 10 * kSlot + 100, {5}, 12}));

TEST(PlayerJump, StatusNamesTheSlotRowAndTime) {
  Rig rig(
      from(*parseFrom("slot:34", kStandardClock) + 2 * synth::kStandardClock.samplesPerTick + 5),
      10);
  rig.player.setVersion(makeVersion(1.0f));
  rig.sink.pull();
  const std::string line = statusLine(rig.player.status());
  EXPECT_NE(line.find("slot 34 row  2  0:30.3/0:56.8"), std::string::npos) << line;
}

// ---------------------------------------------------------------------------
// A new version taking over

// Expected output across a switch at song frame `at`, `count` frames from
// there, versions tagged 1 (old) and 2 (new), computed here in double
// precision: the crossfade's weights rise linearly from 1/513 to 512/513.
void expectSwitch(const std::vector<Frame>& got, uint32_t at, uint32_t count) {
  ASSERT_GE(got.size(), count);
  for (uint32_t i = 0; i < count; ++i) {
    const double position = at + i;
    if (i < kCrossfadeFrames) {
      const double in = (i + 1.0) / (kCrossfadeFrames + 1.0);
      // left: position in both versions; right: 1 * (1 - in) + 2 * in.
      ASSERT_NEAR(got[i].left, position, position * 1e-6) << "crossfade frame " << i;
      ASSERT_NEAR(got[i].right, 1.0 + in, 1e-6) << "crossfade frame " << i;
    } else {
      ASSERT_TRUE(same(got[i], Frame{static_cast<float>(position), 2.0f}))
          << "frame " << i << " after the switch: " << describe(got[i]);
    }
  }
}

TEST(PlayerSwitch, CrossfadesFromABlocksFirstFrameThenPlaysTheNewVersionExactly) {
  for (uint32_t block : {1024u, 100u, 512u, 1u << 13}) {
    SCOPED_TRACE("block " + std::to_string(block));
    Rig rig(from(40000), block);
    rig.player.setVersion(makeVersion(1.0f));
    rig.pullFrames(3 * block);
    rig.player.offer(makeVersion(2.0f));
    rig.clock.advance(std::chrono::milliseconds(25));
    const uint32_t at = rig.player.status().position;
    const std::vector<Frame> after = rig.pullFrames(kCrossfadeFrames + 2 * block);
    expectSwitch(after, at, static_cast<uint32_t>(after.size()));

    // The first and last crossfade frames, and the first one after it.
    EXPECT_TRUE(same(after[0], crossfadeFrame({float(at), 1.0f}, {float(at), 2.0f}, 0)));
    EXPECT_FLOAT_EQ(after[0].right, 1.0f + 1.0f / 513.0f);
    EXPECT_FLOAT_EQ(after[kCrossfadeFrames - 1].right, 1.0f + 512.0f / 513.0f);
    EXPECT_TRUE(same(after[kCrossfadeFrames], Frame{float(at + kCrossfadeFrames), 2.0f}));

    const PlayerStatus status = rig.player.status();
    EXPECT_EQ(status.version, 1);
    EXPECT_EQ(status.switchFrame, at);
    EXPECT_EQ(status.switchTime, rig.clock.now());
  }
}

TEST(PlayerSwitch, WaitsUntilTheNewVersionIsRenderedPastTheBlockAndTheMargin) {
  PlayerSettings settings = from(40000);
  settings.switchMargin = 5000;
  Rig rig(settings, 1000);
  rig.player.setVersion(makeVersion(1.0f));
  rig.sink.pull();  // at 41000
  std::shared_ptr<SongVersion> next = makeVersion(2.0f, 0);
  rig.player.offer(next);

  // Needs 41000 + 1000 + 5000 published; one short is not enough.
  next->progress.framesWritten.store(46999);
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{1.0f, 41000, 1000}})), "");
  EXPECT_EQ(rig.player.status().version, 0);
  // Still one short, as the position has moved on by a block.
  next->progress.framesWritten.store(47999);
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{1.0f, 42000, 1000}})), "");
  next->progress.framesWritten.store(49000);
  expectSwitch(rig.pullFrames(2000), 43000, 2000);
  EXPECT_EQ(rig.player.status().switchFrame, 43000u);
}

TEST(PlayerSwitch, TheMarginIsCutAtTheEndOfTheSongOrLoop) {
  for (const PlayerSettings& settings :
       {from(kEnd - 3000), from(12 * kSlot - 3000, loopOver(11, 11))}) {
    Rig rig(settings, 1000);
    rig.player.setVersion(makeVersion(1.0f));
    rig.player.status();
    rig.sink.pull();
    std::shared_ptr<SongVersion> next = makeVersion(2.0f, settings.rangeEnd);
    rig.player.offer(next);
    expectSwitch(rig.pullFrames(1000), settings.rangeEnd - 2000, 1000);
  }
}

TEST(PlayerSwitch, WhilePausedTheNewVersionTakesOverWithoutACrossfade) {
  Rig rig(from(1000), 256);
  rig.player.setVersion(makeVersion(1.0f));
  rig.sink.pull();
  rig.player.togglePause();
  rig.player.offer(makeVersion(2.0f));
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{kSilent, 0, 256}})), "");
  EXPECT_EQ(rig.player.status().version, 1);
  rig.player.togglePause();
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{2.0f, 1256, 256}})), "");
}

TEST(PlayerSwitch, BeforeTheFirstFrameTheNewVersionSimplyReplacesTheOld) {
  PlayerSettings settings = from(1000);
  settings.startLead = 500;
  Rig rig(settings, 256);
  rig.player.setVersion(makeVersion(1.0f, 0));
  rig.sink.pull();
  rig.player.offer(makeVersion(2.0f));
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{2.0f, 1000, 256}})), "");
}

TEST(PlayerSwitch, ALaterOfferReplacesOneNotYetTakenOver) {
  Rig rig(from(1000), 256);
  rig.player.setVersion(makeVersion(1.0f));
  rig.sink.pull();
  std::shared_ptr<SongVersion> second = makeVersion(2.0f, 0);
  rig.player.offer(second);
  rig.sink.pull();
  rig.player.offer(makeVersion(3.0f));
  const uint32_t at = rig.player.status().position;
  const std::vector<Frame> got = rig.pullFrames(1024);
  EXPECT_FLOAT_EQ(got[0].right, (1.0f * 512 + 3.0f) / 513.0f);
  EXPECT_TRUE(same(got.back(), Frame{float(at + 1023), 3.0f}));
  // The replaced version is handed back, to be freed off the sink's thread.
  std::vector<std::shared_ptr<const SongVersion>> retired = rig.player.takeRetired();
  ASSERT_EQ(retired.size(), 2u);
  EXPECT_EQ(retired[0].get(), second.get());
  EXPECT_FLOAT_EQ(retired[1]->frames[0].right, 1.0f);
}

TEST(PlayerSwitch, AJumpDuringTheCrossfadeEndsItOnTheNewVersion) {
  Rig rig(from(5 * kSlot), 100);
  rig.player.setVersion(makeVersion(1.0f));
  rig.sink.pull();
  rig.player.offer(makeVersion(2.0f));
  rig.sink.pull();  // inside the crossfade
  rig.player.jump(1);
  EXPECT_EQ(firstDifference(rig.sink.pull(), expand({{2.0f, 6 * kSlot, 100}})), "");
}

TEST(PlayerSwitch, TheCrossfadeGoesOnRoundTheLoop) {
  Rig rig(from(4 * kSlot - 1100, loopOver(3, 3)), 1000);
  rig.player.setVersion(makeVersion(1.0f));
  rig.sink.pull();  // 100 frames before the loop's end
  rig.player.offer(makeVersion(2.0f));
  const std::vector<Frame> got = rig.sink.pull();
  expectSwitch(got, 4 * kSlot - 100, 100);
  const std::vector<Frame> round(got.begin() + 100, got.end());
  for (uint32_t i = 0; i < 900; ++i) {
    const uint32_t k = 100 + i;  // the crossfade's frame
    const Frame want = k < kCrossfadeFrames ? crossfadeFrame({float(3 * kSlot + i), 1.0f},
                                                             {float(3 * kSlot + i), 2.0f}, k)
                                            : Frame{float(3 * kSlot + i), 2.0f};
    ASSERT_TRUE(same(round[i], want)) << "frame " << i << " after the loop's start";
  }
}

// ---------------------------------------------------------------------------
// The crossfade on its own

TEST(Crossfade, RisesLinearlyFromOldToNewAndNeverOvershoots) {
  const Frame oldFrame{0.75f, -1.0f};
  const Frame newFrame{-0.25f, 1.0f};
  float previous = oldFrame.left;
  for (uint32_t i = 0; i < kCrossfadeFrames; ++i) {
    const Frame f = crossfadeFrame(oldFrame, newFrame, i);
    const double in = (i + 1.0) / (kCrossfadeFrames + 1.0);
    EXPECT_NEAR(f.left, 0.75 * (1 - in) - 0.25 * in, 1e-6) << i;
    EXPECT_NEAR(f.right, -(1 - in) + in, 1e-6) << i;
    EXPECT_LT(f.left, previous) << i;
    EXPECT_GE(f.right, -1.0f);
    EXPECT_LE(f.right, 1.0f);
    previous = f.left;
  }
  // Equal frames stay within a rounding step of themselves.
  for (uint32_t i : {0u, 255u, kCrossfadeFrames - 1}) {
    EXPECT_NEAR(crossfadeFrame({0.3f, 0.3f}, {0.3f, 0.3f}, i).left, 0.3f, 1e-7);
  }
}

// ---------------------------------------------------------------------------
// Meters

TEST(PlayerMeters, PeaksOfEachChannelOverTheLastWindow) {
  // A window of 100 frames in cells of 10. Frames of 0.5 / 0.25, one loud
  // frame on the left at 0.9, one full-scale frame on the right.
  PlayerSettings settings;
  settings.meterWindow = 100;
  Rig rig(settings, 10);
  auto version = std::make_shared<SongVersion>(kStandardClock.frames());
  for (uint32_t i = 0; i < version->frameCount(); ++i) version->frames[i] = {0.5f, -0.25f};
  version->frames[205] = {-0.9f, -0.25f};
  version->frames[402] = {0.5f, -1.0f};
  version->frames[600] = {0.5f, 0.999f};
  version->progress.framesWritten.store(version->frameCount());
  rig.player.setVersion(version);

  struct Expect {
    uint32_t played;  // frames handed to the sink so far
    float left, right;
    bool clipLeft, clipRight;
  };
  const Expect expects[] = {
      {200, 0.5f, 0.25f, false, false},
      {210, 0.9f, 0.25f, false, false},  // the loud frame, just played
      {290, 0.9f, 0.25f, false, false},  // its cell is the oldest
      {300, 0.5f, 0.25f, false, false},  // a window after its cell began: gone
      {410, 0.5f, 1.0f, false, true},    // full scale: a clip
      {490, 0.5f, 1.0f, false, true},
      {500, 0.5f, 0.25f, false, false},
      {610, 0.5f, 0.999f, false, false},  // just below full scale: none
  };
  uint32_t played = 0;
  for (const Expect& e : expects) {
    rig.pullFrames(e.played - played);
    played = e.played;
    const Meters m = rig.player.status().meters;
    EXPECT_FLOAT_EQ(m.peakLeft, e.left) << "after " << played;
    EXPECT_FLOAT_EQ(m.peakRight, e.right) << "after " << played;
    EXPECT_EQ(m.clipLeft, e.clipLeft) << "after " << played;
    EXPECT_EQ(m.clipRight, e.clipRight) << "after " << played;
  }
  // Paused, the meters fall to nothing within a window.
  rig.player.togglePause();
  rig.pullFrames(100);
  EXPECT_EQ(rig.player.status().meters.peakLeft, 0.0f);
}

TEST(PlayerMeters, BarsAreTwelveCellsOverFortyEightDecibels) {
  struct Case {
    float peak;
    int cells;
  };
  const Case cases[] = {{0.0f, 0},  {1e-4f, 0},  {0.00398f, 0}, {0.0045f, 1}, {0.25f, 9},
                        {0.5f, 11}, {0.63f, 11}, {0.64f, 12},   {1.0f, 12},   {2.0f, 12}};
  for (const Case& c : cases) EXPECT_EQ(meterCells(c.peak), c.cells) << c.peak;
}

TEST(PlayerStatusLine, ShowsMetersClipMarksAndTheRenderLead) {
  PlayerStatus status;
  status.started = true;
  status.position = 44100;
  status.frameCount = kStandardClock.frames();
  status.rendered = 44100 + 22050;
  status.meters = {0.5f, 1.0f, false, true};
  EXPECT_EQ(statusLine(status),
            ">  slot  1 row  2  0:01.0/0:56.8  L ###########- R ############! render +0.5s");
  status.rendered = kStandardClock.frames();
  status.meters = {0.0f, 0.25f, true, false};
  EXPECT_EQ(statusLine(status),
            ">  slot  1 row  2  0:01.0/0:56.8  L ------------!R #########---  render done");
  status.ended = true;
  status.position = kStandardClock.frames();
  EXPECT_EQ(statusLine(status).substr(0, 33), "[] slot 64 row  0  0:56.8/0:56.8 ");
}

// ---------------------------------------------------------------------------
// --from, --loop and times

TEST(PlayOptions, FromTakesTimesAndSlots) {
  struct Case {
    const char* text;
    std::optional<uint32_t> frame;
  };
  const Case cases[] = {
      {"0", 0u},
      {"12.5", 551250u},
      {"0:12.5", 551250u},
      {"00:12.50", 551250u},
      {"0.00001", 1u},  // the first frame at or after the time
      {"1/2", std::nullopt},
      {"56.8", 2504880u},
      {"56.84", 2506644u},
      {"56.843", std::nullopt},  // the song ends at 56.8424...
      {"0:56.843", std::nullopt},
      {"1:00", std::nullopt},
      {"0:60", std::nullopt},
      {"0:5", std::nullopt},
      {"0:05", 220500u},
      {"slot:0", 0u},
      {"slot:16", 16 * kStandardClock.framesPerSlot()},
      {"slot:63", 63 * kStandardClock.framesPerSlot()},
      {"slot:64", std::nullopt},
      {"slot:", std::nullopt},
      {"slot:-1", std::nullopt},
      {"slot:1.5", std::nullopt},
      {"", std::nullopt},
      {"12s", std::nullopt},
      {"-1", std::nullopt},
      {".5", std::nullopt},
      {"1e1", std::nullopt},
      {"99999999999", std::nullopt},
      {"0.1234567", std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<uint32_t> parsed = parseFrom(c.text, kStandardClock);
    EXPECT_EQ(parsed ? std::optional<uint32_t>(*parsed) : std::nullopt, c.frame)
        << "'" << c.text << "'";
    EXPECT_EQ(parsed.error().message.empty(), c.frame.has_value())
        << "'" << c.text << "': " << parsed.error().message;
  }
  EXPECT_NE(parseFrom("57", kStandardClock).error().message.find("past the song's end (0:56.8)"),
            std::string::npos);
  EXPECT_NE(parseFrom("slot:64", kStandardClock).error().message.find("0..63"), std::string::npos);
}

TEST(PlayOptions, LoopTakesARangeOfSlotsBothIncluded) {
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> slots;
  };
  const Case cases[] = {
      {"16-19", std::pair{16, 19}}, {"0-63", std::pair{0, 63}}, {"7", std::pair{7, 7}},
      {"5-5", std::pair{5, 5}},     {"19-16", std::nullopt},    {"0-64", std::nullopt},
      {"64", std::nullopt},         {"-3", std::nullopt},       {"3-", std::nullopt},
      {"a-b", std::nullopt},        {"1-2-3", std::nullopt},    {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const Result<SlotRange> parsed = parseLoop(c.text, kStandardClock);
    const std::optional<std::pair<int, int>> slots =
        parsed ? std::optional(std::pair{parsed->first, parsed->last}) : std::nullopt;
    EXPECT_EQ(slots, c.slots) << "'" << c.text << "'";
    EXPECT_EQ(parsed.error().message.empty(), c.slots.has_value())
        << "'" << c.text << "': " << parsed.error().message;
  }
}

TEST(PlayOptions, TimesShowTenthsCutOff) {
  struct Case {
    uint32_t frame;
    const char* text;
  };
  const Case cases[] = {{0, "0:00.0"},
                        {4409, "0:00.0"},
                        {4410, "0:00.1"},
                        {44100 * 61, "1:01.0"},
                        {kStandardClock.frames(), "0:56.8"},
                        {kStandardClock.frames() - 1, "0:56.8"}};
  for (const Case& c : cases) EXPECT_EQ(formatTime(c.frame), c.text) << c.frame;
}

// ---------------------------------------------------------------------------
// With the real engine and threads: render threads, the sink on a thread of
// its own, and an offer and a pause from a third, round a loop so that the
// sink can go on for as long as the renders take. The sink pulls faster
// than real time, so it may well get ahead of a render; then it gets
// silence. Every frame it gets is silence or, at its place in the song, the
// first version's frame before the switch, the crossfade, and the second
// version's frame after it.

std::vector<Frame> renderReference(const synth::SongView& song, uint32_t frames,
                                   uint32_t mutedTracks = 0) {
  std::vector<Frame> out(frames);
  synth::EnginePtr engine = synth::makeEngine();
  engine->mutedTracks = mutedTracks;
  synth::renderFrames(*engine, song, out.data(), frames);
  return out;
}

TEST(RenderVersion, GivesTheEnginesFramesAndStopsWhenAsked) {
  const synth::SongView song = song::shippedSong();
  const std::vector<Frame> reference = renderReference(song, kStandardClock.frames());
  SongVersion version(song);
  renderVersion(version);
  ASSERT_EQ(version.published(), kStandardClock.frames());
  EXPECT_EQ(
      std::memcmp(version.frames.data(), reference.data(), sizeof(Frame) * kStandardClock.frames()),
      0);

  std::atomic<bool> stop{true};
  SongVersion stopped(song);
  renderVersion(stopped, &stop);
  EXPECT_EQ(stopped.published(), 0u);

  // Solo and mute: the render's muted tracks are the engine's.
  const uint32_t muted = 0b1101;
  const std::vector<Frame> mutedReference = renderReference(song, kStandardClock.frames(), muted);
  std::shared_ptr<const SongVersion> soloed;
  {
    VersionRenders renders(muted);
    soloed = renders.start(song);
    while (soloed->published() < kStandardClock.frames()) std::this_thread::yield();
  }
  EXPECT_EQ(std::memcmp(soloed->frames.data(), mutedReference.data(),
                        sizeof(Frame) * kStandardClock.frames()),
            0);
  EXPECT_NE(
      std::memcmp(mutedReference.data(), reference.data(), sizeof(Frame) * kStandardClock.frames()),
      0);

  // A run that ends does not wait for its renders to reach the song's end.
  std::shared_ptr<const SongVersion> cut;
  {
    VersionRenders renders;
    cut = renders.start(song);
  }
  EXPECT_LT(cut->published(), kStandardClock.frames());
  // A render stops between blocks, so what it published is whole blocks.
  EXPECT_EQ(cut->published() % synth::kRenderBlockFrames, 0u) << "stopped inside a block";
}

TEST(PlayerThreads, RealRendersAndASinkThreadGiveOnlyTheVersionsFramesOrSilence) {
  const synth::SongView song = song::shippedSong();
  // The second version: the same song with its global Output's gain (the
  // last program's last unit; gain is its second-to-last byte) halved.
  auto changed = std::make_shared<synth::SongTables>(synth::copySong(song));
  changed->parameterStream[changed->parameterStream.size() - 2] /= 2;
  const PlayerSettings settings = loopOver(20, 23);
  const uint32_t loopLength = settings.rangeEnd - settings.rangeStart;
  const std::vector<Frame> first = renderReference(song, settings.rangeEnd);
  const std::vector<Frame> second = renderReference(changed->view(), settings.rangeEnd);

  Player player(settings, steadyClock());
  struct Block {
    uint32_t start;  // the position the block started from
    int version;     // the version playing after it
    std::vector<Frame> frames;
  };
  std::vector<Block> blocks;
  {
    VersionRenders renders;
    player.setVersion(renders.start(song));
    std::atomic<bool> stop{false};
    std::thread sink([&] {
      // Only fill() moves the position or changes the version here (no
      // jumps), so what the status says around it belongs to its block.
      while (!stop.load()) {
        Block block{player.status().position, 0, std::vector<Frame>(777)};
        player.fill(block.frames.data(), 777);
        block.version = player.status().version;
        blocks.push_back(std::move(block));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // Only against a hang: every step comes, sooner or later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    const auto waitFor = [&](auto condition) {
      while (!condition(player.status()) && std::chrono::steady_clock::now() < deadline) {
        player.takeRetired();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return condition(player.status());
    };
    EXPECT_TRUE(waitFor([](const PlayerStatus& s) { return s.started; }));
    player.offer(renders.start(changed->view(), changed));
    EXPECT_TRUE(waitFor([](const PlayerStatus& s) { return s.version == 1; }));
    const uint64_t switched = player.status().blocks;
    EXPECT_TRUE(waitFor([&](const PlayerStatus& s) { return s.blocks > switched + 2; }));
    player.togglePause();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    player.togglePause();
    const uint64_t resumed = player.status().blocks;
    EXPECT_TRUE(waitFor([&](const PlayerStatus& s) { return s.blocks > resumed + 20; }));
    stop.store(true);
    sink.join();
  }
  ASSERT_EQ(player.status().version, 1);
  size_t sounding = 0;
  uint32_t sinceSwitch = 0;  // frames played since the switch, for the crossfade
  for (const Block& block : blocks) {
    for (uint32_t i = 0; i < block.frames.size(); ++i) {
      uint32_t p = block.start + i;
      if (p >= settings.rangeEnd) p -= loopLength;
      const uint32_t k = sinceSwitch + i;
      const Frame want = block.version == 0     ? first[p]
                         : k < kCrossfadeFrames ? crossfadeFrame(first[p], second[p], k)
                                                : second[p];
      const Frame f = block.frames[i];
      if (same(f, Frame{0.0f, 0.0f})) continue;
      ASSERT_TRUE(same(f, want)) << "song frame " << p << ": " << describe(f) << ", want "
                                 << describe(want) << " (version " << block.version << ")";
      ++sounding;
    }
    if (block.version == 1) sinceSwitch += static_cast<uint32_t>(block.frames.size());
  }
  EXPECT_GT(sounding, size_t{4 * kCrossfadeFrames});
}

}  // namespace
}  // namespace tools
