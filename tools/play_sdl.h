// The sound device for `synth play`, through SDL2.
#pragma once

#include <memory>

#include "tools/player.h"

namespace tools {

// The default output device: float32 stereo at 44,100 Hz, pulled in small
// blocks by SDL's audio thread.
std::unique_ptr<AudioSink> makeSdlSink();

}  // namespace tools
