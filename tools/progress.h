// A progress bar on stderr for long runs, drawn over itself on one line.
#pragma once

#include <cstdint>

namespace tools {

class ProgressBar {
 public:
  // Visible only when stderr is a terminal: in a log or a pipe the redrawn
  // line would be noise.
  explicit ProgressBar(uint32_t total);

  bool visible() const { return visible_; }
  // Redraws the bar for `done` of the total; nothing when not visible.
  void update(uint32_t done);
  // Ends the bar's line, so that what follows starts on a line of its own.
  void finish();

 private:
  uint32_t total_;
  bool visible_;
};

}  // namespace tools
