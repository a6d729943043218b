// The engine's 44,100 Hz at another rate: frames rendered a few at a time
// and converted by libsamplerate. Made off the audio thread (the converter
// allocates there); producing frames allocates nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "plugin/live_player.h"

struct SRC_STATE_tag;

namespace plugin {

class RateBridge {
 public:
  // For a host running at `hostRate` frames a second. Throws
  // std::runtime_error when the converter cannot be made.
  explicit RateBridge(double hostRate);
  ~RateBridge();
  RateBridge(const RateBridge&) = delete;
  RateBridge& operator=(const RateBridge&) = delete;

  // The next `count` host frames, rendered from `player` as needed.
  void produce(LivePlayer& player, float* left, float* right, uint32_t count);

  // Host frames from a note to its sound: how far the rendering runs ahead
  // of the converted frames handed out.
  uint32_t latency() const { return latency_; }

  // Forgets what is in flight, as at the start.
  void reset();

  // Engine frames rendered at a time: what a note may come late by.
  static constexpr uint32_t kChunk = 32;

 private:
  // Converted frames of one chunk: enough for rates up to 16 times 44,100.
  static constexpr uint32_t kConverted = kChunk * 16 + 64;

  double ratio_;  // host frames per engine frame
  SRC_STATE_tag* state_ = nullptr;
  uint32_t latency_ = 0;
  synth::Frame rendered_[kChunk];
  synth::Frame converted_[kConverted];
  uint32_t ready_ = 0;  // converted frames not yet handed out
  uint32_t taken_ = 0;  // of them, the first not handed out
};

}  // namespace plugin
