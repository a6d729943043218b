// The fast path against the reference interpreter: byte-identical frames and
// engine state on the shipped song's opening and on many random valid songs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "random_song.h"
#include "song/shipped_song.h"
#include "song_builder.h"
#include "synth/fast_path.h"
#include "synth/song_check.h"
#include "synth/song_image.h"
#include "synth/synth.h"
#include "synth/units.h"

using namespace synth;
using namespace testing_song;

namespace {

// Renders frames on both paths in lock step and compares frames, records,
// the noise seed and the delay lines in use.
void expectSameRender(const SongView& song, uint32_t frames, const std::string& what) {
  EnginePtr reference = makeEngine();
  EnginePtr fast = makeEngine();
  startEngine(*reference, song);
  startEngine(*fast, song);
  ClockPosition at = ClockPosition::at(song.clock, 0);
  for (uint32_t n = 0; n < frames; ++n, at.advance()) {
    Frame a = renderSample(*reference, at.tick, at.sample);
    Frame b = renderSampleFast(*fast, at.tick, at.sample);
    ASSERT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(b))
        << what << ": frame " << n << " differs";
    // The records are compared every so often, so a divergence in state is
    // caught near where it starts even when the frames do not show it yet.
    if (n % 61 != 0 && n + 1 != frames) continue;
    for (int r = 0; r < kRecordCount; ++r) {
      const auto* x = reinterpret_cast<const uint32_t*>(&reference->records[r]);
      const auto* y = reinterpret_cast<const uint32_t*>(&fast->records[r]);
      int w = 0;
      while (w < 438 && x[w] == y[w]) ++w;
      ASSERT_EQ(w, 438) << what << ": after frame " << n << ", record " << r << " word " << w
                        << " is " << std::hex << y[w] << " instead of " << x[w];
    }
  }
  EXPECT_EQ(reference->noiseSeed, fast->noiseSeed) << what;
  for (int r = 0; r < kRecordCount; ++r) {
    EXPECT_EQ(std::memcmp(&reference->records[r], &fast->records[r], sizeof(InstrumentRecord)), 0)
        << what << ": record " << r;
  }
  for (int l = 0; l <= static_cast<int>(reference->delayCursor); ++l) {
    EXPECT_EQ(std::memcmp(&reference->delayLines[l], &fast->delayLines[l], sizeof(DelayLine)), 0)
        << what << ": delay line " << l;
  }
}

TEST(Differential, RandomValidSongs) {
  constexpr int kSongs = 60;
  constexpr uint32_t kFrames = 6 * kStandardClock.samplesPerTick + 100;  // several note changes
  for (uint32_t seed = 1; seed <= kSongs; ++seed) {
    SongTables song = RandomSong(seed).build();
    std::vector<std::string> errors = validateSong(song.view(), "random song");
    ASSERT_TRUE(errors.empty()) << "seed " << seed << ": " << errors.front();
    expectSameRender(song.view(), kFrames, "seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
}

// Songs of their own clocks: ticks from the shortest to the longest and
// order lists up to the longest, over the first ticks of each; and one song
// of short ticks to its very end.
TEST(Differential, RandomClocks) {
  RandomSongShape shape;
  shape.randomClock = true;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SongTables song = RandomSong(seed, shape).build();
    std::vector<std::string> errors = validateSong(song.view(), "random song");
    ASSERT_TRUE(errors.empty()) << "seed " << seed << ": " << errors.front();
    const SongClock clock = song.clock;
    const uint32_t frames =
        std::min(clock.frames(), 2 * static_cast<uint32_t>(clock.samplesPerTick) + 100);
    expectSameRender(song.view(), frames,
                     "seed " + std::to_string(seed) + ", ticks of " +
                         std::to_string(clock.samplesPerTick) + ", " + std::to_string(clock.slots) +
                         " slots");
    if (HasFatalFailure()) return;
  }
  SongTables whole = RandomSong(99, shape).build();
  whole.clock = {kMinSamplesPerTick, 12};
  whole.orderList.resize(kTrackCount * 12);
  expectSameRender(whole.view(), whole.clock.frames(), "a whole song of short ticks");
}

TEST(Differential, ShippedSongOpening) {
  // Track 1 enters at slot 15; the first 17 slots cover the melodic track's
  // notes and releases, the drum's pickup and the silent tracks resting.
  expectSameRender(song::shippedSong(), 17 * 16 * kStandardClock.samplesPerTick, "shipped song");
}

}  // namespace
