// What a unit's parameters make of its sound (lang/sound_checks.h), held
// against the units as the engine runs them: the Filter's stable region,
// the Oscillator colours that leave a constant, the Envelope rates that
// cannot move a float32 level; then the warnings a song text and an image
// get, and where.
#include "lang/sound_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lang/assembler.h"
#include "song_builder.h"
#include "synth/envelope.h"
#include "synth/oscillator.h"
#include "synth/synth.h"
#include "synth/units.h"

using namespace synth;
using namespace testing_song;
using lang::DiagnosticId;

namespace {

// ---------------------------------------------------------------------------
// The Filter

// Samples a Filter runs for in the sweep. The slowest growth among all byte
// pairs that grow is 1.00058 per sample (frequency 117, resonance 253):
// over this many samples that is a factor of 1e10, well past the 1e6 a
// growing Filter must pass.
constexpr int kFilterSamples = 40000;
constexpr double kGrown = 1e6;
constexpr double kBounded = 1e4;

struct FilterRun {
  double largest = 0;      // of the low and band words over the run (inf once not finite)
  double firstWindow = 0;  // the same over the first kWindow samples
  double lastWindow = 0;   // and over the last kWindow
};
constexpr int kWindow = 2000;

// Runs the Filter unit on noise, or on a single impulse, from a zero state.
FilterRun runFilter(int frequency, int resonance, bool impulse) {
  UnitBench bench;
  const Unit unit =
      filter(static_cast<uint8_t>(frequency), static_cast<uint8_t>(resonance), kFilterLow);
  int32_t seed = 1;
  FilterRun run;
  for (int n = 0; n < kFilterSamples; ++n) {
    const double x = impulse ? (n == 0 ? 1.0 : 0.0) : drawNoise(seed);
    bench.setStack({x});
    bench.run(unit);
    const UnitWorkspace& ws = bench.workspace();
    double size = std::max(std::fabs(ws.asFloat(0)), std::fabs(ws.asFloat(2)));
    if (!std::isfinite(size)) size = HUGE_VAL;
    run.largest = std::max(run.largest, size);
    if (n < kWindow) run.firstWindow = std::max(run.firstWindow, size);
    if (n >= kFilterSamples - kWindow) run.lastWindow = std::max(run.lastWindow, size);
    if (run.largest == HUGE_VAL) break;
  }
  return run;
}

// A coarse grid of byte pairs, plus at each frequency the last resonance
// that decays and the first that does not: the border itself.
std::vector<std::pair<int, int>> filterPairs() {
  std::set<std::pair<int, int>> pairs;
  for (int f = 0; f < 256; f += 12) {
    for (int r = 0; r < 256; r += 12) pairs.insert({f, r});
    pairs.insert({f, 255});
    if (std::optional<int> most = lang::mostStableResonance(f)) {
      pairs.insert({f, *most});
      if (*most < 255) pairs.insert({f, *most + 1});
    }
  }
  for (int f : {128, 180, 181, 255}) {
    for (int r : {0, 1, 191, 192, 193, 255}) pairs.insert({f, r});
  }
  return {pairs.begin(), pairs.end()};
}

TEST(FilterStability, TheWarningMarksExactlyThePairsWhoseOutputGrowsWithoutBound) {
  int grows = 0;
  int decays = 0;
  for (auto [f, r] : filterPairs()) {
    SCOPED_TRACE("frequency=" + std::to_string(f) + " resonance=" + std::to_string(r));
    const lang::FilterStability stability = lang::filterStability(f, r);
    const FilterRun noise = runFilter(f, r, false);
    switch (stability) {
      case lang::FilterStability::kGrows:
        ++grows;
        EXPECT_GT(noise.largest, kGrown);
        EXPECT_GT(lang::filterGrowthPerSample(f, r), 1.0);
        break;
      case lang::FilterStability::kDecays: {
        ++decays;
        EXPECT_LT(noise.largest, kBounded);
        const double growth = lang::filterGrowthPerSample(f, r);
        EXPECT_LT(growth, 1.0);
        // How fast it damps is the eigenvalue's business; a ringing that
        // loses less than 1e-3 a sample may outlast the run, so only the
        // faster ones are asked to die away within it.
        if (growth < 1 - 1e-3) {
          const FilterRun ring = runFilter(f, r, true);
          EXPECT_LT(ring.lastWindow, 1e-3 * ring.firstWindow + 1e-30);
        }
        break;
      }
      case lang::FilterStability::kNeverDamps: {
        // On the unit circle: an impulse rings on, neither dying away nor
        // running off within the run.
        EXPECT_NEAR(lang::filterGrowthPerSample(f, r), 1.0, 1e-9);
        const FilterRun ring = runFilter(f, r, true);
        EXPECT_GT(ring.lastWindow, 0.5 * ring.firstWindow);
        EXPECT_LT(ring.largest, kBounded);
        break;
      }
      case lang::FilterStability::kHolds:
        EXPECT_EQ(f, 0);
        EXPECT_EQ(noise.largest, 0.0);  // low and band never leave 0
        break;
    }
  }
  // The sweep reaches both sides of the border.
  EXPECT_GT(grows, 100);
  EXPECT_GT(decays, 100);
}

TEST(FilterStability, TheBorderAsWholeNumbers) {
  // f^2 + 2 f q = 4 holds for one byte pair: frequency 128 (f = 1),
  // resonance 192 (q = 1.5).
  EXPECT_EQ(lang::filterStability(128, 191), lang::FilterStability::kDecays);
  EXPECT_EQ(lang::filterStability(128, 192), lang::FilterStability::kNeverDamps);
  EXPECT_EQ(lang::filterStability(128, 193), lang::FilterStability::kGrows);
  // Above frequency 180, f^2 alone passes 4 once any damping is added.
  EXPECT_EQ(lang::mostStableResonance(180).has_value(), true);
  EXPECT_EQ(lang::mostStableResonance(181), std::nullopt);
  EXPECT_EQ(lang::filterStability(181, 0), lang::FilterStability::kNeverDamps);
  EXPECT_EQ(lang::filterStability(182, 0), lang::FilterStability::kGrows);
}

// ---------------------------------------------------------------------------
// The Oscillator

TEST(OscillatorColour, TheColoursJudgedConstantAreExactlyThoseTheUnitHoldsStill) {
  for (unsigned flags :
       {kWaveSine, kWaveTriangleSaw, kWavePulse, kWaveNoise, kWavePulse | kLowFrequencyMode}) {
    for (int colour = 0; colour < 256; ++colour) {
      SCOPED_TRACE("flags=" + std::to_string(flags) + " colour=" + std::to_string(colour));
      UnitBench bench;
      const Unit unit =
          oscillator(64, 64, 0, static_cast<uint8_t>(colour), 128, static_cast<uint8_t>(flags));
      double least = HUGE_VAL;
      double most = -HUGE_VAL;
      // A low-frequency period is some ten thousand samples long.
      const int samples = (flags & kLowFrequencyMode) ? 40000 : 3000;
      for (int n = 0; n < samples; ++n) {
        bench.setStack({});
        const double v = bench.runTop(unit);
        least = std::min(least, v);
        most = std::max(most, v);
      }
      switch (lang::oscillatorColourSound(flags, colour)) {
        case lang::ColourSound::kSounds: EXPECT_LT(least, most); break;
        case lang::ColourSound::kSilent:
          EXPECT_EQ(least, 0.0);
          EXPECT_EQ(most, 0.0);
          break;
        case lang::ColourSound::kConstant:
          EXPECT_EQ(least, most);
          EXPECT_EQ(std::fabs(least), 1.0);
          break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The Envelope

// One step of the Envelope unit in `state` from `level`: whether its stored
// level or its state changed.
bool unitMoves(int rate, EnvelopeState state, float level) {
  UnitBench bench;
  const uint8_t r = static_cast<uint8_t>(rate);
  // Sustain 0 lets the decay run down to 0 as the release does.
  const Unit unit = envelope(r, r, 0, r, 128);
  bench.workspace().setInt(0, state);
  bench.workspace().setFloat(1, level);
  if (state == synth::kRelease) bench.record().releaseCount = 1;
  bench.setStack({});
  bench.run(unit);
  return bench.workspace().asInt(0) != state || bench.workspace().asFloat(1) != level;
}

TEST(EnvelopeRates, AStepMovesAFloat32LevelExactlyWhereTheUnitMovesIt) {
  const float justBelowOne = std::nextafter(1.0f, 0.0f);
  for (int rate = 0; rate < 256; ++rate) {
    for (float level : {0.0f, 1.0f / 128, 0.25f, 0.5f, 0.75f, 127.0f / 128, justBelowOne}) {
      SCOPED_TRACE("rate=" + std::to_string(rate) + " level=" + std::to_string(level));
      // A step that reaches the end moves the state instead.
      EXPECT_EQ(unitMoves(rate, kAttack, level),
                lang::stepMovesLevel(rate, level, true) || level + lang::envelopeStep(rate) >= 1);
      if (level > 0) {
        EXPECT_EQ(unitMoves(rate, kDecay, level), lang::stepMovesLevel(rate, level, false) ||
                                                      level - lang::envelopeStep(rate) <= 0);
        EXPECT_EQ(
            unitMoves(rate, synth::kRelease, level),
            lang::stepMovesLevel(rate, level, false) || level - lang::envelopeStep(rate) <= 0);
      }
    }
  }
}

TEST(EnvelopeRates, AnAttackStallsFromTheFirstRateWhoseStepIsBelowHalfTheSpacingUnderOne) {
  // 2^(-3 rate/16) < 2^-25 from rate 134 on.
  for (int rate = 0; rate < 256; ++rate) {
    EXPECT_EQ(lang::attackStallLevel(rate).has_value(), rate >= 134) << rate;
  }
  // Each stalling attack, started a few steps below its stall level, climbs
  // to it and stays there for ever, short of 1.
  for (int rate = 134; rate < 256; ++rate) {
    SCOPED_TRACE(rate);
    const float stall = *lang::attackStallLevel(rate);
    float start = stall;
    for (int i = 0; i < 8; ++i) start = std::nextafter(start, 0.0f);
    UnitBench bench;
    const Unit unit = envelope(static_cast<uint8_t>(rate), 64, 64, 64, 128);
    bench.workspace().setFloat(1, start);
    for (int n = 0; n < 200; ++n) {
      bench.setStack({});
      bench.run(unit);
    }
    EXPECT_EQ(bench.workspace().asInt(0), kAttack);
    EXPECT_EQ(bench.workspace().asFloat(1), stall);
  }
}

// ---------------------------------------------------------------------------
// The warnings, at their place

// A track playing one note whose program has `line` as its fourth line
// (line 7 of the text); `line` may be a few lines.
std::string songWith(
    const std::string& line,
    const std::string& before = "Envelope\n  Oscillator\n  StackOp operation=multiply") {
  return "pattern a C-3 --- --- ---  --- --- --- ---  --- --- --- ---  --- --- --- ---\n"
         "track 0\n"
         "  order a*64\n"
         "  " +
         before +
         "\n"
         "  " +
         line +
         "\n"
         "  Pan\n"
         "  Output\n"
         "global\n"
         "  Accumulate\n"
         "  Output\n";
}
constexpr int kLine = 7;

struct Placed {
  std::string unitLines;
  std::optional<DiagnosticId> id;
  std::string at;  // the parameter whose value the warning points at, or "" for the unit's type
};

// The column of the value after `name=` in the first of `unitLines`, or of the unit's type
// (after the label, if any), as the text puts it at line kLine.
int columnOf(const Placed& c) {
  const std::string first = c.unitLines.substr(0, c.unitLines.find('\n'));
  const size_t label = first.find(": ");
  const size_t at = c.at.empty() ? (label == std::string::npos ? 0 : label + 2)
                                 : first.find(" " + c.at + "=") + c.at.size() + 2;
  return static_cast<int>(at) + 3;  // two blanks before, and columns count from 1
}

TEST(SoundWarnings, EachAtTheParameterThatCausesIt) {
  const Placed cases[] = {
      // Filters (after the Envelope, Oscillator and StackOp).
      {"Filter frequency=200 resonance=10", DiagnosticId::kFilterGrowsAtAnyResonance, "frequency"},
      {"Filter frequency=128 resonance=193", DiagnosticId::kFilterGrows, "resonance"},
      {"Filter frequency=128 resonance=192", DiagnosticId::kFilterNeverDamps, "resonance"},
      {"Filter frequency=128 resonance=191", std::nullopt, ""},
      {"Filter frequency=64 resonance=0", DiagnosticId::kFilterNeverDamps, "resonance"},
      {"Filter frequency=0 type=low", DiagnosticId::kFilterFrequencyZero, "frequency"},
      {"Filter frequency=0 type=band", DiagnosticId::kFilterFrequencyZero, "frequency"},
      {"Filter frequency=0 type=high", std::nullopt, ""},
      {"Filter type=0", DiagnosticId::kFilterHasNoOutput, "type"},
      // A left-out parameter is warned of at the unit's type.
      {"Filter frequency=255", DiagnosticId::kFilterGrowsAtAnyResonance, "frequency"},
      {"Filter resonance=0", DiagnosticId::kFilterNeverDamps, "resonance"},
      {"Filter frequency=200", DiagnosticId::kFilterGrowsAtAnyResonance, "frequency"},
      {"Filter resonance=255 frequency=128", DiagnosticId::kFilterGrows, "resonance"},
      // A growing Filter whose resonance is left out: at the unit's type.
      {"Filter frequency=170", DiagnosticId::kFilterGrows, ""},
      // Oscillators, added to the first.
      {"Oscillator colour=0 flags=pulse\n  StackOp operation=add",
       DiagnosticId::kOscillatorConstantColour, "colour"},
      {"Oscillator colour=128 flags=pulse\n  StackOp operation=add",
       DiagnosticId::kOscillatorConstantColour, "colour"},
      {"Oscillator colour=127 flags=pulse\n  StackOp operation=add", std::nullopt, ""},
      {"Oscillator colour=0 flags=sine\n  StackOp operation=add",
       DiagnosticId::kOscillatorSilentColour, "colour"},
      {"Oscillator colour=0 flags=triangle-saw\n  StackOp operation=add", std::nullopt, ""},
      {"Oscillator colour=0 flags=noise\n  StackOp operation=add", std::nullopt, ""},
      {"Oscillator gain=0\n  StackOp operation=add", DiagnosticId::kGainSilences, "gain"},
      // A Store that moves the colour at run time leaves the colour alone.
      {"osc2: Oscillator colour=0 flags=pulse\n  Store word=osc2.colour-modulation\n"
       "  StackOp operation=add",
       std::nullopt, ""},
      // A Store adding to a growing Filter's band only feeds it; one that
      // sets the band at every sample restarts the recurrence.
      {"f: Filter frequency=200\n  Store word=f.band+add", DiagnosticId::kFilterGrowsAtAnyResonance,
       "frequency"},
      {"f: Filter frequency=200\n  Store word=f.band", std::nullopt, ""},
      // Phase modulation can take the shaping phase below 0: colour 0 then
      // moves; from 128 on a pulse holds still all the same.
      {"osc2: Oscillator colour=0 flags=pulse\n  Store word=osc2.phase-modulation\n"
       "  StackOp operation=add",
       std::nullopt, ""},
      {"osc2: Oscillator colour=128 flags=pulse\n  Store word=osc2.phase-modulation\n"
       "  StackOp operation=add",
       DiagnosticId::kOscillatorConstantColour, "colour"},
      // Envelopes, multiplied in.
      {"Envelope attack=134\n  StackOp operation=multiply", DiagnosticId::kEnvelopeAttackStalls,
       "attack"},
      {"Envelope attack=133\n  StackOp operation=multiply", std::nullopt, ""},
      {"Envelope decay=134 sustain=64\n  StackOp operation=multiply",
       DiagnosticId::kEnvelopeDecayStalls, "decay"},
      {"Envelope decay=134 sustain=128\n  StackOp operation=multiply", std::nullopt, ""},
      // From sustain 0.5 the spacing below is 2^-25: rates from 139 on stall.
      {"Envelope release=139 sustain=64\n  StackOp operation=multiply",
       DiagnosticId::kEnvelopeReleaseStalls, "release"},
      {"Envelope release=138 sustain=64\n  StackOp operation=multiply", std::nullopt, ""},
      {"Envelope release=255 sustain=0\n  StackOp operation=multiply", std::nullopt, ""},
      {"Envelope gain=0\n  StackOp operation=multiply", DiagnosticId::kGainSilences, "gain"},
  };
  for (const Placed& c : cases) {
    SCOPED_TRACE(c.unitLines);
    const lang::AssembledSong song = lang::assemble(songWith(c.unitLines));
    ASSERT_EQ(song.errorCount, 0) << song.diagnostics.front().message;
    std::vector<lang::Diagnostic> sounds;
    for (const lang::Diagnostic& d : song.diagnostics) {
      if (d.id >= DiagnosticId::kFilterGrows) sounds.push_back(d);
    }
    if (!c.id) {
      EXPECT_TRUE(sounds.empty()) << sounds.front().message;
      continue;
    }
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].id, *c.id) << sounds[0].message;
    EXPECT_EQ(sounds[0].severity, lang::Severity::kWarning);
    EXPECT_EQ(sounds[0].span.line, kLine);
    EXPECT_EQ(sounds[0].span.column, columnOf(c)) << sounds[0].message;
  }
}

TEST(SoundWarnings, AnImageIsWarnedOfByTrackAndUnit) {
  const lang::AssembledSong text = lang::assemble(songWith("Filter frequency=200 resonance=10"));
  ASSERT_TRUE(text.song);
  const std::vector<lang::SoundFinding> findings = lang::checkSounds(text.song->view());
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(lang::findingPlace(findings[0]), "track 0 unit 3 (Filter)");
  EXPECT_EQ(findings[0].diagnostic.id, DiagnosticId::kFilterGrowsAtAnyResonance);
}

}  // namespace
