// A progress bar on stderr for long runs, drawn over itself on one line.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "synth/synth.h"

namespace tools {

class ProgressBar {
 public:
  // Visible only when stderr is a terminal: in a log or a pipe the redrawn
  // line would be noise. The label, if any, follows the bar and says what
  // the wait is for.
  explicit ProgressBar(uint32_t total, const char* label = "");

  bool visible() const { return visible_; }
  // Redraws the bar for `done` of the total; nothing when not visible.
  void update(uint32_t done);
  // Ends the bar's line, so that what follows starts on a line of its own.
  void finish();

 private:
  uint32_t total_;
  const char* label_;
  bool visible_;
};

// Runs `render` on a thread of its own while a bar follows `progress` up to
// `frameCount`; `published` is called on this thread with each new count of
// frames done (a render's frames can go to a file while it runs). Returns
// the seconds from start to end. The bar carries `label`.
template <class Render, class Published>
double renderWithProgress(uint32_t frameCount, synth::RenderProgress& progress, Render render,
                          Published published, const char* label = "") {
  auto started = std::chrono::steady_clock::now();
  // The end of the render wakes this thread at once: the last frames go to
  // the file without waiting out a poll.
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  std::thread renderer([&] {
    render();
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    ended.notify_one();
  });
  ProgressBar bar(frameCount, label);
  const auto poll = std::chrono::milliseconds(bar.visible() ? 50 : 5);
  for (uint32_t seen = 0;;) {
    bool last;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ended.wait_for(lock, poll, [&] { return finished; });
      last = finished;
    }
    uint32_t done = progress.framesWritten.load(std::memory_order_acquire);
    bar.update(done);
    if (done != seen) published(done);
    seen = done;
    if (last) break;
  }
  renderer.join();
  bar.finish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

template <class Render>
double renderWithProgress(uint32_t frameCount, synth::RenderProgress& progress, Render render) {
  return renderWithProgress(frameCount, progress, render, [](uint32_t) {});
}

}  // namespace tools
