#include "lang/song_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "lang/assembler.h"

namespace lang {
namespace {

SongFile failure(std::string message) {
  SongFile file;
  file.messages = std::move(message) + "\n";
  file.errorCount = 1;
  return file;
}

}  // namespace

bool looksLikeSongImage(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof synth::kSongImageMagic &&
         std::equal(std::begin(synth::kSongImageMagic), std::end(synth::kSongImageMagic),
                    bytes.begin());
}

SongFile readSongBytes(std::span<const uint8_t> bytes, std::string_view name) {
  SongFile file;
  if (looksLikeSongImage(bytes)) {
    synth::LoadedSong loaded = synth::parseSongImage(bytes, name);
    for (const std::string& e : loaded.errors) file.messages += e + "\n";
    file.errorCount = static_cast<int>(loaded.errors.size());
    file.song = std::move(loaded.song);
    return file;
  }
  if (std::find(bytes.begin(), bytes.end(), uint8_t{0}) != bytes.end()) {
    return failure(std::string(name) +
                   ": neither a song image (it does not start with SYNSONG1) nor a song text "
                   "(it holds NUL bytes)");
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  AssembledSong assembled = assemble(text);
  file.form = SongFile::kText;
  file.messages = formatDiagnostics(assembled.diagnostics, name, text);
  file.errorCount = assembled.errorCount;
  file.warningCount = assembled.warningCount;
  file.song = std::move(assembled.song);
  file.trackNames = std::move(assembled.trackNames);
  return file;
}

SongFile readSongFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) return failure(path + ": cannot open: " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (n < sizeof buffer) break;
  }
  // A folder opens on some systems and fails only here.
  if (std::ferror(in.get())) return failure(path + ": cannot read: " + std::strerror(errno));
  return readSongBytes(bytes, path);
}

}  // namespace lang
