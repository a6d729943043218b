/*
 * Measures streamed audio block by block. LevelMeter keeps running peaks, sums of squares and a
 * frame count, and turns them into RMS only when levels() is asked. LoudnessMeter hands frames to
 * libebur128 and keeps its first failure, so that later calls report it. SongMeter gives each
 * block's stems, its mix and the mix's loudness to meters of their own. renderLevels drives a
 * SongMeter and a StemJudge through one streamed render.
 */
#include "tools/levels.h"

#ifdef SYNTH_HAVE_EBUR128
#include <ebur128.h>
#endif

#include <cmath>
#include <cstdio>
#include <utility>

#include "tools/track_mix.h"

namespace tools {

// A NaN or infinite sample adds nothing to the peak or the squares, yet its frame still counts in
// frames_, so RMS divides by every frame; a frame with both channels past 1 counts once as
// clipped.
void LevelMeter::add(std::span<const synth::Frame> frames) {
  for (const synth::Frame& f : frames) {
    const float values[2] = {f.left, f.right};
    ChannelLevels* channels[2] = {&levels_.left, &levels_.right};
    bool clipped = false;
    bool nonFinite = false;
    for (int c = 0; c < 2; ++c) {
      if (!std::isfinite(values[c])) {
        nonFinite = true;
        continue;
      }
      double magnitude = std::fabs(values[c]);
      channels[c]->peak = std::max(channels[c]->peak, magnitude);
      squares_[c] += magnitude * magnitude;
      clipped |= magnitude > 1;
    }
    levels_.clippedFrames += clipped ? 1 : 0;
    levels_.nonFiniteFrames += nonFinite ? 1 : 0;
  }
  frames_ += frames.size();
}

// RMS comes from the running sums: left samples 0.5 and -0.5 give squares of 0.5 over 2 frames,
// and sqrt(0.25) = 0.5; with no frames it stays 0.
SignalLevels LevelMeter::levels() const {
  SignalLevels levels = levels_;
  if (frames_ != 0) {
    levels.left.rms = std::sqrt(squares_[0] / static_cast<double>(frames_));
    levels.right.rms = std::sqrt(squares_[1] / static_cast<double>(frames_));
  }
  return levels;
}

SignalLevels measure(std::span<const synth::Frame> frames) {
  LevelMeter meter;
  meter.add(frames);
  return meter.levels();
}

#ifdef SYNTH_HAVE_EBUR128
// Integrated mode, two channels at the engine's rate; a null state is recorded in status_, which
// add and integrated check before they touch it.
LoudnessMeter::LoudnessMeter() : state_(ebur128_init(2, synth::kSampleRate, EBUR128_MODE_I)) {
  if (state_ == nullptr) status_ = Error{"cannot start the loudness measurement"};
}

LoudnessMeter::~LoudnessMeter() {
  auto* state = static_cast<ebur128_state*>(state_);
  if (state != nullptr) ebur128_destroy(&state);
}

void LoudnessMeter::add(std::span<const synth::Frame> frames) {
  if (!status_ || frames.empty()) return;
  // The frames go as interleaved left/right floats, starting at the first frame's left sample; the
  // count is in frames, not samples.
  if (ebur128_add_frames_float(static_cast<ebur128_state*>(state_), &frames.data()->left,
                               frames.size()) != EBUR128_SUCCESS) {
    status_ = Error{"cannot measure the loudness"};
  }
}

Result<double> LoudnessMeter::integrated() const {
  if (!status_) return status_.error();
  double lufs = 0;
  if (ebur128_loudness_global(static_cast<ebur128_state*>(state_), &lufs) != EBUR128_SUCCESS) {
    return Error{"cannot measure the loudness"};
  }
  // A non-finite result is taken to mean that every block fell below the gate.
  if (!std::isfinite(lufs)) return Error{"below the gate: silent"};
  return lufs;
}
#else
LoudnessMeter::LoudnessMeter() : status_(Error{"unavailable in this build (no libebur128)"}) {}
LoudnessMeter::~LoudnessMeter() = default;
void LoudnessMeter::add(std::span<const synth::Frame>) {}
Result<double> LoudnessMeter::integrated() const {
  return status_.error();
}
#endif

Result<double> integratedLoudness(std::span<const synth::Frame> frames) {
  LoudnessMeter meter;
  meter.add(frames);
  return meter.integrated();
}

SongMeter::SongMeter(std::vector<int> tracks)
    : tracks_(std::move(tracks)), stems_(tracks_.size()) {}

// block.stems is read by position, in the order of the tracks given at construction.
void SongMeter::add(const StreamedBlock& block) {
  for (size_t i = 0; i < stems_.size(); ++i) stems_[i].add(block.stems[i]);
  mix_.add(block.mix);
  loudness_.add(block.mix);
}

SongLevels SongMeter::levels(const synth::RenderStats& stats) const {
  SongLevels levels;
  levels.tracks = tracks_;
  for (const LevelMeter& stem : stems_) levels.stems.push_back(stem.levels());
  levels.mix = mix_.levels();
  // The written mix is clamped: its clipping and non-finite values are
  // those the clamp saw.
  levels.stats = stats;
  levels.mix.clippedFrames = stats.clampedFrames;
  levels.mix.nonFiniteFrames = stats.nonFinite;
  levels.loudness = loudness_.integrated();
  return levels;
}

LevelsRender renderLevels(const synth::SongView& song, uint32_t tracks, uint32_t frameCount,
                          int threads, synth::RenderProgress* progress) {
  StreamSettings settings;
  settings.frameCount = frameCount;
  settings.threads = threads;
  settings.stems = tracks;
  settings.progress = progress;
  SongMeter meter(trackList(tracks));
  StemJudge judge(trackList(tracks));
  const StreamedRender render = renderStreamed(song, settings, [&](const StreamedBlock& block) {
    meter.add(block);
    judge.add(block);
    return true;
  });
  return {meter.levels(render.stats), std::move(judge)};
}

bool integratedLoudnessAvailable() {
#ifdef SYNTH_HAVE_EBUR128
  return true;
#else
  return false;
#endif
}

std::string decibels(double x) {
  // Zero or less has no logarithm; 0.5 gives "-6.0", and 2 gives "+6.0".
  if (x <= 0) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", 20 * std::log10(x));
  return text;
}

}  // namespace tools
