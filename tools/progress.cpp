/*
 * Redraws a 40-column bar and its percentage in place on stderr, starting each draw with a
 * carriage return.
 */
#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>

namespace tools {

ProgressBar::ProgressBar(uint32_t total, const char* label)
    : total_(total), label_(label), visible_(isatty(STDERR_FILENO) != 0) {}

void ProgressBar::update(uint32_t done) {
  if (!visible_ || total_ == 0) return;
  constexpr int kWidth = 40;
  // Widened to 64 bits so that done times the width cannot overflow; done 250 of 1000 fills 10
  // columns and pads 30.
  int filled = static_cast<int>(uint64_t{done} * kWidth / total_);
  std::fprintf(stderr, "\r  [%.*s%*s] %3u%%%s%s", filled,
               "########################################", kWidth - filled, "",
               static_cast<unsigned>(uint64_t{done} * 100 / total_), *label_ != '\0' ? "  " : "",
               label_);
  std::fflush(stderr);
}

void ProgressBar::finish() {
  if (visible_) std::fputc('\n', stderr);
}

}  // namespace tools
