// The decoder of the packed demo's image: the smallest code that undoes
// host/tiny/pack_codec.h. It runs once, at start-up, in the stub that the
// packed executable starts in (host/tiny/unpack_stub.cpp), with no runtime
// and no memory but what it is handed; the tests run it natively.
//
// The stream: an adaptive binary range coder (12-bit probabilities) over an
// LZ77 parse. Each step is a literal, a match at a new distance, or, right
// after a literal, a match at the last distance. Literals are coded bit by
// bit in the context of the previous byte's high bits; lengths and distances
// as Elias gamma codes whose bits each have their own model.
#pragma once

#include <cstdint>

namespace host::tiny::pack {

inline constexpr int kProbabilityBits = 12;
inline constexpr uint32_t kProbabilityOne = 1u << kProbabilityBits;
inline constexpr int kAdaptShift = 4;
// High bits of the previous byte a literal is coded in the context of.
inline constexpr int kLiteralContextBits = 3;
inline constexpr uint32_t kTopValue = 1u << 24;

// Where each group of bit models starts. A gamma code's step i uses models
// 2i (more bits follow) and 2i + 1 (the bit's value).
inline constexpr int kIsMatch = 0;   // by the last two steps' kinds
inline constexpr int kIsRepeat = 4;  // the same
inline constexpr int kRepeatLength = 8;
inline constexpr int kMatchLength = kRepeatLength + 64;
inline constexpr int kDistance = kMatchLength + 64;
inline constexpr int kLiteral = kDistance + 64;
inline constexpr int kModelCount = kLiteral + (256 << kLiteralContextBits);

// Decodes `size` bytes from `in` into `out`, with `models` (kModelCount
// entries) as its working memory. The input must be readable a few bytes
// past its end (the coder reads ahead): the packer pads it.
inline void decode(uint8_t* out, const uint8_t* in, uint16_t* models, uint32_t size) {
  for (int i = 0; i < kModelCount; ++i) models[i] = kProbabilityOne / 2;
  uint32_t range = ~0u;
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code = code << 8 | *in++;
  auto bit = [&](uint16_t* model) {
    const uint32_t bound = (range >> kProbabilityBits) * *model;
    uint32_t result;
    if (code < bound) {
      range = bound;
      *model += (kProbabilityOne - *model) >> kAdaptShift;
      result = 0;
    } else {
      code -= bound;
      range -= bound;
      *model -= *model >> kAdaptShift;
      result = 1;
    }
    while (range < kTopValue) {
      range <<= 8;
      code = code << 8 | *in++;
    }
    return result;
  };
  auto gamma = [&](uint16_t* group) {
    uint32_t value = 1;
    while (bit(group)) {
      value = value * 2 + bit(group + 1);
      group += 2;
    }
    return value;
  };
  uint8_t* const end = out + size;
  uint8_t* const start = out;
  uint32_t distance = 1;
  uint32_t state = 0;
  while (out < end) {
    if (bit(models + kIsMatch + state)) {
      uint32_t length;
      if (!(state & 1) && bit(models + kIsRepeat + state)) {
        length = gamma(models + kRepeatLength);
      } else {
        distance = gamma(models + kDistance);
        length = gamma(models + kMatchLength) + 1;
      }
      do {
        *out = out[-static_cast<int32_t>(distance)];
        ++out;
      } while (--length);
      state = (state << 1 | 1) & 3;
    } else {
      const uint32_t previous = out > start ? out[-1] : 0;
      uint16_t* tree = models + kLiteral + ((previous >> (8 - kLiteralContextBits)) << 8);
      uint32_t symbol = 1;
      while (symbol < 256) symbol = symbol * 2 + bit(tree + symbol);
      *out++ = static_cast<uint8_t>(symbol);
      state = (state << 1) & 3;
    }
  }
}

}  // namespace host::tiny::pack
