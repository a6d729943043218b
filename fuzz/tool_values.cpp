// The values the tool reads from a user's command line besides songs:
// --solo and --mute track lists, --from and --loop. Each is read, or refused
// with a reason; what is read stays inside the song.
#include <cstdint>
#include <string>

#include "synth/synth.h"
#include "tools/play_values.h"
#include "tools/track_mix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tools::TrackNames names{};
  names[2] = "bass";
  names[15] = "a-b";
  tools::Result<uint32_t> tracks = tools::parseTrackList(text, names);
  if (tracks ? (*tracks & ~synth::kAllTracks) != 0 || *tracks == 0
             : tracks.error().message.empty()) {
    __builtin_trap();
  }
  tools::Result<uint32_t> from = tools::parseFrom(text, synth::kStandardClock);
  if (from ? *from >= synth::kStandardClock.frames() : from.error().message.empty())
    __builtin_trap();
  tools::Result<tools::SlotRange> loop = tools::parseLoop(text, synth::kStandardClock);
  if (loop
          ? loop->first < 0 || loop->first > loop->last || loop->last >= synth::kStandardClock.slots
          : loop.error().message.empty()) {
    __builtin_trap();
  }
  return 0;
}
