/*
 * Writes the file through writeWholeFile and, only once that succeeds, prints the song, the file
 * and its byte count.
 */
#include "tools/commands.h"

#include <cstdio>

#include "tools/atomic_file.h"

namespace tools {

Status writeOutput(const std::string& song, const std::string& out, std::string_view bytes) {
  if (Status written = writeWholeFile(out, bytes.data(), bytes.size()); !written) return written;
  std::printf("%s -> %s: %zu bytes\n", song.c_str(), out.c_str(), bytes.size());
  return {};
}

}  // namespace tools
