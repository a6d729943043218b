// What a render says when its mix went bad: the clamp changed much of the
// song, or frames turned non-finite (a NaN or an infinity, which the clamp
// writes as full scale). It names the tracks whose stems went bad on their
// own, or says that the tracks are only too loud together, and from when:
// the time, order slot and row of the first such frame. render, check
// --levels and play print it; peaks print through peakText.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "synth/synth.h"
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
// scale, or one not finite).
struct FramesGoneBad {
  uint32_t clamped = 0;                    // frames the clamp changes, the non-finite ones too
  uint32_t nonFinite = 0;                  // frames with a NaN or an infinity
  std::optional<uint32_t> firstBeyond;     // the first with a finite sample beyond full scale
  std::optional<uint32_t> firstNonFinite;  // the first with a NaN or an infinity
  double peak = 0;                         // largest finite magnitude

  std::optional<uint32_t> first() const;  // the first frame the clamp changes
};
FramesGoneBad findBadFrames(std::span<const synth::Frame> frames);

// "0:12.5 (slot 3, row 8)": a frame's place in the song.
std::string framePlace(const synth::SongClock& clock, uint32_t frame);

// The report of a render whose mix went bad, a line per sentence, from a
// render with stems (renderStems with unclampedMix); empty when the mix did
// not go bad.
std::vector<std::string> describeMixTrouble(const StemRender& render, const TrackNames& names);

// The same for a render of the mix alone, whose stats say it went bad:
// renders the song again with a stem per sounding track heard, which takes a
// while (the global instrument runs once per stem), under a progress bar.
std::vector<std::string> findMixTrouble(const synth::SongView& song, uint32_t muted,
                                        uint32_t frameCount, const TrackNames& names, int threads);

}  // namespace tools
