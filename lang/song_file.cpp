#include "lang/song_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "lang/assembler.h"
#include "lang/sound_checks.h"

namespace lang {
namespace {

// A fault of the file as a whole, named as the image loader names its
// faults: "NAME: MESSAGE".
template <class... Arguments>
SongFile failure(std::string_view name, std::type_identity_t<CheckedId<sizeof...(Arguments)>> id,
                 const Arguments&... arguments) {
  SongFile file;
  Diagnostic fault{id.id, diagnosticType(id.id).severity, {}, message(id, arguments...)};
  file.messages = std::string(name) + ": " + fault.message + "\n";
  file.errorCount = 1;
  file.diagnostics.push_back(std::move(fault));
  return file;
}

}  // namespace

// Either version's magic: a song with a clock of its own is written as
// version 2, and every command must read it back.
bool looksLikeSongImage(std::span<const uint8_t> bytes) {
  const auto startsWith = [&](const char(&magic)[8]) {
    return bytes.size() >= sizeof magic &&
           std::equal(std::begin(magic), std::end(magic), bytes.begin());
  };
  return startsWith(synth::kSongImageMagic) || startsWith(synth::kSongImageMagicClocked);
}

SongFile readSongBytes(std::span<const uint8_t> bytes, std::string_view name) {
  SongFile file;
  if (looksLikeSongImage(bytes)) {
    synth::LoadedSong loaded = synth::parseSongImage(bytes, name);
    for (const std::string& e : loaded.errors) file.messages += e + "\n";
    file.errorCount = static_cast<int>(loaded.errors.size());
    file.song = std::move(loaded.song);
    // An image has no lines: its warnings name the track and the unit.
    if (file.song) {
      for (SoundFinding& finding : checkSounds(file.song->view())) {
        file.messages += std::string(name) + ": " + findingPlace(finding) + ": " +
                         severityName(finding.diagnostic.severity) + ": " +
                         finding.diagnostic.message + "\n";
        ++file.warningCount;
        file.diagnostics.push_back(std::move(finding.diagnostic));
      }
    }
    return file;
  }
  if (std::find(bytes.begin(), bytes.end(), uint8_t{0}) != bytes.end()) {
    return failure(
        name, DiagnosticId::kNeitherImageNorText,
        std::string(synth::kSongImageMagic, sizeof synth::kSongImageMagic) + " or " +
            std::string(synth::kSongImageMagicClocked, sizeof synth::kSongImageMagicClocked));
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  AssembledSong assembled = assemble(text);
  file.form = SongFile::kText;
  file.messages = formatDiagnostics(assembled.diagnostics, name, text);
  file.diagnostics = std::move(assembled.diagnostics);
  file.errorCount = assembled.errorCount;
  file.warningCount = assembled.warningCount;
  file.song = std::move(assembled.song);
  file.trackNames = std::move(assembled.trackNames);
  file.voices = assembled.voices;
  return file;
}

SongFile readSongFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) return failure(path, DiagnosticId::kCannotOpen, std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (n < sizeof buffer) break;
  }
  // A folder opens on some systems and fails only here.
  if (std::ferror(in.get())) return failure(path, DiagnosticId::kCannotRead, std::strerror(errno));
  return readSongBytes(bytes, path);
}

}  // namespace lang
