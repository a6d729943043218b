// Delay (opcode 5): a bank of feedback comb lines with one-pole damping, a
// dry path and a DC blocker. No note test: it runs at every sample.
//
// Parameters: pregain (applied twice), dry, feedback, damp (slots 0..3),
// then index and count (raw): lines use DelayLengthTable entries
// index..index+count-1. Lines come from the pool in the order the Delay
// units run; the DC blocker's state sits in the DelayLine after the last line.
#pragma once

#include <algorithm>
#include <cstdint>

#include "synth/synth.h"
#include "synth/units.h"

namespace synth {

inline constexpr int kDelayPregain = parameterByte(kDelay, "pregain");
inline constexpr int kDelayDry = parameterByte(kDelay, "dry");
inline constexpr int kDelayFeedback = parameterByte(kDelay, "feedback");
inline constexpr int kDelayDamp = parameterByte(kDelay, "damp");

// One step of one line; returns the value read (L samples old).
inline double delayLineStep(DelayLine& line, unsigned length, double oneMinusDamp, double damp,
                            double feedback, double in) {
  double s = line.samples[line.position];
  double y = s * oneMinusDamp + damp * line.dampState;
  line.dampState = static_cast<float>(y);
  line.samples[line.position] = static_cast<float>(y * feedback + in);
  int32_t next = line.position + 1;
  line.position = static_cast<uint32_t>(next) < length ? next : 0;
  return s;
}

// Up to four lines stepped over `count` samples in a row, each step exactly
// delayLineStep's: the value read is added into acc[t] in line order, and
// in[t] is what sample t feeds the lines. The lines' positions and damping
// states stay in registers between steps, and the samples of a stretch
// without a wrap lie side by side; four lines at once keep four damping
// recurrences in flight. For a Delay unit run a block of samples at a time.
template <int N>
inline void delayLinesOverBlock(DelayLine* const* lines, const uint16_t* lengths, uint32_t count,
                                double oneMinusDamp, double damp, double feedback, const double* in,
                                double* acc) {
  float* samples[N];
  int32_t position[N];
  float dampState[N];
  int32_t wrap[N];  // a length of 0 steps like 1: the position stays 0
  for (int j = 0; j < N; ++j) {
    samples[j] = lines[j]->samples;
    position[j] = lines[j]->position;
    dampState[j] = lines[j]->dampState;
    wrap[j] = lengths[j] > 1 ? lengths[j] : 1;
  }
  for (uint32_t t = 0; t < count;) {
    // The stretch up to the first wrap.
    uint32_t stretch = count - t;
    for (int j = 0; j < N; ++j) {
      stretch = std::min(stretch, static_cast<uint32_t>(wrap[j] - position[j]));
    }
    for (uint32_t end = t + stretch; t < end; ++t) {
      double sum = acc[t];
      for (int j = 0; j < N; ++j) {
        float* slot = samples[j] + position[j];
        double s = *slot;
        double y = s * oneMinusDamp + damp * dampState[j];
        dampState[j] = static_cast<float>(y);
        *slot = static_cast<float>(y * feedback + in[t]);
        ++position[j];
        sum = sum + s;
      }
      acc[t] = sum;
    }
    for (int j = 0; j < N; ++j) {
      if (position[j] == wrap[j]) position[j] = 0;
    }
  }
  for (int j = 0; j < N; ++j) {
    lines[j]->position = position[j];
    lines[j]->dampState = dampState[j];
  }
}

// out = (255/256 * previous out - previous acc) + acc, from the stored values.
// The decay is a double product: in float32 it would round away low bits.
inline double dcBlock(DelayLine& holder, double acc) {
  const double decay = kEngineConstants.dcBlockerDecay;
  double out = (decay * holder.dcOut - holder.dcIn) + acc;
  holder.dcIn = static_cast<float>(acc);
  holder.dcOut = static_cast<float>(out);
  return out;
}

}  // namespace synth
