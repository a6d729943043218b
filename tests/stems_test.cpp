// Stems: one render that gives each sounding track's share of the mix, and
// the track lists that --solo and --mute take.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lang/assembler.h"
#include "song/shipped_song.h"
#include "synth/engine.h"
#include "synth/fast_path.h"
#include "synth/song_facts.h"
#include "synth/synth.h"
#include "tools/levels.h"
#include "tools/mix_report.h"
#include "tools/render_stream.h"
#include "tools/track_mix.h"

using namespace synth;

namespace {

// Up to slot 50 of the shipped song: every sounding track has played.
constexpr uint32_t kFrames = 50 * kRowsPerPattern * kStandardClock.samplesPerTick;

// A streamed render with stems, its blocks gathered into whole arrays.
struct Gathered {
  std::vector<Frame> mix;
  std::vector<Frame> global;
  std::vector<std::vector<Frame>> stems;
  tools::StreamedRender render;
};

Gathered gather(const SongView& song, uint32_t tracks, uint32_t frames, int threads = 1,
                uint32_t muted = 0) {
  Gathered g;
  g.stems.resize(std::popcount(tracks));
  tools::StreamSettings settings;
  settings.frameCount = frames;
  settings.threads = threads;
  settings.muted = muted;
  settings.stems = tracks;
  g.render = tools::renderStreamed(song, settings, [&](const tools::StreamedBlock& block) {
    EXPECT_EQ(block.first, g.mix.size());
    g.mix.insert(g.mix.end(), block.mix.begin(), block.mix.end());
    g.global.insert(g.global.end(), block.global.begin(), block.global.end());
    for (size_t i = 0; i < block.stems.size(); ++i)
      g.stems[i].insert(g.stems[i].end(), block.stems[i].begin(), block.stems[i].end());
    return true;
  });
  return g;
}

// The stems as they were made before they streamed: one render into whole
// arrays, a side mix per track alone and one hearing none, each stem its
// side mix less that one, frame by frame.
struct WholeStems {
  std::vector<Frame> mix;
  std::vector<Frame> global;
  std::vector<std::vector<Frame>> stems;
  RenderStats stats{};
};

WholeStems wholeStems(const SongView& song, uint32_t tracks, uint32_t frames, uint32_t muted = 0) {
  WholeStems w;
  const std::vector<int> list = tools::trackList(tracks);
  const size_t lines = static_cast<size_t>(sideMixLines(song));
  std::vector<DelayLine> pool((list.size() + 1) * lines);
  std::vector<SideMix> sides(list.size() + 1);
  w.stems.assign(list.size(), std::vector<Frame>(frames));
  w.global.resize(frames);
  w.mix.resize(frames);
  for (size_t i = 0; i < sides.size(); ++i) {
    const bool none = i == list.size();
    sides[i].mutedTracks = none ? kAllTracks : kAllTracks & ~(1u << list[i]);
    sides[i].lines = pool.data() + i * lines;
    sides[i].frames = none ? w.global.data() : w.stems[i].data();
  }
  RenderJob job;
  job.mutedTracks = muted;
  job.stats = &w.stats;
  job.sides = sides.data();
  job.sideCount = static_cast<int>(sides.size());
  EnginePtr engine = makeEngine();
  renderFramesThreaded(*engine, song, w.mix.data(), frames, job);
  for (std::vector<Frame>& stem : w.stems) {
    for (uint32_t n = 0; n < frames; ++n) {
      stem[n] = {static_cast<float>(double{stem[n].left} - w.global[n].left),
                 static_cast<float>(double{stem[n].right} - w.global[n].right)};
    }
  }
  return w;
}

bool sameBits(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Frame)) == 0;
}

// A song whose track 1 blows up (an unstable Filter) from its first note
// and whose track 0 is a plain tone; and the same without the Filter.
std::string twoTracks(const std::string& filter) {
  return "pattern a C-3 --- --- ---  --- --- --- ---  --- --- --- ---  --- --- --- ---\n"
         "track 0 lead\n  order a*64\n  Envelope\n  Oscillator\n  StackOp operation=multiply\n"
         "  Pan\n  Output\n"
         "track 1 boom\n  order a*64\n  Envelope\n  Oscillator\n  StackOp operation=multiply\n" +
         filter +
         "  Pan\n  Output\n"
         "global\n  Accumulate\n  Output\n";
}

