// Any bytes as a song image: a clean refusal (at least one error, each
// naming the file), or a song that re-encodes to the same bytes and renders
// without a sanitizer's report.
#include "synth/song_image.h"

#include <cstdint>
#include <vector>

#include "fuzz_engine.h"
#include "synth/song_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  synth::LoadedSong loaded = synth::parseSongImage({data, size}, "fuzz.syn");
  if (!loaded.song) {
    if (loaded.errors.empty()) __builtin_trap();  // refused without a word
    for (const auto& e : loaded.errors) {
      if (e.rfind("fuzz.syn: ", 0) != 0) __builtin_trap();
    }
    return 0;
  }
  const synth::SongView song = loaded.song->view();
  if (!loaded.errors.empty() || !synth::validateSong(song, "fuzz.syn").empty()) __builtin_trap();
  if (synth::encodeSongImage(song) != std::vector<uint8_t>(data, data + size)) __builtin_trap();
  std::vector<synth::Frame> frames(fuzz::kFuzzFrames);
  synth::renderFrames(fuzz::freshEngine(0, song), song, frames.data(), fuzz::kFuzzFrames);
  return 0;
}
