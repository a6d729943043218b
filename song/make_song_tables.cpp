// make_song_tables: a song file as a C++ header of constant tables, run at
// build time for the programs that build a song in (the shipped song's
// tables, and the demo's song with -DDEMO_SONG). The header is the
// language's own C++ export, byte for byte what 'synth export --format cpp'
// writes; this small program exists because the synth tool links the
// shipped song and so cannot be what makes it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lang/cpp_export.h"
#include "lang/song_file.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: make_song_tables SONG NAMESPACE OUT\n"
    "\n"
    "Writes SONG (a song text or image) to OUT as a C++ header: its five tables\n"
    "and a synth::SongView named NAMESPACE::kSong. The song's errors and\n"
    "warnings print at their line and column; any error fails with exit code 1\n"
    "and leaves OUT as it was. OUT is written under a temporary name beside it\n"
    "and renamed into place when complete.\n";

int failed(const std::string& message) {
  std::fprintf(stderr, "make_song_tables: %s\n", message.c_str());
  return kExitFailed;
}

// Writes `bytes` to `temporary` and renames it to `path`; on failure removes
// the temporary file and says what went wrong where.
int writeWholeFile(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".writing";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return failed(temporary + ": cannot create: " + std::strerror(errno));
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  const int writeError = errno;
  // A full disk may show itself only when the buffer is flushed on close.
  const bool closed = std::fclose(out) == 0;
  if (!wrote || !closed) {
    const int error = !wrote ? writeError : errno;
    std::remove(temporary.c_str());
    return failed(temporary + ": cannot write: " + std::strerror(error));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(temporary.c_str());
    return failed(path + ": cannot rename " + temporary + " to it: " + std::strerror(error));
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
  }
  if (argc != 4) {
    std::fprintf(stderr, "make_song_tables: takes 3 arguments, got %d\n%s", argc - 1, kUsage);
    return kExitUsage;
  }
  const std::string song = argv[1];
  const std::string nameSpace = argv[2];
  const std::string out = argv[3];
  if (!lang::isCppIdentifier(nameSpace)) {
    std::fprintf(stderr, "make_song_tables: NAMESPACE '%s' is not a C++ identifier\n%s",
                 nameSpace.c_str(), kUsage);
    return kExitUsage;
  }

  const lang::SongFile file = lang::readSongFile(song);
  std::fputs(file.messages.c_str(), stderr);
  if (file.errorCount > 0 || !file.song) {
    return failed(song + ": not a valid song; " + out + " is left as it was");
  }
  return writeWholeFile(out, lang::songAsCppHeader(file.song->view(), nameSpace, song));
}
