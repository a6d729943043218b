// The values the tool reads from a user's command line besides songs:
// --solo and --mute track lists, --from and --loop. Each is read, or refused
// with a reason; what is read stays inside the song.
#include <cstdint>
#include <string>

#include "synth/synth.h"
#include "tools/track_mix.h"
#ifdef SYNTH_FUZZ_PLAYER
#include "tools/player.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tools::TrackNames names{};
  names[2] = "bass";
  names[15] = "a-b";
  std::string error;
  std::optional<uint32_t> tracks = tools::parseTrackList(text, names, error);
  if (tracks ? (*tracks & ~synth::kAllTracks) != 0 || *tracks == 0 : error.empty()) {
    __builtin_trap();
  }
#ifdef SYNTH_FUZZ_PLAYER
  tools::FromParse from = tools::parseFrom(text);
  if (from.frame ? *from.frame >= synth::kSongFrameCount : from.error.empty()) __builtin_trap();
  tools::LoopParse loop = tools::parseLoop(text);
  if (loop.slots ? loop.slots->first < 0 || loop.slots->first > loop.slots->second ||
                       loop.slots->second >= synth::kOrderSlots
                 : loop.error.empty()) {
    __builtin_trap();
  }
#endif
  return 0;
}
