// The player's peak meters: the largest magnitude of each channel over the
// last window of frames handed to the sound device, and whether a sample
// reached +-1.0 (the engine clamps its output there, so a full-scale sample
// is where it clipped).
#pragma once

#include <cstdint>

#include "synth/synth.h"

namespace tools {

struct Meters {
  float peakLeft = 0;
  float peakRight = 0;
  bool clipLeft = false;
  bool clipRight = false;
};

// The window in kCells cells: the cell being filled and the cells before
// it. A reading shows the largest of them, so a frame shows for between
// nine tenths of a window and a whole window after it was added. Allocates
// nothing: the sound device's thread adds to it.
class PeakMeters {
 public:
  explicit PeakMeters(uint32_t windowFrames) : cellFrames_(windowFrames / kCells) {
    if (cellFrames_ == 0) cellFrames_ = 1;
  }

  void add(const synth::Frame* frames, uint32_t count);
  Meters read() const;

 private:
  static constexpr int kCells = 10;
  uint32_t cellFrames_;
  Meters cells_[kCells];
  int cell_ = 0;
  uint32_t cellFill_ = 0;
};

}  // namespace tools