TEST(Stems, TheShippedSongsSoundingTracks) {
  EXPECT_EQ(synth::soundingTracks(song::shippedSong()), 0b11111u);
}

TEST(Stems, EachStemIsItsTracksShareAndTheyAddUpToTheMix) {
  const Gathered render = gather(song::shippedSong(), 0b11111, kFrames);
  ASSERT_EQ(render.render.stemTracks, (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_EQ(render.mix.size(), kFrames);

  // The mix is the plain render's, bit for bit.
  std::vector<Frame> plain(kFrames);
  EnginePtr engine = makeEngine();
  renderFrames(*engine, song::shippedSong(), plain.data(), kFrames);
  ASSERT_EQ(std::memcmp(plain.data(), render.mix.data(), kFrames * sizeof(Frame)), 0);

  // Where the mix is not clamped, the stems and the global instrument's own
  // output add up to it (the global mix is linear in the tracks), to within
  // float rounding; and a stem is silent before its track's first note.
  const uint32_t firstNote[] = {0, 15, 24, 32, 48};
  double worst = 0;
  for (uint32_t n = 0; n < kFrames; ++n) {
    double left = render.global[n].left;
    double right = render.global[n].right;
    for (size_t i = 0; i < render.stems.size(); ++i) {
      left += render.stems[i][n].left;
      right += render.stems[i][n].right;
      if (n < firstNote[i] * kRowsPerPattern * kStandardClock.samplesPerTick) {
        ASSERT_EQ(render.stems[i][n].left, 0.0f) << "stem " << i << ", frame " << n;
      }
    }
    if (std::fabs(render.mix[n].left) < 1)
      worst = std::max(worst, std::fabs(left - render.mix[n].left));
    if (std::fabs(render.mix[n].right) < 1)
      worst = std::max(worst, std::fabs(right - render.mix[n].right));
  }
  EXPECT_LT(worst, 1e-5);
  // Every sounding track is heard in its stem.
  for (size_t i = 0; i < render.stems.size(); ++i) {
    bool sounds = false;
    for (const Frame& f : render.stems[i]) sounds |= f.left != 0 || f.right != 0;
    EXPECT_TRUE(sounds) << "stem of track " << render.render.stemTracks[i];
  }
}

// The stems streamed a block at a time through rings are those of the
// whole-array render, bit for bit, on one thread or two, with tracks muted
// in the mix or not, and for a length that ends mid-block; so are the mix
// and its stats.
TEST(Stems, StreamedStemsAreTheWholeArrayStems) {
  const struct {
    uint32_t tracks;
    uint32_t muted;
    uint32_t frames;
  } cases[] = {
      {0b11111, 0, kFrames},
      {0b10110, 0b1, kFrames / 3 + 77},
  };
  for (const auto& c : cases) {
    const WholeStems whole = wholeStems(song::shippedSong(), c.tracks, c.frames, c.muted);
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::to_string(c.tracks) + ", " + std::to_string(threads) + " threads");
      const Gathered streamed = gather(song::shippedSong(), c.tracks, c.frames, threads, c.muted);
      EXPECT_EQ(streamed.render.frames, c.frames);
      EXPECT_TRUE(sameBits(streamed.mix, whole.mix));
      EXPECT_TRUE(sameBits(streamed.global, whole.global));
      ASSERT_EQ(streamed.stems.size(), whole.stems.size());
      for (size_t i = 0; i < whole.stems.size(); ++i)
        EXPECT_TRUE(sameBits(streamed.stems[i], whole.stems[i])) << "stem " << i;
      EXPECT_EQ(std::memcmp(&streamed.render.stats, &whole.stats, sizeof whole.stats), 0);
    }
  }
}

// A consumer that wants no more stops the render at its next block.
TEST(Stems, AConsumerThatRefusesStopsTheRender) {
  tools::StreamSettings settings;
  settings.frameCount = kFrames;
  settings.threads = 2;
  settings.stems = 0b11;
  uint32_t seen = 0;
  const tools::StreamedRender render =
      tools::renderStreamed(song::shippedSong(), settings, [&](const tools::StreamedBlock& block) {
        seen = block.first + static_cast<uint32_t>(block.mix.size());
        return block.first < 10 * kRenderBlockFrames;
      });
  EXPECT_EQ(seen, 11 * kRenderBlockFrames);
  EXPECT_LT(render.frames, kFrames);
}

