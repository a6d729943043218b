/*
 * Writes a Pan's place with units the engine has, and finds the place again from such units.
 * panStoreAmount turns a place and a gain into the amount of the Store that lowers the far side.
 * panUnits builds the whole unit run from a place, a gain and an aux. placeOfPanUnits goes the
 * other way by trying candidate texts: each one goes through readPanPlace and panUnits and is
 * compared with the given units. Because of this, the text it returns assembles back to exactly
 * those units.
 */
#include "lang/pan.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "synth/units.h"

namespace lang {
namespace {

// This bounds the search in placeOfPanUnits to about 10^kMostDecimals candidates at the deepest
// level.
constexpr int kMostDecimals = 4;

bool digitsOnly(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The 16-bit word is stored low byte first, in bytes[1] and bytes[2], after the amount.
PanUnit storeUnit(uint8_t amount, unsigned word) {
  return {synth::kStore,
          {amount, static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)},
          3};
}

bool sameUnits(const std::vector<PanUnit>& a, const std::vector<PanUnit>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PanUnit& x, const PanUnit& y) {
    // All three bytes are compared, not just the first byteCount. Units made by panUnits leave
    // their unused bytes zero.
    return x.opcode == y.opcode && x.byteCount == y.byteCount && x.bytes == y.bytes;
  });
}

}  // namespace

std::optional<double> readPanPlace(std::string_view text) {
  std::string_view digits = text;
  // A single leading '-' is allowed. digitsOnly refuses empty parts, so "-", ".5" and "1." give
  // nothing.
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  const size_t dot = digits.find('.');
  if (!digitsOnly(digits.substr(0, dot))) return std::nullopt;
  if (dot != std::string_view::npos && !digitsOnly(digits.substr(dot + 1))) return std::nullopt;
  double value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars must use up the whole text. Together with the digit checks above, only plain
  // decimals get through.
  if (fault != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

uint8_t panStoreAmount(double place, uint8_t level) {
  // For place 0.5 and level 128: round(0.5*128/2) = 32, so the amount is 32. For place 1 and level
  // 200 there are 100 steps, capped at 64, so the amount is 0.
  const double steps = std::round(std::fabs(place) * level / 2);  // 64 * |place| * level/128
  return static_cast<uint8_t>(64 - std::min(steps, 64.0));
}

std::vector<PanUnit> panUnits(double place, uint8_t gain, uint8_t aux) {
  // A place of 0 would choose the right side here.
  const bool farLeft = place > 0;
  const unsigned farMain = farLeft ? synth::kRecordIndexMainLeft : synth::kRecordIndexMainRight;
  const unsigned farAux = farLeft ? synth::kRecordIndexAuxLeft : synth::kRecordIndexAuxRight;
  const PanUnit duplicate{synth::kStackOp, {synth::kStackDuplicate}, 1};
  // One copy of x/2 outlives the Output; the Stores share it, the last
  // one taking it off the stack.
  std::vector<PanUnit> units = {{synth::kPan}, duplicate, {synth::kOutput, {gain, aux}, 2}};
  // With no aux, the one Store also pops the shared copy. With an aux, the main Store keeps the
  // copy and the aux Store pops it last.
  if (aux == 0) {
    units.push_back(storeUnit(panStoreAmount(place, gain),
                              farMain | synth::kStoreAddFlag | synth::kStorePopFlag));
  } else {
    units.push_back(storeUnit(panStoreAmount(place, gain), farMain | synth::kStoreAddFlag));
    units.push_back(storeUnit(panStoreAmount(place, aux),
                              farAux | synth::kStoreAddFlag | synth::kStorePopFlag));
  }
  return units;
}

std::optional<std::string> placeOfPanUnits(const std::vector<PanUnit>& units) {
  // Pan, duplicate, Output, and one Store, or two with aux.
  constexpr size_t output = 2;
  // A run of 4 units is the one-Store form and a run of 5 is the aux form. The checks here and
  // below only make sure that units[3] can be read as a Store.
  if ((units.size() != 4 && units.size() != 5) || units[0].opcode != synth::kPan) {
    return std::nullopt;
  }
  if (units[output].opcode != synth::kOutput || units.back().opcode != synth::kStore) {
    return std::nullopt;
  }
  const uint8_t gain = units[output].bytes[0];
  const uint8_t aux = units[output].bytes[1];
  // The word of the first Store, with its add and pop flags masked off, tells which side is far
  // and so which sign the place has.
  const unsigned farMain =
      static_cast<unsigned>(units[output + 1].bytes[1] | (units[output + 1].bytes[2] << 8)) &
      synth::kStoreIndexMask;
  if (farMain != synth::kRecordIndexMainLeft && farMain != synth::kRecordIndexMainRight) {
    return std::nullopt;
  }
  const std::string sign = farMain == synth::kRecordIndexMainLeft ? "" : "-";
  // Places by the number of their decimals, the smallest first; a place
  // whose last decimal is 0 was tried with one decimal less.
  int scale = 1;
  // For gain 128 and no aux, a place of 0.25 gives amount 48. "1" and 0.1 to 0.9 miss, 0.24 gives
  // 15 steps, and 0.25 gives 16, so "0.25" is returned.
  for (int decimals = 0; decimals <= kMostDecimals; ++decimals, scale *= 10) {
    for (int m = 1; m <= scale; ++m) {
      if (decimals > 0 && m % 10 == 0) continue;
      // For decimals > 0, m < scale always holds here (m == scale is skipped as a multiple of 10),
      // so the whole part is "0". For decimals = 0 it is "1".
      std::string text = sign + std::to_string(m / scale);
      if (decimals > 0) {
        std::string fraction = std::to_string(m % scale);
        // The fraction is padded with zeros to the full width: m = 5 with 2 decimals gives "05",
        // so the text is "0.05".
        text += "." + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
      }
      // The place as the parser reads it, so that it assembles to these units.
      const std::optional<double> place = readPanPlace(text);
      if (place && sameUnits(panUnits(*place, gain, aux), units)) return text;
    }
  }
  return std::nullopt;
}

}  // namespace lang
