// The one place where the tool speaks on stderr in its own name: every
// error and warning of a command, and every usage error, is one line
// "synth: COMMAND: message" (or "synth: message" before a command is
// known). A song's diagnostics keep their own form, placed at their line
// and column, and come before the line that sums them up.
#pragma once

#include <string_view>

#include "tools/result.h"

namespace tools {

inline constexpr const char* kToolName = "synth";

// Prints "synth: COMMAND: message" on stderr; an empty command leaves out
// its part.
void report(std::string_view command, std::string_view message);

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // bad input or failed output
inline constexpr int kExitUsage = 2;   // bad usage, reported by main.cpp

// The exit code of a command's run: kExitOk, or kExitFailed once the error
// is reported.
int exitCodeOf(std::string_view command, const Status& status);

}  // namespace tools
