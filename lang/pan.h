// Pan's place, `Pan pan=P`: a voice set between left (-1) and right (+1).
// The engine has no unit for it; the language writes the place with units
// the engine has. A Pan with a place, directly followed by its Output,
// becomes
//
//   Pan                              x -> x/2, x/2
//   StackOp operation=duplicate      a copy of x/2 for the Stores
//   Output gain=G aux=A              both sides at the Output's gains
//   Store amount=b word=FAR-main+add+pop     (aux = 0), or
//   Store amount=b word=FAR-main+add         (aux > 0)
//   Store amount=b' word=FAR-aux+add+pop
//
// The Stores take the far side (left when P > 0, right when P < 0) down
// from x/2*G to x/2*(G + (b-64)/64), about (1-|P|) of the near side. The
// assembler makes these units from the one value and the disassembler
// finds them again, both from panUnits, so the two cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lang {

// The name of Pan's place in a unit line. The unit table knows Pan without
// parameters; this one is the language's own.
inline constexpr std::string_view kPanParameter = "pan";

// A place as written: an optional '-', digits, and optionally '.' and
// digits ("0.3", "-1", "-0.25"). Gives nothing for any other text; the
// caller checks the range -1..1.
std::optional<double> readPanPlace(std::string_view text);

// The amount of the Store that takes the far side of a pair from level/128
// to (1-|place|) of it: 64 - round(64 * |place| * level/128), kept within
// 0..64 (a level above 128 cannot take the far side below level/128 - 1).
uint8_t panStoreAmount(double place, uint8_t level);

// One unit of the expansion: its opcode and its parameter bytes.
struct PanUnit {
  uint8_t opcode;
  std::array<uint8_t, 3> bytes{};
  int byteCount = 0;
};

// The units of `Pan pan=place` and `Output gain=gain aux=aux`, in program
// order: the Pan, the duplicate, the Output, the Stores. `place` must not
// be 0.
std::vector<PanUnit> panUnits(double place, uint8_t gain, uint8_t aux);

// The shortest place, at most four decimals, whose units are exactly
// `units` (as panUnits lays them out), as text; nothing if no such place
// is.
std::optional<std::string> placeOfPanUnits(const std::vector<PanUnit>& units);

}  // namespace lang
