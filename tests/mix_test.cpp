// Mixing a choice of tracks: a muted track still runs, so nothing but its
// share of the mix changes; side mixes (stems) in one pass equal renders of
// each choice on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "random_song.h"
#include "song/shipped_song.h"
#include "song_builder.h"
#include "synth/fast_path.h"
#include "synth/song_check.h"
#include "synth/song_facts.h"
#include "synth/song_image.h"
#include "synth/synth.h"
#include "synth/units.h"

using namespace synth;

namespace {

constexpr uint32_t kFrames = 5 * kStandardClock.samplesPerTick + 321;

// The shipped song from its first notes of track 1 on (slot 15).
constexpr uint32_t kShippedStart = 15 * kRowsPerPattern * kStandardClock.samplesPerTick;

bool sameBits(const InstrumentRecord& a, const InstrumentRecord& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Mix, AMutedTrackStillRunsAndOnlyItsShareIsGone) {
  // Tracks 2, 3 and 4 draw noise: muting one must leave the others' alone.
  // Each case runs two slots into the muted track's first notes.
  const int firstSlot[] = {0, 15, 24, 32, 48};
  for (int muted : {0, 1, 2, 3, 4}) {
    const uint32_t frames =
        (firstSlot[muted] + 2) * kRowsPerPattern * kStandardClock.samplesPerTick;
    EnginePtr full = makeEngine();
    EnginePtr mute = makeEngine();
    startEngine(*full, song::shippedSong());
    startEngine(*mute, song::shippedSong());
    mute->mutedTracks = 1u << muted;
    bool differs = false;
    for (uint32_t n = 0; n < frames; ++n) {
      const int tick = static_cast<int>(n / kStandardClock.samplesPerTick);
      const int sample = static_cast<int>(n % kStandardClock.samplesPerTick);
      Frame a = renderSampleFast(*full, tick, sample);
      Frame b = renderSampleFast(*mute, tick, sample);
      differs |= std::memcmp(&a, &b, sizeof a) != 0;
      if (n % 97 != 0) continue;
      for (int t = 0; t < kTrackCount; ++t) {
        ASSERT_TRUE(sameBits(full->records[t], mute->records[t]))
            << "muting track " << muted << " changed track " << t << " at frame " << n;
      }
      ASSERT_EQ(full->noiseSeed, mute->noiseSeed) << "muting track " << muted << ", frame " << n;
    }
    EXPECT_TRUE(differs) << "muting track " << muted << " changed nothing";
  }
}

// Muting a track is the same as giving its Output gains of 0, where nothing
// else reads its output words (so it is in the shipped song).
TEST(Mix, MutingEqualsSilencingTheTracksOutput) {
  for (int muted : {0, 2, 3}) {
    SongTables silenced = copySong(song::shippedSong());
    ASSERT_TRUE(findSongProblems(silenced.view()).empty());
    const SongSummary summary = summarizeSong(silenced.view());
    for (const UnitListing& unit : summary.programs[muted].units) {
      if (unit.opcode != kOutput) continue;
      silenced.parameterStream[unit.parameterOffset] = 0;
      silenced.parameterStream[unit.parameterOffset + 1] = 0;
    }
    const uint32_t frames = kShippedStart + 20 * kStandardClock.samplesPerTick;
    std::vector<Frame> a(frames);
    std::vector<Frame> b(frames);
    EnginePtr mute = makeEngine();
    mute->mutedTracks = 1u << muted;
    renderFrames(*mute, song::shippedSong(), a.data(), frames);
    EnginePtr reference = makeEngine();
    renderFrames(*reference, silenced.view(), b.data(), frames);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), frames * sizeof(Frame)), 0) << "track " << muted;
  }
}

TEST(Mix, BothPathsMuteAlike) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SongTables song = testing_song::RandomSong(seed).build();
    const uint32_t muted = (seed * 0x9E37u) & kAllTracks;
    std::vector<Frame> fast(kFrames);
    std::vector<Frame> reference(kFrames);
    EnginePtr a = makeEngine();
    EnginePtr b = makeEngine();
    a->mutedTracks = muted;
    b->mutedTracks = muted;
    renderFrames(*a, song.view(), fast.data(), kFrames);
    renderFrames(*b, song.view(), reference.data(), kFrames, nullptr, nullptr,
                 RenderPath::kReference);
    EXPECT_EQ(std::memcmp(fast.data(), reference.data(), kFrames * sizeof(Frame)), 0)
        << "seed " << seed;
  }
}

// One pass with a side mix per choice of tracks gives, for each, the very
// GlobalInstrument output of a render that mutes the others, and leaves the
// engine's own mix as it would be alone. Random songs' global programs
// draw noise and run delays.
TEST(Mix, SideMixesInOnePassEqualSeparateRenders) {
  struct Case {
    SongTables song;
    uint32_t first;                 // frame to start comparing from
    std::vector<uint32_t> choices;  // mutedTracks of each side mix
  };
  std::vector<Case> cases;
  cases.push_back({copySong(song::shippedSong()),
                   kShippedStart,
                   {~1u & kAllTracks, ~2u & kAllTracks, ~8u & kAllTracks, kAllTracks}});
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    cases.push_back({testing_song::RandomSong(seed + 100).build(),
                     0,
                     {~(1u << seed) & kAllTracks, kAllTracks, 0x00FF}});
  }
  for (const Case& c : cases) {
    const uint32_t frames = c.first + kFrames;
    EnginePtr engine = makeEngine();
    startEngine(*engine, c.song.view());
    std::vector<std::vector<DelayLine>> lines;
    std::vector<SideMix> sides;
    for (uint32_t muted : c.choices) {
      lines.emplace_back(static_cast<size_t>(sideMixLines(c.song.view())));
      sides.push_back(SideMix{{}, muted, nullptr, nullptr});
    }
    for (size_t i = 0; i < sides.size(); ++i) sides[i].lines = lines[i].data();

    std::vector<EnginePtr> alone;
    for (uint32_t muted : c.choices) {
      alone.push_back(makeEngine());
      startEngine(*alone.back(), c.song.view());
      alone.back()->mutedTracks = muted;
    }
    EnginePtr plain = makeEngine();
    startEngine(*plain, c.song.view());

    for (uint32_t n = 0; n < frames; ++n) {
      const int tick = static_cast<int>(n / kStandardClock.samplesPerTick);
      const int sample = static_cast<int>(n % kStandardClock.samplesPerTick);
      runTracksFast(*engine, tick, sample);
      for (SideMix& side : sides) mixSideFast(*engine, side);
      Frame mix = mixFast(*engine);
      Frame expected = renderSampleFast(*plain, tick, sample);
      ASSERT_EQ(std::memcmp(&mix, &expected, sizeof mix), 0) << "the own mix, frame " << n;
      for (size_t i = 0; i < sides.size(); ++i) {
        renderSampleFast(*alone[i], tick, sample);
        const InstrumentRecord& want = alone[i]->records[kGlobalRecord];
        if (n < c.first) continue;
        ASSERT_EQ(std::bit_cast<uint32_t>(sides[i].record.mainLeft),
                  std::bit_cast<uint32_t>(want.mainLeft))
            << "side mix " << i << ", frame " << n;
        ASSERT_EQ(std::bit_cast<uint32_t>(sides[i].record.mainRight),
                  std::bit_cast<uint32_t>(want.mainRight))
            << "side mix " << i << ", frame " << n;
      }
    }
    EXPECT_EQ(engine->noiseSeed, plain->noiseSeed);
  }
}

}  // namespace
