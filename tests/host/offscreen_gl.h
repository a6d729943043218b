// An OpenGL context without a window (EGL on Mesa's surfaceless platform)
// with a framebuffer of the demo's window size, drawn the demo's way: one
// fragment-only program, `mm` set, one rectangle over the whole window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::testing {

class OffscreenGl {
 public:
  // Pixels with 8 bits per channel, or as floats, unclamped, to see what the
  // shader itself computes (NaN and negative values included).
  enum class Format { kBytes, kFloats };

  // Empty when the context is ready, else why not.
  std::string open(Format format = Format::kBytes);
  ~OffscreenGl();

  // Builds a program as the demo does; 0 and the log in *log if it fails.
  unsigned build(const std::string& text, std::string* log);

  // One frame at the given elapsed time, bottom row first, four channels
  // (RGBA) per pixel. The framebuffer is cleared to a colour no shader in
  // this project paints everywhere before each frame.
  std::vector<uint8_t> drawBytes(unsigned program, int32_t milliseconds);
  std::vector<float> drawFloats(unsigned program, int32_t milliseconds);

  // Waits for the GL to finish all work, for timing.
  void finish();

 private:
  void draw(unsigned program, int32_t milliseconds);

  void* display_ = nullptr;
  void* context_ = nullptr;
  unsigned colour_ = 0;
  unsigned framebuffer_ = 0;
};

}  // namespace host::testing
