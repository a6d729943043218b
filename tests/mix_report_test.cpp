// What a render says of a mix that went bad (tools/mix_report.h): which
// tracks go bad on their own and from when, or that they are only too loud
// together; and peaks as a person reads them.
#include "tools/mix_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lang/assembler.h"
#include "song/shipped_song.h"
#include "synth/engine.h"
#include "synth/song_facts.h"
#include "synth/synth.h"
#include "tools/levels.h"
#include "tools/track_mix.h"

namespace {

constexpr uint32_t kSlotFrames = synth::kRowsPerPattern * synth::kStandardClock.samplesPerTick;
constexpr uint32_t kFrames = 8 * kSlotFrames;

// Two sine tracks at `gain` each; track 1 ('late') rests for two slots and
// then goes through `filter`, if any.
synth::SongTables songOf(int gain, const std::string& filter) {
  const std::string voice =
      "  Envelope attack=0 decay=0 sustain=128\n"
      "  Oscillator flags=sine colour=128\n"
      "  StackOp operation=multiply\n";
  const std::string text =
      "pattern a C-3 --- --- ---  --- --- --- ---  --- --- --- ---  --- --- --- ---\n"
      "pattern rest === === === ===  === === === ===  === === === ===  === === === ===\n"
      "track 0 early\n"
      "  order a*64\n" +
      voice + "  Pan\n  Output gain=" + std::to_string(gain) +
      "\n"
      "track 1 late\n"
      "  order rest*2 a*62\n" +
      voice + filter + "  Pan\n  Output gain=" + std::to_string(gain) +
      "\n"
      "global\n  Accumulate\n  Output\n";
  lang::AssembledSong song = lang::assemble(text);
  EXPECT_EQ(song.errorCount, 0);
  return std::move(*song.song);
}

// The report of check --levels: one streamed render with a stem per
// sounding track.
std::vector<std::string> troubleOf(const synth::SongView& song, uint32_t frames,
                                   const tools::TrackNames& names, int threads = 1) {
  const tools::LevelsRender render =
      tools::renderLevels(song, synth::soundingTracks(song), frames, threads);
  return tools::describeMixTrouble(render.levels.stats, song.clock, render.stems, names);
}

std::vector<std::string> troubleOf(const synth::SongTables& song) {
  tools::TrackNames names{};
  names[0] = "early";
  names[1] = "late";
  return troubleOf(song.view(), kFrames, names);
}

TEST(MixReport, ATrackThatBlowsUpIsNamedFromItsFirstBadFrame) {
  const std::vector<std::string> lines = troubleOf(songOf(64, "  Filter frequency=200\n"));
  ASSERT_EQ(lines.size(), 2u);
  // Track 1 starts at slot 2: 2 x 16 x 2,448 = 78,336 frames, 1.776 s.
  EXPECT_NE(lines[0].find("the mix clamps "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(", from 0:01.7 (slot 2, row 0)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].find("track 1 'late' goes bad on its own: beyond full scale from 0:01.7 "
                          "(slot 2, row 0), not finite from "),
            0u)
      << lines[1];
}

TEST(MixReport, TracksTooLoudOnlyTogetherAreSaidToBe) {
  const std::vector<std::string> lines = troubleOf(songOf(200, ""));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].find("no track goes bad on its own: together they are too loud; the "
                          "loudest: "),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find("track 0 'early'"), std::string::npos);
  EXPECT_NE(lines[1].find("track 1 'late'"), std::string::npos);
}

TEST(MixReport, AMixThatDoesNotGoBadIsNotReported) {
  const synth::SongTables song = songOf(64, "");
  const tools::LevelsRender render = tools::renderLevels(song.view(), 0b11, kFrames, 1);
  EXPECT_EQ(render.levels.stats.frames, kFrames);
  EXPECT_FALSE(tools::mixWentBad(render.levels.stats, kFrames));
  EXPECT_TRUE(
      tools::describeMixTrouble(render.levels.stats, song.view().clock, render.stems, {}).empty());
  EXPECT_TRUE(tools::describeMixGoneBad(render.levels.stats, song.view().clock, "a.song").empty());
}

