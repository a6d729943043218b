// Stems: one render that gives each sounding track's share of the mix, and
// the track lists that --solo and --mute take.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lang/assembler.h"
#include "song/shipped_song.h"
#include "synth/fast_path.h"
#include "synth/song_facts.h"
#include "synth/synth.h"
#include "tools/levels.h"
#include "tools/track_mix.h"

using namespace synth;

namespace {

// Up to slot 50 of the shipped song: every sounding track has played.
constexpr uint32_t kFrames = 50 * kRowsPerPattern * kStandardClock.samplesPerTick;

TEST(Stems, TheShippedSongsSoundingTracks) {
  EXPECT_EQ(synth::soundingTracks(song::shippedSong()), 0b11111u);
}

TEST(Stems, EachStemIsItsTracksShareAndTheyAddUpToTheMix) {
  tools::StemRender render = tools::renderStems(song::shippedSong(), 0b11111, 0, kFrames, nullptr);
  ASSERT_EQ(render.tracks, (std::vector<int>{0, 1, 2, 3, 4}));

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
    EXPECT_TRUE(sounds) << "stem of track " << render.tracks[i];
  }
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
  tools::StemRender render = tools::renderStems(song::shippedSong(), 0b11111, 0, 40000, nullptr);
  tools::SongLevels levels = tools::measureSong(render);
  // The shipped song's right channel runs hot from the start.
  EXPECT_GT(levels.mix.clippedFrames, 0u);
  EXPECT_EQ(levels.mix.clippedFrames, render.stats.clampedFrames);
  EXPECT_GE(levels.mix.clippedFrames,
            std::max(render.stats.clampedLeft, render.stats.clampedRight));
  EXPECT_EQ(levels.stems.size(), 5u);
}

}  // namespace
