// Silences stderr for as long as it lives: SDL's audio backends, tried one
// after another, print their own complaints about missing devices; a program
// that finds none says so once, with the reason SDL gives. POSIX only. Used
// by the demo's SDL platform and by synth play.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace support {

class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

}  // namespace support