TEST(Stems, TrackListsByNumberAndName) {
  tools::TrackNames names{};
  names[1] = "kick";
  names[4] = "swell";
  names[6] = names[7] = names[8] = "pad";  // a voice group
  const struct {
    const char* list;
    std::optional<uint32_t> tracks;
    const char* error;
  } cases[] = {
      {"0", 0b1, ""},
      {"kick,4", 0b10010, ""},
      {"15,swell,0", 0x8011, ""},
      {"pad", 0x1C0, ""},
      {"kick,pad", 0x1C2, ""},
      {"16", std::nullopt, "track numbers are 0..15, got 16"},
      {"drums", std::nullopt, "'drums' is neither a track number 0..15 nor a track's name"},
      {"1,,2", std::nullopt, "'' is neither"},
      {"-1", std::nullopt, "track numbers are 0..15, got -1"},
  };
  for (const auto& c : cases) {
    const tools::Result<uint32_t> tracks = tools::parseTrackList(c.list, names);
    EXPECT_EQ(tracks ? std::optional<uint32_t>(*tracks) : std::nullopt, c.tracks) << c.list;
    EXPECT_NE(tracks.error().message.find(c.error), std::string::npos)
        << c.list << ": " << tracks.error().message;
  }
  EXPECT_EQ(tools::mutedTracks(0, 0), 0u);
  EXPECT_EQ(tools::mutedTracks(0b1, 0), kAllTracks & ~1u);      // solo 0
  EXPECT_EQ(tools::mutedTracks(0b11, 0b10), kAllTracks & ~1u);  // solo 0,1, mute 1
  EXPECT_EQ(tools::mutedTracks(0, 0b100), 0b100u);
  EXPECT_EQ(tools::stemName(1, names), "01-kick");
  EXPECT_EQ(tools::stemName(12, names), "12");
}

// Track 0 plays a note; track 1 never does; track 2 never does but has no
// unit that waits for a note (it makes a constant); track 3 plays notes but
// writes nothing the mix reads; the text leaves out tracks 4 to 15.
constexpr const char* kSilencesText =
    "pattern beat C-3 --- === ===  === === === ===  === === === ===  === === === ===\n"
    "pattern rest === === === ===  === === === ===  === === === ===  === === === ===\n"
    "track 0 lead\n  order beat*64\n  Envelope\n  Oscillator\n  StackOp operation=multiply\n"
    "  Pan\n  Output\n"
    "track 1 idle\n  order rest*64\n  Envelope\n  Oscillator\n  StackOp operation=multiply\n"
    "  Pan\n  Output\n"
    "track 2 hum\n  order rest*64\n  StackOp operation=note\n  Pan\n  Output\n"
    "track 3 mute\n  order beat*64\n  Envelope\n  Oscillator\n  StackOp operation=multiply\n"
    "  StackOp operation=pop\n"
    "global\n  Accumulate\n  Output\n";

TEST(Stems, ATrackWithoutNotesSoundsOnlyIfNothingWaitsForThem) {
  lang::AssembledSong song = lang::assemble(kSilencesText);
  ASSERT_TRUE(song.song);
  EXPECT_EQ(synth::soundingTracks(song.song->view()), 0b101u);
}

TEST(Silences, EachTrackThatNeverSoundsHasItsReason) {
  lang::AssembledSong song = lang::assemble(kSilencesText);
  ASSERT_TRUE(song.song);
  using synth::TrackSound;
  const auto sounds = synth::trackSounds(song.song->view());
  EXPECT_EQ(sounds[0], TrackSound::kSounds);
  EXPECT_EQ(sounds[1], TrackSound::kNoNote);
  EXPECT_EQ(sounds[2], TrackSound::kSounds);
  EXPECT_EQ(sounds[3], TrackSound::kNoWayToTheMix);
  for (int t = 4; t < kTrackCount; ++t) EXPECT_EQ(sounds[t], TrackSound::kEmptyProgram) << t;
  // The shipped song's spare tracks have units but no notes.
  const auto shipped = synth::trackSounds(song::shippedSong());
  for (int t = 0; t < kTrackCount; ++t) {
    EXPECT_EQ(shipped[t], t < 5 ? TrackSound::kSounds : TrackSound::kNoNote) << t;
  }
}

