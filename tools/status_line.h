// The one line a terminal shows while `synth play` plays, redrawn over
// itself:
//   >  slot 34 row  2  0:34.2/0:56.8  L ##########-- R #########---! render +21.9s
// The first two columns: "> " playing, "||" paused, ".." waiting for the
// render, "[]" at the end. The meters are bars of 12 cells over -48..0 dBFS,
// each followed by '!' when a sample in its window reached +-1.0. Last, how
// far the render is ahead of what plays, or "render done".
#pragma once

#include <string>

#include "tools/player.h"

namespace tools {

std::string statusLine(const PlayerStatus& status);

// Cells of a peak meter bar for a peak magnitude: 12 over -48..0 dBFS.
int meterCells(float peak);
inline constexpr int kMeterBarCells = 12;

}  // namespace tools
