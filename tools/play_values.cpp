/*
 * Turns the `synth play` values --from and --loop into frames and order slots, and frames back
 * into text. Counts are read by smallNumber, capped at nine significant digits so they fit in 32
 * bits, and times by secondsToFrame in integers only; parseFrom and parseLoop then check the
 * result against the song's clock and build the error text.
 */
#include "tools/play_values.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace tools {
namespace {

bool allDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// A decimal count of at most 9 digits (leading zeros aside), or nothing.
std::optional<uint32_t> smallNumber(const std::string& text) {
  if (!allDigits(text)) return std::nullopt;
  // Skips leading zeros but keeps at least one digit: for "000" find_first_not_of gives npos, so
  // first becomes the last index and "0" is parsed.
  const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
  if (text.size() - first > 9) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(text.substr(first)));
}

// Seconds as digits with an optional fraction ("12", "12.5", "0.25"), as
// the first frame at or after that time. Exact: no binary fraction in
// between that could land a frame early or late.
std::optional<uint64_t> secondsToFrame(const std::string& text) {
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // A point needs digits on both sides: "12." and ".5" are both rejected, since allDigits is false
  // for an empty string.
  if (!allDigits(whole) || (point != std::string::npos && !allDigits(fraction))) {
    return std::nullopt;
  }
  if (fraction.size() > 6) return std::nullopt;
  std::optional<uint32_t> seconds = smallNumber(whole);
  if (!seconds) return std::nullopt;
  uint64_t scale = 1;
  uint64_t tail = 0;
  for (char c : fraction) {
    scale *= 10;
    tail = tail * 10 + static_cast<uint64_t>(c - '0');
  }
  const uint64_t numerator = (uint64_t{*seconds} * scale + tail) * synth::kSampleRate;
  // Ceiling division: for "0.25", scale is 100 and tail 25, so the result is the sample rate times
  // 25, divided by 100 and rounded up.
  return (numerator + scale - 1) / scale;
}

}  // namespace

std::string formatTime(uint32_t frame) {
  // Truncates to tenths before splitting into minutes (600 tenths), seconds and the tenth digit.
  const uint64_t tenths = uint64_t{frame} * 10 / synth::kSampleRate;
  char text[32];
  std::snprintf(text, sizeof text, "%u:%02u.%u", static_cast<unsigned>(tenths / 600),
                static_cast<unsigned>(tenths % 600 / 10), static_cast<unsigned>(tenths % 10));
  return text;
}

std::string clockText(const synth::SongClock& clock) {
  return "ticks of " + std::to_string(clock.samplesPerTick) + " samples, " +
         std::to_string(clock.slots) + " slots";
}

Result<uint32_t> parseFrom(const std::string& text, const synth::SongClock& clock) {
  // Only used in error text, to show the valid slot range.
  const std::string last = std::to_string(clock.slots - 1);
  if (text.starts_with("slot:")) {
    std::optional<uint32_t> slot = smallNumber(text.substr(5));
    if (!slot) return Error{"'" + text + "': slot:S takes an order slot number, 0.." + last};
    if (*slot >= static_cast<uint32_t>(clock.slots)) {
      return Error{"'" + text + "': the song's order slots are 0.." + last};
    }
    return slotStart(clock, static_cast<int>(*slot));
  }
  std::optional<uint64_t> frame;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    frame = secondsToFrame(text);
  } else {
    std::optional<uint32_t> minutes = smallNumber(text.substr(0, colon));
    const std::string seconds = text.substr(colon + 1);
    // m:ss, with seconds below 60 written with two digits.
    const bool twoDigits = seconds.size() >= 2 && (seconds.size() == 2 || seconds[2] == '.');
    std::optional<uint64_t> rest = twoDigits ? secondsToFrame(seconds) : std::nullopt;
    // The string test rejects seconds of 60 or more, such as "0:60" or "0:75.0", which
    // secondsToFrame alone would accept.
    if (minutes && rest && *rest <= uint64_t{60} * synth::kSampleRate &&
        seconds.substr(0, 2) < "60") {
      frame = uint64_t{*minutes} * 60 * synth::kSampleRate + *rest;
    }
  }
  if (!frame) {
    return Error{"'" + text + "' is neither a time (12.5 or 0:12.5) nor an order slot (slot:16)"};
  }
  // Catches values at or past the song's end, whichever form they were given in.
  if (*frame >= clock.frames()) {
    return Error{"'" + text + "' is past the song's end (" + formatTime(clock.frames()) + ")"};
  }
  return static_cast<uint32_t>(*frame);
}

Result<SlotRange> parseLoop(const std::string& text, const synth::SongClock& clock) {
  const std::string last = std::to_string(clock.slots - 1);
  const size_t dash = text.find('-');
  // With no dash, substr(0, npos) is the whole text, so "3" gives 3-3; "-5" fails because the part
  // before the dash is empty.
  std::optional<uint32_t> first = smallNumber(text.substr(0, dash));
  // Anything after the first dash must be a plain number, so "1-2-3" fails.
  std::optional<uint32_t> final =
      dash == std::string::npos ? first : smallNumber(text.substr(dash + 1));
  if (!first || !final) {
    return Error{"'" + text + "' is not a range of order slots (A-B, from 0.." + last + ")"};
  }
  if (*first >= static_cast<uint32_t>(clock.slots) ||
      *final >= static_cast<uint32_t>(clock.slots)) {
    return Error{"'" + text + "': the song's order slots are 0.." + last};
  }
  if (*first > *final) return Error{"'" + text + "' runs backwards"};
  return SlotRange{static_cast<int>(*first), static_cast<int>(*final)};
}

}  // namespace tools
