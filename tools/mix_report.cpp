#include "tools/mix_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "synth/song_facts.h"
#include "tools/play_values.h"
#include "tools/progress.h"

namespace tools {
namespace {

bool tooMuchClamped(uint32_t clamped, uint64_t frameCount) {
  return static_cast<double>(clamped) > kClampedShareReported * static_cast<double>(frameCount);
}

// Cut off, not rounded: all but a few frames is never "100%".
std::string percent(uint32_t part, uint64_t whole) {
  char text[32];
  const double share = whole == 0 ? 0 : 100.0 * part / static_cast<double>(whole);
  const double digits = share < 0.1 ? 100 : 10;
  std::snprintf(text, sizeof text, share < 0.1 ? "%.2f%%" : "%.1f%%",
                std::floor(share * digits) / digits);
  return text;
}

std::string trackTitle(int track, const TrackNames& names) {
  std::string title = "track " + std::to_string(track);
  if (!names[track].empty()) title += " '" + names[track] + "'";
  return title;
}

// "beyond full scale from 0:01.2 (slot 0, row 5), not finite from ...",
// earliest first.
std::string whenBad(const FramesGoneBad& bad, const synth::SongClock& clock) {
  std::string beyond =
      bad.firstBeyond ? "beyond full scale from " + framePlace(clock, *bad.firstBeyond) : "";
  std::string nonFinite =
      bad.firstNonFinite ? "not finite from " + framePlace(clock, *bad.firstNonFinite) : "";
  if (beyond.empty() || nonFinite.empty()) return beyond + nonFinite;
  return *bad.firstBeyond <= *bad.firstNonFinite ? beyond + ", " + nonFinite
                                                 : nonFinite + ", " + beyond;
}

bool goneBad(const FramesGoneBad& bad, uint64_t frameCount) {
  return bad.nonFinite > 0 || tooMuchClamped(bad.clamped, frameCount);
}

}  // namespace

bool mixWentBad(const synth::RenderStats& stats, uint32_t frameCount) {
  return stats.nonFinite > 0 || tooMuchClamped(stats.clampedFrames, frameCount);
}

Error mixGoneBadError(const std::string& song) {
  return Error{song + ": the mix went bad, which --strict makes an error"};
}

std::string peakText(double peak) {
  if (!std::isfinite(peak)) return "not finite";
  char text[32];
  std::snprintf(text, sizeof text, peak < 1e4 ? "%.4f" : "%.2g", peak);
  return text;
}

std::optional<uint32_t> FramesGoneBad::first() const {
  if (!firstBeyond) return firstNonFinite;
  if (!firstNonFinite) return firstBeyond;
  return std::min(*firstBeyond, *firstNonFinite);
}

FramesGoneBad findBadFrames(std::span<const synth::Frame> frames) {
  FramesGoneBad bad;
  for (size_t n = 0; n < frames.size(); ++n) {
    bool beyond = false;
    bool nonFinite = false;
    for (float v : {frames[n].left, frames[n].right}) {
      if (!std::isfinite(v)) {
        nonFinite = true;
      } else {
        bad.peak = std::max(bad.peak, double{std::fabs(v)});
        // As the render's clamp judges: a sample it changes.
        beyond |= !(synth::clampOutput(v) == v);
      }
    }
    const auto frame = static_cast<uint32_t>(n);
    if (beyond || nonFinite) ++bad.clamped;
    if (beyond && !bad.firstBeyond) bad.firstBeyond = frame;
    if (nonFinite) {
      ++bad.nonFinite;
      if (!bad.firstNonFinite) bad.firstNonFinite = frame;
    }
  }
  return bad;
}

std::string framePlace(const synth::SongClock& clock, uint32_t frame) {
  return formatTime(frame) + " (slot " + std::to_string(slotOf(clock, frame)) + ", row " +
         std::to_string(rowOf(clock, frame)) + ")";
}

std::vector<std::string> describeMixTrouble(const StemRender& render, const TrackNames& names) {
  const uint64_t frameCount = render.mix.size();
  std::vector<std::string> lines;
  if (!mixWentBad(render.stats, static_cast<uint32_t>(frameCount))) return lines;

  std::string mix = "the mix clamps " + std::to_string(render.stats.clampedFrames) + " of " +
                    std::to_string(frameCount) + " frames (" +
                    percent(render.stats.clampedFrames, frameCount) + ")";
  if (render.stats.nonFinite > 0) {
    mix += ", " + std::to_string(render.stats.nonFinite) + " of them not finite";
  }
  if (render.unclamped.size() == frameCount) {
    if (std::optional<uint32_t> first = findBadFrames(render.unclamped).first()) {
      mix += ", from " + framePlace(render.clock, *first);
    }
  }
  lines.push_back(mix);

  struct Loudness {
    std::string title;
    double peak;
  };
  std::vector<Loudness> loudest;
  bool named = false;
  auto judge = [&](const std::string& title, const synth::LargeArray<synth::Frame>& frames) {
    const FramesGoneBad bad = findBadFrames(frames);
    if (goneBad(bad, frameCount)) {
      named = true;
      std::string line = title + " goes bad on its own: " + whenBad(bad, render.clock);
      if (bad.nonFinite > 0) {
        line += "; " + std::to_string(bad.nonFinite) + " frames not finite";
      } else {
        line += "; " + percent(bad.clamped, frameCount) + " of the frames beyond full scale";
      }
      line += ", finite peak " + peakText(bad.peak);
      lines.push_back(line);
    }
    loudest.push_back({title, bad.nonFinite > 0 ? HUGE_VAL : bad.peak});
  };
  for (size_t i = 0; i < render.tracks.size(); ++i) {
    judge(trackTitle(render.tracks[i], names), render.stems[i]);
  }
  judge("the global instrument (no track heard)", render.global);
  if (!named) {
    std::sort(loudest.begin(), loudest.end(),
              [](const Loudness& a, const Loudness& b) { return a.peak > b.peak; });
    std::string line = "no track goes bad on its own: together they are too loud; the loudest";
    for (size_t i = 0; i < std::min<size_t>(loudest.size(), 3); ++i) {
      line +=
          (i == 0 ? ": " : ", ") + loudest[i].title + " (peak " + peakText(loudest[i].peak) + ")";
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> findMixTrouble(const synth::SongView& song, uint32_t muted,
                                        uint32_t frameCount, const TrackNames& names, int threads) {
  const uint32_t heard = synth::soundingTracks(song) & ~muted;
  synth::RenderProgress progress{};
  StemRender render;
  renderWithProgress(
      frameCount, progress,
      [&] { render = renderStems(song, heard, muted, frameCount, &progress, threads, true); },
      [](uint32_t) {}, "finding the tracks to blame");
  return describeMixTrouble(render, names);
}

}  // namespace tools
