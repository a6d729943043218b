// Live play against the song render: the row bytes of a song played with
// playNoteByte at the first sample of each tick give the song's frames bit
// for bit, on random songs of random clocks and on the shipped song.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "random_song.h"
#include "song/shipped_song.h"
#include "synth/engine.h"
#include "synth/song_check.h"

using namespace synth;
using namespace testing_song;

namespace {

// The song's own render and a live render fed its rows, side by side. A
// hold byte is played too where `playHolds` says, since a player may send
// anything: a hold must change nothing.
void expectLiveMatchesSong(const SongView& song, uint32_t frames, bool playHolds,
                           const std::string& what) {
  EnginePtr byRows = makeEngine();
  EnginePtr live = makeEngine();
  startEngine(*byRows, song);
  startLive(*live, song);
  ClockPosition at = ClockPosition::at(song.clock, 0);
  for (uint32_t n = 0; n < frames; ++n, at.advance()) {
    if (at.sample == 0) {
      for (int t = 0; t < kTrackCount; ++t) {
        const int slot = at.tick / kRowsPerPattern;
        const uint8_t byte = song.patternTable[song.orderEntry(t, slot) * kRowsPerPattern +
                                               at.tick % kRowsPerPattern];
        if (noteKind(byte) != NoteKind::kHold || playHolds) playNoteByte(*live, t, byte);
      }
    }
    const Frame a = renderSampleFast(*byRows, at.tick, at.sample);
    const Frame b = renderLiveSample(*live);
    ASSERT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(b))
        << what << ": frame " << n << " (tick " << at.tick << ", sample " << at.sample
        << ") differs";
  }
  EXPECT_EQ(byRows->noiseSeed, live->noiseSeed) << what;
}

TEST(LivePlay, RandomSongsPlayedRowByRow) {
  RandomSongShape shape;
  shape.randomClock = true;
  shape.anyPatternBytes = true;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SongTables song = RandomSong(seed, shape).build();
    ASSERT_TRUE(validateSong(song.view(), "random song").empty()) << "seed " << seed;
    const uint32_t frames =
        std::min(song.clock.frames(), 5 * static_cast<uint32_t>(song.clock.samplesPerTick) + 77);
    expectLiveMatchesSong(song.view(), frames, seed % 2 == 0, "seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
}

// The shipped song's opening: notes, releases and silent tracks that rest
// between them, woken only by the bytes played to them.
TEST(LivePlay, ShippedSongOpening) {
  expectLiveMatchesSong(song::shippedSong(), 18 * 16 * kStandardClock.samplesPerTick, false,
                        "shipped song");
}

// Past the song's last tick the live render goes on: no order list is read.
TEST(LivePlay, RunsPastTheSongsEnd) {
  SongTables song = RandomSong(7).build();
  song.clock = {kMinSamplesPerTick, 1};
  song.orderList.resize(kTrackCount);
  EnginePtr live = makeEngine();
  startLive(*live, song.view());
  playNoteByte(*live, 0, 60);
  for (uint32_t n = 0; n < 3 * song.clock.frames(); ++n) renderLiveSample(*live);
  playNoteByte(*live, 0, 0);
  renderLiveSample(*live);
  EXPECT_EQ(live->records[0].releaseCount, 1);
}

}  // namespace

// silenceLive: as fresh as startLive left the engine, delay lines and noise
// too, whatever played before.
TEST(LivePlay, SilenceIsAFreshStart) {
  SongTables song = RandomSong(12).build();
  EnginePtr played = makeEngine();
  EnginePtr fresh = makeEngine();
  startLive(*played, song.view());
  startLive(*fresh, song.view());
  for (int t = 0; t < kTrackCount; ++t) playNoteByte(*played, t, static_cast<uint8_t>(40 + t));
  for (int n = 0; n < 5000; ++n) renderLiveSample(*played);
  silenceLive(*played);
  for (int t = 0; t < kTrackCount; t += 3) {
    playNoteByte(*played, t, 70);
    playNoteByte(*fresh, t, 70);
  }
  for (int n = 0; n < 5000; ++n) {
    const Frame a = renderLiveSample(*fresh);
    const Frame b = renderLiveSample(*played);
    ASSERT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(b)) << "frame " << n;
  }
}
