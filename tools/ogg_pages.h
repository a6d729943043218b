// Ogg pages rewritten with one stream serial number. The encoder picks the
// serial at random, so two renders of a song would differ in it and in every
// page's checksum; with a fixed one they are the same file.
#pragma once

#include <cstdint>
#include <span>

namespace tools {

// The serial number our Ogg files carry: "synt".
inline constexpr uint32_t kOggSerial = 0x746e7973;

// Sets every page's serial number in `bytes` (a whole Ogg file of one
// logical stream) to `serial` and recomputes its checksum. False, with
// `bytes` as they were, if they are not a run of whole pages.
bool setOggSerial(std::span<uint8_t> bytes, uint32_t serial);

}  // namespace tools
