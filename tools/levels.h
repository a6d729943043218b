// Levels of a song: per track (its stem, its share of the mix) and for the
// mix: peak, RMS, clipped and non-finite frames, and the mix's integrated
// loudness.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "synth/synth.h"
#include "tools/result.h"
#include "tools/track_mix.h"

namespace tools {

struct ChannelLevels {
  double peak = 0;  // largest magnitude (NaN and infinities not counted)
  double rms = 0;
};

struct SignalLevels {
  ChannelLevels left;
  ChannelLevels right;
  uint32_t clippedFrames = 0;    // frames with a sample beyond full scale
  uint32_t nonFiniteFrames = 0;  // frames with a NaN or an infinity
};

// Levels of frames as they stand (a stem is unclamped: it may pass 1).
SignalLevels measure(std::span<const synth::Frame> frames);

struct SongLevels {
  std::vector<int> tracks;  // in the order of `stems`
  std::vector<SignalLevels> stems;
  SignalLevels mix;  // of the frames written; clipped and non-finite: before the clamp
  synth::RenderStats stats{};
  Result<double> loudness = Error{"not measured"};  // integrated, LUFS
};

SongLevels measureSong(const StemRender& render);

// Integrated loudness of 44,100 Hz stereo frames in LUFS (ITU-R BS.1770
// through libebur128); fails, saying why, where this build has no
// libebur128 or the frames are too quiet to measure.
Result<double> integratedLoudness(std::span<const synth::Frame> frames);

// Whether this build measures loudness at all.
bool integratedLoudnessAvailable();

// 20 log10(x), "-inf" for 0.
std::string decibels(double x);

}  // namespace tools
