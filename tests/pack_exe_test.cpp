// The packed demo's codec: what the encoder writes, both decoders give back
// byte for byte, reading and writing nothing past their ends: the readable
// one (host/tiny/pack_decode.h) and the one the demo starts in
// (host/tiny/unpack_stub.cpp, assembled here natively and called as Windows
// x64 code). And it is small where the input repeats.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/tiny/pack_codec.h"
#include "host/tiny/pack_decode.h"

extern "C" __attribute__((ms_abi)) void tinyUnpack(uint8_t* out, const uint8_t* in,
                                                   uint16_t* models, uint32_t size);

namespace {

using Bytes = std::vector<uint8_t>;
namespace pack = host::tiny::pack;

Bytes randomBytes(size_t count, uint32_t seed, int alphabet = 256) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % alphabet);
  return bytes;
}

// This test's own program: machine code and data like the demo's image.
Bytes ownCode() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  Bytes bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.size() > 48 * 1024) bytes.resize(48 * 1024);
  return bytes;
}

// The output between guard bytes, the zero before it that the stub reads
// as the first literal's context, and the models dirty: the decoders must
// set them up themselves.
template <typename Decoder>
Bytes unpackWith(Decoder decoder, const Bytes& packed, size_t size) {
  // Exactly the bytes written: the decoder must not read past them.
  Bytes input(packed);
  input.shrink_to_fit();
  Bytes out(size + 2, 0xA5);
  out.front() = 0;
  std::vector<uint16_t> models(pack::kModelCount, 0xFFFF);
  decoder(out.data() + 1, input.data(), models.data(), static_cast<uint32_t>(size));
  EXPECT_EQ(out.back(), 0xA5) << "written past the end";
  return Bytes(out.begin() + 1, out.end() - 1);
}

struct Case {
  std::string name;
  Bytes input;
  // At most this many bytes packed, for inputs that repeat; 0: no bound
  // but the input's own size and a little.
  size_t atMost = 0;
};

std::vector<Case> cases() {
  Bytes text;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "float d" + std::to_string(i % 7) + "=length(p-vec3(" +
                             std::to_string(i % 13) + ".,1.,0.));";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes period3;
  for (int i = 0; i < 3000; ++i) period3.push_back(static_cast<uint8_t>("abc"[i % 3]));
  Bytes runsThenRandom(5000, 0);
  const Bytes noise = randomBytes(1000, 7);
  runsThenRandom.insert(runsThenRandom.end(), noise.begin(), noise.end());
  runsThenRandom.insert(runsThenRandom.end(), 3000, 0xFF);
  runsThenRandom.insert(runsThenRandom.end(), noise.begin(), noise.end());
  return {
      {"empty", {}, 8},
      {"one byte", {0x42}, 8},
      {"a run of zeros", Bytes(20000, 0), 40},
      {"a run of one byte value", Bytes(777, 0xCC), 30},
      {"period three", period3, 40},
      {"random", randomBytes(4096, 1), 0},
      {"few symbols", randomBytes(4096, 2, 4), 4096 / 4 + 64},
      {"runs, noise and the noise again", runsThenRandom, 1000 + 200},
      {"shader-like text", text, text.size() / 4},
      {"machine code", ownCode(), 0},
  };
}

TEST(PackCodec, RoundTripsThroughBothDecoders) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Bytes packed = pack::encode(c.input);
    EXPECT_EQ(unpackWith(pack::decode, packed, c.input.size()), c.input);
    EXPECT_EQ(unpackWith(tinyUnpack, packed, c.input.size()), c.input);
    EXPECT_LE(packed.size(), c.atMost != 0 ? c.atMost : c.input.size() + c.input.size() / 32 + 8);
  }
}

}  // namespace
