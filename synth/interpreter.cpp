// The unit-program interpreter: read an opcode, call its routine with the
// next workspace, repeat until the program's 0 byte.
#include <cmath>

#include "synth/synth.h"
#include "synth/units.h"

namespace synth {

// Each opcode gets the workspace of its place in the program: the k-th unit uses workspaces[k].
// The command position stays just past the end byte, so the next program picks up there.
void runUnitProgram(Engine& engine, InstrumentRecord& record) {
  const uint8_t* commands = engine.song.commandStream;
  for (int k = 0;; ++k) {
    unsigned opcode = commands[engine.commandPosition++];
    if (opcode == kEnd) return;
    UnitHandlerTable[opcode](engine, record, record.workspaces[k]);
  }
}

unsigned fetchParameters(Engine& engine, int count) {
  const uint8_t* bytes = engine.song.parameterStream + engine.parameterPosition;
  for (int i = 0; i < count; ++i) {
    engine.scratch.slots[i] = static_cast<float>(bytes[i]) * kEngineConstants.parameterScale;
  }
  engine.parameterPosition += count;
  // Returns the last byte raw, unscaled, so count must be at least 1.
  return bytes[count - 1];
}

double exp2Value(double x) {
  // Both parts keep the sign of x: -2.5 gives 2^-0.5 times 2^-2.
  double n = std::trunc(x);
  double f = x - n;
  return std::exp2(f) * exp2Integer(n);
}

double exp2Parameter(const ParameterScratch& scratch, int slot) {
  double x = -(static_cast<double>(scratch.slots[slot]) * kEngineConstants.exp2Factor);
  return exp2Value(x);
}

}  // namespace synth
