#include "tools/song_input.h"

#include <cstdio>
#include <filesystem>

#include "lang/song_file.h"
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
  lang::SongFile file = lang::readSongFile(*path);
  std::fputs(file.messages.c_str(), stderr);
  if (!file.song) return std::nullopt;
  input.name = *path;
  input.stem = std::filesystem::path(*path).stem().string();
  input.loaded = std::move(file.song);
  input.text = file.form == lang::SongFile::kText;
  input.trackNames = std::move(file.trackNames);
  return input;
}

}  // namespace tools
