// Levels of a song: per track (its stem, its share of the mix) and for the
// mix: peak, RMS, clipped and non-finite frames, and the mix's integrated
// loudness.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "synth/synth.h"
#include "tools/mix_report.h"
#include "tools/render_stream.h"
#include "tools/result.h"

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

// Levels of frames as they stand (a stem is unclamped: it may pass 1),
// measured block by block as a render streams them.
class LevelMeter {
 public:
  void add(std::span<const synth::Frame> frames);
  SignalLevels levels() const;

 private:
  SignalLevels levels_;
  double squares_[2] = {0, 0};
  uint64_t frames_ = 0;
};

// The levels of frames at once: a LevelMeter given them all.
SignalLevels measure(std::span<const synth::Frame> frames);

// Integrated loudness of 44,100 Hz stereo frames in LUFS (ITU-R BS.1770
// through libebur128), fed block by block; fails, saying why, where this
// build has no libebur128 or the frames are too quiet to measure.
class LoudnessMeter {
 public:
  LoudnessMeter();
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  void add(std::span<const synth::Frame> frames);
  Result<double> integrated() const;

 private:
  void* state_ = nullptr;  // libebur128's
  Status status_;          // the first failure
};

// The loudness of frames at once: a LoudnessMeter given them all.
Result<double> integratedLoudness(std::span<const synth::Frame> frames);

struct SongLevels {
  std::vector<int> tracks;  // in the order of `stems`
  std::vector<SignalLevels> stems;
  SignalLevels mix;  // of the frames written; clipped and non-finite: before the clamp
  synth::RenderStats stats{};
  Result<double> loudness = Error{"not measured"};  // integrated, LUFS
};

// The levels of a streamed render with stems: each stem's, the mix's and
// its loudness, a block at a time.
class SongMeter {
 public:
  explicit SongMeter(std::vector<int> tracks);
  void add(const StreamedBlock& block);
  // With the render's stats, once it is over.
  SongLevels levels(const synth::RenderStats& stats) const;

 private:
  std::vector<int> tracks_;
  std::vector<LevelMeter> stems_;
  LevelMeter mix_;
  LoudnessMeter loudness_;
};

// The levels of a song and the judgement of its stems, from one streamed
// render of frames [0, frameCount) with a stem per track of `tracks`:
// what check --levels prints.
struct LevelsRender {
  SongLevels levels;
  StemJudge stems;
};
LevelsRender renderLevels(const synth::SongView& song, uint32_t tracks, uint32_t frameCount,
                          int threads, synth::RenderProgress* progress = nullptr);

// Whether this build measures loudness at all.
bool integratedLoudnessAvailable();

// 20 log10(x), "-inf" for 0.
std::string decibels(double x);

}  // namespace tools
