// The demo's song's RenderBuffer and the routine that renders it: the
// shipped song, or the one the build was configured with (song/demo_song.h).
#pragma once

#include "host/demo.h"

namespace host {

// The one static RenderBuffer of the demo's song, zero until rendered, and
// its render routine. There is one engine, so start its render only once.
Soundtrack demoSoundtrack();

}  // namespace host
