// The encoder for host/tiny/pack_decode.h, run on the build machine: an
// optimal parse of the input under bit prices that are re-estimated from the
// previous pass's coding, then the adaptive range coder over that parse. It
// may take its time; what counts is the size of what it writes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "host/tiny/pack_decode.h"

namespace host::tiny::pack {

namespace detail {

// Carries propagate through a run of 0xFF bytes held back until the next
// byte settles them.
class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

  void bit(uint16_t& model, uint32_t value) {
    const uint32_t bound = (range_ >> kProbabilityBits) * model;
    if (value == 0) {
      range_ = bound;
      model += (kProbabilityOne - model) >> kAdaptShift;
    } else {
      low_ += bound;
      range_ -= bound;
      model -= model >> kAdaptShift;
    }
    while (range_ < kTopValue) {
      range_ <<= 8;
      shiftLow();
    }
  }

  void finish() {
    for (int i = 0; i < 5; ++i) shiftLow();
  }

 private:
  void shiftLow() {
    if (low_ < 0xFF000000u || low_ >= (uint64_t{1} << 32)) {
      const auto carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t held = cache_;
      do {
        out_.push_back(static_cast<uint8_t>(held + carry));
        held = 0xFF;
      } while (--pending_ != 0);
      cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++pending_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  std::vector<uint8_t>& out_;
  uint64_t low_ = 0;
  uint32_t range_ = ~0u;
  uint8_t cache_ = 0;
  uint64_t pending_ = 1;
};

// One step of a parse: a literal (length 0), a repeated-distance match or a
// new match.
struct Step {
  uint32_t length = 0;
  uint32_t distance = 0;
  bool repeat = false;
};

// Every model's bit, coded through one interface so that the coder and the
// price counter walk the same code.
template <typename Sink>
void codeGamma(Sink& sink, int group, uint32_t value) {
  int top = 31;
  while (!(value >> top)) --top;
  for (int i = top - 1; i >= 0; --i) {
    sink(group, 1);
    sink(group + 1, (value >> i) & 1);
    group += 2;
  }
  sink(group, 0);
}

template <typename Sink>
void codeSteps(Sink& sink, const std::vector<uint8_t>& input, const std::vector<Step>& steps) {
  uint32_t state = 0;
  size_t at = 0;
  for (const Step& step : steps) {
    if (step.length == 0) {
      sink(kIsMatch + state, 0);
      const uint32_t previous = at > 0 ? input[at - 1] : 0;
      const int tree = kLiteral + ((previous >> (8 - kLiteralContextBits)) << 8);
      uint32_t symbol = input[at] | 0x100;
      for (int i = 7; i >= 0; --i) sink(tree + (symbol >> (i + 1)), (symbol >> i) & 1);
      state = (state << 1) & 3;
      ++at;
      continue;
    }
    sink(kIsMatch + state, 1);
    if (!(state & 1)) sink(kIsRepeat + state, step.repeat ? 1 : 0);
    if (step.repeat) {
      codeGamma(sink, kRepeatLength, step.length);
    } else {
      codeGamma(sink, kDistance, step.distance);
      codeGamma(sink, kMatchLength, step.length - 1);
    }
    state = (state << 1 | 1) & 3;
    at += step.length;
  }
}

// The price of each model's bits, in bits, from how often each
// value came in a pass.
struct Prices {
  std::vector<float> zero = std::vector<float>(kModelCount, 1.f);
  std::vector<float> one = std::vector<float>(kModelCount, 1.f);

  float operator()(int model, uint32_t value) const { return value ? one[model] : zero[model]; }
};

inline Prices pricesFrom(const std::vector<uint8_t>& input, const std::vector<Step>& steps) {
  std::vector<double> zeros(kModelCount, 0.0), ones(kModelCount, 0.0);
  auto count = [&](int model, uint32_t value) { (value ? ones : zeros)[model] += 1; };
  codeSteps(count, input, steps);
  Prices prices;
  for (int i = 0; i < kModelCount; ++i) {
    const double total = zeros[i] + ones[i] + 0.8;
    prices.zero[i] = static_cast<float>(-std::log2((zeros[i] + 0.4) / total));
    prices.one[i] = static_cast<float>(-std::log2((ones[i] + 0.4) / total));
  }
  return prices;
}

template <typename Price>
float gammaPrice(const Price& price, int group, uint32_t value) {
  float sum = 0;
  auto add = [&](int model, uint32_t bit) { sum += price(model, bit); };
  codeGamma(add, group, value);
  return sum;
}

// For each position, the matches worth trying: for each length, the
// nearest distance that gives it. Positions inside a long run of matching
// bytes get none but the run's own (the parse jumps them).
struct Match {
  uint32_t length;
  uint32_t distance;
};

inline std::vector<std::vector<Match>> findMatches(const std::vector<uint8_t>& input) {
  constexpr uint32_t kLong = 96;
  const size_t n = input.size();
  std::vector<std::vector<Match>> matches(n);
  std::vector<int64_t> head(65536, -1), previous(n, -1);
  size_t skipUntil = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    const uint32_t key = input[i] | input[i + 1] << 8;
    previous[i] = head[key];
    head[key] = static_cast<int64_t>(i);
    if (i < skipUntil) continue;
    const uint32_t limit = static_cast<uint32_t>(n - i);
    uint32_t best = 1;
    for (int64_t j = previous[i]; j >= 0; j = previous[j]) {
      uint32_t length = 0;
      while (length < limit && input[j + length] == input[i + length]) ++length;
      if (length > best) {
        matches[i].push_back({length, static_cast<uint32_t>(i - j)});
        best = length;
        if (best == limit) break;
      }
    }
    if (best >= kLong) skipUntil = i + best;
  }
  return matches;
}

struct Node {
  float cost = 1e30f;
  uint32_t state = 0;
  uint32_t distance = 1;
  size_t from = 0;
  Step step;
};

template <typename Price>
std::vector<Step> parse(const std::vector<uint8_t>& input,
                        const std::vector<std::vector<Match>>& matches, const Price& price) {
  const size_t n = input.size();
  std::vector<Node> nodes(n + 1);
  nodes[0].cost = 0;
  auto relax = [&](size_t from, size_t to, float cost, const Step& step, uint32_t state,
                   uint32_t distance) {
    if (cost < nodes[to].cost) {
      nodes[to] = {cost, state, distance, from, step};
    }
  };
  for (size_t i = 0; i < n; ++i) {
    const Node& node = nodes[i];
    const uint32_t state = node.state;
    const uint32_t previous = i > 0 ? input[i - 1] : 0;
    {
      const int tree = kLiteral + ((previous >> (8 - kLiteralContextBits)) << 8);
      uint32_t symbol = input[i] | 0x100;
      float cost = node.cost + price(kIsMatch + state, 0);
      for (int b = 7; b >= 0; --b) cost += price(tree + (symbol >> (b + 1)), (symbol >> b) & 1);
      relax(i, i + 1, cost, Step{}, (state << 1) & 3, node.distance);
    }
    const float matchStart = node.cost + price(kIsMatch + state, 1);
    if (!(state & 1) && i >= node.distance) {
      uint32_t length = 0;
      const size_t d = node.distance;
      while (i + length < n && input[i + length - d] == input[i + length]) ++length;
      const float base = matchStart + price(kIsRepeat + state, 1);
      for (uint32_t l = 1; l <= length; ++l) {
        relax(i, i + l, base + gammaPrice(price, kRepeatLength, l), Step{l, node.distance, true},
              (state << 1 | 1) & 3, node.distance);
      }
    }
    const float newStart = matchStart + (!(state & 1) ? price(kIsRepeat + state, 0) : 0.f);
    uint32_t shortest = 2;
    for (const Match& match : matches[i]) {
      const float base = newStart + gammaPrice(price, kDistance, match.distance);
      // A long match is taken whole: its shorter prefixes are not worth
      // the search.
      const uint32_t from = match.length >= 96 ? match.length : shortest;
      for (uint32_t l = from; l <= match.length; ++l) {
        relax(i, i + l, base + gammaPrice(price, kMatchLength, l - 1),
              Step{l, match.distance, false}, (state << 1 | 1) & 3, match.distance);
      }
      shortest = match.length + 1;
    }
  }
  std::vector<Step> steps;
  for (size_t at = n; at > 0; at = nodes[at].from) steps.push_back(nodes[at].step);
  std::reverse(steps.begin(), steps.end());
  return steps;
}

inline std::vector<uint8_t> codeParse(const std::vector<uint8_t>& input,
                                      const std::vector<Step>& steps) {
  std::vector<uint8_t> out;
  RangeEncoder coder(out);
  std::vector<uint16_t> models(kModelCount, kProbabilityOne / 2);
  auto sink = [&](int model, uint32_t value) { coder.bit(models[model], value); };
  codeSteps(sink, input, steps);
  coder.finish();
  // The coder's first byte is always zero; the decoder starts without it.
  out.erase(out.begin());
  return out;
}

}  // namespace detail

// The bytes pack_decode.h's decode() turns back into `input`.
inline std::vector<uint8_t> encode(const std::vector<uint8_t>& input, int passes = 6) {
  const auto matches = detail::findMatches(input);
  detail::Prices prices;
  std::vector<uint8_t> best;
  for (int pass = 0; pass < passes; ++pass) {
    const auto steps = detail::parse(input, matches, prices);
    auto coded = detail::codeParse(input, steps);
    if (pass == 0 || coded.size() < best.size()) best = std::move(coded);
    prices = detail::pricesFrom(input, steps);
  }
  return best;
}

}  // namespace host::tiny::pack
