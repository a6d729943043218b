#include "tools/levels.h"

#ifdef SYNTH_HAVE_EBUR128
#include <ebur128.h>
#endif

#include <cmath>
#include <cstdio>

namespace tools {

SignalLevels measure(std::span<const synth::Frame> frames) {
  SignalLevels levels;
  double squares[2] = {0, 0};
  for (const synth::Frame& f : frames) {
    const float values[2] = {f.left, f.right};
    ChannelLevels* channels[2] = {&levels.left, &levels.right};
    bool clipped = false;
    bool nonFinite = false;
    for (int c = 0; c < 2; ++c) {
      if (!std::isfinite(values[c])) {
        nonFinite = true;
        continue;
      }
      double magnitude = std::fabs(values[c]);
      channels[c]->peak = std::max(channels[c]->peak, magnitude);
      squares[c] += magnitude * magnitude;
      clipped |= magnitude > 1;
    }
    levels.clippedFrames += clipped ? 1 : 0;
    levels.nonFiniteFrames += nonFinite ? 1 : 0;
  }
  if (!frames.empty()) {
    levels.left.rms = std::sqrt(squares[0] / static_cast<double>(frames.size()));
    levels.right.rms = std::sqrt(squares[1] / static_cast<double>(frames.size()));
  }
  return levels;
}

Result<double> integratedLoudness(std::span<const synth::Frame> frames) {
#ifdef SYNTH_HAVE_EBUR128
  ebur128_state* state = ebur128_init(2, synth::kSampleRate, EBUR128_MODE_I);
  if (state == nullptr) return Error{"cannot start the loudness measurement"};
  double lufs = 0;
  bool ok =
      ebur128_add_frames_float(state, &frames.data()->left, frames.size()) == EBUR128_SUCCESS &&
      ebur128_loudness_global(state, &lufs) == EBUR128_SUCCESS;
  ebur128_destroy(&state);
  if (!ok) return Error{"cannot measure the loudness"};
  if (!std::isfinite(lufs)) return Error{"below the gate: silent"};
  return lufs;
#else
  (void)frames;
  return Error{"unavailable in this build (no libebur128)"};
#endif
}

SongLevels measureSong(const StemRender& render) {
  SongLevels levels;
  levels.tracks = render.tracks;
  for (const auto& stem : render.stems) levels.stems.push_back(measure(stem));
  levels.mix = measure(render.mix);
  // The written mix is clamped: its clipping and non-finite values are
  // those the clamp saw.
  levels.stats = render.stats;
  levels.mix.clippedFrames = render.stats.clampedFrames;
  levels.mix.nonFiniteFrames = render.stats.nonFinite;
  levels.loudness = integratedLoudness(render.mix);
  return levels;
}

bool integratedLoudnessAvailable() {
#ifdef SYNTH_HAVE_EBUR128
  return true;
#else
  return false;
#endif
}

std::string decibels(double x) {
  if (x <= 0) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", 20 * std::log10(x));
  return text;
}

}  // namespace tools
