/*
 * Keeps a ring of kCells cells, each folding in the peaks and clip flags of cellFrames_
 * consecutive frames; read combines every cell, so a reading spans the current cell plus the
 * kCells - 1 cells before it.
 */
#include "tools/meters.h"

#include <algorithm>
#include <cmath>

namespace tools {

void PeakMeters::add(const synth::Frame* frames, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    Meters& cell = cells_[cell_];
    const float left = std::fabs(frames[i].left);
    const float right = std::fabs(frames[i].right);
    cell.peakLeft = std::max(cell.peakLeft, left);
    cell.peakRight = std::max(cell.peakRight, right);
    cell.clipLeft = cell.clipLeft || left >= 1.0f;
    cell.clipRight = cell.clipRight || right >= 1.0f;
    if (++cellFill_ == cellFrames_) {
      cellFill_ = 0;
      cell_ = (cell_ + 1) % kCells;
      // The next cell is the oldest one, so clearing it here drops its frames from readings.
      cells_[cell_] = Meters{};
    }
  }
}

Meters PeakMeters::read() const {
  Meters meters;
  for (const Meters& cell : cells_) {
    meters.peakLeft = std::max(meters.peakLeft, cell.peakLeft);
    meters.peakRight = std::max(meters.peakRight, cell.peakRight);
    meters.clipLeft = meters.clipLeft || cell.clipLeft;
    meters.clipRight = meters.clipRight || cell.clipRight;
  }
  return meters;
}

}  // namespace tools