TEST(Silences, SoloAndMuteWarnOfTracksThatNeverSound) {
  lang::AssembledSong song = lang::assemble(kSilencesText);
  ASSERT_TRUE(song.song);
  const struct {
    const char* solo;
    const char* mute;
    uint32_t muted;
    std::vector<std::string> warnings;
  } cases[] = {
      {"lead", nullptr, kAllTracks & ~1u, {}},
      {nullptr, "hum", 0b100, {}},
      {"idle,7",
       nullptr,
       kAllTracks & ~0x82u,
       {"--solo: track 1 'idle' never sounds (it plays no note)",
        "--solo: track 7 never sounds (its program is empty)"}},
      {"0",
       "3",
       kAllTracks & ~1u,
       {"--mute: track 3 'mute' never sounds (it never reaches the mix)"}},
  };
  for (const auto& c : cases) {
    tools::TrackChoiceOptions options;
    if (c.solo) options.solo = c.solo;
    if (c.mute) options.mute = c.mute;
    const tools::Result<tools::TrackChoice> choice =
        tools::chooseTracks(options, song.song->view(), song.trackNames);
    ASSERT_TRUE(choice) << choice.error().message;
    EXPECT_EQ(choice->muted, c.muted) << (c.solo ? c.solo : "") << " " << (c.mute ? c.mute : "");
    EXPECT_EQ(choice->warnings, c.warnings);
  }
  tools::TrackChoiceOptions wrong;
  wrong.mute = "drums";
  const tools::Result<tools::TrackChoice> refused =
      tools::chooseTracks(wrong, song.song->view(), song.trackNames);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("--mute: 'drums' is neither", 0), 0u)
      << refused.error().message;
}

TEST(Silences, TrackSetsReadAsRanges) {
  EXPECT_EQ(tools::trackSetText(0), "none");
  EXPECT_EQ(tools::trackSetText(0b1), "0");
  EXPECT_EQ(tools::trackSetText(0b110), "1, 2");
  EXPECT_EQ(tools::trackSetText(0xFFE0), "5 to 15");
  EXPECT_EQ(tools::trackSetText(0b1011101), "0, 2 to 4, 6");
}

std::vector<Frame> sine(double amplitude, double hertz, uint32_t frames) {
  std::vector<Frame> out(frames);
  for (uint32_t n = 0; n < frames; ++n) {
    auto v = static_cast<float>(amplitude * std::sin(2 * M_PI * hertz * n / kSampleRate));
    out[n] = {v, v};
  }
  return out;
}

TEST(Levels, PeakRmsClippingAndNonFiniteFrames) {
  std::vector<Frame> frames = sine(0.5, 441, 44100);
  tools::SignalLevels levels = tools::measure(frames);
  EXPECT_NEAR(levels.left.peak, 0.5, 1e-6);
  EXPECT_NEAR(levels.left.rms, 0.5 / std::sqrt(2.0), 1e-4);
  EXPECT_EQ(levels.clippedFrames, 0u);
  frames[10] = {1.5f, 0};
  frames[11] = {0, -2};
  frames[12] = {NAN, 0};
  frames[13] = {0, INFINITY};
  levels = tools::measure(frames);
  EXPECT_EQ(levels.clippedFrames, 2u);
  EXPECT_EQ(levels.nonFiniteFrames, 2u);
  EXPECT_NEAR(levels.right.peak, 2.0, 1e-6);  // the infinity does not count
  EXPECT_EQ(tools::decibels(0.5), "-6.0");
  EXPECT_EQ(tools::decibels(0), "-inf");
}

TEST(Levels, IntegratedLoudnessOfASine) {
  if (!tools::integratedLoudnessAvailable()) GTEST_SKIP() << "built without libebur128";
  // A 997 Hz sine in both channels reads its own level in LUFS.
  for (double dbfs : {-20.0, -6.0}) {
    const tools::Result<double> lufs =
        tools::integratedLoudness(sine(std::pow(10, dbfs / 20), 997, 10 * kSampleRate));
    ASSERT_TRUE(lufs) << lufs.error().message;
    EXPECT_NEAR(*lufs, dbfs, 0.2);
  }
  const tools::Result<double> silence =
      tools::integratedLoudness(std::vector<Frame>(10 * kSampleRate));
  ASSERT_FALSE(silence);
  EXPECT_EQ(silence.error().message, "below the gate: silent");
}

