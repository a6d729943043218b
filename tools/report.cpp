/*
 * Formats a command's message as one stderr line and turns a Status into the tool's exit code.
 */
#include "tools/report.h"

#include <cstdio>
#include <string>

namespace tools {

void report(std::string_view command, std::string_view message) {
  std::string line = std::string(kToolName) + ": ";
  if (!command.empty()) line.append(command).append(": ");
  line.append(message).append("\n");
  std::fputs(line.c_str(), stderr);
}

int exitCodeOf(std::string_view command, const Status& status) {
  if (status) return kExitOk;
  // Success prints nothing; only a failure is reported.
  report(command, status.error().message);
  return kExitFailed;
}

}  // namespace tools
