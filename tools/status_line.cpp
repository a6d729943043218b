/*
 * Builds the status line from a PlayerStatus: the state mark, slot and row, time played out of the
 * total, a peak meter per channel, and how far the render runs ahead of playback.
 */
#include "tools/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/play_values.h"

namespace tools {
namespace {

std::string meterBar(float peak, bool clip) {
  const int cells = meterCells(peak);
  // Always kMeterBarCells characters plus one for the clip mark, so the line keeps its width.
  return std::string(static_cast<size_t>(cells), '#') +
         std::string(static_cast<size_t>(kMeterBarCells - cells), '-') + (clip ? '!' : ' ');
}

}  // namespace

int meterCells(float peak) {
  // Zero, negative and NaN peaks all give an empty bar; the negated comparison is what catches
  // NaN.
  if (!(peak > 0.0f)) return 0;
  // One cell per 4 dB above -48 dBFS, rounded up: a peak of 0.5 is about -6.02 dBFS, (41.98 / 4)
  // rounds up to 11 cells.
  const double cells = std::ceil((20.0 * std::log10(static_cast<double>(peak)) + 48.0) / 4.0);
  return static_cast<int>(std::clamp(cells, 0.0, static_cast<double>(kMeterBarCells)));
}

std::string statusLine(const PlayerStatus& status) {
  const char* state = status.ended                        ? "[]"
                      : status.paused                     ? "||"
                      : !status.started || status.waiting ? ".."
                                                          : "> ";
  char head[64];
  std::snprintf(head, sizeof head, "%s slot %2d row %2d  ", state,
                slotOf(status.clock, status.position), rowOf(status.clock, status.position));
  std::string ahead = "render done";
  // An empty song also shows the lead rather than "render done"; the difference is signed, so a
  // render behind playback shows as negative.
  if (status.rendered < status.frameCount || status.frameCount == 0) {
    char text[32];
    const double seconds =
        (static_cast<double>(status.rendered) - static_cast<double>(status.position)) /
        synth::kSampleRate;
    std::snprintf(text, sizeof text, "render %+.1fs", seconds);
    ahead = text;
  }
  return head + formatTime(status.position) + "/" + formatTime(status.clock.frames()) + "  L " +
         meterBar(status.meters.peakLeft, status.meters.clipLeft) + "R " +
         meterBar(status.meters.peakRight, status.meters.clipRight) + " " + ahead;
}

}  // namespace tools
