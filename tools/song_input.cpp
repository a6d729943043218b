/*
 * Reads a song file whole and turns it into a SongInput, or, without a path, describes the shipped
 * song. openSong reads the bytes and parses them, prints the parser's messages to stderr, then
 * fails for a song that did not parse or, under strict, for one with warnings. view() falls back
 * to the shipped song when nothing was loaded.
 */
#include "tools/song_input.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "lang/song_file.h"
#include "song/shipped_song.h"

namespace tools {
namespace {

// --strict's error for a song with warnings: "N warnings, which --strict
// makes errors".
Error strictError(const std::string& name, int warnings) {
  // One warning takes the singular: "a.song: 1 warning, which --strict makes errors".
  return Error{name + ": " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") +
               ", which --strict makes errors"};
}

}  // namespace

Result<std::vector<uint8_t>> readWholeFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) return Error{path + ": cannot open: " + std::strerror(errno)};
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
    bytes.insert(bytes.end(), buffer, buffer + n);
    // A short read ends the loop, whether from end of file or an error; ferror below tells the two
    // apart.
    if (n < sizeof buffer) break;
  }
  // A folder opens on some systems and fails only here.
  if (std::ferror(in.get())) return Error{path + ": cannot read: " + std::strerror(errno)};
  return bytes;
}

synth::SongView SongInput::view() const {
  return loaded ? loaded->view() : song::shippedSong();
}

Result<SongInput> openSong(const std::optional<std::string>& path, bool strict) {
  SongInput input;
  if (!path) {
    input.name = "shipped song";
    input.stem = "shipped";
    return input;
  }
  Result<std::vector<uint8_t>> bytes = readWholeFile(*path);
  if (!bytes) return bytes.error();
  lang::SongFile file = lang::readSongBytes(*bytes, *path);
  // Printed before any failure below, so the song's diagnostics come ahead of the line that sums
  // them up.
  std::fputs(file.messages.c_str(), stderr);
  if (!file.song) {
    const int errors = file.errorCount;
    return Error{*path + ": not a valid song (" + std::to_string(errors) +
                 (errors == 1 ? " error)" : " errors)")};
  }
  if (strict && file.warningCount > 0) return strictError(*path, file.warningCount);
  input.name = *path;
  // The file name without its folder or last extension: "songs/demo.txt" gives "demo".
  input.stem = std::filesystem::path(*path).stem().string();
  input.loaded = std::move(file.song);
  input.text = file.form == lang::SongFile::kText;
  input.trackNames = std::move(file.trackNames);
  input.warningCount = file.warningCount;
  return input;
}

}  // namespace tools
