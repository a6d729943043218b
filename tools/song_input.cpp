#include "tools/song_input.h"

#include <cstdio>
#include <filesystem>

#include "song/shipped_song.h"

namespace tools {

synth::SongView SongInput::view() const {
  return loaded ? loaded->view() : song::shippedSong();
}

std::optional<SongInput> openSong(const std::optional<std::string>& path) {
  SongInput input;
  if (!path) {
    input.name = "shipped song";
    input.stem = "shipped";
    return input;
  }
  synth::LoadedSong loaded = synth::loadSongImage(*path);
  if (!loaded.song) {
    for (const auto& e : loaded.errors) std::fprintf(stderr, "%s\n", e.c_str());
    return std::nullopt;
  }
  input.name = *path;
  input.stem = std::filesystem::path(*path).stem().string();
  input.loaded = std::move(loaded.song);
  return input;
}

}  // namespace tools
