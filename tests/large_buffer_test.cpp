// Large zeroed buffers: zero from end to end at any size, each byte ours to
// write, and freed whole, whichever pages serve them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "synth/large_buffer.h"

using namespace synth;

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

TEST(LargeBuffer, ZeroedAndWritableAtEverySize) {
  const std::size_t sizes[] = {1, 4095, 4096, kLargePage - 1, kLargePage, kLargePage + 1,
                               20058112 /* a whole song's frames */};
  for (Filling filling : {Filling::kDense, Filling::kSparse}) {
    for (std::size_t bytes : sizes) {
      auto* p = static_cast<unsigned char*>(allocateLarge(bytes, filling));
      ASSERT_NE(p, nullptr) << bytes;
#ifdef __linux__
      // Cut to a large-page boundary, so that large pages can serve it all.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kLargePage, 0u) << bytes;
#endif
      const std::size_t probes[] = {0, bytes / 2, bytes - 1};
      for (std::size_t i : probes) EXPECT_EQ(p[i], 0) << bytes << " at " << i;
      std::memset(p, 0xA5, bytes);
      EXPECT_EQ(p[bytes - 1], 0xA5) << bytes;
      freeLarge(p, bytes);
    }
  }
}

TEST(LargeBuffer, ArraysMoveTheirMemory) {
  LargeArray<std::uint32_t> a(1000);
  ASSERT_EQ(a.size(), 1000u);
  EXPECT_EQ(a[999], 0u);
  a[999] = 7;
  std::uint32_t* data = a.data();

  LargeArray<std::uint32_t> b(std::move(a));
  EXPECT_EQ(b.data(), data);
  EXPECT_EQ(b[999], 7u);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);

  LargeArray<std::uint32_t> c(10, Filling::kSparse);
  c = std::move(b);
  EXPECT_EQ(c.data(), data);
  EXPECT_EQ(c.size(), 1000u);
  EXPECT_EQ(c.end() - c.begin(), 1000);

  LargeArray<std::uint32_t> empty(0);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.begin(), empty.end());
}

}  // namespace
