// What a render says when its mix went bad: the clamp changed much of the
// song, or frames turned non-finite (a NaN or an infinity, which the clamp
// writes as full scale), and from when: the time, order slot and row of the
// first such frame, from the render's own stats. A render with stems (check
// --levels, render --stems) also names the tracks whose stems go bad on
// their own, or says that the tracks are only too loud together; a render
// of the mix alone (render, play) tells the command that does. Peaks print
// through peakText.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "synth/synth.h"
#include "tools/render_stream.h"
#include "tools/track_mix.h"

namespace tools {

// A mix "clamps much of the song" when the clamp changes more than this
// share of its frames: a few clipped peaks are the mix's business, a
// hundredth of the song is a fault to hear of.
inline constexpr double kClampedShareReported = 0.01;

// Whether a render with these stats over `frameCount` frames is reported.
bool mixWentBad(const synth::RenderStats& stats, uint32_t frameCount);

// The error of --strict for a mix that went bad.
Error mixGoneBadError(const std::string& song);

// A peak as a person reads it: "0.8123", "3.7e+37", "not finite".
std::string peakText(double peak);

// Where frames go bad: the clamp changes them (a finite sample beyond full
// scale, or one not finite). Gathered block by block as a render streams.
struct FramesGoneBad {
  uint32_t clamped = 0;                    // frames the clamp changes, the non-finite ones too
  uint32_t nonFinite = 0;                  // frames with a NaN or an infinity
  std::optional<uint32_t> firstBeyond;     // the first with a finite sample beyond full scale
  std::optional<uint32_t> firstNonFinite;  // the first with a NaN or an infinity
  double peak = 0;                         // largest finite magnitude

  std::optional<uint32_t> first() const;  // the first frame the clamp changes
  // Counts frames that follow those counted so far, the first of them
  // being frame `firstFrame`.
  void add(std::span<const synth::Frame> frames, uint32_t firstFrame);
};
FramesGoneBad findBadFrames(std::span<const synth::Frame> frames);

// "0:12.5 (slot 3, row 8)": a frame's place in the song.
std::string framePlace(const synth::SongClock& clock, uint32_t frame);

// Which stems go bad on their own, and how loud each is: each stem of a
// streamed render with stems, and the global instrument alone, judged
// block by block.
class StemJudge {
 public:
  explicit StemJudge(std::vector<int> tracks);
  void add(const StreamedBlock& block);

  const std::vector<int>& tracks() const { return tracks_; }
  const FramesGoneBad& stem(size_t i) const { return stems_[i]; }
  const FramesGoneBad& global() const { return global_; }

 private:
  std::vector<int> tracks_;
  std::vector<FramesGoneBad> stems_;
  FramesGoneBad global_;
};

// The report of a render with stems from frame 0, a line per sentence:
// how the mix went bad and from when, then the tracks whose stems go bad
// on their own, or that none does and which are loudest. Empty when the
// mix did not go bad.
std::vector<std::string> describeMixTrouble(const synth::RenderStats& stats,
                                            const synth::SongClock& clock, const StemJudge& stems,
                                            const TrackNames& names);

// The report of a render of the mix alone from frame 0, from its stats
// alone: how the mix went bad and from when, and the command that names
// the tracks to blame (`song` as given on the command line, if any). Empty
// when the mix did not go bad.
std::vector<std::string> describeMixGoneBad(const synth::RenderStats& stats,
                                            const synth::SongClock& clock,
                                            const std::optional<std::string>& song);

}  // namespace tools
