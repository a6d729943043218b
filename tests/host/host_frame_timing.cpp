// host_frame_timing: the demo exactly as shipped (same logic, same platform
// layer, same song), with the platform's calls timed. When the demo ends it
// prints, on stdout, the time from entering main to the first frame shown,
// the frame rate over the run, and the render's smallest lead over playback:
// how many frames the render thread had written beyond the frame playing,
// sampled every millisecond from the start of playback until the render
// was done (the frame playing taken from the clock since playback started,
// which is never behind the device).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "demo_song_run.h"
#include "host/demo.h"
#include "host/gl_names.h"
#include "host/platform.h"
#include "host/soundtrack.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Forwards every call to the real platform and notes when frames are shown.
class TimedPlatform final : public host::Platform {
 public:
  explicit TimedPlatform(host::Platform& real) : real_(real), entered_(Clock::now()) {}

  bool openWindow(int width, int height) override { return real_.openWindow(width, height); }
  bool createGlContext() override { return real_.createGlContext(); }
  void hideCursor() override { real_.hideCursor(); }
  host::GlProc glProc(const char* name) override { return real_.glProc(name); }
  void glRects(int16_t x1, int16_t y1, int16_t x2, int16_t y2) override {
    real_.glRects(x1, y1, x2, y2);
  }
  void swapBuffers() override {
    real_.swapBuffers();
    const Clock::time_point now = Clock::now();
    if (frames_ == 0) {
      first_ = now;
      // Which GL drew the frames: the figures mean little without it.
      using GetString = const char*(HOST_GLAPI*)(uint32_t name);
      constexpr uint32_t kGlRenderer = 0x1F01;
      if (auto getString = reinterpret_cast<GetString>(real_.glProc("glGetString"))) {
        renderer_ = getString(kGlRenderer);
      }
    }
    last_ = now;
    ++frames_;
  }
  void startThread(void (*routine)(void*), void* argument) override {
    real_.startThread(routine, argument);
  }
  bool playAudio(const synth::Frame* frames, uint32_t frameCount,
                 const synth::RenderProgress* progress) override {
    const bool playing = real_.playAudio(frames, frameCount, progress);
    const Clock::time_point started = Clock::now();
    // Sampled on a thread of its own, so that a slow frame hides nothing.
    std::thread([this, progress, frameCount, started] {
      for (;;) {
        const uint32_t written = progress->framesWritten.load(std::memory_order_acquire);
        const double playingFrame =
            millisecondsBetween(started, Clock::now()) * synth::kSampleRate / 1000;
        if (written >= frameCount) {
          renderDone_ = millisecondsBetween(started, Clock::now());
          break;
        }
        const double lead = written - playingFrame;
        if (lead < smallestLead_) smallestLead_ = lead;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }).detach();
    return playing;
  }
  uint32_t milliseconds() override { return real_.milliseconds(); }
  bool escapePressed() override { return real_.escapePressed(); }
  const char* failureReason() override { return real_.failureReason(); }
  void report(const char* line) override { real_.report(line); }

  [[noreturn]] void exitProcess(int code) override {
    if (frames_ > 0) {
      const double run = millisecondsBetween(first_, last_);
      std::printf("GL renderer: %s\n", renderer_ != nullptr ? renderer_ : "unknown");
      std::printf("first frame shown %.1f ms after main was entered\n",
                  millisecondsBetween(entered_, first_));
      std::printf("%ld frames in %.1f ms: %.1f frames per second\n", frames_, run,
                  frames_ > 1 ? (frames_ - 1) * 1000.0 / run : 0.0);
      const double done = renderDone_.load();
      if (done > 0) {
        std::printf(
            "render done %.1f ms after playback started; smallest lead over playback "
            "%.0f frames (%.1f ms)\n",
            done, smallestLead_.load(), smallestLead_.load() * 1000 / synth::kSampleRate);
      } else {
        std::printf("render not done when the demo ended; smallest lead so far %.0f frames\n",
                    smallestLead_.load());
      }
      std::fflush(stdout);
    }
    real_.exitProcess(code);
    std::abort();  // not reached: the real platform ends the process
  }

 private:
  host::Platform& real_;
  Clock::time_point entered_;
  Clock::time_point first_{};
  Clock::time_point last_{};
  long frames_ = 0;
  const char* renderer_ = nullptr;
  std::atomic<double> smallestLead_{std::numeric_limits<double>::infinity()};
  std::atomic<double> renderDone_{0};
};

}  // namespace

int main() {
  TimedPlatform platform(host::systemPlatform());
  host::runDemo(platform, host::demoSoundtrack(), song::kDemoRunMilliseconds);
}
