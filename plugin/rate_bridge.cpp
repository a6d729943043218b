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

// The converter's delay in host frames, measured. Its output is in step
// with its input, but it holds back the frames its filter still needs later
// input for: fed a chunk at a time, as produce() feeds it, its output trails
// the frames rendered by that many. Silence through a converter of the same
// kind until it has settled, and how far its output falls short.
uint32_t measureDelay(double ratio, uint32_t chunk) {
  SRC_STATE* state = makeConverter();
  constexpr int kChunks = 256;
  std::vector<float> in(2 * chunk, 0.0f), out(2 * (chunk * 16 + 64), 0.0f);
  long made = 0;
  for (int c = 0; c < kChunks; ++c) {
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = chunk;
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size() / 2);
    data.src_ratio = ratio;
    src_process(state, &data);
    made += data.output_frames_gen;
  }
  src_delete(state);
  return static_cast<uint32_t>(std::max(0L, std::lround(kChunks * chunk * ratio) - made));
}

}  // namespace

RateBridge::RateBridge(double hostRate)
    : ratio_(hostRate / synth::kSampleRate), state_(makeConverter()) {
  // A note lands in the chunk being rendered, half a chunk late on average.
  latency_ = measureDelay(ratio_, kChunk) + static_cast<uint32_t>(std::lround(kChunk * ratio_ / 2));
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
