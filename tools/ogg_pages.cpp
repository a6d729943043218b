#include "tools/ogg_pages.h"

#include <array>
#include <cstring>
#include <vector>

namespace tools {

namespace {

// A page: "OggS", version, flags, granule position (8 bytes), serial (4),
// sequence number (4), checksum (4), segment count, the segment sizes, then
// the body, as long as the sizes add up to.
constexpr size_t kHeaderBytes = 27;
constexpr size_t kSerialAt = 14;
constexpr size_t kChecksumAt = 22;
constexpr size_t kSegmentsAt = 26;

// The page checksum: CRC-32 with polynomial 0x04c11db7, not reflected,
// starting from 0, over the page with its checksum field zeroed.
const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  return table;
}

uint32_t pageChecksum(std::span<const uint8_t> page) {
  const auto& table = crcTable();
  uint32_t crc = 0;
  for (size_t i = 0; i < page.size(); ++i) {
    const uint8_t byte = (i >= kChecksumAt && i < kChecksumAt + 4) ? 0 : page[i];
    crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xff];
  }
  return crc;
}

void putLittle32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

bool setOggSerial(std::span<uint8_t> bytes, uint32_t serial) {
  // Where each page starts, all checked before anything changes.
  std::vector<std::span<uint8_t>> pages;
  for (size_t at = 0; at < bytes.size();) {
    if (bytes.size() - at < kHeaderBytes || std::memcmp(&bytes[at], "OggS", 4) != 0) return false;
    const size_t segments = bytes[at + kSegmentsAt];
    if (bytes.size() - at < kHeaderBytes + segments) return false;
    size_t length = kHeaderBytes + segments;
    for (size_t s = 0; s < segments; ++s) length += bytes[at + kHeaderBytes + s];
    if (bytes.size() - at < length) return false;
    pages.push_back(bytes.subspan(at, length));
    at += length;
  }
  if (pages.empty()) return false;
  for (std::span<uint8_t> page : pages) {
    putLittle32(&page[kSerialAt], serial);
    putLittle32(&page[kChecksumAt], pageChecksum(page));
  }
  return true;
}

}  // namespace tools
