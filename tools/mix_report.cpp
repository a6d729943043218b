/*
 * Turns a render's stats, and per-stem tallies of the frames the output clamp changes, into report
 * lines. FramesGoneBad::add scans frames block by block, counting changed and non-finite frames,
 * noting the first of each and keeping the largest finite magnitude. StemJudge holds one such
 * tally per stem plus one for the global instrument, fed each StreamedBlock in stream order,
 * because add numbers frames from the block's first frame onward. describeMixTrouble decides from
 * the render stats whether to report at all, then judges each stem, and if none goes bad alone,
 * names the three loudest. describeMixGoneBad gives only the mix line and points to check
 * --levels.
 */
#include "tools/mix_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "synth/song_facts.h"
#include "tools/play_values.h"
#include "tools/report.h"

namespace tools {
namespace {

// Strictly more than the share: of 1000 frames, 10 clamped is not reported and 11 is.
bool tooMuchClamped(uint32_t clamped, uint64_t frameCount) {
  return static_cast<double>(clamped) > kClampedShareReported * static_cast<double>(frameCount);
}

// Cut off, not rounded: all but a few frames is never "100%".
std::string percent(uint32_t part, uint64_t whole) {
  char text[32];
  // With no frames the share is 0, never a division by zero.
  const double share = whole == 0 ? 0 : 100.0 * part / static_cast<double>(whole);
  // Below 0.1% two decimals keep a tiny share from printing as zero: 0.057 gives floor(5.7)/100,
  // "0.05%"; 99.97 gives floor(999.7)/10, "99.9%".
  const double digits = share < 0.1 ? 100 : 10;
  std::snprintf(text, sizeof text, share < 0.1 ? "%.2f%%" : "%.1f%%",
                std::floor(share * digits) / digits);
  return text;
}

std::string trackTitle(int track, const TrackNames& names) {
  std::string title = "track " + std::to_string(track);
  // An empty name adds nothing, leaving just "track 3".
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
  // With one of the two missing, the sum is the other alone, or empty if both are.
  if (beyond.empty() || nonFinite.empty()) return beyond + nonFinite;
  // On the same frame the beyond part is listed first.
  return *bad.firstBeyond <= *bad.firstNonFinite ? beyond + ", " + nonFinite
                                                 : nonFinite + ", " + beyond;
}

bool goneBad(const FramesGoneBad& bad, uint64_t frameCount) {
  return bad.nonFinite > 0 || tooMuchClamped(bad.clamped, frameCount);
}

// "the mix clamps 4 of 10 frames (40.0%), from 0:00.0 (slot 0, row 0); 2 of
// them not finite, from ...": from the render's stats, which know the
// first frames the clamp changed and that were not finite.
std::string mixLine(const synth::RenderStats& stats, const synth::SongClock& clock) {
  std::string line = "the mix clamps " + std::to_string(stats.clampedFrames) + " of " +
                     std::to_string(stats.frames) + " frames (" +
                     percent(stats.clampedFrames, stats.frames) + ")";
  // The first clamped frame is cited only when some frame was clamped.
  if (stats.clampedFrames > 0) line += ", from " + framePlace(clock, stats.firstClamped);
  if (stats.nonFinite > 0) {
    line += "; " + std::to_string(stats.nonFinite) + " of them not finite, from " +
            framePlace(clock, stats.firstNonFinite);
  }
  return line;
}

}  // namespace

// Any non-finite frame is reported, whatever its share.
bool mixWentBad(const synth::RenderStats& stats, uint32_t frameCount) {
  return stats.nonFinite > 0 || tooMuchClamped(stats.clampedFrames, frameCount);
}

Error mixGoneBadError(const std::string& song) {
  return Error{song + ": the mix went bad, which --strict makes an error"};
}

std::string peakText(double peak) {
  if (!std::isfinite(peak)) return "not finite";
  char text[32];
  // Beyond 1e4 the short exponent form keeps huge peaks readable, as "3.7e+37".
  std::snprintf(text, sizeof text, peak < 1e4 ? "%.4f" : "%.2g", peak);
  return text;
}

std::optional<uint32_t> FramesGoneBad::first() const {
  if (!firstBeyond) return firstNonFinite;
  if (!firstNonFinite) return firstBeyond;
  return std::min(*firstBeyond, *firstNonFinite);
}

void FramesGoneBad::add(std::span<const synth::Frame> frames, uint32_t firstFrame) {
  // Ordinary frames only raise this local peak, folded into peak once after the loop.
  float within = 0;  // the peak of the frames within full scale
  for (size_t n = 0; n < frames.size(); ++n) {
    // Most frames lie within full scale, where there is nothing to count
    // (NaN fails the test and is counted below).
    const float left = std::fabs(frames[n].left);
    const float right = std::fabs(frames[n].right);
    if (left < 1.0f && right < 1.0f) {
      within = std::max(within, std::max(left, right));
      continue;
    }
    bool beyond = false;
    bool nonFiniteFrame = false;
    // One frame can be both beyond full scale and non-finite, one sample each.
    for (float v : {frames[n].left, frames[n].right}) {
      if (!std::isfinite(v)) {
        nonFiniteFrame = true;
      } else {
        peak = std::max(peak, double{std::fabs(v)});
        // As the render's clamp judges: a sample it changes.
        beyond |= !(synth::clampOutput(v) == v);
      }
    }
    // Frames are numbered from firstFrame, so blocks must be added in order for the firsts to be
    // right.
    const auto frame = static_cast<uint32_t>(firstFrame + n);
    // Counted once per frame even when both samples are bad.
    if (beyond || nonFiniteFrame) ++clamped;
    if (beyond && !firstBeyond) firstBeyond = frame;
    if (nonFiniteFrame) {
      ++nonFinite;
      if (!firstNonFinite) firstNonFinite = frame;
    }
  }
  peak = std::max(peak, double{within});
}

FramesGoneBad findBadFrames(std::span<const synth::Frame> frames) {
  FramesGoneBad bad;
  bad.add(frames, 0);
  return bad;
}

std::string framePlace(const synth::SongClock& clock, uint32_t frame) {
  return formatTime(frame) + " (slot " + std::to_string(slotOf(clock, frame)) + ", row " +
         std::to_string(rowOf(clock, frame)) + ")";
}

StemJudge::StemJudge(std::vector<int> tracks)
    : tracks_(std::move(tracks)), stems_(tracks_.size()) {}

void StemJudge::add(const StreamedBlock& block) {
  // Stem i of each block is tallied against tracks_[i], so the block must carry at least as many
  // stems as tracks were given.
  for (size_t i = 0; i < stems_.size(); ++i) stems_[i].add(block.stems[i], block.first);
  global_.add(block.global, block.first);
}

std::vector<std::string> describeMixTrouble(const synth::RenderStats& stats,
                                            const synth::SongClock& clock, const StemJudge& stems,
                                            const TrackNames& names) {
  const uint64_t frameCount = stats.frames;
  std::vector<std::string> lines;
  // Whether to report rests on the render's own stats; the stem tallies only explain it.
  if (!mixWentBad(stats, stats.frames)) return lines;
  lines.push_back(mixLine(stats, clock));

  struct Loudness {
    std::string title;
    double peak;
  };
  std::vector<Loudness> loudest;
  bool named = false;
  // Every stem enters loudest, bad or not, so the fallback line can compare them all.
  auto judge = [&](const std::string& title, const FramesGoneBad& bad) {
    if (goneBad(bad, frameCount)) {
      named = true;
      std::string line = title + " goes bad on its own: " + whenBad(bad, clock);
      if (bad.nonFinite > 0) {
        line += "; " + std::to_string(bad.nonFinite) + " frames not finite";
      } else {
        line += "; " + percent(bad.clamped, frameCount) + " of the frames beyond full scale";
      }
      line += ", finite peak " + peakText(bad.peak);
      lines.push_back(line);
    }
    // A non-finite stem sorts as loudest, and peakText prints its HUGE_VAL as "not finite".
    loudest.push_back({title, bad.nonFinite > 0 ? HUGE_VAL : bad.peak});
  };
  for (size_t i = 0; i < stems.tracks().size(); ++i) {
    judge(trackTitle(stems.tracks()[i], names), stems.stem(i));
  }
  judge("the global instrument (no track heard)", stems.global());
  // Only when neither any track nor the global instrument went bad on its own.
  if (!named) {
    std::sort(loudest.begin(), loudest.end(),
              [](const Loudness& a, const Loudness& b) { return a.peak > b.peak; });
    std::string line = "no track goes bad on its own: together they are too loud; the loudest";
    // At most three names, fewer when fewer stems were judged.
    for (size_t i = 0; i < std::min<size_t>(loudest.size(), 3); ++i) {
      line +=
          (i == 0 ? ": " : ", ") + loudest[i].title + " (peak " + peakText(loudest[i].peak) + ")";
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> describeMixGoneBad(const synth::RenderStats& stats,
                                            const synth::SongClock& clock,
                                            const std::optional<std::string>& song) {
  if (!mixWentBad(stats, stats.frames)) return {};
  // The song is appended only when it was given, so the suggested command can be run as printed.
  return {mixLine(stats, clock) + "; `" + kToolName + " check --levels" +
          (song ? " " + *song : "") + "` names the tracks to blame"};
}

}  // namespace tools
