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

// How far, in host frames, the engine runs ahead of what the host hears: the
// converter's output is aligned with its input but comes only once it has
// seen a filter's length more input, and whole chunks are rendered at a
// time. A note played now sounds that much later. Measured on silence
// through a converter of the same kind, over a second of blocks of 64.
uint32_t measureLead(double ratio, long chunk) {
  SRC_STATE* state = makeConverter();
  std::vector<float> in(2 * chunk, 0.0f), out(2 * chunk * 17, 0.0f);
  double engineFrames = 0, hostFrames = 0, lead = 0;
  long fifo = 0;
  int blocks = 0;
  const long perBlock = 64;
  for (; hostFrames < ratio * synth::kSampleRate; ++blocks) {
    lead += engineFrames * ratio - hostFrames;
    long needed = perBlock;
    while (needed > 0) {
      if (fifo == 0) {
        SRC_DATA data{};
        data.data_in = in.data();
        data.input_frames = chunk;
        data.data_out = out.data();
        data.output_frames = static_cast<long>(out.size() / 2);
        data.src_ratio = ratio;
        src_process(state, &data);
        engineFrames += static_cast<double>(chunk);
        fifo = data.output_frames_gen;
        continue;
      }
      const long n = std::min(needed, fifo);
      fifo -= n;
      needed -= n;
    }
    hostFrames += perBlock;
  }
  src_delete(state);
  return static_cast<uint32_t>(std::lround(lead / blocks));
}

}  // namespace

RateBridge::RateBridge(double hostRate)
    : ratio_(hostRate / synth::kSampleRate), state_(makeConverter()) {
  latency_ = measureLead(ratio_, kChunk);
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
