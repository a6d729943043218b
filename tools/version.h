// The tool's version and the commit it was built from, written at build
// time (cmake/synth_version.cmake).
#pragma once

#include <string>

namespace tools {

extern const char* const kVersion;  // "0.1.0"
extern const char* const kCommit;   // "abcdef1", or "unknown" outside a git checkout

// "synth 0.1.0 (commit abcdef1)".
inline std::string versionText() {
  return std::string("synth ") + kVersion + " (commit " + kCommit + ")";
}

}  // namespace tools