// The shipped song's mix clamps from its first frame: its stems name the
// kick (track 0) from the start and the bass (track 1) from slot 15, on one
// thread or two, as they did when the stems were whole arrays.
TEST(MixReport, TheShippedSongsTracksToBlame) {
  const synth::SongView song = song::shippedSong();
  for (int threads : {1, 2}) {
    const std::vector<std::string> lines =
        troubleOf(song, song.clock.frames(), tools::TrackNames{}, threads);
    ASSERT_EQ(lines.size(), 3u) << threads;
    EXPECT_EQ(lines[0],
              "the mix clamps 460469 of 2506752 frames (18.3%), from 0:00.0 (slot 0, row 0)");
    EXPECT_EQ(lines[1],
              "track 0 goes bad on its own: beyond full scale from 0:00.0 (slot 0, row 0); 14.0% "
              "of the frames beyond full scale, finite peak 3.8293");
    EXPECT_EQ(lines[2],
              "track 1 goes bad on its own: beyond full scale from 0:13.7 (slot 15, row 8); 3.1% "
              "of the frames beyond full scale, finite peak 12.0751");
  }
}

// What render and play say comes from the render's stats alone: how the
// mix went bad, from when, and which command names the tracks.
TEST(MixReport, ARenderOfTheMixAloneSaysWhereToLookFurther) {
  const synth::SongView song = song::shippedSong();
  synth::RenderStats stats{};
  std::vector<synth::Frame> frames(song.clock.frames());
  synth::EnginePtr engine = synth::makeEngine();
  synth::renderFrames(*engine, song, frames.data(), song.clock.frames(), nullptr, &stats);
  EXPECT_EQ(tools::describeMixGoneBad(stats, song.clock, std::nullopt),
            std::vector<std::string>{
                "the mix clamps 460469 of 2506752 frames (18.3%), from 0:00.0 (slot 0, row 0); "
                "`synth check --levels` names the tracks to blame"});
  // Its first words are those of the report with stems.
  EXPECT_EQ(tools::describeMixGoneBad(stats, song.clock, "songs/a b.song")[0].rfind(
                troubleOf(song, song.clock.frames(), tools::TrackNames{}, 2)[0] + "; ", 0),
            0u);

  // Frames not finite: how many, and from when.
  const struct {
    synth::RenderStats stats;
    std::vector<std::string> lines;
  } cases[] = {
      {{1, 1, 0, 0, 10, 0, 100000, 2448 * 16 * 3, 0}, {}},  // 0.01%: not reported
      {{1e30f, 1, 0, 0, 1001, 0, 100000, 2448 * 16 * 2 + 2448, 0},
       {"the mix clamps 1001 of 100000 frames (1.0%), from 0:01.8 (slot 2, row 1); `synth check "
        "--levels x.syn` names the tracks to blame"}},
      {{1, 1, 0, 0, 3, 2, 100000, 2448, 2448 * 16},
       {"the mix clamps 3 of 100000 frames (0.00%), from 0:00.0 (slot 0, row 1); 2 of them not "
        "finite, from 0:00.8 (slot 1, row 0); `synth check --levels x.syn` names the tracks to "
        "blame"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tools::describeMixGoneBad(c.stats, synth::kStandardClock, "x.syn"), c.lines);
  }
}

TEST(MixReport, TheShareThatIsReported) {
  synth::RenderStats stats{};
  stats.clampedFrames = 1000;
  EXPECT_FALSE(tools::mixWentBad(stats, 100000));  // exactly 1%
  stats.clampedFrames = 1001;
  EXPECT_TRUE(tools::mixWentBad(stats, 100000));
  stats = {};
  stats.nonFinite = 1;  // one frame not finite is always told of
  EXPECT_TRUE(tools::mixWentBad(stats, 100000));
}

TEST(MixReport, PeaksAsAPersonReadsThem) {
  const struct {
    double peak;
    const char* text;
  } cases[] = {
      {0, "0.0000"},
      {0.99134, "0.9913"},
      {15.20671, "15.2067"},
      {3.7e37, "3.7e+37"},
      {std::numeric_limits<double>::infinity(), "not finite"},
      {std::numeric_limits<double>::quiet_NaN(), "not finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::peakText(c.peak), c.text) << c.peak;
}

TEST(MixReport, FramesGoneBadAsTheClampJudgesThem) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<synth::Frame> frames = {{0.5f, -0.5f}, {1.0f, -1.0f}, {1.5f, 0},
                                            {0, inf},      {-2.0f, 0},    {0.25f, 0}};
  const tools::FramesGoneBad bad = tools::findBadFrames(frames);
  EXPECT_EQ(bad.clamped, 3u);  // full scale itself is not changed by the clamp
  EXPECT_EQ(bad.nonFinite, 1u);
  EXPECT_EQ(bad.firstBeyond, 2u);
  EXPECT_EQ(bad.firstNonFinite, 3u);
  EXPECT_EQ(bad.first(), 2u);
  EXPECT_EQ(bad.peak, 2.0);
}

}  // namespace
