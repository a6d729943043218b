#include "plugin/rate_bridge.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace plugin {
namespace {

constexpr int kConverterType = SRC_SINC_MEDIUM_QUALITY;

SRC_STATE* makeConverter() {
  int error = 0;
  SRC_STATE* state = src_new(kConverterType, 2, &error);
  if (state == nullptr) {
    throw std::runtime_error(std::string("cannot make a rate converter: ") + src_strerror(error));
  }
  return state;
}

// The converter's delay in host frames, measured: an impulse through a
// converter of the same kind, and where its peak comes out.
uint32_t measureDelay(double ratio) {
  SRC_STATE* state = makeConverter();
  std::vector<float> in(2 * 4096, 0.0f), out(2 * 4096 * 17, 0.0f);
  in[0] = in[1] = 1.0f;
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = 4096;
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size() / 2);
  data.src_ratio = ratio;
  src_process(state, &data);
  src_delete(state);
  long peak = 0;
  for (long n = 0; n < data.output_frames_gen; ++n) {
    if (std::fabs(out[2 * n]) > std::fabs(out[2 * peak])) peak = n;
  }
  return static_cast<uint32_t>(peak);
}

}  // namespace

RateBridge::RateBridge(double hostRate)
    : ratio_(hostRate / synth::kSampleRate), state_(makeConverter()) {
  // A note lands in the chunk being rendered, half a chunk late on average.
  latency_ = measureDelay(ratio_) + static_cast<uint32_t>(std::lround(kChunk * ratio_ / 2));
}

RateBridge::~RateBridge() {
  src_delete(state_);
}

void RateBridge::reset() {
  src_reset(state_);
  ready_ = taken_ = 0;
}

void RateBridge::produce(LivePlayer& player, float* left, float* right, uint32_t count) {
  while (count > 0) {
    if (taken_ == ready_) {
      player.render(rendered_, kChunk);
      SRC_DATA data{};
      data.data_in = &rendered_[0].left;
      data.input_frames = kChunk;
      data.data_out = &converted_[0].left;
      data.output_frames = kConverted;
      data.src_ratio = ratio_;
      if (src_process(state_, &data) != 0) {
        // Never seen with these settings; silence rather than a loop
        // without end on the audio thread.
        std::fill_n(left, count, 0.0f);
        std::fill_n(right, count, 0.0f);
        return;
      }
      ready_ = static_cast<uint32_t>(data.output_frames_gen);
      taken_ = 0;
      continue;
    }
    const uint32_t n = std::min(count, ready_ - taken_);
    for (uint32_t i = 0; i < n; ++i) {
      left[i] = converted_[taken_ + i].left;
      right[i] = converted_[taken_ + i].right;
    }
    taken_ += n;
    left += n;
    right += n;
    count -= n;
  }
}

}  // namespace plugin