TEST(Levels, TheMixsClippingComesFromTheClamp) {
  const tools::SongLevels levels =
      tools::renderLevels(song::shippedSong(), 0b11111, 40000, 1).levels;
  // The shipped song's right channel runs hot from the start.
  EXPECT_GT(levels.mix.clippedFrames, 0u);
  EXPECT_EQ(levels.mix.clippedFrames, levels.stats.clampedFrames);
  EXPECT_GE(levels.mix.clippedFrames,
            std::max(levels.stats.clampedLeft, levels.stats.clampedRight));
  EXPECT_EQ(levels.stems.size(), 5u);
}

void expectSameLevels(const tools::SignalLevels& a, const tools::SignalLevels& b) {
  EXPECT_EQ(a.left.peak, b.left.peak);
  EXPECT_EQ(a.left.rms, b.left.rms);
  EXPECT_EQ(a.right.peak, b.right.peak);
  EXPECT_EQ(a.right.rms, b.right.rms);
  EXPECT_EQ(a.clippedFrames, b.clippedFrames);
  EXPECT_EQ(a.nonFiniteFrames, b.nonFiniteFrames);
}

void expectSameBadFrames(const tools::FramesGoneBad& a, const tools::FramesGoneBad& b) {
  EXPECT_EQ(a.clamped, b.clamped);
  EXPECT_EQ(a.nonFinite, b.nonFinite);
  EXPECT_EQ(a.firstBeyond, b.firstBeyond);
  EXPECT_EQ(a.firstNonFinite, b.firstNonFinite);
  EXPECT_EQ(a.peak, b.peak);
}

// What check --levels prints, measured a block at a time as the render
// streams, against the same measures over the whole arrays: each stem's
// levels and whether it goes bad on its own, the mix's levels, loudness
// and first frames gone bad, for a song that clamps, one that blows up and
// one that stays clean.
TEST(Levels, StreamedLevelsAreThoseOfTheWholeArrays) {
  const lang::AssembledSong boom =
      lang::assemble(twoTracks("  Filter frequency=200 resonance=10\n"));
  const lang::AssembledSong clean = lang::assemble(twoTracks(""));
  ASSERT_TRUE(boom.song && clean.song);
  const struct {
    const char* name;
    SongView song;
    uint32_t frames;
    bool wentBad;
  } cases[] = {
      {"shipped", song::shippedSong(), kFrames, true},
      {"blow-up", boom.song->view(), 300000, true},
      {"clean", clean.song->view(), 300000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t tracks = synth::soundingTracks(c.song);
    const tools::LevelsRender streamed = tools::renderLevels(c.song, tracks, c.frames, 2);
    const WholeStems whole = wholeStems(c.song, tracks, c.frames);
    const tools::SongLevels& levels = streamed.levels;
    ASSERT_EQ(levels.stems.size(), whole.stems.size());
    for (size_t i = 0; i < whole.stems.size(); ++i) {
      SCOPED_TRACE("stem " + std::to_string(i));
      expectSameLevels(levels.stems[i], tools::measure(whole.stems[i]));
      expectSameBadFrames(streamed.stems.stem(i), tools::findBadFrames(whole.stems[i]));
    }
    expectSameBadFrames(streamed.stems.global(), tools::findBadFrames(whole.global));
    tools::SignalLevels mix = tools::measure(whole.mix);
    mix.clippedFrames = whole.stats.clampedFrames;
    mix.nonFiniteFrames = whole.stats.nonFinite;
    expectSameLevels(levels.mix, mix);
    EXPECT_EQ(std::memcmp(&levels.stats, &whole.stats, sizeof whole.stats), 0);
    const tools::Result<double> loudness = tools::integratedLoudness(whole.mix);
    EXPECT_EQ(bool(levels.loudness), bool(loudness));
    if (loudness && levels.loudness) {
      EXPECT_EQ(*levels.loudness, *loudness);
    }
    EXPECT_EQ(tools::mixWentBad(levels.stats, c.frames), c.wentBad);
  }
}

}  // namespace
