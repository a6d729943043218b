#pragma once

#include <string>

#include "synth/engine.h"
#include "tools/result.h"

namespace tools {

// Renders the song `runs` times with fresh engine state on the fast path on
// 1, 2, ... `threads` threads (and with withReference on the reference path
// too), the ways taken in turn in each round; prints min, median and max of
// each figure for each way, the speed-up of each thread count over one
// thread run by run, and the peak resident memory. Fails when two ways'
// frames differ.
Status runBenchmark(const synth::SongView& song, const std::string& name, int runs, int threads,
                    bool withReference);

}  // namespace tools
